// The stand-ins the component relies on: notification windows and their pump,
// thread message queues, owned components and message boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/patience.h"
#include "platform/comm_driver.h"
#include "platform/event.h"
#include "runtime/component.h"
#include "runtime/message_box.h"
#include "runtime/message_pump.h"
#include "runtime/notify_window.h"
#include "runtime/thread_message_queue.h"
#include "runtime/worker_thread.h"

namespace vantorel::runtime {
namespace {

using namespace std::chrono_literals;

using test_support::kPatience;
using test_support::kPatienceMs;

// Waits (without dispatching) for a flag another thread sets.
bool WaitForFlag(const std::atomic<bool>& flag, std::chrono::milliseconds limit = kPatience) {
    // The steady clock does not jump when the system time is changed, so the limit holds as given.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The flag is looked at before the deadline, so a flag that is already set gives true even
    // with a limit of zero.
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Notes what a window's procedure was called with and on which thread. The vectors have no lock:
// tests read them on the thread that dispatches, or once nothing can run the procedure any more.
struct Recorder {
    std::vector<std::uint32_t> messages;
    std::vector<std::thread::id> threads;
    // The returned procedure holds a bare pointer to this recorder, so the recorder has to outlive
    // the window and must not be moved. The tests declare it before the window for that reason.
    NotifyWindow::Procedure Procedure() {
        return [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            messages.push_back(message);
            threads.push_back(std::this_thread::get_id());
            // The sum makes the result traceable to its arguments: a send of (9, 40, 2) gives 42,
            // while a send that was dropped gives 0.
            return static_cast<std::intptr_t>(wParam) + lParam;
        };
    }
};

TEST(NotifyWindowTest, SendOnTheOwningThreadRunsAtOnce) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    EXPECT_EQ(window.Send(7, 2, 3), 5);
    ASSERT_EQ(recorder.messages, std::vector<std::uint32_t>{7});
    EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
    // Nothing is left to dispatch: the direct call did not also put the message into the queue.
    EXPECT_EQ(DispatchNotifications(), 0);
}

TEST(NotifyWindowTest, SendFromAnotherThreadWaitsForTheOwnersDispatch) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    std::atomic<bool> returned{false};
    // The async policy is needed here and in the tests below. A deferred task would run inside
    // get(), on the owning thread, where a send does not wait at all.
    auto result = std::async(std::launch::async, [&] {
        const std::intptr_t r = window.Send(9, 40, 2);
        returned = true;
        return r;
    });
    // Gives the sender time to arrive and to return too early. If it is slow to start, the two
    // checks still hold, so the sleep cannot make the test fail on a busy machine.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(recorder.messages.empty());
    // Waits for the send if it has not been queued yet, runs it on this thread and returns how
    // many were run.
    EXPECT_EQ(WaitAndDispatchNotifications(kPatienceMs), 1);
    EXPECT_EQ(result.get(), 42);
    ASSERT_EQ(recorder.messages, std::vector<std::uint32_t>{9});
    EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
}

TEST(NotifyWindowTest, PendingSendsRunInArrivalOrder) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    auto first = std::async(std::launch::async, [&] { return window.Send(1, 0, 0); });
    // The first send must be in the queue before the second thread starts, or the two could arrive
    // in either order.
    ASSERT_TRUE(window.WaitForPending(1, kPatienceMs));
    auto second = std::async(std::launch::async, [&] { return window.Send(2, 0, 0); });
    ASSERT_TRUE(window.WaitForPending(2, kPatienceMs));
    // Both sends run in this one call, which also frees both senders, so the two get() calls below
    // do not block.
    EXPECT_EQ(DispatchNotifications(), 2);
    first.get();
    second.get();
    EXPECT_EQ(recorder.messages, (std::vector<std::uint32_t>{1, 2}));
}

