// Exchange, ReadSettings and WriteSettings over the fake driver, with the far
// end of the line played from the input as the tool reads: each read of the
// exchanging thread first lets the far end act (bytes arrive, nothing comes so
// the read times out, a line error or a break is signalled, or the read fails).
// Stale bytes may wait before an operation begins. The driver side keeps its own
// account of what it handed out, so every operation is checked against it:
// the number of attempts and purges, one read per byte, the reply as the bytes
// handed out after the last purge (never more than expected), the requests that
// went out, and the read and write results against the frame rules written out
// here independently.
//
// Each input is a script of bytes, used front to back (zeros once it is used up,
// so every script ends in silence). Per operation: a header byte (which
// operation and its attempt limit), its arguments, a count of stale bytes and
// those bytes, then one step per read as long as the operation reads:
//   step & 7 == 0        nothing comes: the read times out
//   step & 7 == 1, 2, 3  (step >> 3) + 1 bytes arrive, taken from the script
//   step & 7 == 4        one byte arrives
//   step & 7 == 5        line errors (flags from step >> 3), then the next step
//   step & 7 == 6        a break, then the next step
//   step & 7 == 7        the read fails
// The port is opened once per process (an open and a close cost about half a
// second). The far end lives in this process and acts only when the tool
// reads, so a read that finds nothing ends at once as its time-out would:
// waiting could bring nothing, and the run spends its time on inputs.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comm/comm_x.h"
#include "link/frames.h"
#include "link/link_operations.h"
#include "platform/fake/fake_comm_driver.h"
#include "runtime/component.h"
#include "runtime/message_box.h"
#include "runtime/message_pump.h"

namespace {

using namespace vantorel;
using link::ByteString;
using platform::CommHandle;
using platform::FakeCommDriver;
using platform::Overlapped;

constexpr std::int32_t kReceiveTimeoutMs = 2;
constexpr int kMaxOperations = 8;
constexpr int kMaxStaleBytes = 7;
constexpr int kMaxRequestLength = 23;
constexpr int kMaxExpected = 40;
constexpr auto kWriteWait = std::chrono::seconds(3);
const std::string kDevice = "\\\\.\\COM1";

void Require(bool condition, const char* what) {
    if (!condition) {
        (void)std::fprintf(stderr, "fuzz_exchange: %s\n", what);
        std::abort();
    }
}

// The input, read front to back.
class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Done() const { return position_ >= size_; }

    std::uint8_t Next() { return Done() ? 0 : data_[position_++]; }

