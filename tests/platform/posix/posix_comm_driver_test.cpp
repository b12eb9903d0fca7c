// The POSIX comm driver over a real pseudo-terminal: the far end is the pty's
// master side, written and read directly by the test.
#include "platform/posix/posix_comm_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "pty_fixture.h"

namespace vantorel::platform::testing {
namespace {

// Runs the driver's Win32-style calls against a port that is really the slave side of a
// pseudo-terminal, and judges the outcome at the master side, in the driver's own answers, or
// through a second opening of the slave. Reads, writes and event waits are overlapped: a call
// either finishes at once or fails with kErrorIoPending, and its end is then learned from
// GetOverlappedResult or from the event in its record. The fixture opens the port with a 200 ms
// read time-out before each test body. Tests that need something other than the clock to end an
// operation first move that time-out far away.
constexpr std::uint32_t kFlagsNoFlowControl = 0x1013;
constexpr std::uint32_t kFlagsRtsCts = 0x2017;
constexpr std::uint32_t kFlagsDtrDsr = 0x102B;

// The slave side opened a second time, to look at the line beside the driver;
// closed however the test ends, a failed assertion included.
class SecondOpening {
  public:
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. A failed
    // open leaves -1 here, so users assert on fd() before they look at the line.
    explicit SecondOpening(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~SecondOpening() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice, and the second close could hit a descriptor
    // opened since.
    SecondOpening(const SecondOpening&) = delete;
    SecondOpening& operator=(const SecondOpening&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// GoogleTest builds a new object for each test, so each gets a fresh pseudo-terminal, driver and
// set of operation records. Members go in reverse order of declaration, which is what the order
// below relies on.
class PosixDriverTest : public ::testing::Test {
  protected:
    // A fatal failure in here keeps the test body from running, so the bodies may take an open
    // handle for granted.
    void SetUp() override {
        handle = driver.CreateFile(kPtyPortName);
        ASSERT_NE(handle, kInvalidHandleValue) << driver.GetLastError();
        SetReadTimeout(200);
    }

    // Sets limits for whole operations, in milliseconds. A write time of 0 means no limit, as in
    // Win32. Called from a test body, a failed assertion in here leaves only this helper, and the
    // test itself goes on.
    void SetReadTimeout(std::uint32_t ms, std::uint32_t writeMs = 0) {
        CommTimeouts timeouts;
        // With the interval at its maximum a gap between bytes does not end a read: one that asks
        // for 18 bytes and gets 5 still waits out the total time.
        timeouts.ReadIntervalTimeout = kMaxDword;
        timeouts.ReadTotalTimeoutConstant = ms;
        timeouts.WriteTotalTimeoutConstant = writeMs;
        ASSERT_TRUE(driver.SetCommTimeouts(handle, timeouts));
    }

    // Starts from the port's current record, so the fields not set below keep the values the
    // driver reported; the byte-for-byte comparison in a later test depends on that. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    Dcb DcbWith(std::uint32_t flags, std::uint32_t rate = 1200) {
        Dcb dcb;
        EXPECT_TRUE(driver.GetCommState(handle, dcb));
        dcb.BaudRate = rate;
        dcb.Flags = flags;
        dcb.ByteSize = 8;
        dcb.Parity = kNoParity;
        dcb.StopBits = kOneStopBit;
        dcb.XonChar = 17;
        dcb.XoffChar = 19;
        return dcb;
    }

    // A whole read as the component makes it: started, then waited for.
    struct ReadResult {
        bool ok = false;
        std::uint32_t error = 0;
        std::vector<std::uint8_t> bytes;
    };
    // For bytes that are already there or are not coming: the far end does nothing during the
    // read.
    ReadResult Read(std::uint32_t count) {
        return ReadWhile(count, [] {});
    }
    // A read during which the far end does `farEnd`, once the read has started.
    ReadResult ReadWhile(std::uint32_t count, const std::function<void()>& farEnd) {
        // The far end acts even if the read finished at once. A read that times out with a part
        // still counts as ok: 18 bytes asked for and 5 received gives ok with five bytes.
        ReadResult result;
        result.bytes.resize(count);
        std::uint32_t got = 0;
        result.ok = driver.ReadFile(handle, result.bytes.data(), count, &got, &readOverlapped);
        // Taken straight after the failed call, before another driver call can replace it.
        const std::uint32_t error = result.ok ? kErrorSuccess : driver.GetLastError();
        farEnd();
        if (!result.ok && error == kErrorIoPending) {
            // The wait has no limit of its own; it relies on the read's time-out, its count or a
            // dead line to end the read.
            result.ok = driver.GetOverlappedResult(handle, &readOverlapped, &got, kInfinite);
        }
        // For a read that went pending, the reason is the one left by GetOverlappedResult;
        // otherwise it is the one from ReadFile itself.
        if (!result.ok) result.error = error == kErrorIoPending ? driver.GetLastError() : error;
        // The buffer may shrink only now that the read is over, since a pending read still writes
        // into it.
        result.bytes.resize(got);
        return result;
    }

    // True only if the whole block went out. A write that runs out of time succeeds with a smaller
    // count, so the count is compared as well. The caller's bytes stay valid throughout because
    // the wait happens in here.
    bool Write(const std::vector<std::uint8_t>& bytes) {
        std::uint32_t written = 0;
        bool ok = driver.WriteFile(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                   &written, &writeOverlapped);
        if (!ok && driver.GetLastError() == kErrorIoPending) {
            ok = driver.GetOverlappedResult(handle, &writeOverlapped, &written, kInfinite);
        }
        return ok && written == bytes.size();
    }

    // Asks the driver for its input count without taking any bytes. Tests poll it through
    // WaitUntil, because what the master writes need not show at the slave at once.
    std::uint32_t BytesWaiting() {
        std::uint32_t errors = 0;
        ComStat stat;
        EXPECT_TRUE(driver.ClearCommError(handle, &errors, &stat));
        return stat.cbInQue;
    }

    MappedPty line;  // declared first: outlives the driver's port
    // The records of pending operations outlive the driver, which closes its
    // ports (and so ends what is pending) when it goes.
    Event readDone{true, false};
    // Reads, writes and event waits each have their own record and event, so one of each can be
    // pending together, as in the close test, which leaves a read and a wait open at once.
    Overlapped readOverlapped{&readDone};
    Event writeDone{true, false};
    Overlapped writeOverlapped{&writeDone};
    Event eventSeen{false, false};
    Overlapped eventOverlapped{&eventSeen};
    // A wait a test leaves pending is ended by the driver's close, which
    // writes its mask: it must still be there.
    std::uint32_t mask = 0;
    PosixCommDriver driver;
    CommHandle handle = kInvalidHandleValue;
};

// ---------------------------------------------------------------- opening

TEST_F(PosixDriverTest, SecondOpenOfTheSameDeviceFailsUntilTheFirstIsClosed) {
    EXPECT_EQ(driver.CreateFile(kPtyPortName), kInvalidHandleValue);
    EXPECT_EQ(driver.GetLastError(), kErrorAccessDenied);

    PosixCommDriver another;  // another driver in the process is kept out as well
    EXPECT_EQ(another.CreateFile(kPtyPortName), kInvalidHandleValue);

    // The two refused opens must leave nothing behind that still holds the device: this single
    // close has to be enough for the next open to work.
    ASSERT_TRUE(driver.CloseHandle(handle));
    const CommHandle again = driver.CreateFile(kPtyPortName);
    EXPECT_NE(again, kInvalidHandleValue);
    EXPECT_NE(again, handle) << "a closed handle's number must not come back";
    EXPECT_TRUE(driver.CloseHandle(again));
}

TEST_F(PosixDriverTest, MissingOrUnmappedDevicesDoNotOpen) {
    // The number is mapped but the device does not exist, while LPT1 further down is no COM name
    // at all; both must give the same error. The map is shared by the whole process, so the entry
    // is removed again, and the checks between are EXPECTs so that a failure cannot skip the
    // removal.
    PortMap::Instance().Set(42, "/nonexistent/ttyNothing");
    EXPECT_EQ(driver.CreateFile("\\\\.\\COM42"), kInvalidHandleValue);
    EXPECT_EQ(driver.GetLastError(), kErrorFileNotFound);
    PortMap::Instance().Remove(42);

    EXPECT_EQ(driver.CreateFile("\\\\.\\LPT1"), kInvalidHandleValue);
    EXPECT_EQ(driver.GetLastError(), kErrorFileNotFound);
}

TEST_F(PosixDriverTest, ARegularFileIsNoPort) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/vantorel-not-a-port-XXXXXX";
    const int fd = mkstemp(path);
    // Only a failed mkstemp leaves here, and then there is no descriptor.
    // cppcheck-suppress resourceLeak
    ASSERT_GE(fd, 0);
    close(fd);
    PortMap::Instance().Set(43, path);
    // The path exists and can be opened, so the refusal has to come from its not being a terminal.
    // Which error is reported is left open.
    EXPECT_EQ(driver.CreateFile("\\\\.\\COM43"), kInvalidHandleValue);
    PortMap::Instance().Remove(43);
    unlink(path);
}

TEST_F(PosixDriverTest, EveryCallOnAClosedHandleFailsWithInvalidHandle) {
    ASSERT_TRUE(driver.CloseHandle(handle));
    std::uint8_t byte = 0;
    std::uint32_t n = 0, errors = 0;
    Dcb dcb;
    CommTimeouts timeouts;
    ComStat stat;
    // The lambdas hold references to the locals and to the fixture, and nothing runs until the
    // loop below. CloseHandle is in the table too: closing the same handle a second time must fail
    // like the rest.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"CloseHandle", [&] { return driver.CloseHandle(handle); }},
        {"SetupComm", [&] { return driver.SetupComm(handle, 2048, 2048); }},
        {"GetCommState", [&] { return driver.GetCommState(handle, dcb); }},
        {"SetCommState", [&] { return driver.SetCommState(handle, dcb); }},
        {"GetCommTimeouts", [&] { return driver.GetCommTimeouts(handle, timeouts); }},
        {"SetCommTimeouts", [&] { return driver.SetCommTimeouts(handle, timeouts); }},
        {"SetCommMask", [&] { return driver.SetCommMask(handle, kEvRxChar); }},
        {"WaitCommEvent", [&] { return driver.WaitCommEvent(handle, &mask, &eventOverlapped); }},
        {"ClearCommError", [&] { return driver.ClearCommError(handle, &errors, &stat); }},
        {"EscapeCommFunction", [&] { return driver.EscapeCommFunction(handle, kSetDtr); }},
        {"PurgeComm", [&] { return driver.PurgeComm(handle, kPurgeRxClear); }},
        {"ReadFile", [&] { return driver.ReadFile(handle, &byte, 1, &n, &readOverlapped); }},
        {"WriteFile", [&] { return driver.WriteFile(handle, &byte, 1, &n, &writeOverlapped); }},
        {"GetOverlappedResult",
         [&] { return driver.GetOverlappedResult(handle, &readOverlapped, &n, 0); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(driver.GetLastError(), kErrorInvalidHandle) << name;
    }
    // The value that stands for a failed open gets the same answer as a handle that was once
    // valid.
    EXPECT_FALSE(driver.ReadFile(kInvalidHandleValue, &byte, 1, &n, &readOverlapped));
    EXPECT_EQ(driver.GetLastError(), kErrorInvalidHandle);
    handle = kInvalidHandleValue;
}

TEST_F(PosixDriverTest, CloseGivesTheLineItsFormerSettingsBack) {
    // Frees the device, so that the test can choose the settings the next open will find.
    ASSERT_TRUE(driver.CloseHandle(handle));
    const SecondOpening slave(line.pty.SlavePath());
    const int fd = slave.fd();
    ASSERT_GE(fd, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(fd, &cooked), 0);
    // Line editing, echo and CR translation are the opposite of what a raw port needs, so both the
    // change at open and the return at close become visible.
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_iflag |= ICRNL;
    cfsetospeed(&cooked, B4800);
    cfsetispeed(&cooked, B4800);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &cooked), 0);
    // tcsetattr reports success even if it could make only some of the changes. Reading the
    // settings back makes the later comparison one with what the line really held.
    ASSERT_EQ(tcgetattr(fd, &cooked), 0);