TEST(NotifyWindowTest, DroppingReleasesABlockedSender) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    auto result = std::async(std::launch::async, [&] { return window.Send(5, 1, 1); });
    // Dropping acts on what is queued at that moment. If the send came after it, the sender would
    // wait for a dispatch that this test does not make before it looks at the result.
    ASSERT_TRUE(window.WaitForPending(1, kPatienceMs));
    window.DropPending();
    EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
    // The procedure would have answered 1 + 1 = 2, so 0 shows that the sender was released without
    // it.
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(DispatchNotifications(), 0);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(NotifyWindowTest, DroppingOneThreadKeepsTheOthers) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    // The sender's id is needed while that thread is still blocked in its send, so it is handed
    // over before the send and not as the result.
    std::promise<std::thread::id> dropId;
    auto dropped = std::async(std::launch::async, [&] {
        dropId.set_value(std::this_thread::get_id());
        return window.Send(1, 0, 0);
    });
    const std::thread::id droppedThread = dropId.get_future().get();
    ASSERT_TRUE(window.WaitForPending(1, kPatienceMs));
    auto kept = std::async(std::launch::async, [&] { return window.Send(2, 3, 0); });
    ASSERT_TRUE(window.WaitForPending(2, kPatienceMs));
    window.DropPending(droppedThread);
    // The dropped send returns before anything is dispatched. Its 0 proves little by itself, as
    // the procedure would also answer 0 + 0; the recorded list at the end, holding just message 2,
    // shows that it was not run.
    EXPECT_EQ(dropped.get(), 0);
    EXPECT_EQ(WaitAndDispatchNotifications(kPatienceMs), 1);
    EXPECT_EQ(kept.get(), 3);
    EXPECT_EQ(recorder.messages, std::vector<std::uint32_t>{2});
}

TEST(NotifyWindowTest, DroppingFromTheProcedureReleasesTheSenderItServes) {
    std::atomic<bool> senderReturned{false};
    bool releasedWhileRunning = false;
    // Set once the window exists and before any send is made, so the procedure does not meet it as
    // null.
    NotifyWindow* self = nullptr;
    NotifyWindow window([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        // A handler that stops the worker it serves, as Close does.
        self->DropPending();
        // Still inside the procedure: the flag can only come up here if the drop freed the sender
        // at once, not when the procedure ends. The wait does not dispatch, so nothing else runs
        // meanwhile.
        releasedWhileRunning = WaitForFlag(senderReturned);
        return 1;
    });
    self = &window;
    auto result = std::async(std::launch::async, [&] {
        const std::intptr_t r = window.Send(3, 0, 0);
        senderReturned = true;
        return r;
    });
    // The send counts as dispatched because its procedure ran, yet its answer of 1 comes too late:
    // the sender has already left with 0.
    EXPECT_EQ(WaitAndDispatchNotifications(kPatienceMs), 1);
    EXPECT_TRUE(releasedWhileRunning);
    EXPECT_EQ(result.get(), 0);
}

TEST(NotifyWindowTest, WhileDroppingSendsReturnAtOnce) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    window.SetDropping(true);
    // Nobody dispatches here, so the send can only return because the window is dropping. Its 0
    // differs from the 1 + 0 = 1 that the procedure would give.
    auto result = std::async(std::launch::async, [&] { return window.Send(4, 1, 0); });
    EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    window.SetDropping(false);
    // The same send with dropping switched off is queued and answered again, so the switch leaves
    // no trace on the window.
    auto later = std::async(std::launch::async, [&] { return window.Send(4, 1, 0); });
    EXPECT_EQ(WaitAndDispatchNotifications(kPatienceMs), 1);
    EXPECT_EQ(later.get(), 1);
}

