// Built only into vantorel-cli-for-tests, the command line the tests run, never
// into vantorel-cli: VANTOREL_TEST_RECEIVE_TIMEOUT_MS, when it holds a number
// of milliseconds, becomes the receive time-out of every port step. The tests'
// simulated gyro answers from their own process, which a crowded machine can
// keep from answering within the link's one second.
#include <cerrno>
#include <cstdlib>

#include "link/link_operations.h"

namespace {

const bool kReceiveTimeOutTaken = [] {
    // Read before main, while the program has no other thread yet.
    const char* text =
        std::getenv("VANTOREL_TEST_RECEIVE_TIMEOUT_MS");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long milliseconds = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || milliseconds <= 0 || milliseconds > 3'600'000) {
        return false;
    }
    vantorel::link::SetPortStepReceiveTimeOut(static_cast<std::int32_t>(milliseconds));
    return true;
}();

}  // namespace
