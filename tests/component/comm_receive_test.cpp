// The receive path: ReadData and the line events that come out as OnError,
// OnBreak and OnReceive on the creating thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm_fixture.h"

namespace vantorel::comm::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Records the events in the order the creating thread saw them.
class ReceiveTest : public CommTest {
  protected:
    // Each handler adds one line of text to events, so a test can compare what happened and in
    // what order with a plain list of strings. The thread check holds because the component
    // reports through notifications that run only when the creating thread dispatches them, in
    // PumpUntil or inside a waiting ReadData.
    ReceiveTest() {
        comm->OnError = [this](TCustomCommX* sender, std::int32_t state) {
            EXPECT_EQ(sender, comm.get());
            EXPECT_EQ(std::this_thread::get_id(), creator);
            events.push_back("error " + std::to_string(state));
        };
        comm->OnBreak = [this](TCustomCommX* sender) {
            EXPECT_EQ(sender, comm.get());
            EXPECT_EQ(std::this_thread::get_id(), creator);
            events.push_back("break");
        };
        comm->OnReceive = [this](TCustomCommX* sender, std::int32_t size) {
            EXPECT_EQ(sender, comm.get());
            EXPECT_EQ(std::this_thread::get_id(), creator);
            events.push_back("receive " + std::to_string(size));
        };
    }

    // Events are handled in order, so once a later arrival has been reported,
    // everything delivered before it has been handled too.
    std::vector<std::string> EventsUpToAMarker() {
        // The marker is a single byte, so it shows up as "receive 1" only if no other bytes are
        // waiting. Purging the input afterwards keeps that true for the next call, and clearing
        // events lets that call start from an empty list.
        driver.DeliverArrival("M");
        EXPECT_TRUE(PumpUntil([&] { return !events.empty() && events.back() == "receive 1"; }));
        comm->PurgeReceive();
        std::vector<std::string> before(events.begin(), events.end() - 1);
        events.clear();
        return before;
    }

    const std::thread::id creator = std::this_thread::get_id();
    std::vector<std::string> events;
};

TEST_F(ReceiveTest, LineErrorFlagsReachOnError) {
    struct Row {
        std::uint32_t delivered;
        std::vector<std::string> expected;
    };
    // The state adds up overrun 2, parity 4 and framing 8, so the three together arrive as one
    // call with 14. kCeRxOver is left out of it: next to a framing error the state stays 8, and
    // alone it causes no OnError.
    const std::vector<Row> rows = {
        {platform::kCeOverrun, {"error 2"}},
        {platform::kCeRxParity, {"error 4"}},
        {platform::kCeFrame, {"error 8"}},
        {platform::kCeFrame | platform::kCeOverrun | platform::kCeRxParity, {"error 14"}},
        {platform::kCeFrame | platform::kCeRxOver, {"error 8"}},
        {platform::kCeRxOver, {}},
    };
    comm->Open();
    for (const Row& row : rows) {
        // The marker sent after each delivery lets a row that expects nothing be checked without a
        // sleep: if an error had been reported, it would stand ahead of the marker.
        driver.DeliverLineErrors(row.delivered);
        EXPECT_EQ(EventsUpToAMarker(), row.expected) << row.delivered;
    }
}

TEST_F(ReceiveTest, BreakAloneGivesOnBreakOnly) {
    comm->Open();
    driver.DeliverBreak();
    EXPECT_EQ(EventsUpToAMarker(), std::vector<std::string>{"break"});
}

TEST_F(ReceiveTest, OneEventReportsErrorThenBreakThenReceived) {
    comm->Open();
    // One wait result carries all three event bits. The break flag among the line errors does not
    // enter the state, which stays 8, and the received size is the 3 bytes of "abc".
    driver.DeliverEvent(platform::kEvErr | platform::kEvBreak | platform::kEvRxChar, "abc",
                        platform::kCeFrame | platform::kCeBreak);
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"error 8", "break", "receive 3"}));
}

TEST_F(ReceiveTest, NoHandlersNoEffect) {
    comm->OnError = nullptr;
    comm->OnBreak = nullptr;
    comm->OnReceive = nullptr;
    comm->Open();
    driver.DeliverEvent(platform::kEvErr | platform::kEvBreak | platform::kEvRxChar, "abc",
                        platform::kCeFrame);
    // The notifications are still sent; they only find no handler.
    ASSERT_TRUE(PumpUntil([&] { return driver.CountOf("WaitCommEvent") >= 2; }));
    // A second WaitCommEvent call means the receive thread has finished with the event and gone
    // back to waiting. The bytes are still queued because only a handler or a ReadData would have
    // taken them.
    EXPECT_EQ(driver.InputQueue(), "abc");
    EXPECT_TRUE(events.empty());
}