TEST(NotifyWindowTest, DestroyingTheWindowReleasesItsSenders) {
    Recorder recorder;
    auto window = std::make_unique<NotifyWindow>(recorder.Procedure());
    auto result = std::async(std::launch::async, [&] { return window->Send(6, 1, 0); });
    // The sender reaches the window through the unique_ptr, so it must be inside Send before the
    // reset below empties that pointer.
    ASSERT_TRUE(window->WaitForPending(1, kPatienceMs));
    window.reset();
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(NotifyWindowTest, AThreadDispatchesOnlyTheWindowsItOwns) {
    Recorder mine;
    NotifyWindow myWindow(mine.Procedure());
    Recorder theirs;
    std::unique_ptr<NotifyWindow> theirWindow;
    std::promise<void> created;
    std::promise<void> finished;
    // The owner stays alive throughout: a thread id may be reused once its
    // thread has ended.
    std::thread owner([&] {
        // A window belongs to the thread that creates it, so it is made here and also destroyed
        // here.
        theirWindow = std::make_unique<NotifyWindow>(theirs.Procedure());
        created.set_value();
        finished.get_future().wait();
        theirWindow.reset();
    });
    // Besides waiting for the window, this makes the other thread's write to theirWindow visible
    // to this one.
    created.get_future().wait();
    auto pending = std::async(std::launch::async, [&] { return theirWindow->Send(8, 0, 0); });
    ASSERT_TRUE(theirWindow->WaitForPending(1, kPatienceMs));
    EXPECT_EQ(DispatchNotifications(), 0);
    EXPECT_EQ(theirWindow->DispatchPending(), 0);  // not the owning thread
    // Unlike dispatching, dropping works from a thread that does not own the window. It frees the
    // sender, which has to be out of the window before the owner destroys it.
    theirWindow->DropPending();
    EXPECT_EQ(pending.get(), 0);
    EXPECT_TRUE(theirs.messages.empty());
    finished.set_value();
    owner.join();
}

TEST(MessagePumpTest, PlainPumpDispatchesNotifications) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    auto result = std::async(std::launch::async, [&] { return window.Send(1, 1, 1); });
    ASSERT_TRUE(window.WaitForPending(1, kPatienceMs));
    // With no pump installed by the test, the default one runs what is queued for this thread.
    ProcessMessages();
    EXPECT_EQ(result.get(), 2);
}

TEST(MessagePumpTest, AnInstalledPumpIsWokenForEachQueuedSend) {
    struct CountingPump : MessagePump {
        // Atomic because a send is made on another thread than the one that reads the count.
        std::atomic<int> wakes{0};
        void ProcessMessages() override { DispatchNotifications(); }
        void Wake(NotifyWindow&) override { ++wakes; }
    } pump;
    SetMessagePump(&pump);
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    auto result = std::async(std::launch::async, [&] { return window.Send(1, 0, 0); });
    ASSERT_TRUE(window.WaitForPending(1, kPatienceMs));
    ProcessMessages();
    // Read the count only after the sender has returned: a send seen as pending need not have
    // finished its call to Wake.
    result.get();
    // The pump is a local object, so it has to be taken out before it goes out of scope, or later
    // tests would call into a dead one.
    SetMessagePump(nullptr);
    EXPECT_EQ(pump.wakes.load(), 1);
    EXPECT_NE(&CurrentMessagePump(), &pump);
}

TEST(NotifyWindowTest, AProcedureThatRaisesStillReleasesItsSender) {
    NotifyWindow window([](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message == 1) {
            throw std::runtime_error("refused");
        }
        return 2;
    });
    auto raising = std::async(std::launch::async, [&] { return window.Send(1, 0, 0); });
    ASSERT_TRUE(window.WaitForPending(1, kPatienceMs));
    // The exception passes through the dispatch to its caller, here on the owning thread, and not
    // to the sender, which gets 0 instead.
    EXPECT_THROW(DispatchNotifications(), std::runtime_error);
    EXPECT_EQ(raising.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(raising.get(), 0);
    // A second send shows that the queue still works after the exception and is not left locked or
    // stuck on the failed entry.
    auto next = std::async(std::launch::async, [&] { return window.Send(2, 0, 0); });
    EXPECT_EQ(WaitAndDispatchNotifications(kPatienceMs), 1);
    EXPECT_EQ(next.get(), 2);
}

