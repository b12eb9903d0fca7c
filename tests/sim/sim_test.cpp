// The simulated gyro seen from the tool's side of its pseudo-terminal, with
// plain POSIX reads and writes, so that its behaviour is checked on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/pseudo_terminal.h"
#include "sim/gyro_sim.h"

namespace vantorel::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using link::ByteString;

// The values are taken as int, so bytes above 0x7F can be written as plain hex in braces without a
// narrowing error; each one is then cut down to a char.
ByteString Bytes(std::initializer_list<int> values) {
    ByteString bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// Count first, then character: nine bytes of 0xFF. With the seven settings bytes they fill the
// sixteen-byte data area.
const ByteString kNineFillers(9, '\xFF');

// Flags 0x12 (both switches on), Limit 150, Byte3 0x7E, gains 1, 5 and 10, and a
// tail that is not all fillers, so that a write visibly keeps it.
DataAreaBytes CustomArea() {
    // The first seven bytes are the settings and the last nine the tail. The 0x00 and 0x01 in the
    // tail would show up as changed if a write put fillers over them.
    return {0x5A, 0x12, 150, 0x7E, 1, 5, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x01};
}
// Builds the eighteen bytes a read of CustomArea() must give: the echoed 0xC5, the sixteen area
// bytes and one checksum byte.
ByteString CustomReadReply() {
    const DataAreaBytes area = CustomArea();
    ByteString reply = Bytes({0xC5});
    reply.append(area.begin(), area.end());
    // The checksum is worked out on a copy without the echo, because 0xC5 is not part of what it
    // covers. Only the copy's last byte is then taken over, as the area itself is already in the
    // reply.
    ByteString data(area.begin(), area.end());
    link::AppendChecksum(data);
    reply.push_back(data.back());
    return reply;
}

// The tool's end of the line: the device opened raw, as the tool opens it.
class ToolEnd {
  public:
    // A failed open leaves fd_ at -1, which IsOpen() reports. O_NOCTTY keeps the device from
    // becoming the test process's controlling terminal, and O_NONBLOCK makes a read with nothing
    // waiting return EAGAIN, so that Receive() keeps to its timeout.
    explicit ToolEnd(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        termios settings{};
        tcgetattr(fd_, &settings);
        // Without raw mode the terminal would hold input back until a newline, echo the answer to
        // the gyro and treat some values as control keys. The factory gains are 0x03, which is the
        // usual interrupt character and would be swallowed.
        cfmakeraw(&settings);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    ~ToolEnd() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time, so the object stays the one owner of
    // fd_.
    ToolEnd(const ToolEnd&) = delete;
    ToolEnd& operator=(const ToolEnd&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // A short write counts as a failure too. The fatal assertion returns only from Send(), so the
    // calling test carries on and its later checks will probably fail as well.
    void Send(const ByteString& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Collects up to `count` bytes until `timeout` has passed; stops early when
    // the line hangs up (hungUp() then tells).
    ByteString Receive(std::size_t count, std::chrono::milliseconds timeout) {
        ByteString bytes;
        // Fixed once for the whole call, so bytes that trickle in do not extend the wait.
        const auto deadline = Clock::now() + timeout;
        while (bytes.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The cast above drops fractions, so less than one millisecond left counts as expired.
            // This also keeps a negative value, which poll() would take as "wait for ever", from
            // being passed on.
            if (left.count() <= 0) break;
            // Only POLLIN is asked for, but poll() reports a hang-up unasked, so a closed line
            // ends the wait at once and the read below finds out why.
            pollfd fd{fd_, POLLIN, 0};
            // A timeout or an interrupted call goes back to the top of the loop, where the
            // deadline decides whether to go on.
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[64];
            // Never reads past `count`. Surplus bytes stay in the line for the next Receive(),
            // which is how tests look for bytes that should not have come.
            const ssize_t got = read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Reached on end of file or on a real error, such as the EIO that Linux gives once
                // the master side is closed. EAGAIN and EINTR only mean "try again". The flag is
                // never cleared, so a reopened line needs a new ToolEnd.
                hungUp_ = true;
                break;
            }
        }
        return bytes;
    }
    bool HungUp() const { return hungUp_; }

  private:
    int fd_ = -1;
    bool hungUp_ = false;
};

// Options for tests that care about content, not speed: the answer is not held to the bit rate.
// Without an argument the gyro starts with the factory data area.
SimulatedGyroOptions Unpaced(DataAreaBytes area = FactoryDataArea()) {
    SimulatedGyroOptions options;
    options.paced = false;
    options.dataArea = area;
    return options;
}

TEST(SimulatedGyro, EchoesTheReadRequestAndAnswersWithItsDataAreaAndChecksum) {
    SimulatedGyro gyro(Unpaced(CustomArea()));
    ToolEnd tool(gyro.PathToOpen());
    ASSERT_TRUE(tool.IsOpen());
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(CustomReadReply()));
    EXPECT_EQ(link::HexOf(tool.Receive(1, 100ms)), "");  // nothing after the answer
    EXPECT_EQ(gyro.ReadsAnswered(), 1u);
    EXPECT_EQ(link::HexOf(gyro.Received()), "C5");
}

// The last byte can be checked by hand: 0x5A + 0x64 + 3 + 3 + 3 is 199, nine fillers of 255 add
// 2295, and the low byte of 2494 is 190, or 0xBE. The echoed 0xC5 is left out of the sum.
TEST(SimulatedGyro, FactoryAnswerIsTheWorkedExample) {
    SimulatedGyro gyro(Unpaced());
    ToolEnd tool(gyro.PathToOpen());
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)),
              "C5 5A 00 64 00 03 03 03 FF FF FF FF FF FF FF FF FF BE");
}

