// A worker thread in the framework's style: created suspended, resumed, told to
// stop by a terminated mark. Unlike a self-freeing thread, its owner joins it,
// so nothing it uses can be freed or closed under it.
#pragma once

#include <atomic>
#include <thread>

namespace vantorel::runtime {

class WorkerThread {
  public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    virtual ~WorkerThread();  // joins a thread that still runs

    // Starts Execute on a new thread; once. Raises std::system_error when the
    // system cannot make the thread.
    void Resume();
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    void WaitFor();  // joins; does nothing if never resumed or already joined
    bool Started() const { return thread_.joinable() || finished_.load(); }
    std::thread::id ThreadId() const { return id_.load(); }

  protected:
    virtual void Execute() = 0;

  private:
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::thread::id> id_{};
};

// For tests only: while it lives, Resume starts the next `succeeding` threads
// (of any WorkerThread, on any thread) and then fails for every further one
// as a system out of threads does, so that the messages of a failed thread
// creation can be tested. Scopes do not nest; make and destroy it on one
// thread while no worker is being started elsewhere.
class ScopedThreadCreationFailure {
  public:
    explicit ScopedThreadCreationFailure(int succeeding = 0);
    ~ScopedThreadCreationFailure();
    ScopedThreadCreationFailure(const ScopedThreadCreationFailure&) = delete;
    ScopedThreadCreationFailure& operator=(const ScopedThreadCreationFailure&) = delete;
};

}  // namespace vantorel::runtime
