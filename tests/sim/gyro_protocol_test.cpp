// The gyro's protocol on its own: bytes in with the line's stamps, bytes out
// with their pauses, and what the gyro keeps and counts.
#include "sim/gyro_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace vantorel::sim {

// Googletest finds PrintTo by argument-dependent lookup, so it stands in vantorel::sim and not in
// the unnamed namespace below. A pause is cut to whole milliseconds in the printout only; the
// comparison itself uses the exact duration.
void PrintTo(const GyroBurst& burst, std::ostream* os) {
    *os << "{+" << std::chrono::duration_cast<std::chrono::milliseconds>(burst.pauseBefore).count()
        << "ms " << link::HexOf(burst.bytes) << "}";
}

namespace {

using namespace std::chrono_literals;

// A burst sent at the line's own pace, with no pause of the gyro's before it.
constexpr std::chrono::nanoseconds kNoPause{0};
using link::ByteString;
using Clock = GyroProtocol::Clock;

// Uses the count constructor, so that even 0x00 becomes a string of length one instead of ending a
// C string.
ByteString Byte(std::uint8_t value) {
    return ByteString(1, static_cast<char>(value));
}

const ByteString kRead = Byte(link::ReadCommand);
const ByteString kAck = Byte(link::Acknowledge);
const ByteString kNak = Byte(link::NegativeAcknowledge);
const ByteString kExtra = Byte(GyroProtocol::kExtraByte);

// A tail that is not all fillers, so that a write visibly keeps it.
DataAreaBytes StartArea() {
    // Sixteen bytes: seven settings and a tail of nine. Settings two to seven all differ from
    // those in kWritten, so a write that was wrongly stored or wrongly dropped shows in the data
    // area.
    return {0x5A, 0x12, 150, 0x7E, 1, 5, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x01};
}
const link::TSettingsBlock kWritten{link::HeaderByte, 0x02, 120, 0x33, 2, 4, 6};
// StartArea after kWritten was stored: its seven settings, the old tail.
DataAreaBytes AreaAfterWrite() {
    // Starts from the old area and overwrites only its front, so the expected tail is the one the
    // gyro had before the write.
    DataAreaBytes area = StartArea();
    const auto settings = kWritten.Bytes();
    std::copy(settings.begin(), settings.end(), area.begin());
    return area;
}

// The sum covers the data area alone and becomes the byte at index 16. The echo of the command
// must therefore be put in front afterwards, as in kRead + ReadAnswerOf(area), never before the
// sum is taken.
ByteString ReadAnswerOf(const DataAreaBytes& area) {
    ByteString answer(area.begin(), area.end());
    link::AppendChecksum(answer);
    return answer;
}
ByteString GoodFrame() {
    return link::BuildWriteFrame(link::WriteCommandByte, kWritten);
}
ByteString BadFrame() {
    // The sum is the frame's last byte. Adding one changes it whatever its value, since the cast
    // wraps 0xFF to 0x00, while the settings stay those of the good frame.
    ByteString frame = GoodFrame();
    frame.back() = static_cast<char>(frame.back() + 1);
    return frame;
}

// Bytes the tool sent together, `at` after the first of them.
struct Chunk {
    // Measured from the start of the test and not from the previous chunk. Every byte of the chunk
    // gets this same stamp, so silence arises only between chunks.
    std::chrono::milliseconds at;
    ByteString bytes;
};

// The fields are filled by position, the last three numbers being reads, acknowledged and refused.
// Empty faults stand for a gyro that behaves well.
struct Case {
    const char* name;
    GyroFaults faults;
    std::vector<Chunk> input;
    std::vector<GyroBurst> output;  // every burst of every byte, in order
    DataAreaBytes areaAfter;
    std::size_t reads, acknowledged, refused;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Takes a plain function pointer, which a lambda without captures converts to. Each case thus
// names only the fault it sets, and the others keep their defaults.
GyroFaults Faults(void (*set)(GyroFaults&)) {
    GyroFaults faults;
    set(faults);
    return faults;
}

std::vector<Case> Cases() {
    // Seventeen bytes, sixteen of data and the sum. Since a short reply counts the echo too, a
    // limit of 5 leaves the echo and answer.substr(0, 4).
    const ByteString answer = ReadAnswerOf(StartArea());
    const ByteString rest = GoodFrame().substr(1);  // the 17 bytes after 0xD5
    return {
        {"a read is echoed and answered with the data area and its sum",
         {},
         {{0ms, kRead}},
         {{kNoPause, kRead + answer}},
         StartArea(),
         1,
         0,
         0},
        {"a byte that is no command is only echoed",
         {},
         {{0ms, ByteString("\x41\x00", 2)}},
         {{kNoPause, ByteString("\x41\x00", 2)}},
         StartArea(),
         0,
         0,
         0},
        {"a good write is echoed, acknowledged and its seven settings stored",
         {},
         {{0ms, GoodFrame()}},
         {{kNoPause, GoodFrame() + kAck}},
         AreaAfterWrite(),
         0,
         1,
         0},
        {"a write with a wrong sum is refused and stores nothing",
         {},
         {{0ms, BadFrame()}},
         {{kNoPause, BadFrame() + kNak}},
         StartArea(),
         0,
         0,
         1},
        {"a write and a read: the read answers what was stored",
         {},
         {{0ms, GoodFrame() + kRead}},
         {{kNoPause, GoodFrame() + kAck + kRead + ReadAnswerOf(AreaAfterWrite())}},
         AreaAfterWrite(),
         1,
         1,
         0},
        {"silent: nothing at all, nothing counted",
         Faults([](GyroFaults& f) { f.silent = true; }),
         {{0ms, kRead + GoodFrame()}},
         {},
         StartArea(),
         0,
         0,
         0},
        {"bad checksum: the read answer's sum is one off",
         Faults([](GyroFaults& f) { f.badChecksum = true; }),
         {{0ms, kRead}},
         {{kNoPause,
           kRead + answer.substr(0, 16) + Byte(static_cast<std::uint8_t>(answer[16] + 1))}},
         StartArea(),
         1,
         0,
         0},
        {"refused writes: a good frame is refused and not stored",
         Faults([](GyroFaults& f) { f.refuseWrites = true; }),
         {{0ms, GoodFrame()}},
         {{kNoPause, GoodFrame() + kNak}},
         StartArea(),
         0,
         0,
         1},
        {"a short reply counts the echo in the exchange",
         Faults([](GyroFaults& f) { f.shortReply = 5; }),
         {{0ms, kRead}},
         {{kNoPause, kRead + answer.substr(0, 4)}},
         StartArea(),
         1,
         0,
         0},
        {"a short reply cuts the write frame's echo but the frame is still stored",
         Faults([](GyroFaults& f) { f.shortReply = 3; }),
         {{0ms, GoodFrame()}},
         {{kNoPause, GoodFrame().substr(0, 3)}},
         AreaAfterWrite(),
         0,
         1,
         0},
        {"a short reply starts again with each command",
         Faults([](GyroFaults& f) { f.shortReply = 1; }),
         {{0ms, kRead + kRead}},
         {{kNoPause, kRead + kRead}},
         StartArea(),
         2,
         0,
         0},
        {"a late reply pauses between the echo and the answer",
         Faults([](GyroFaults& f) { f.lateReply = 300ms; }),
         {{0ms, kRead}},
         {{kNoPause, kRead}, {300ms, answer}},
         StartArea(),
         1,
         0,
         0},
        {"a late write reply pauses only before the acknowledgement",
         Faults([](GyroFaults& f) { f.lateReply = 50ms; }),
         {{0ms, GoodFrame()}},
         {{kNoPause, GoodFrame()}, {50ms, kAck}},
         AreaAfterWrite(),
         0,
         1,
         0},
        {"extra bytes follow every answer",
         Faults([](GyroFaults& f) { f.extraBytes = 2; }),
         {{0ms, kRead + GoodFrame()}},
         {{kNoPause, kRead + answer + kExtra + kExtra + GoodFrame() + kAck + kExtra + kExtra}},
         AreaAfterWrite(),
         1,
         1,
         0},
        {"held: the echo goes, the answer waits",
         Faults([](GyroFaults& f) { f.holdReply = true; }),
         {{0ms, kRead}},
         {{kNoPause, kRead}},
         StartArea(),
         1,
         0,
         0},
        {"a frame's bytes 200 ms apart still make one frame",
         {},
         [&] {
             // The command byte is stamped 0 ms and the 17 others 200, 400 and so on up to 3400
             // ms. Each gap is exactly 200 ms, the longest that still keeps a frame together; the
             // next case goes one millisecond beyond it.
             std::vector<Chunk> chunks{{0ms, Byte(link::WriteCommandByte)}};
             for (std::size_t i = 0; i < rest.size(); ++i) {
                 chunks.push_back({std::chrono::milliseconds(200 * (i + 1)), rest.substr(i, 1)});
             }
             return chunks;
         }(),
         {{kNoPause, GoodFrame() + kAck}},
         AreaAfterWrite(),
         0,
         1,
         0},
        {"after more than 200 ms of silence a frame is abandoned: the next byte is a command",
         {},
         {{0ms, GoodFrame().substr(0, 6)}, {201ms, kRead}},
         {{kNoPause, GoodFrame().substr(0, 6) + kRead + answer}},
         StartArea(),
         1,
         0,
         0},
        {"an abandoned frame's rest is no frame either",
         {},
         {{0ms, GoodFrame().substr(0, 1)}, {500ms, rest}},
         {{kNoPause, GoodFrame()}},
         StartArea(),
         0,
         0,
         0},
    };
}

class GyroProtocolTable : public ::testing::TestWithParam<Case> {};

// Feeds the case's input to a fresh gyro byte by byte and joins what comes back into the fewest
// bursts. The stamps are computed, not waited for, so a case with seconds of silence or a late
// reply takes no real time.
TEST_P(GyroProtocolTable, AnswersAsTheGyroDoes) {
    const Case& c = GetParam();
    // The last argument starts the random bytes. No case in the table sets the garbage fault, so a
    // fixed value will do.
    GyroProtocol gyro(StartArea(), c.faults, 1);
    const Clock::time_point start{};
    std::vector<GyroBurst> output;
    for (const Chunk& chunk : c.input) {
        for (const char byte : chunk.bytes) {
            for (GyroBurst& burst :
                 gyro.Receive(static_cast<std::uint8_t>(byte), start + chunk.at)) {
                // Bursts without a pause run on from the one before, whichever byte made them.
                if (burst.pauseBefore == kNoPause && !output.empty()) {
                    // The 18 echoes of a write frame become one entry this way, and a case need
                    // not say how many calls produced them.
                    output.back().bytes += burst.bytes;
                } else {
                    // Reached by the first burst and by each one with a pause. A read answered 300
                    // ms late therefore gives two entries, the echo and the answer.
                    output.push_back(burst);
                }
            }
        }
    }
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(gyro.DataArea(), c.areaAfter);
    EXPECT_EQ(gyro.ReadsAnswered(), c.reads);
    EXPECT_EQ(gyro.WritesAcknowledged(), c.acknowledged);
    EXPECT_EQ(gyro.WritesRefused(), c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, GyroProtocolTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. Spaces and punctuation are dropped, and the index in
                             // front keeps names apart even if their first 40 characters agree.
                             // The second case becomes 1_abytethatisnocommandisonlyechoed.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return std::to_string(info.index) + "_" + name.substr(0, 40);
                         });

TEST(GyroProtocol, AHeldAnswerGoesOnceTheFaultIsLiftedAsItWasWhenAsked) {
    GyroFaults hold;
    hold.holdReply = true;
    GyroProtocol gyro(StartArea(), hold, 1);
    const Clock::time_point at{};
    ASSERT_EQ(gyro.Receive(link::ReadCommand, at), (std::vector<GyroBurst>{{kNoPause, kRead}}));
    // Changed between the question and the release. The answer expected below is still built from
    // StartArea, so it has to be fixed when the read arrives and not when it is sent.
    gyro.SetDataArea(FactoryDataArea());
    EXPECT_EQ(gyro.TakeReleasedAnswer(), "") << "still held";
    // Lifting the fault only makes the answer available; it is handed over by TakeReleasedAnswer,
    // and only to the first call.
    gyro.SetFaults({});
    EXPECT_EQ(gyro.TakeReleasedAnswer(), ReadAnswerOf(StartArea()));
    EXPECT_EQ(gyro.TakeReleasedAnswer(), "") << "given once";
}

// Leaves two things pending, a held answer and five bytes of a frame, and checks that closing the
// line drops both.
TEST(GyroProtocol, AClosedLineForgetsTheFrameHalfWayAndTheHeldAnswer) {
    GyroFaults hold;
    hold.holdReply = true;
    GyroProtocol gyro(StartArea(), hold, 1);
    const Clock::time_point at{};
    gyro.Receive(link::ReadCommand, at);
    for (const char byte : GoodFrame().substr(0, 5))
        gyro.Receive(static_cast<std::uint8_t>(byte), at);
    // Comes before the fault is lifted: in the other order the held answer would be released while
    // the line was still open.
    gyro.LineClosed();
    gyro.SetFaults({});
    EXPECT_EQ(gyro.TakeReleasedAnswer(), "");
    // The stamp is the same as that of the cut frame, so the rule about 200 ms of silence cannot
    // be what ended it. Had the frame survived, this byte would count as its sixth and would only
    // be echoed.
    EXPECT_EQ(gyro.Receive(link::ReadCommand, at),
              (std::vector<GyroBurst>{{kNoPause, kRead + ReadAnswerOf(StartArea())}}));
}

// Whatever the random bytes, the tool must never take them for a good answer.
TEST(GyroProtocol, GarbageIsNeverAGoodAnswer) {
    GyroFaults garbage;
    garbage.garbage = true;
    // Each start gets a gyro of its own, so a failure can be repeated from the number in its
    // message alone.
    for (std::uint32_t randomStart = 0; randomStart < 2000; ++randomStart) {
        GyroProtocol gyro(StartArea(), garbage, randomStart);
        const Clock::time_point at{};
        ByteString reply;
        for (const GyroBurst& burst : gyro.Receive(link::ReadCommand, at)) reply += burst.bytes;
        // The garbled reply has the full length, echo included, so the decoder below cannot turn
        // it down merely for being short.
        ASSERT_EQ(reply.size(), static_cast<std::size_t>(link::ReadReplyLength));
        link::TSettingsBlock block;
        ASSERT_FALSE(link::DecodeReadReply(reply, block)) << "random start " << randomStart;
        reply.clear();
        // The echoes come back over many calls, so the reply is gathered over the whole frame
        // before it is checked.
        for (const char byte : GoodFrame()) {
            for (const GyroBurst& burst : gyro.Receive(static_cast<std::uint8_t>(byte), at)) {
                reply += burst.bytes;
            }
        }
        ASSERT_EQ(reply.size(), static_cast<std::size_t>(link::WriteReplyLength));
        ASSERT_FALSE(link::CheckWriteReply(reply)) << "random start " << randomStart;
        ASSERT_EQ(gyro.WritesAcknowledged(), 1u) << "stored, only its answer is garbled";
    }
}

}  // namespace
}  // namespace vantorel::sim
