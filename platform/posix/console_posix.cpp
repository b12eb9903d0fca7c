#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/console.h"

namespace vantorel::platform {

void PrepareConsoleOutput() {}

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

struct InterruptionWatch::State {
    explicit State(std::function<void()> callback) : onInterrupt(std::move(callback)) {}

    std::function<void()> onInterrupt;
    sigset_t signals{};
    sigset_t previousMask{};
    std::atomic<bool> requested{false};
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The signals stay blocked in every thread, so they wait for sigwait here
    // instead of ending the process with a half-sent frame in the line's queue.
    void Watch() {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0 || stopping.load()) {
                return;
            }
            if (!requested.exchange(true)) {
                onInterrupt();
            }
        }
    }
};

InterruptionWatch::InterruptionWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<State>(std::move(onInterrupt))) {
    sigemptyset(&state_->signals);
    sigaddset(&state_->signals, SIGINT);
    sigaddset(&state_->signals, SIGTERM);
    sigaddset(&state_->signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previousMask);
    state_->thread = std::thread([state = state_.get()] { state->Watch(); });
}

InterruptionWatch::~InterruptionWatch() {
    state_->stopping.store(true);
    // Directed at the watching thread alone; it sees `stopping` and ends.
    pthread_kill(state_->thread.native_handle(), SIGTERM);
    state_->thread.join();
    pthread_sigmask(SIG_SETMASK, &state_->previousMask, nullptr);
}

bool InterruptionWatch::Requested() const {
    return state_->requested.load();
}

}  // namespace vantorel::platform