    handle = driver.CreateFile(kPtyPortName);
    ASSERT_NE(handle, kInvalidHandleValue);
    termios whileOpen{};
    ASSERT_EQ(tcgetattr(fd, &whileOpen), 0);
    EXPECT_EQ(whileOpen.c_lflag & (ICANON | ECHO), 0u) << "the port runs raw";
    EXPECT_EQ(whileOpen.c_iflag & (ICRNL | PARMRK), 0u);
    // With both at 0 a read from the terminal returns at once with whatever is there, so time-outs
    // are not left to the terminal.
    EXPECT_EQ(whileOpen.c_cc[VMIN], 0);
    EXPECT_EQ(whileOpen.c_cc[VTIME], 0);
    Dcb dcb;
    ASSERT_TRUE(driver.GetCommState(handle, dcb));
    EXPECT_EQ(dcb.BaudRate, 4800u) << "the record at open describes the line as it is";
    EXPECT_EQ(dcb.DCBlength, 28u);

    ASSERT_TRUE(driver.CloseHandle(handle));
    handle = kInvalidHandleValue;
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    EXPECT_EQ(after.c_cflag, cooked.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
}

// ---------------------------------------------------------------- line settings

TEST_F(PosixDriverTest, AcceptedSettingsReachTheLineAndComeBackFromGetCommState) {
    const Dcb dcb = DcbWith(kFlagsNoFlowControl, 1200);
    ASSERT_TRUE(driver.SetCommState(handle, dcb));
    Dcb back;
    ASSERT_TRUE(driver.GetCommState(handle, back));
    // Compares the whole record, so fields that DcbWith did not touch must come back unchanged as
    // well.
    EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0);

