#include "platform/worker_thread.h"

namespace vantorel::platform {

WorkerThread::~WorkerThread() {
    // A derived class must already have joined (its Execute may use its own
    // members); this only catches a thread whose owner forgot to.
    WaitFor();
}

void WorkerThread::Resume() {
    if (Started()) {
        return;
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

}  // namespace vantorel::platform
