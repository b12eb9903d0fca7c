#include "runtime/worker_thread.h"

#include <system_error>

namespace vantorel::runtime {
namespace {

// Threads Resume may still start before it fails; negative: no limit.
std::atomic<int> creationsLeft{-1};

// Counts one creation against the test's limit; false when none is left.
bool MayCreateThread() {
    int left = creationsLeft.load();
    while (left >= 0) {
        if (left == 0) {
            return false;
        }
        if (creationsLeft.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return true;
}

}  // namespace

WorkerThread::~WorkerThread() {
    // A derived class must already have joined (its Execute may use its own
    // members); this only catches a thread whose owner forgot to.
    WaitFor();
}

void WorkerThread::Resume() {
    if (Started()) {
        return;
    }
    if (!MayCreateThread()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread creation refused");
    }
    thread_ = std::thread([this] {
        Execute();
        finished_.store(true);
    });
    id_.store(thread_.get_id());
}

void WorkerThread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

ScopedThreadCreationFailure::ScopedThreadCreationFailure(int succeeding) {
    creationsLeft.store(succeeding < 0 ? 0 : succeeding);
}

ScopedThreadCreationFailure::~ScopedThreadCreationFailure() {
    creationsLeft.store(-1);
}

}  // namespace vantorel::runtime