    const SecondOpening slave(line.pty.SlavePath());
    const int fd = slave.fd();
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Read through the second descriptor, this shows that the settings reached the terminal and
    // not only the driver's own record.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);

    // Changes the settings of a port already in use: hardware flow control must come on and the
    // speed must move from 1200 to 9600.
    ASSERT_TRUE(driver.SetCommState(handle, DcbWith(kFlagsRtsCts, 9600)));
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(PosixDriverTest, SettingsTheLineCannotHaveAreRefusedAndChangeNothing) {
    const Dcb good = DcbWith(kFlagsNoFlowControl, 1200);
    ASSERT_TRUE(driver.SetCommState(handle, good));
    // Each refused record differs from the good one in a single respect: here the flags, as
    // DcbWith uses 1200 by default, and below the stop bits, the byte size or the rate. A refusal
    // can therefore be blamed on that one field.
    Dcb dtrDsr = DcbWith(kFlagsDtrDsr);
    Dcb oneAndAHalf = good;
    oneAndAHalf.StopBits = kOne5StopBits;
    Dcb nineBits = good;
    nineBits.ByteSize = 9;
    Dcb noRate = good;
    noRate.BaudRate = 0;
    for (const Dcb& refused : {dtrDsr, oneAndAHalf, nineBits, noRate}) {
        EXPECT_FALSE(driver.SetCommState(handle, refused));
        EXPECT_EQ(driver.GetLastError(), kErrorInvalidParameter);
        Dcb back;
        ASSERT_TRUE(driver.GetCommState(handle, back));
        EXPECT_EQ(back.BaudRate, good.BaudRate);
        EXPECT_EQ(back.Flags, good.Flags);
        EXPECT_EQ(back.StopBits, good.StopBits);
    }
}

TEST_F(PosixDriverTest, ModemLinesAreRecordedWhereThePtyHasNone) {
    ASSERT_TRUE(driver.SetCommState(handle, DcbWith(kFlagsNoFlowControl)));
    EXPECT_TRUE(driver.EscapeCommFunction(handle, kSetDtr));
    auto lines = driver.ModemLinesOf(handle);
    ASSERT_TRUE(lines.has_value());
    // A pseudo-terminal has no modem lines, so the states checked here are the ones the driver
    // keeps itself. A missing line is no failure: the escape calls still succeed.
    EXPECT_FALSE(lines->deviceHasLines);
    EXPECT_TRUE(lines->dtr);
    EXPECT_TRUE(lines->rts) << "RTS_CONTROL_ENABLE raises RTS";
    EXPECT_TRUE(driver.EscapeCommFunction(handle, kClrDtr));
    EXPECT_TRUE(driver.EscapeCommFunction(handle, kClrRts));
    lines = driver.ModemLinesOf(handle);
    EXPECT_FALSE(lines->dtr);
    EXPECT_FALSE(lines->rts);
    // A function code the driver does not know is an error, unlike a known one on a device without
    // the lines.
    EXPECT_FALSE(driver.EscapeCommFunction(handle, 77));
    EXPECT_EQ(driver.GetLastError(), kErrorInvalidParameter);
}

// ---------------------------------------------------------------- reading

TEST_F(PosixDriverTest, ReadOfOneByteEndsAtOnceWhenAByteWaits) {
    ASSERT_TRUE(line.pty.WriteToMaster({0x5A}));
    // Without this wait the read could start before the byte arrives and go pending, which is not
    // the case under test.
    ASSERT_TRUE(WaitUntil([&] { return BytesWaiting() == 1; }, kPatience));
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    // Done within the call, not pending: at once, at any speed.
    EXPECT_TRUE(driver.ReadFile(handle, &byte, 1, &got, &readOverlapped));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0x5A);
}

TEST_F(PosixDriverTest, ReadWithNothingComingEndsEmptyAfterTheTimeOut) {
    std::uint8_t byte = 0;
    // Starts at a value the read cannot give, so the 0 checked at the end must have come from the
    // driver.
    std::uint32_t got = 99;
    const auto start = Clock::now();
    ASSERT_FALSE(driver.ReadFile(handle, &byte, 1, &got, &readOverlapped));
    ASSERT_EQ(driver.GetLastError(), kErrorIoPending);
    // A wait of 0 only asks. While the read is running, the answer is a failure with
    // kErrorIoIncomplete, which is no error of the read itself.
    EXPECT_FALSE(driver.GetOverlappedResult(handle, &readOverlapped, &got, 0));
    EXPECT_EQ(driver.GetLastError(), kErrorIoIncomplete);
    // The component polls without waiting; the read must end by itself.
    while (!driver.GetOverlappedResult(handle, &readOverlapped, &got, 0)) {
        ASSERT_EQ(driver.GetLastError(), kErrorIoIncomplete);
        ASSERT_LT(Elapsed(start), kWellBeforeTheTimeOut) << "the read never timed out";
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, 0u);
    // The bound sits 10 ms under the 200 ms set in SetUp, so that small rounding in the timing
    // does not fail the test.
    EXPECT_GE(Elapsed(start), 190ms);
    EXPECT_TRUE(readDone.IsSet()) << "a pending read signals its event when it ends";
}

// The five bytes are there before the read starts, so that no scheduler can
// make them come after its time-out.
TEST_F(PosixDriverTest, LongReadReturnsThePartThatCameBeforeTheTimeOut) {
    ASSERT_TRUE(line.pty.WriteToMaster({1, 2, 3, 4, 5}));
    ASSERT_TRUE(WaitUntil([&] { return BytesWaiting() == 5; }, kPatience));
    const auto start = Clock::now();
    // Thirteen of the 18 bytes never come, so only the time-out can end this read.
    const ReadResult result = Read(18);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_GE(Elapsed(start), 190ms) << "the read waits out its time for the rest";
}

TEST_F(PosixDriverTest, ReadEndsAsSoonAsTheCountIsReached) {
    SetReadTimeout(kUnreachedTimeOutMs);
    const auto start = Clock::now();
    // Seven bytes arrive in two pieces for a read of six. The read must join them, stop at the
    // sixth and leave the 7 for the next read.
    const ReadResult result = ReadWhile(6, [&] {
        line.pty.WriteToMaster({1, 2, 3});
        line.pty.WriteToMaster({4, 5, 6, 7});
    });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_LT(Elapsed(start), kWellBeforeTheTimeOut);
    EXPECT_EQ(Read(1).bytes, (std::vector<std::uint8_t>{7})) << "the surplus stays for later";
}

TEST_F(PosixDriverTest, PullingTheCableEndsAPendingReadWithAnError) {
    SetReadTimeout(kUnreachedTimeOutMs);
    const auto start = Clock::now();
    // Closing the master side is the pseudo-terminal's form of a pulled cable, and it happens
    // while the read is under way.
    const ReadResult result = ReadWhile(1, [&] { line.pty.CloseMaster(); });
    EXPECT_FALSE(result.ok);
    // The error must be a final one; neither of the two codes for an operation still running will
    // do.
    EXPECT_NE(result.error, kErrorIoPending);
    EXPECT_NE(result.error, kErrorIoIncomplete);
    EXPECT_LT(Elapsed(start), kWellBeforeTheTimeOut);
    const ReadResult later = Read(1);
    EXPECT_FALSE(later.ok) << "a dead line does not read as silence";
}

TEST_F(PosixDriverTest, EveryByteValuePassesBothWaysUnchanged) {
    // Bytes 17 and 19 are among the 256, and DcbWith names them as XonChar and XoffChar. Flow
    // control by characters would take them out of the data.
    ASSERT_TRUE(driver.SetCommState(handle, DcbWith(kFlagsNoFlowControl)));
    SetReadTimeout(kUnreachedTimeOutMs);  // all 256 come, however slowly
    const std::vector<std::uint8_t> all = AllByteValues();
    ASSERT_TRUE(line.pty.WriteToMaster(all));
    EXPECT_EQ(Read(256).bytes, all);

    ASSERT_TRUE(Write(all));
    // Asks for one byte more than was sent, so that an added byte, such as a CR put before an LF,
    // would show up.
    EXPECT_EQ(line.pty.ReadFromMaster(257, 500ms), all) << "nothing doubled, nothing dropped";
}

// ---------------------------------------------------------------- purging

TEST_F(PosixDriverTest, PurgingInputDropsWhatWaitsButNotWhatComesAfter) {
    ASSERT_TRUE(line.pty.WriteToMaster({1, 2, 3, 4, 5}));
    // All five must have arrived before the purge; a late one would survive it and spoil the read
    // below.
    ASSERT_TRUE(WaitUntil([&] { return BytesWaiting() == 5; }, kPatience));
    ASSERT_TRUE(driver.PurgeComm(handle, kPurgeRxAbort | kPurgeRxClear));
    EXPECT_EQ(BytesWaiting(), 0u);
    ASSERT_TRUE(line.pty.WriteToMaster({9}));
    // Asking for five lets any byte left over from before the purge show up beside the 9. The read
    // ends by its time-out.
    EXPECT_EQ(Read(5).bytes, (std::vector<std::uint8_t>{9}));
}

TEST_F(PosixDriverTest, AbortingInputEndsAPendingRead) {
    // Ten seconds is far beyond the test's own steps, so the purge and not the clock ends the
    // read.
    SetReadTimeout(10000);
    std::uint8_t buffer[4];
    std::uint32_t got = 0;
    ASSERT_FALSE(driver.ReadFile(handle, buffer, 4, &got, &readOverlapped));
    ASSERT_EQ(driver.GetLastError(), kErrorIoPending);
    ASSERT_TRUE(driver.PurgeComm(handle, kPurgeRxAbort | kPurgeRxClear));
    // Checked without waiting: the read must be over by the time PurgeComm returns, because only
    // then may the caller let go of the buffer.
    EXPECT_TRUE(readDone.IsSet());
    EXPECT_FALSE(driver.GetOverlappedResult(handle, &readOverlapped, &got, 0));
    EXPECT_EQ(driver.GetLastError(), kErrorOperationAborted);
}

// ---------------------------------------------------------------- writing

// How long queueing the block takes is measured in bench/line_speed; that the
// call comes back at all, pending, shows that it does not block on a full line.
TEST_F(PosixDriverTest, AWriteTheLineCannotTakeWaitsAndCanBeAborted) {
    // Nobody reads the master side, so the kernel's buffers fill.
    const std::vector<std::uint8_t> block(1 << 20, 0x55);
    std::uint32_t written = 0;
    ASSERT_FALSE(driver.WriteFile(handle, block.data(), static_cast<std::uint32_t>(block.size()),
                                  &written, &writeOverlapped));
    ASSERT_EQ(driver.GetLastError(), kErrorIoPending);
    // After 50 ms more the write is still unfinished, so it is really held up and not just slow to
    // report its end.
    EXPECT_FALSE(driver.GetOverlappedResult(handle, &writeOverlapped, &written, 50));
    EXPECT_EQ(driver.GetLastError(), kErrorIoIncomplete);
    ComStat stat;
    std::uint32_t errors = 0;
    ASSERT_TRUE(driver.ClearCommError(handle, &errors, &stat));
    EXPECT_GT(stat.cbOutQue, 0u);

    ASSERT_TRUE(driver.PurgeComm(handle, kPurgeTxAbort | kPurgeTxClear));
    EXPECT_TRUE(writeDone.IsSet());
    EXPECT_FALSE(driver.GetOverlappedResult(handle, &writeOverlapped, &written, 0));
    EXPECT_EQ(driver.GetLastError(), kErrorOperationAborted);
    // An aborted write still reports how much was sent, so the count is usable although the call
    // failed.
    EXPECT_LT(written, block.size());
}

TEST_F(PosixDriverTest, AWriteEndsWhenItsTimeRunsOut) {
    // The 300 ms for writes differ from the 200 ms for reads, so the lower bound below would catch
    // a write ended by the read's limit.
    SetReadTimeout(200, 300);
    const std::vector<std::uint8_t> block(1 << 20, 0x55);
    std::uint32_t written = 0;
    const auto start = Clock::now();
    ASSERT_FALSE(driver.WriteFile(handle, block.data(), static_cast<std::uint32_t>(block.size()),
                                  &written, &writeOverlapped));
    ASSERT_EQ(driver.GetLastError(), kErrorIoPending);
    ASSERT_TRUE(writeDone.Wait(kUnreachedTimeOutMs))
        << "the watcher ends the write at its time-out";
    EXPECT_GE(Elapsed(start), 280ms);
    // Running out of time is a success with a short count, unlike an abort. The kernel's buffers
    // took some of the block, but with nobody reading they cannot take the whole mebibyte.
    EXPECT_TRUE(driver.GetOverlappedResult(handle, &writeOverlapped, &written, 0));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size());
}

TEST_F(PosixDriverTest, AWaitingWriteFinishesWhenTheFarEndReads) {
    std::vector<std::uint8_t> block(256 * 1024);
    // Multiplying by 7 runs through all 256 values before it repeats (i = 36 gives 252, i = 37
    // gives 3), so a lost or doubled piece of the block would usually show as a shift.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t written = 0;
    const bool atOnce = driver.WriteFile(
        handle, block.data(), static_cast<std::uint32_t>(block.size()), &written, &writeOverlapped);
    ASSERT_FALSE(atOnce) << "the block was meant to overfill the line";
    ASSERT_EQ(driver.GetLastError(), kErrorIoPending);
    // The test makes no driver call while it reads here, so the rest of the block has to be sent
    // by the driver on its own as room appears.
    const std::vector<std::uint8_t> received = line.pty.ReadFromMaster(block.size(), kPatience);
    ASSERT_TRUE(writeDone.Wait(kPatienceMs));
    EXPECT_TRUE(driver.GetOverlappedResult(handle, &writeOverlapped, &written, 0));
    EXPECT_EQ(written, block.size());
    EXPECT_EQ(received, block);
}

// ---------------------------------------------------------------- comm events

TEST_F(PosixDriverTest, CharactersReceivedFiresOncePerArrival) {
    ASSERT_TRUE(driver.SetCommMask(handle, kEvRxChar));
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    ASSERT_EQ(driver.GetLastError(), kErrorIoPending);

    // Two bytes written together; the wait that follows must not fire a second time for them.
    ASSERT_TRUE(line.pty.WriteToMaster({1, 2}));
    ASSERT_TRUE(eventSeen.Wait(kPatienceMs));
    EXPECT_EQ(mask, kEvRxChar);

    // The two bytes stay unread: waiting bytes are no new event.
    mask = 0;
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    ASSERT_EQ(driver.GetLastError(), kErrorIoPending);
    EXPECT_FALSE(eventSeen.Wait(300));

    ASSERT_TRUE(line.pty.WriteToMaster({3}));
    ASSERT_TRUE(eventSeen.Wait(kPatienceMs)) << "the second arrival is an event of its own";
    EXPECT_EQ(mask, kEvRxChar);
    // Two bytes and then one: reporting the arrivals took nothing out of the input.
    EXPECT_EQ(BytesWaiting(), 3u);
}

TEST_F(PosixDriverTest, ChangingSettingsWhileBytesWaitIsNoArrival) {
    ASSERT_TRUE(driver.SetCommMask(handle, kEvRxChar));
    ASSERT_TRUE(line.pty.WriteToMaster({1, 2}));
    ASSERT_TRUE(WaitUntil([&] { return BytesWaiting() == 2; }, kPatience));
    // Gives the driver time to notice the arrival, so that the wait below uses it up and it cannot
    // turn up later as a false event.
    std::this_thread::sleep_for(50ms);
    // Either outcome is right: the arrival was already recorded and the wait ends at once, or the
    // wait goes pending and the event reports it.
    if (!driver.WaitCommEvent(handle, &mask, &eventOverlapped)) {
        ASSERT_EQ(driver.GetLastError(), kErrorIoPending);
        ASSERT_TRUE(eventSeen.Wait(kPatienceMs));
    }
    ASSERT_EQ(mask, kEvRxChar);

    mask = 0;
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    // Each change of the line's settings wakes every waiter on the line.
    ASSERT_TRUE(driver.SetCommState(handle, DcbWith(kFlagsNoFlowControl, 2400)));
    ASSERT_TRUE(driver.SetCommState(handle, DcbWith(kFlagsNoFlowControl, 1200)));
    // Nothing was written since the last event, so one seen here could only come from the settings
    // changes.
    EXPECT_FALSE(eventSeen.Wait(300)) << "mask " << mask;
}

TEST_F(PosixDriverTest, ArrivalsWhileNobodyWaitsAreKeptForTheNextWait) {
    ASSERT_TRUE(driver.SetCommMask(handle, kEvRxChar | kEvBreak | kEvErr));
    ASSERT_TRUE(line.pty.WriteToMaster({1}));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // True means that the arrival had been kept and is handed over at once. Otherwise the
            // wait is pending and gets 10 ms to fire before the next try.
            if (driver.WaitCommEvent(handle, &mask, &eventOverlapped)) return true;
            return eventSeen.Wait(10);
        },
        kPatience));
    EXPECT_EQ(mask, kEvRxChar);
}

