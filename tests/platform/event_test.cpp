// The kernel-style event: manual and automatic reset, watchers, and a source
// that does its work on the waiting thread.
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/comm_driver.h"

namespace vantorel::platform {
namespace {

using namespace std::chrono_literals;

TEST(EventTest, AutoResetIsTakenByOneWait) {
    Event event(false, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(10));
    event.Set();
    EXPECT_TRUE(event.IsSet());
    std::thread waiter([&] { EXPECT_TRUE(event.Wait(kInfinite)); });
    waiter.join();
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, ManualResetStaysUntilReset) {
    Event event(true, false);
    EXPECT_FALSE(event.Wait(5));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, WatchersHearEachSetUntilRemoved) {
    struct Counter : EventWatcher {
        int sets = 0;
        void EventSet() override { ++sets; }
    } counter;
    Event event(false, false);
    {
        const ScopedEventWatch watch(event, counter);
        event.Set();
        std::thread([&] { event.Set(); }).join();
    }
    event.Set();
    EXPECT_EQ(counter.sets, 2);
}

// A waiter that sees the event set may free it at once, while the Set on the
// other thread may still be waking it; the sanitizer builds see any touch of
// the freed event. Both ways of seeing it are tried: a wait and a look.
TEST(EventTest, AWaiterMayFreeTheEventAsSoonAsItSeesItSet) {
    for (const bool byWait : {true, false}) {
        for (int round = 0; round < 200; ++round) {
            auto event = std::make_unique<Event>(false, false);
            std::atomic<bool> waiting{false};
            std::thread setter([&, raw = event.get()] {
                while (!waiting.load()) {
                    std::this_thread::yield();
                }
                raw->Set();
            });
            waiting.store(true);
            if (byWait) {
                EXPECT_TRUE(event->Wait(kInfinite));
            } else {
                while (!event->IsSet()) {
                    std::this_thread::yield();
                }
            }
            event.reset();
            setter.join();
        }
    }
}
// A source whose work is scripted: it sets the event itself, waits to be
// interrupted (or for the deadline), or refuses to serve. It notes the thread
// it served on, and tells a test when it has been asked to serve.
class ScriptedSource final : public EventSource {
  public:
    enum class Script { kSetsTheEvent, kWaitsForInterrupt, kRefuses };
    explicit ScriptedSource(Script script) : script_(script) {}

    bool Serve(Event& event, Clock::time_point deadline) override {
        std::unique_lock lock(mutex_);
        ++serves_;
        servedOn_ = std::this_thread::get_id();
        changed_.notify_all();
        switch (script_) {
            case Script::kRefuses:
                return false;
            case Script::kSetsTheEvent:
                lock.unlock();
                event.Set();
                return true;
            case Script::kWaitsForInterrupt:
                if (deadline == Clock::time_point::max()) {
                    changed_.wait(lock, [this] { return interrupted_; });
                } else {
                    changed_.wait_until(lock, deadline, [this] { return interrupted_; });
                }
                return true;
        }
        return false;
    }

    void Interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

    bool WaitForServes(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 3s, [&] { return serves_ >= count; });
    }
    int Serves() {
        std::lock_guard lock(mutex_);
        return serves_;
    }
    std::thread::id ServedOn() {
        std::lock_guard lock(mutex_);
        return servedOn_;
    }
    bool Interrupted() {
        std::lock_guard lock(mutex_);
        return interrupted_;
    }

  private:
    const Script script_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int serves_ = 0;
    std::thread::id servedOn_;
    bool interrupted_ = false;
};

TEST(EventSourceTest, TheWaitingThreadDoesTheSourcesWork) {
    const auto source = std::make_shared<ScriptedSource>(ScriptedSource::Script::kSetsTheEvent);
    Event event(false, false);
    event.SetSource(source);
    EXPECT_TRUE(event.Wait(5000));
    EXPECT_EQ(source->ServedOn(), std::this_thread::get_id());
    EXPECT_FALSE(event.IsSet()) << "an auto-reset event is taken by the wait it ends";
    EXPECT_FALSE(source->Interrupted()) << "the serving thread need not be woken by its own Set";

    event.SetSource(nullptr);
    EXPECT_FALSE(event.Wait(10));
    EXPECT_EQ(source->Serves(), 1) << "a source taken away is not served";
}

TEST(EventSourceTest, ASetFromAnotherThreadInterruptsTheServingWaiter) {
    const auto source =
        std::make_shared<ScriptedSource>(ScriptedSource::Script::kWaitsForInterrupt);
    Event event(true, false);
    event.SetSource(source);
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = event.Wait(5000); });
    ASSERT_TRUE(source->WaitForServes(1));
    event.Set();
    waiter.join();
    EXPECT_TRUE(result.load());
    EXPECT_TRUE(source->Interrupted());
}

TEST(EventSourceTest, AServedWaitStillEndsAtItsTimeOut) {
    const auto source =
        std::make_shared<ScriptedSource>(ScriptedSource::Script::kWaitsForInterrupt);
    Event event(false, false);
    event.SetSource(source);
    EXPECT_FALSE(event.Wait(20));
    EXPECT_GE(source->Serves(), 1);
}

TEST(EventSourceTest, ASourceThatCannotServeLeavesThePlainWait) {
    const auto source = std::make_shared<ScriptedSource>(ScriptedSource::Script::kRefuses);
    Event event(false, false);
    event.SetSource(source);
    EXPECT_FALSE(event.Wait(20));
    EXPECT_EQ(source->Serves(), 1) << "a refusal is not asked again within one wait";

    std::atomic<bool> result{false};
    std::thread waiter([&] { result = event.Wait(kInfinite); });
    ASSERT_TRUE(source->WaitForServes(2));
    event.Set();
    waiter.join();
    EXPECT_TRUE(result.load());
}

}  // namespace
}  // namespace vantorel::platform