    // Valid as long as the input is.
    std::string_view Take(std::size_t count) {
        const std::size_t n = std::min(count, size_ - std::min(position_, size_));
        const std::string_view bytes(reinterpret_cast<const char*>(data_ + position_), n);
        position_ += n;
        return bytes;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// What the driver handed out between two purges of the receive side.
struct Attempt {
    std::string handedOut;  // bytes that reads returned, in order
    int reads = 0;
    bool endedEmpty = false;  // the last read returned nothing or failed

    void Restart() {
        handedOut.clear();  // keeps its buffer for the next input
        reads = 0;
        endedEmpty = false;
    }
};

// The fake driver with the far end played from the script on each read of the
// exchanging thread, and an account of reads, purges and writes kept beside the
// fake's own.
class ScriptedLine : public FakeCommDriver {
  public:
    void StartInput(Script* script) {
        script_ = script;
        queue_.clear();
        attemptsMade_ = 0;
    }

    void SetExchanger(std::thread::id id) { exchanger_ = id; }

    // Bytes that wait in the line before an operation starts.
    void DeliverStale(std::string_view bytes) { Arrive(bytes); }

    // The attempts of the operation that just ended, valid until the next one
    // starts; the next operation's attempts begin afresh.
    std::span<const Attempt> TakeAttempts() {
        const std::span<const Attempt> made(attempts_.data(), attemptsMade_);
        attemptsMade_ = 0;
        return made;
    }

    const std::string& QueueModel() const { return queue_; }

    // Whether the bytes written since the last call are `expected`, once at
    // least as many have been written (the transmit thread writes them in its
    // own time, maybe after the exchange has ended); forgets them either way.
    // The transmit thread wakes this one only when that many are there.
    bool WrittenAre(const std::string& expected) {
        std::unique_lock lock(writtenMutex_);
        awaitedSize_ = expected.size();
        writtenChanged_.wait_for(lock, kWriteWait,
                                 [&] { return written_.size() >= expected.size(); });
        awaitedSize_ = 0;
        const bool same = written_ == expected;
        written_.clear();  // keeps its buffer for the next input
        return same;
    }

    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                  Overlapped* overlapped) override {
        if (std::this_thread::get_id() != exchanger_ || script_ == nullptr) {
            return FakeCommDriver::ReadFile(h, buffer, count, read, overlapped);
        }
        Require(attemptsMade_ != 0, "a read before the receive side was purged");
        Require(count == 1, "a reply is collected one byte per read");
        Attempt& attempt = attempts_[attemptsMade_ - 1];
        ++attempt.reads;
        if (PlayFarEnd()) {
            Refuse("ReadFile");
            attempt.endedEmpty = true;
            return FakeCommDriver::ReadFile(h, buffer, count, read, overlapped);
        }
        // With bytes waiting, the read takes one at once; otherwise it ends at
        // once with nothing, as its time-out would, since the far end acts only here.
        if (queue_.empty()) {
            attempt.endedEmpty = true;
        } else {
            attempt.handedOut.push_back(queue_.front());
            queue_.erase(0, 1);
        }
        return FakeCommDriver::ReadFile(h, buffer, count, read, overlapped);
    }

    bool PurgeComm(CommHandle h, std::uint32_t flags) override {
        if (std::this_thread::get_id() == exchanger_ && script_ != nullptr &&
            (flags & platform::kPurgeRxClear) != 0) {
            queue_.clear();
            StartAttempt();
        }
        return FakeCommDriver::PurgeComm(h, flags);
    }

    bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count, std::uint32_t* written,
                   Overlapped* overlapped) override {
        const bool done = FakeCommDriver::WriteFile(h, buffer, count, written, overlapped);
        if (done) {
            bool awaitedAreThere = false;
            {
                std::lock_guard lock(writtenMutex_);
                written_.append(static_cast<const char*>(buffer), *written);
                awaitedAreThere = awaitedSize_ != 0 && written_.size() >= awaitedSize_;
            }
            if (awaitedAreThere) {
                writtenChanged_.notify_one();
            }
        }
        return done;
    }

  private:
    // The attempts' records are kept from input to input, with their buffers.
    void StartAttempt() {
        if (attemptsMade_ == attempts_.size()) {
            attempts_.emplace_back();
        } else {
            attempts_[attemptsMade_].Restart();
        }
        ++attemptsMade_;
    }

    // Plays steps until one decides the read; true when the read is to fail.
    bool PlayFarEnd() {
        for (;;) {
            const std::uint8_t step = script_->Next();
            const std::uint32_t amount = (step >> 3) + 1u;
            switch (step & 7) {
                case 0:
                    return false;
                case 1:
                case 2:
                case 3:
                    Arrive(script_->Take(amount));
                    return false;
                case 4:
                    Arrive(script_->Take(1));
                    return false;
                case 5:
                    DeliverLineErrors(LineErrorsOf(step >> 3));
                    break;
                case 6:
                    DeliverBreak();
                    break;
                default:
                    return true;
            }
        }
    }

    static std::uint32_t LineErrorsOf(std::uint32_t bits) {
        std::uint32_t errors = 0;
        if ((bits & 1) != 0) errors |= platform::kCeOverrun;
        if ((bits & 2) != 0) errors |= platform::kCeRxParity;
        if ((bits & 4) != 0) errors |= platform::kCeFrame;
        if ((bits & 8) != 0) errors |= platform::kCeRxOver;
        return errors;
    }

    void Arrive(std::string_view bytes) {
        if (!bytes.empty()) {
            queue_ += bytes;
            DeliverArrival(bytes);
        }
    }