TEST(SimulatedGyro, StoresAndAcknowledgesAValidWriteFrame) {
    SimulatedGyro gyro(Unpaced(CustomArea()));
    ToolEnd tool(gyro.PathToOpen());
    link::TSettingsBlock block;
    block.SetBytes({0x5A, 0x02, 120, 0x7E, 2, 4, 6});
    const ByteString frame = link::BuildWriteFrame(link::WriteCommandByte, block);
    tool.Send(frame);
    // Nineteen bytes: the eighteen of the frame come back as the echo, then 0x06 as the
    // acknowledgement.
    EXPECT_EQ(link::HexOf(tool.Receive(19, 10s)), link::HexOf(frame + Bytes({0x06})));
    EXPECT_EQ(gyro.WritesAcknowledged(), 1u);
    EXPECT_EQ(gyro.WritesRefused(), 0u);

    // Start from the old area and lay the written settings over its front, so the comparison also
    // proves that the tail was kept.
    DataAreaBytes expected = CustomArea();
    const auto settings = block.Bytes();
    std::copy(settings.begin(), settings.end(), expected.begin());
    EXPECT_EQ(gyro.DataArea(), expected);  // the nine further bytes are the gyro's own

    tool.Send(Bytes({0xC5}));  // and the next read hands the new settings back
    link::TSettingsBlock readBack;
    ASSERT_TRUE(link::DecodeReadReply(tool.Receive(18, 10s), readBack));
    EXPECT_EQ(readBack, block);
}

TEST(SimulatedGyro, RefusesAWriteFrameWithAWrongChecksum) {
    SimulatedGyro gyro(Unpaced(CustomArea()));
    ToolEnd tool(gyro.PathToOpen());
    link::TSettingsBlock block;
    block.SetBytes({0x5A, 0x00, 100, 0x00, 3, 3, 3});
    ByteString frame = link::BuildWriteFrame(link::WriteCommandByte, block);
    // One more than the right checksum, whatever that is; the cast wraps 0xFF round to 0x00, so
    // the byte is wrong in either case.
    frame.back() = static_cast<char>(frame.back() + 1);
    tool.Send(frame);
    // The faulty frame is still echoed in full; the refusal shows only in the final 0x15, and the
    // data area below must be unchanged.
    EXPECT_EQ(link::HexOf(tool.Receive(19, 10s)), link::HexOf(frame + Bytes({0x15})));
    EXPECT_EQ(gyro.DataArea(), CustomArea());
    EXPECT_EQ(gyro.WritesRefused(), 1u);
    EXPECT_EQ(gyro.WritesAcknowledged(), 0u);
}