TEST_F(PosixDriverTest, ClearingTheMaskEndsAWaitWithNothing) {
    ASSERT_TRUE(driver.SetCommMask(handle, kEvRxChar));
    // A marker that is not 0, so the 0 expected below shows that ending the wait wrote to the
    // mask.
    mask = 0xDEAD;
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    ASSERT_TRUE(driver.SetCommMask(handle, 0));
    // No waiting here: the pending wait must have ended before SetCommMask returns.
    EXPECT_TRUE(eventSeen.IsSet());
    EXPECT_EQ(mask, 0u);
    // The record is not the driver's any more: arrivals do not write into it.
    mask = 0xBEEF;
    ASSERT_TRUE(line.pty.WriteToMaster({1}));
    // Leaves the driver time to make a stray write, if it still held the address of the mask.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mask, 0xBEEFu);
}

TEST_F(PosixDriverTest, PullingTheCableEndsAWaitAndLeavesNothingSpinning) {
    ASSERT_TRUE(driver.SetCommMask(handle, kEvRxChar));
    mask = 0xDEAD;
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    line.pty.CloseMaster();
    ASSERT_TRUE(eventSeen.Wait(kPatienceMs));
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    EXPECT_NE(driver.GetLastError(), kErrorIoPending) << "a dead line has no events to wait for";
    // A hung-up terminal keeps reporting itself ready to poll, so a watcher that went on polling
    // it would use a whole core. Less than 50 ms of CPU time in 500 ms rules that out.
    EXPECT_LT(CpuTimeWhileSleeping(500ms), 50ms);
    EXPECT_TRUE(driver.CloseHandle(handle));
    handle = kInvalidHandleValue;
}