    Script* script_ = nullptr;
    std::thread::id exchanger_;
    std::string queue_;  // what waits in the driver, as the far end put it there
    std::vector<Attempt> attempts_;
    std::size_t attemptsMade_ = 0;

    std::mutex writtenMutex_;
    std::condition_variable writtenChanged_;
    std::string written_;
    std::size_t awaitedSize_ = 0;  // 0: nobody waits
};

// The port, opened once for the whole run.
struct Rig {
    runtime::ScriptedMessageBoxes boxes;
    ScriptedLine line;  // outlives the port, which the owner closes
    std::unique_ptr<runtime::TComponent> owner;

    Rig() {
        runtime::SetMessageBoxService(&boxes);
        line.AddDevice(kDevice);
        line.SetReadTimeOutsAtOnce(true);
        line.KeepCalls(false);  // the checks keep their own account
        line.SetExchanger(std::this_thread::get_id());
        owner = std::make_unique<runtime::TComponent>(nullptr);
        link::CreateLinkPort(owner.get(), &line);
        link::ConfigureLinkPort(1, 1200);
        Require(link::OpenLinkPort(), "the fake COM1 opens");
        link::LinkPort()->SetTimeOutReceive(kReceiveTimeoutMs);
    }

    ~Rig() {
        owner.reset();
        runtime::SetMessageBoxService(nullptr);
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

// --- The frame rules, written out independently -----------------------------------

bool ReadReplyAccepted(const std::string& reply) {
    if (reply.size() != 18) {
        return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 1; i <= 16; ++i) {
        sum += static_cast<std::uint8_t>(reply[i]);
    }
    return (sum & 0xFFu) == static_cast<std::uint8_t>(reply[17]);
}

bool WriteReplyAccepted(const std::string& reply) {
    return reply.size() == 19 && static_cast<std::uint8_t>(reply[18]) == 0x06;
}

std::string ExpectedWriteFrame(std::uint8_t command, const std::array<std::uint8_t, 7>& block) {
    std::string frame(1, static_cast<char>(command));
    unsigned sum = 0;
    for (std::uint8_t b : block) {
        frame.push_back(static_cast<char>(b));
        sum += b;
    }
    for (int i = 0; i < 9; ++i) {
        frame.push_back(static_cast<char>(0xFF));
        sum += 0xFF;
    }
    frame.push_back(static_cast<char>(sum & 0xFF));
    return frame;
}

// --- Checks of one operation ---------------------------------------------------------

// The attempts the driver saw agree with what the operation returned; the reply
// is what the last attempt handed out. Returns that reply.
const std::string& CheckAttempts(std::span<const Attempt> attempts, std::int32_t made,
                                 std::int32_t limit, std::int32_t expected) {
    const std::int32_t allowed = std::max<std::int32_t>(limit, 1);
    Require(made >= 1 && made <= allowed, "1 <= attempts <= limit");
    Require(attempts.size() == static_cast<std::size_t>(made), "one purge per attempt");
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const Attempt& attempt = attempts[i];
        const auto got = static_cast<std::int32_t>(attempt.handedOut.size());
        Require(got <= expected, "no byte is read beyond the expected count");
        Require(attempt.reads == got + (attempt.endedEmpty ? 1 : 0),
                "an attempt reads until the reply is full or a read brings nothing");
        Require(attempt.endedEmpty || got == expected, "an attempt ends full or empty-handed");
        const bool last = i + 1 == attempts.size();
        if (!last) {
            Require(got != expected, "a full reply ends the exchange");
        } else if (made < allowed) {
            Require(got == expected, "attempts stop early only with a full reply");
        }
    }
    return attempts.back().handedOut;
}

// What each operation's attempts must have sent, in order. The transmit
// thread writes it in its own time; the whole input's requests are checked once
// at its end, so that the exchanging thread never waits for that thread between
// operations.
std::string& ExpectedRequests() {
    static std::string expected;
    return expected;
}

void ExpectRequests(std::string_view request, std::int32_t made) {
    for (std::int32_t i = 0; i < made; ++i) {
        ExpectedRequests() += request;
    }
}

void CheckRequestsWent(ScriptedLine& line) {
    Require(line.WrittenAre(ExpectedRequests()), "each attempt sends the whole request once");
    ExpectedRequests().clear();  // keeps its buffer for the next input
}

void RunExchange(Script& script, ScriptedLine& line, std::int32_t limit) {
    const std::string request(script.Take(script.Next() % (kMaxRequestLength + 1)));
    const std::int32_t expected = script.Next() % (kMaxExpected + 1);
    line.DeliverStale(script.Take(script.Next() % (kMaxStaleBytes + 1)));

    ByteString reply = "left over";
    std::int32_t received = -5;
    std::int32_t attempts = limit;
    link::Exchange(request, reply, received, attempts, expected);

    const std::string& handedOut = CheckAttempts(line.TakeAttempts(), attempts, limit, expected);
    Require(received == static_cast<std::int32_t>(reply.size()), "received == reply size");
    Require(received <= expected, "received <= expected");
    Require(reply == handedOut, "the reply is what came after the last purge");
    ExpectRequests(request, attempts);
}

void RunReadSettings(Script& script, ScriptedLine& line, std::int32_t limit) {
    line.DeliverStale(script.Take(script.Next() % (kMaxStaleBytes + 1)));
    const link::TSettingsBlock before = link::LinkState().SettingsBlock;

    std::int32_t attempts = limit;
    const bool accepted = link::ReadSettings(attempts);

    const std::string& reply = CheckAttempts(line.TakeAttempts(), attempts, limit, 18);
    Require(accepted == ReadReplyAccepted(reply), "read result follows the checksum rule");
    const link::TSettingsBlock& after = link::LinkState().SettingsBlock;
    if (accepted) {
        const auto bytes = after.Bytes();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            Require(bytes[i] == static_cast<std::uint8_t>(reply[i + 1]),
                    "an accepted reply's bytes 1 to 7 are stored");
        }
    } else {
        Require(after == before, "a rejected reply changes nothing");
    }
    ExpectRequests(std::string(1, static_cast<char>(0xC5)), attempts);
}