// One row of the fault table. The length of `expected` also tells the test how many bytes to wait
// for, so an empty string means that silence is the right result.
struct FaultCase {
    const char* name;
    GyroFaults faults;
    ByteString request;
    ByteString expected;  // everything the tool receives, exactly
};

// Lets the test framework print a case by its name in failure messages instead of dumping the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.name;
}

// Starts from the default faults and lets the caller switch on just what a case needs. Lambdas
// that capture nothing convert to the plain function pointer, so they can be written straight into
// the table.
GyroFaults With(void (*set)(GyroFaults&)) {
    GyroFaults faults;
    set(faults);
    return faults;
}

ByteString FactoryFrame() {
    link::TSettingsBlock block;
    block.SetBytes({0x5A, 0x00, 100, 0x00, 3, 3, 3});
    return link::BuildWriteFrame(link::WriteCommandByte, block);
}

// Index 0 is the echo, 1 to 16 the data area and 17 the checksum. So substr(1) is the answer
// without its echo, and substr(0, 17) is everything but the checksum. It is built from
// kNineFillers, which must stay defined above it to be initialised first.
const ByteString kFactoryReply =
    Bytes({0xC5, 0x5A, 0x00, 0x64, 0x00, 0x03, 0x03, 0x03}) + kNineFillers + Bytes({0xBE});

class SimulatedGyroFaults : public testing::TestWithParam<FaultCase> {};

// Sends one request to a gyro with one set of faults and compares the whole output, so that
// missing, wrong and surplus bytes all fail.
TEST_P(SimulatedGyroFaults, SendsExactlyWhatTheFaultLeaves) {
    const FaultCase& c = GetParam();
    SimulatedGyroOptions options = Unpaced();
    options.faults = c.faults;
    SimulatedGyro gyro(options);
    ToolEnd tool(gyro.PathToOpen());
    tool.Send(c.request);
    // Makes sure the request has reached the gyro before silence is judged; otherwise the silent
    // case could pass merely because nothing had arrived yet.
    ASSERT_TRUE(gyro.WaitForReceived(c.request.size(), 10s));
    // Wait for what is due, however long it takes to come, then a little
    // longer for anything that should not come.
    ASSERT_TRUE(gyro.WaitForSent(c.expected.size(), 10s));
    // For the silent case this asks for zero bytes and returns at once, leaving the check to the
    // next line, where a single surplus byte is enough to spoil the comparison.
    ByteString received = tool.Receive(c.expected.size(), 10s);
    received += tool.Receive(1, 300ms);
    EXPECT_EQ(link::HexOf(received), link::HexOf(c.expected));
    EXPECT_EQ(gyro.DataArea(), FactoryDataArea());
}