TEST_F(PosixDriverTest, AnIdlePortCostsNoCpu) {
    ASSERT_TRUE(driver.SetCommMask(handle, kEvRxChar | kEvBreak | kEvErr));
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    // The figure covers the whole process, the driver's watcher included, and allows at most a
    // twentieth of the second.
    EXPECT_LT(CpuTimeWhileSleeping(1000ms), 50ms) << "empty line";

    // Bytes left unread after an exchange must not keep the watcher awake.
    ASSERT_TRUE(line.pty.WriteToMaster({1, 2, 3}));
    ASSERT_TRUE(eventSeen.Wait(kPatienceMs));
    // The new wait stays pending over three unread bytes. Input that is waiting keeps a terminal
    // readable, so a watcher that merely polled for that would wake again and again.
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    EXPECT_LT(CpuTimeWhileSleeping(1000ms), 50ms) << "unread bytes waiting";
}

TEST_F(PosixDriverTest, ClearCommErrorCountsWaitingBytesAndFindsNoErrorsOnAPty) {
    ASSERT_TRUE(line.pty.WriteToMaster({1, 2, 3, 4}));
    ASSERT_TRUE(WaitUntil([&] { return BytesWaiting() == 4; }, kPatience));
    // Filled with ones so that the 0 below must have been written by the call.
    std::uint32_t errors = 0xFFFF;
    ComStat stat;
    ASSERT_TRUE(driver.ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 4u);
    EXPECT_EQ(stat.cbOutQue, 0u);
}

TEST_F(PosixDriverTest, CloseEndsWhatIsPendingAndStopsTheWatcher) {
    SetReadTimeout(kUnreachedTimeOutMs);
    ASSERT_TRUE(driver.SetCommMask(handle, kEvRxChar));
    mask = 0xDEAD;
    ASSERT_FALSE(driver.WaitCommEvent(handle, &mask, &eventOverlapped));
    std::uint8_t buffer[4];
    std::uint32_t got = 0;
    ASSERT_FALSE(driver.ReadFile(handle, buffer, 4, &got, &readOverlapped));
    const auto start = Clock::now();
    // With the read's time-out far off and nothing arriving, only the close can end the read and
    // the wait. Both must be over when it returns, as the buffer and the count are locals of this
    // test.
    ASSERT_TRUE(driver.CloseHandle(handle));
    EXPECT_LT(Elapsed(start), kWellBeforeTheTimeOut);
    EXPECT_TRUE(eventSeen.IsSet());
    EXPECT_EQ(mask, 0u);
    EXPECT_TRUE(readDone.IsSet());
    EXPECT_EQ(driver.OpenPortCount(), 0u);
    handle = kInvalidHandleValue;
}

}  // namespace
}  // namespace vantorel::platform::testing
