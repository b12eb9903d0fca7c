#include "sim/gyro_protocol.h"

#include <algorithm>

namespace vantorel::sim {
namespace {

constexpr std::size_t kWriteFrameRest = link::WriteFrameLength - 1;  // after 0xD5
// Of a write, the gyro keeps the seven settings; the rest of its data area is its own.
constexpr std::size_t kSettingsKept = 7;

std::uint8_t ChecksumOf(const link::ByteString& bytes) {
    link::ByteString copy = bytes;
    link::AppendChecksum(copy);
    return static_cast<std::uint8_t>(copy.back());
}

}  // namespace

DataAreaBytes FactoryDataArea() {
    link::TSettingsBlock block;
    block.SetBytes({link::HeaderByte, 0x00, 100, 0x00, 3, 3, 3});
    return DataAreaWith(block);
}

DataAreaBytes DataAreaWith(const link::TSettingsBlock& block) {
    DataAreaBytes area{};
    area.fill(link::Filler);
    const auto settings = block.Bytes();
    std::copy(settings.begin(), settings.end(), area.begin());
    return area;
}

GyroProtocol::GyroProtocol(const DataAreaBytes& dataArea, const GyroFaults& faults,
                           std::uint32_t randomStart)
    : faults_(faults), dataArea_(dataArea), random_(randomStart) {}

std::vector<GyroBurst> GyroProtocol::Receive(std::uint8_t byte, Clock::time_point takenIn) {
    std::vector<GyroBurst> out;
    if (faults_.silent) return out;
    const link::ByteString echo(1, static_cast<char>(byte));
    if (collectingWrite_ && takenIn - lastWriteByte_ > kWriteFrameGap) {
        collectingWrite_ = false;  // the tool gave the frame up: this byte is a command
    }
    if (collectingWrite_) {
        Send(out, echo);
        writeFrame_ += echo;
        lastWriteByte_ = takenIn;
        if (writeFrame_.size() == kWriteFrameRest) FinishWriteFrame(out);
        return out;
    }
    if (byte == link::ReadCommand) {
        StartExchange();
        Send(out, echo);
        Answer(out, ReadAnswer());
        ++readsAnswered_;
    } else if (byte == link::WriteCommandByte) {
        StartExchange();
        Send(out, echo);
        collectingWrite_ = true;
        writeFrame_.clear();
        lastWriteByte_ = takenIn;
    } else {
        inExchange_ = false;
        Send(out, echo);
    }
    return out;
}

link::ByteString GyroProtocol::TakeReleasedAnswer() {
    if (heldAnswer_.empty() || faults_.holdReply) return {};
    const link::ByteString answer = std::move(heldAnswer_);
    heldAnswer_.clear();
    std::vector<GyroBurst> out;
    Send(out, answer);  // still one exchange's: a short reply cuts it as it would have
    return out.empty() ? link::ByteString{} : out.front().bytes;
}

void GyroProtocol::LineClosed() {
    heldAnswer_.clear();
    collectingWrite_ = false;
    inExchange_ = false;
}

void GyroProtocol::StartExchange() {
    inExchange_ = true;
    exchangeSent_ = 0;
}

void GyroProtocol::FinishWriteFrame(std::vector<GyroBurst>& out) {
    collectingWrite_ = false;
    const link::ByteString dataArea = writeFrame_.substr(0, link::DataAreaLength);
    const bool valid = ChecksumOf(dataArea) == static_cast<std::uint8_t>(writeFrame_.back());
    const bool accepted = valid && !faults_.refuseWrites;
    if (accepted) {
        for (std::size_t i = 0; i < kSettingsKept; ++i) {
            dataArea_[i] = static_cast<std::uint8_t>(dataArea[i]);
        }
        ++writesAcknowledged_;
    } else {
        ++writesRefused_;
    }
    const std::uint8_t answer = accepted ? link::Acknowledge : link::NegativeAcknowledge;
    Answer(out,
           faults_.garbage ? Garbage(1, false) : link::ByteString(1, static_cast<char>(answer)));
}

void GyroProtocol::Answer(std::vector<GyroBurst>& out, const link::ByteString& answer) {
    const link::ByteString whole =
        answer + link::ByteString(faults_.extraBytes, static_cast<char>(kExtraByte));
    if (faults_.holdReply) {
        heldAnswer_ += whole;
        return;
    }
    Send(out, whole, faults_.lateReply);
}

// The short reply fault counts every byte of an exchange, so it cuts the echo
// of a write frame as readily as an answer.
void GyroProtocol::Send(std::vector<GyroBurst>& out, const link::ByteString& bytes,
                        std::chrono::nanoseconds pauseBefore) {
    link::ByteString sent;
    for (const char c : bytes) {
        if (inExchange_ && faults_.shortReply && exchangeSent_ >= *faults_.shortReply) break;
        if (inExchange_) ++exchangeSent_;
        sent.push_back(c);
    }
    if (sent.empty()) return;
    if (pauseBefore == std::chrono::nanoseconds::zero() && !out.empty()) {
        out.back().bytes += sent;
    } else {
        out.push_back({pauseBefore, sent});
    }
}

link::ByteString GyroProtocol::ReadAnswer() {
    if (faults_.garbage) return Garbage(link::DataAreaLength + 1, true);
    link::ByteString answer(dataArea_.begin(), dataArea_.end());
    link::AppendChecksum(answer);
    if (faults_.badChecksum) {
        answer.back() = static_cast<char>(static_cast<std::uint8_t>(answer.back()) + 1);
    }
    return answer;
}

// Random bytes that can never pass for a good answer: a read answer whose
// checksum is wrong, a write answer that is not the acknowledgement.
link::ByteString GyroProtocol::Garbage(std::size_t length, bool isReadAnswer) {
    std::uniform_int_distribution<int> byteValue(0, 255);
    link::ByteString bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes.push_back(static_cast<char>(byteValue(random_)));
    }
    if (isReadAnswer) {
        const std::uint8_t sum = ChecksumOf(bytes.substr(0, link::DataAreaLength));
        if (static_cast<std::uint8_t>(bytes.back()) == sum) {
            bytes.back() = static_cast<char>(sum + 1);
        }
    } else if (static_cast<std::uint8_t>(bytes.back()) == link::Acknowledge) {
        bytes.back() = static_cast<char>(link::NegativeAcknowledge);
    }
    return bytes;
}

GyroFaults GuardedGyroProtocol::Faults() const {
    std::lock_guard lock(mutex_);
    return protocol_.Faults();
}

void GuardedGyroProtocol::SetDataArea(const DataAreaBytes& area) {
    std::lock_guard lock(mutex_);
    protocol_.SetDataArea(area);
}

DataAreaBytes GuardedGyroProtocol::DataArea() const {
    std::lock_guard lock(mutex_);
    return protocol_.DataArea();
}

std::size_t GuardedGyroProtocol::ReadsAnswered() const {
    std::lock_guard lock(mutex_);
    return protocol_.ReadsAnswered();
}

std::size_t GuardedGyroProtocol::WritesAcknowledged() const {
    std::lock_guard lock(mutex_);
    return protocol_.WritesAcknowledged();
}

std::size_t GuardedGyroProtocol::WritesRefused() const {
    std::lock_guard lock(mutex_);
    return protocol_.WritesRefused();
}

}  // namespace vantorel::sim