// The short reply is counted from the echo: 5 leaves C5 5A 00 64 00. The bad checksum is the right
// one plus one, 0xBF for 0xBE.
INSTANTIATE_TEST_SUITE_P(
    SimulatedGyro, SimulatedGyroFaults,
    testing::Values(FaultCase{"SilentSendsNothing", With([](GyroFaults& f) { f.silent = true; }),
                              Bytes({0xC5}), ""},
                    FaultCase{"ShortReadReplyCountsTheEcho",
                              With([](GyroFaults& f) { f.shortReply = 5; }), Bytes({0xC5}),
                              kFactoryReply.substr(0, 5)},
                    FaultCase{"ShortWriteReplyCutsTheEcho", With([](GyroFaults& f) {
                                  // Ten of the frame's eighteen bytes, so the cut falls inside the
                                  // echo and the 0x15 of the refusal never gets out.
                                  f.shortReply = 10;
                                  f.refuseWrites = true;
                              }),
                              FactoryFrame(), FactoryFrame().substr(0, 10)},
                    FaultCase{"BadChecksum", With([](GyroFaults& f) { f.badChecksum = true; }),
                              Bytes({0xC5}), kFactoryReply.substr(0, 17) + Bytes({0xBF})},
                    FaultCase{"RefuseWritesAnswersNakAndStoresNothing",
                              With([](GyroFaults& f) { f.refuseWrites = true; }), FactoryFrame(),
                              FactoryFrame() + Bytes({0x15})},
                    FaultCase{"ExtraBytesAfterTheAnswer",
                              With([](GyroFaults& f) { f.extraBytes = 3; }), Bytes({0xC5}),
                              kFactoryReply + Bytes({0xA5, 0xA5, 0xA5})},
                    FaultCase{"OtherBytesAreOnlyEchoed", GyroFaults{},
                              Bytes({0x41, 0x00, 0xFF, 0x06}), Bytes({0x41, 0x00, 0xFF, 0x06})}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(SimulatedGyro, GarbageIsNeverAValidAnswer) {
    SimulatedGyroOptions options = Unpaced();
    options.faults.garbage = true;
    SimulatedGyro gyro(options);
    ToolEnd tool(gyro.PathToOpen());
    // Repeated because one round would prove little if the junk differs from answer to answer.
    // Each round takes in the whole reply before sending again, so no leftover bytes shift the
    // next one.
    for (int round = 0; round < 50; ++round) {
        tool.Send(Bytes({0xC5}));
        const ByteString reply = tool.Receive(18, 10s);
        // Fatal, because the next line indexes the reply and must not do so when it is empty.
        ASSERT_EQ(reply.size(), 18u);
        // A plain char may be signed, in which case 0xC5 would compare as -59; the cast makes it
        // 197 again.
        EXPECT_EQ(static_cast<unsigned char>(reply[0]), 0xC5);  // the echo stays true
        link::TSettingsBlock block;
        EXPECT_FALSE(link::DecodeReadReply(reply, block)) << link::HexOf(reply);

        // The write side of the same fault: the eighteen echoed bytes stay true, and only the
        // nineteenth, the acknowledgement, must be unusable.
        tool.Send(FactoryFrame());
        const ByteString ack = tool.Receive(19, 10s);
        ASSERT_EQ(ack.size(), 19u);
        EXPECT_EQ(link::HexOf(ack.substr(0, 18)), link::HexOf(FactoryFrame()));
        EXPECT_FALSE(link::CheckWriteReply(ack)) << link::HexOf(ack);
    }
}

TEST(SimulatedGyro, LateReplyPausesBetweenEchoAndAnswer) {
    SimulatedGyroOptions options = Unpaced();
    options.faults.lateReply = 300ms;
    SimulatedGyro gyro(options);
    ToolEnd tool(gyro.PathToOpen());
    const auto start = Clock::now();
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(1, 10s)), "C5");
    EXPECT_EQ(link::HexOf(tool.Receive(17, 10s)), link::HexOf(kFactoryReply.substr(1)));
    // A rough check from the tool's side, 10 ms below the set pause; the full 300 ms is checked
    // further down with the gyro's own times.
    EXPECT_GE(Clock::now() - start, 290ms);
    // By the gyro's own clock, whatever the scheduler did to the tool's side.
    ASSERT_TRUE(gyro.WaitForSent(18, 10s));  // its note of the last byte may follow the byte
    const auto requestAt = gyro.ReceiveTimes().at(0);
    const auto sent = gyro.SendTimes();
    ASSERT_EQ(sent.size(), 18u);
    // sent[0] is the echo and sent[1] the first byte of the answer, so this measures the pause
    // from the arrival of the request to the start of the answer.
    EXPECT_GE(sent[1] - requestAt, 300ms) << "the pause comes before the answer";
}

TEST(SimulatedGyro, AHeldReplyWaitsForTheFaultToBeLiftedAndIsTheAnswerOfItsRequest) {
    SimulatedGyroOptions options = Unpaced();
    options.faults.holdReply = true;
    SimulatedGyro gyro(options);
    ToolEnd tool(gyro.PathToOpen());
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(1, 10s)), "C5");
    // Has to run its full 300 ms without a byte; only the echo is let through while the reply is
    // held.
    EXPECT_EQ(link::HexOf(tool.Receive(17, 300ms)), "") << "only the echo while held";
    // The area is changed while the reply is still held, and only then is the fault lifted. The
    // held reply must still carry the factory values, since it belongs to the earlier request; the
    // next read shows the new area.
    gyro.SetDataArea(CustomArea());
    gyro.SetFaults({});
    EXPECT_EQ(link::HexOf(tool.Receive(17, 10s)), link::HexOf(kFactoryReply.substr(1)));
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(CustomReadReply()));
}