// One wait for "the event is set, or a notification for this thread came, or
// the time-out"; a set or a send that comes before the wait ends it at once.
TEST(MessagePumpTest, AWaitEndsWithWhatCameFirst) {
    Recorder recorder;
    NotifyWindow window(recorder.Procedure());
    // The event stays set until it is reset, which is why the second wait below ends with
    // kSignalled as well.
    platform::Event event(true, false);

    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(WaitForEventOrMessage(event, kPatienceMs), WaitResult::kSignalled);
    setter.join();
    EXPECT_EQ(WaitForEventOrMessage(event, kPatienceMs), WaitResult::kSignalled);
    // Without this the still-set event would end the next waits, and neither the message nor the
    // time-out would be seen.
    event.Reset();

    auto sent = std::async(std::launch::async, [&] { return window.Send(1, 2, 3); });
    // The wait just reports that a send is there. The procedure runs in the dispatch that follows,
    // which still finds the one entry and answers 2 + 3 = 5.
    EXPECT_EQ(WaitForEventOrMessage(event, kPatienceMs), WaitResult::kMessage);
    EXPECT_EQ(DispatchNotifications(), 1);
    EXPECT_EQ(sent.get(), 5);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForEventOrMessage(event, 30), WaitResult::kTimedOut);
    // Only a lower bound is checked, so that a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(MessagePumpTest, WaitingWithNothingQueuedTimesOut) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitAndDispatchNotifications(30), 0);
    // Five milliseconds less than asked for, to allow for a wait that wakes slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
}

TEST(ThreadMessageQueueTest, MessagesPostedBeforeTheReaderWaitsAreKept) {
    ThreadMessageQueue queue;
    queue.Post({1, 10, 100});
    queue.Post({2, 20, 200});
    queue.WaitMessage();  // returns at once
    ThreadMessage message;
    // Takes the oldest message out of the queue; the second call therefore finds the second post.
    // On an empty queue it returns false without waiting.
    ASSERT_TRUE(queue.PeekMessage(message));
    EXPECT_EQ(message.message, 1u);
    EXPECT_EQ(message.wParam, 10u);
    EXPECT_EQ(message.lParam, 100);
    ASSERT_TRUE(queue.PeekMessage(message));
    EXPECT_EQ(message.message, 2u);
    EXPECT_FALSE(queue.PeekMessage(message));
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ThreadMessageQueueTest, WaitMessageSleepsUntilAPost) {
    ThreadMessageQueue queue;
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        queue.WaitMessage();
        woke = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke.load());
    queue.Post({3, 0, 0});
    EXPECT_TRUE(WaitForFlag(woke));
    reader.join();
    // Waiting does not consume: the message that woke the reader is still there to be peeked.
    EXPECT_EQ(queue.Size(), 1u);
}

TEST(WorkerThreadTest, CreationCanBeMadeToFailForTests) {
    struct Idle : WorkerThread {
        // Waits in the derived destructor, while the object is still whole; by the time the base
        // destructor runs, the part with Execute is gone.
        ~Idle() override { WaitFor(); }
        void Execute() override {}
    } first, second;
    {
        // The argument is the number of threads that may still be created: first gets the one,
        // second is refused. The limit ends with this scope.
        const ScopedThreadCreationFailure oneMore(1);
        EXPECT_NO_THROW(first.Resume());
        EXPECT_THROW(second.Resume(), std::system_error);
        EXPECT_FALSE(second.Started());
    }
    // A failed Resume leaves the worker unstarted, so the same object can be resumed once creation
    // works again.
    EXPECT_NO_THROW(second.Resume());
    EXPECT_TRUE(second.Started());
}