void RunWriteSettings(Script& script, ScriptedLine& line, std::int32_t limit) {
    link::TLinkState& state = link::LinkState();
    state.WriteCommand = script.Next();
    std::array<std::uint8_t, 7> block{};
    for (std::uint8_t& b : block) {
        b = script.Next();
    }
    state.SettingsBlock.SetBytes(block);
    line.DeliverStale(script.Take(script.Next() % (kMaxStaleBytes + 1)));
    const std::string frame = ExpectedWriteFrame(state.WriteCommand, block);

    std::int32_t attempts = limit;
    const bool acknowledged = link::WriteSettings(attempts);

    const std::string& reply = CheckAttempts(line.TakeAttempts(), attempts, limit, 19);
    Require(acknowledged == WriteReplyAccepted(reply), "write result follows the ACK rule");
    Require(state.SettingsBlock.Bytes() == block, "a write leaves the settings block alone");
    ExpectRequests(frame, attempts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = TheRig();
    Script script(data, size);
    rig.line.StartInput(&script);
    link::LinkState() = link::TLinkState{};

    for (int i = 0; i < kMaxOperations && !script.Done(); ++i) {
        const std::uint8_t header = script.Next();
        const std::int32_t limit = static_cast<std::int32_t>((header >> 2) % 6) - 1;  // -1 to 4
        switch (header % 3) {
            case 0:
                RunExchange(script, rig.line, limit);
                break;
            case 1:
                RunReadSettings(script, rig.line, limit);
                break;
            default:
                RunWriteSettings(script, rig.line, limit);
                break;
        }
        Require(rig.line.InputQueue() == rig.line.QueueModel(),
                "what the reads left behind still waits in the driver");
    }
    CheckRequestsWent(rig.line);
    // Reports of line events wait for this thread; let them through between inputs.
    runtime::DispatchNotifications();
    rig.line.StartInput(nullptr);
    return 0;
}