// How soon the bytes come is the benchmark's business (bench/line_speed);
// what holds at any speed is their order and that none of them leaves before
// the line could have carried it.
TEST(SimulatedGyro, PacesItsOutputAtTheBitRate) {
    SimulatedGyroOptions paced;  // 1200 bit/s: 10 bits a byte, about 8.3 ms
    SimulatedGyro gyro(paced);
    ToolEnd tool(gyro.PathToOpen());
    const auto start = Clock::now();
    tool.Send(Bytes({0xC5}));
    ASSERT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply));
    // Eighteen bytes of about 8.33 ms take 150 ms; the limit lies a little below that.
    EXPECT_GE(Clock::now() - start, 145ms);
    // By the gyro's own clock: the k-th byte it sends for the request goes out
    // no sooner than k byte times after the request came in.
    const std::chrono::nanoseconds byteTime(10'000'000'000LL / paced.bitRate);
    ASSERT_TRUE(gyro.WaitForSent(18, 10s));  // its note of the last byte may follow the byte
    const auto requestAt = gyro.ReceiveTimes().at(0);
    const auto sent = gyro.SendTimes();
    ASSERT_EQ(sent.size(), 18u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Byte i is due after i + 1 byte times, as the line needs one whole byte time to carry it.
        // At 1200 bit/s a byte time is 8,333,333 ns, so the echo may leave after that and the
        // checksum, i = 17, after 149,999,994 ns.
        EXPECT_GE(sent[i] - requestAt, static_cast<std::int64_t>(i + 1) * byteTime) << i;
    }

    SimulatedGyro fast(Unpaced());
    ToolEnd fastTool(fast.PathToOpen());
    fastTool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(fastTool.Receive(18, 10s)), link::HexOf(kFactoryReply));
}

TEST(SimulatedGyro, HangsUpAfterTheGivenNumberOfBytesAndComesBackOnTheSameLink) {
    // The process number keeps test runs that go on at the same time from using each other's link.
    const std::string linkPath = "/tmp/vantorel-sim-test-" + std::to_string(getpid()) + "-hangup";
    SimulatedGyroOptions options = Unpaced();
    options.linkPath = linkPath;
    options.faults.hangUpAfter = 5;
    SimulatedGyro gyro(options);
    ASSERT_EQ(gyro.PathToOpen(), linkPath);
    EXPECT_EQ(std::filesystem::read_symlink(linkPath).string(), gyro.DevicePath());
    {
        // The inner block closes this descriptor before the gyro reopens. It belongs to the line
        // that hung up and cannot be used for the new one.
        ToolEnd tool(linkPath);
        ASSERT_TRUE(tool.IsOpen());
        tool.Send(Bytes({0xC5}));
        // Eighteen bytes are asked for, but the hang-up ends the call after five, well before the
        // ten seconds are over.
        EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply.substr(0, 5)));
        EXPECT_TRUE(tool.HungUp());
        EXPECT_TRUE(gyro.IsHungUp());
    }
    gyro.Reopen();
    EXPECT_FALSE(gyro.IsHungUp());
    // Compared again after reopening, as the link must name whatever device the gyro has now; the
    // tool goes on using the same link path.
    EXPECT_EQ(std::filesystem::read_symlink(linkPath).string(), gyro.DevicePath());
    ToolEnd tool(linkPath);
    ASSERT_TRUE(tool.IsOpen());
    tool.Send(Bytes({0xC5}));
    // More than five bytes arrive this time, so the hang-up fault does not strike again after
    // Reopen().
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply));  // healed
    EXPECT_FALSE(tool.HungUp());
}