TEST(WorkerThreadTest, RunsOnItsOwnThreadUntilTerminated) {
    struct Worker : WorkerThread {
        std::atomic<int> rounds{0};
        // Not atomic: the test reads it after WaitFor, when the worker's thread has finished
        // writing.
        std::thread::id ranOn;
        ~Worker() override { WaitFor(); }
        void Execute() override {
            ranOn = std::this_thread::get_id();
            while (!Terminated()) {
                ++rounds;
                std::this_thread::sleep_for(1ms);
            }
        }
    } worker;
    EXPECT_FALSE(worker.Started());
    worker.Resume();
    EXPECT_TRUE(worker.Started());
    // Makes sure that the loop has run at least once. A Terminate before that could end Execute
    // with no round done.
    while (worker.rounds.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    worker.Terminate();
    worker.WaitFor();
    EXPECT_NE(worker.ranOn, std::this_thread::get_id());
    EXPECT_EQ(worker.ranOn, worker.ThreadId());
}

TEST(ComponentTest, OwnerDestroysOwnedInReverseOrder) {
    // Declared before the owner, as each Named writes to it from its destructor.
    std::vector<std::string> destroyed;
    struct Named : TComponent {
        Named(TComponent* owner, std::string name, std::vector<std::string>& log)
            : TComponent(owner), name_(std::move(name)), log_(log) {}
        ~Named() override { log_.push_back(name_); }
        std::string name_;
        std::vector<std::string>& log_;
    };
    auto owner = std::make_unique<TComponent>(nullptr);
    // The raw new does not leak: the owner keeps the pointer and deletes it when it is destroyed
    // itself.
    new Named(owner.get(), "first", destroyed);
    auto* middle = new Named(owner.get(), "middle", destroyed);
    auto* last = new Named(owner.get(), "last", destroyed);
    new Named(last, "child of last", destroyed);
    // Three and not four: the fourth object belongs to last, and the list holds direct children.
    EXPECT_EQ(owner->Components().size(), 3u);
    delete middle;  // leaves its owner's list
    EXPECT_EQ(owner->Components().size(), 2u);
    owner.reset();
    // middle goes first, by its own delete. The owner then works backwards: last logs its name in
    // its destructor body before its base part destroys the child, and first comes at the end.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"middle", "last", "child of last", "first"}));
}

TEST(MessageBoxTest, DefaultButtonOfEachSet) {
    // The icon bits mixed into some rows must not change the answer, which depends on the button
    // set alone.
    struct Row {
        std::uint32_t flags;
        int button;
    };
    const Row rows[] = {
        {kMbOk, kIdOk},
        {kMbOkCancel | kMbIconQuestion, kIdOk},
        {kMbAbortRetryIgnore, kIdAbort},
        {kMbYesNoCancel | kMbIconExclamation, kIdYes},
        {kMbYesNo | kMbIconQuestion, kIdYes},
        {kMbRetryCancel | kMbIconHand, kIdRetry},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DefaultButtonOf(row.flags), row.button) << row.flags;
    }
}

TEST(MessageBoxTest, ScriptedBoxesRecordAndAnswer) {
    ScriptedMessageBoxes boxes;
    SetMessageBoxService(&boxes);
    // Queues one answer, used by the next box. When none is left, a box answers with its default
    // button, which for a yes/no box is kIdYes.
    boxes.Answer(kIdNo);
    EXPECT_EQ(MessageBox("終了しますか？", "確認", kMbYesNo | kMbIconQuestion), kIdNo);
    EXPECT_EQ(MessageBox("読込成功", "", kMbYesNo), kIdYes);  // script used up
    // Puts the former service back while boxes still exists; the last check compares addresses to
    // confirm it.
    SetMessageBoxService(nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "確認");
    EXPECT_EQ(boxes.Boxes()[0].flags, kMbYesNo | kMbIconQuestion);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"終了しますか？", "読込成功"}));
    EXPECT_NE(&CurrentMessageBoxService(), &boxes);
}

}  // namespace
}  // namespace vantorel::runtime