TEST_F(ReceiveTest, NoOnReceiveOnceTheBytesWereRead) {
    comm->Open();
    // The count is taken before the delivery, so that checks made earlier are not mistaken for the
    // one this arrival causes.
    const int checks = driver.CountOf("ClearCommError");
    driver.DeliverArrival("ab");
    // The receive thread checks the line, then waits for this thread to take
    // its notification.
    ASSERT_TRUE(driver.WaitForCalls("ClearCommError", checks + 1, 3000));
    char buffer[2] = {};
    EXPECT_EQ(comm->ReadData(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    // The read took both bytes without dispatching the notification, so it is still there to be
    // counted here. By now the input queue is empty, and OnReceive is skipped rather than called
    // with a size of 0.
    EXPECT_GE(platform::WaitAndDispatchNotifications(3000), 1);
    EXPECT_TRUE(events.empty());
}

TEST_F(ReceiveTest, ReadDataOnAClosedComponentOrWithoutABuffer) {
    char byte = 0;
    EXPECT_EQ(comm->ReadData(&byte, 1), -1);
    comm->Open();
    driver.ClearCalls();
    // A null buffer is refused before the driver is asked for anything, hence no ReadFile call.
    EXPECT_EQ(comm->ReadData(nullptr, 1), -1);
    EXPECT_EQ(driver.CountOf("ReadFile"), 0);
}

TEST_F(ReceiveTest, ReadDataReturnsAWaitingByteAtOnce) {
    comm->SetTimeOutReceive(2000);
    comm->Open();
    driver.DeliverArrival("Z");
    char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(comm->ReadData(&byte, 1), 1);
    // The limit lies far below the 2000 ms receive time-out, so a read that waited it out would
    // fail here.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(byte, 'Z');
}

TEST_F(ReceiveTest, ReadDataReturnsAByteAsSoonAsItArrives) {
    comm->SetTimeOutReceive(2000);
    comm->Open();
    // The byte comes from another thread because this one is blocked in ReadData. The time is
    // taken before the join, so it covers the read alone.
    std::thread line([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driver.DeliverArrival("Q");
    });
    char byte = 0;
    const auto start = Clock::now();
    const std::int32_t read = comm->ReadData(&byte, 1);
    const auto took = Clock::now() - start;
    line.join();
    EXPECT_EQ(read, 1);
    EXPECT_EQ(byte, 'Q');
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

// The one silent case: it costs a whole receive time-out. Messages are
// dispatched meanwhile, and the bytes that came by then are returned.
TEST_F(ReceiveTest, ReadDataEndsAtTheTimeOutWithWhatCameAndDispatchesMeanwhile) {
    comm->SetTimeOutReceive(400);
    comm->Open();
    std::thread line([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driver.DeliverEvent(platform::kEvRxChar | platform::kEvBreak, "12345", platform::kCeBreak);
    });
    // The buffer asks for 18 bytes and only 5 come, so the request is never met and the read runs
    // to its 400 ms limit. It then returns 5, not -1: a short read is no failure. The lower bound
    // leaves 10 ms for timer granularity.
    char buffer[18] = {};
    const auto start = Clock::now();
    const std::int32_t read = comm->ReadData(buffer, 18);
    const auto took = Clock::now() - start;
    line.join();
    EXPECT_EQ(read, 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    EXPECT_GE(took, std::chrono::milliseconds(390));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    // The break was handled while ReadData waited; by then the read had taken
    // the bytes, so no OnReceive.
    EXPECT_EQ(events, std::vector<std::string>{"break"});
}

TEST_F(ReceiveTest, ClosingFromAHandlerWhileReadDataWaits) {
    comm->SetTimeOutReceive(2000);
    // ReadData dispatches notifications while it waits, so this handler closes the component
    // underneath the running read. The read has to notice that on its way back and return -1.
    comm->OnBreak = [](TCustomCommX* sender) { sender->Close(); };
    comm->Open();
    std::thread line([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driver.DeliverBreak();
    });
    char buffer[4] = {};
    const auto start = Clock::now();
    EXPECT_EQ(comm->ReadData(buffer, 4), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1900));
    line.join();
    EXPECT_FALSE(comm->IsOpen());
    // Every recorded call must have found its handle open, which shows that the interrupted read
    // did not touch the driver again after Close.
    for (const auto& call : driver.Calls()) {
        EXPECT_TRUE(call.handleWasOpen) << call.name;
    }
}

TEST_F(ReceiveTest, FailedReadReportsLineErrorsBeforeReturning) {
    comm->Open();
    driver.SetErrorFlags(platform::kCeOverrun);
    driver.Refuse("ReadFile");
    char byte = 0;
    EXPECT_EQ(comm->ReadData(&byte, 1), -1);
    // Nothing is pumped between the read and this check, so OnError must have run before ReadData
    // returned.
    EXPECT_EQ(events, std::vector<std::string>{"error 2"});
}

TEST_F(ReceiveTest, EventsAfterCloseAreDropped) {
    comm->Open();
    comm->Close();
    driver.DeliverLineErrors(platform::kCeFrame);
    // The result 0 says more than an empty event list: after Close not even a notification is
    // queued for this thread.
    EXPECT_EQ(platform::WaitAndDispatchNotifications(20), 0);
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace vantorel::comm::testing