// What the byte log saw: "rx C5 tx C5 ..." in the order it was told.
class ByteLogRecord {
  public:
    // The callback keeps a pointer to this record, so the record must outlive the gyro; the tests
    // declare it first for that reason. The gyro calls it from its own thread while the test reads
    // the text, hence the mutex.
    std::function<void(bool, std::uint8_t)> Callback() {
        return [this](bool received, std::uint8_t byte) {
            std::lock_guard lock(mutex_);
            text_ += (text_.empty() ? "" : " ") + std::string(received ? "rx " : "tx ") +
                     link::HexOf(ByteString(1, static_cast<char>(byte)));
        };
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Writes the log text expected for a run of bytes in one direction: "tx" with C5 5A gives "tx C5
// tx 5A".
std::string Logged(const char* direction, const ByteString& bytes) {
    std::string text;
    for (char c : bytes) {
        text += (text.empty() ? "" : " ") + std::string(direction) + " " +
                link::HexOf(ByteString(1, c));
    }
    return text;
}

TEST(SimulatedGyro, ByteLogHoldsEachByteTakenInAndWrittenInTheLinesOrder) {
    ByteLogRecord log;
    SimulatedGyroOptions options = Unpaced();
    options.byteLog = log.Callback();
    SimulatedGyro gyro(options);
    ToolEnd tool(gyro.PathToOpen());
    tool.Send(Bytes({0xC5}));
    ASSERT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply));
    // Logged before it is counted as sent.
    ASSERT_TRUE(gyro.WaitForSent(18, 10s));
    EXPECT_EQ(log.Text(), "rx C5 " + Logged("tx", kFactoryReply));
}

TEST(SimulatedGyro, ByteLogLeavesOutWhatWasQueuedButNeverWritten) {
    ByteLogRecord log;
    SimulatedGyroOptions options = Unpaced();
    options.byteLog = log.Callback();
    options.faults.hangUpAfter = 5;
    SimulatedGyro gyro(options);
    ToolEnd tool(gyro.PathToOpen());
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply.substr(0, 5)));
    // Checked before the log is read: the hang-up tells that the gyro has finished writing, so the
    // five entries should be complete by then.
    ASSERT_TRUE(tool.HungUp());
    EXPECT_EQ(log.Text(), "rx C5 " + Logged("tx", kFactoryReply.substr(0, 5)));
}

TEST(SimulatedGyro, HangUpOnRequestEndsTheToolsReads) {
    SimulatedGyro gyro(Unpaced());
    ToolEnd tool(gyro.PathToOpen());
    gyro.HangUp();
    EXPECT_EQ(link::HexOf(tool.Receive(1, 10s)), "");
    // An empty result could also be a timeout; the flag shows that the read ended because of the
    // hang-up.
    EXPECT_TRUE(tool.HungUp());
}

TEST(SimulatedGyro, FaultsChangeWhileRunning) {
    SimulatedGyro gyro(Unpaced());
    ToolEnd tool(gyro.PathToOpen());
    GyroFaults faults;
    faults.badChecksum = true;
    gyro.SetFaults(faults);
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)),
              link::HexOf(kFactoryReply.substr(0, 17) + Bytes({0xBF})));
    // The bad reply has been read to its end by now, so the change cannot fall into the middle of
    // it. An all-default GyroFaults replaces the whole set.
    gyro.SetFaults(GyroFaults{});
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply));
}

TEST(SimulatedGyro, AbandonedWriteFrameLeavesTheGyroListeningForCommands) {
    SimulatedGyro gyro(Unpaced());
    ToolEnd tool(gyro.PathToOpen());
    const ByteString half = FactoryFrame().substr(0, 6);
    tool.Send(half);
    EXPECT_EQ(link::HexOf(tool.Receive(6, 10s)), link::HexOf(half));
    // Long enough for the gyro to give up the frame. If it did not, the 0xC5 that follows would be
    // taken as the seventh byte of the frame and merely echoed.
    std::this_thread::sleep_for(300ms);
    tool.Send(Bytes({0xC5}));
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply));
}

// Holds the gyro's own thread, as a crowded machine can, once it has written
// a given number of bytes to the line, until released.
class GyroThreadHold {
  public:
    explicit GyroThreadHold(std::size_t afterSent) : afterSent_(afterSent) {}

    // The returned callback holds the gyro by not returning, since it runs on the gyro's thread.
    // It keeps a pointer to this object, which must therefore outlive the gyro.
    std::function<void(bool, std::uint8_t)> ByteLog() {
        return [this](bool received, std::uint8_t) {
            if (received) return;
            std::unique_lock lock(mutex_);
            // Compares for the exact count, so the thread is held just once; bytes sent after the
            // release pass straight through.
            if (++sent_ != afterSent_) return;
            held_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, so WaitUntilHeld() and Release() can still get in. If
            // Release() came first, released_ is already true and the thread does not stop at all.
            changed_.wait(lock, [this] { return released_; });
        };
    }
    // Returns false if the thread has not reached the hold within ten seconds, so a test fails
    // instead of hanging.
    bool WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return held_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    const std::size_t afterSent_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t sent_ = 0;
    bool held_ = false;
    bool released_ = false;
};

// Lets the gyro's thread go however the test ends, so that the gyro can stop.
struct ReleasedAtEnd {
    // Declare this after the gyro: locals are destroyed in reverse order, so the release comes
    // before the gyro's destructor, which could otherwise wait for a thread that is still held.
    GyroThreadHold& hold;
    ~ReleasedAtEnd() { hold.Release(); }
};

// The tool's pause is on the line even when the gyro's thread only gets to the
// frame's first bytes and the next command together, long after both came.
TEST(SimulatedGyro, AWriteFramePausedOnTheLineIsAbandonedHoweverLateTheGyroLooks) {
    GyroThreadHold hold(6);  // after echoing the half frame
    SimulatedGyroOptions options = Unpaced();
    options.byteLog = hold.ByteLog();
    SimulatedGyro gyro(options);
    const ReleasedAtEnd released{hold};
    ToolEnd tool(gyro.PathToOpen());
    const ByteString half = FactoryFrame().substr(0, 6);
    tool.Send(half);
    EXPECT_EQ(link::HexOf(tool.Receive(6, 10s)), link::HexOf(half));
    // The pause must not start until the gyro's thread is known to be held; otherwise the gyro
    // might see the gap as it happens, which is the easier case tested above.
    ASSERT_TRUE(hold.WaitUntilHeld());
    std::this_thread::sleep_for(300ms);  // the tool's pause on the line, beyond the gap
    // Sent while the thread is still held, so the gyro can find the command only after the
    // release. The full read reply then shows that it was not taken as part of the frame.
    tool.Send(Bytes({0xC5}));
    hold.Release();
    EXPECT_EQ(link::HexOf(tool.Receive(18, 10s)), link::HexOf(kFactoryReply));
}

TEST(SimulatedGyro, PlaysOnAGivenDevice) {
    platform::PseudoTerminal cable(platform::PseudoTerminal::Options{"", true});
    SimulatedGyroOptions options = Unpaced(CustomArea());
    // The gyro is given the slave end of an existing line, and the test plays the tool from the
    // master end.
    options.devicePath = cable.SlavePath();
    SimulatedGyro gyro(options);
    EXPECT_EQ(gyro.PathToOpen(), cable.SlavePath());
    ASSERT_TRUE(cable.WriteToMaster(Bytes({0xC5}).data(), 1));
    const std::vector<std::uint8_t> reply = cable.ReadFromMaster(18, 10s);
    EXPECT_EQ(link::HexOf(ByteString(reply.begin(), reply.end())), link::HexOf(CustomReadReply()));
}

TEST(SimulatedGyro, LinkIsRemovedOnExitAndAPlainFileIsNeverReplaced) {
    const std::string linkPath = "/tmp/vantorel-sim-test-" + std::to_string(getpid()) + "-link";
    {
        SimulatedGyroOptions options = Unpaced();
        options.linkPath = linkPath;
        SimulatedGyro gyro(options);
        EXPECT_TRUE(std::filesystem::is_symlink(linkPath));
    }
    // Asks about the link itself. A plain exists() follows the link, so one left pointing at a
    // vanished device would look as if it had been removed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linkPath)));

    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the gyro is started.
    std::ofstream(linkPath) << "precious";
    SimulatedGyroOptions options = Unpaced();
    options.linkPath = linkPath;
    // The braces matter: with parentheses the statement would declare a variable called options
    // instead of building a gyro from the options.
    EXPECT_THROW(SimulatedGyro{options}, std::runtime_error);
    std::ifstream in(linkPath);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
    // The test made this plain file, so the test has to clear it away.
    std::filesystem::remove(linkPath);
}

}  // namespace
}  // namespace vantorel::sim
