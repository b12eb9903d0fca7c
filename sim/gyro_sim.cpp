/*
 * One thread loops through the whole exchange: it serves requests, releases held answers, checks
 * the hang-up fault, writes the bytes that are due, then sleeps until a deadline, a wake-up or
 * room on the line. Bytes come in through a LineReader, pass one by one through the protocol, and
 * its answers are queued with a deadline each. Callers on other threads share state with the loop
 * under mutex_ and are told of changes through changed_. The descriptors and the output queue
 * belong to the loop alone, so opening and closing the line is asked of it by a request, once the
 * constructor has opened it first.
 */
#include "sim/gyro_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/posix/pseudo_terminal.h"

namespace vantorel::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The shortest time the line stays up after the hang-up count is reached, even if the slave's
// queue already reads empty.
constexpr auto kHangUpDeliveryTime = std::chrono::milliseconds(20);
// Long enough for a tool on a crowded machine to take in what it was sent.
constexpr auto kHangUpDrainLimit = std::chrono::seconds(10);
// Nothing signals that the tool has emptied its queue, so the loop looks again at this interval.
constexpr auto kHangUpPollInterval = std::chrono::milliseconds(2);

// The default argument is evaluated at each call, so it picks up the errno the failed system call
// left. The result is a std::runtime_error too, which callers of the constructor rely on.
std::system_error SystemError(const std::string& what, int error = errno) {
    return {error, std::generic_category(), what};
}

speed_t SpeedFor(int bitRate) {
    switch (bitRate) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        // B0 serves as the mark for a rate without a constant; MakeRaw then leaves the device's
        // speed as it was.
        default:
            return B0;
    }
}

// Raw 8N1 without flow control: every byte value passes untouched, and the
// line discipline neither echoes nor translates (the echo is ours to make).
bool MakeRaw(int fd, int bitRate) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with whatever is there, even nothing; waiting is
    // left to poll.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(bitRate);
    if (speed != B0) {
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
    }
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// The base copies what it needs before options is moved from, and byteTime_ reads options_, which
// is declared ahead of it. A byte takes ten bits on the wire (start, eight data, stop): at 1200
// bit/s that is 8,333,333 ns. The max keeps a rate of zero or less from dividing by zero or going
// negative.
SimulatedGyro::SimulatedGyro(SimulatedGyroOptions options)
    : GuardedGyroProtocol(options.dataArea, options.faults),
      options_(std::move(options)),
      byteTime_(std::chrono::nanoseconds(10'000'000'000LL / std::max(options_.bitRate, 1))) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw SystemError("eventfd");
    // The destructor does not run when a constructor throws, so a half-opened line and the eventfd
    // are released here.
    try {
        OpenLine();
    } catch (...) {
        CloseLine();
        CloseFd(wakeFd_);
        throw;
    }
    thread_ = std::thread([this] { Run(); });
}

SimulatedGyro::~SimulatedGyro() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The loop may be asleep without a timeout, so it has to be woken to see stopping_. Only after
    // the join may this thread touch the line, and wakeFd_ goes last because the reader writes to
    // it until CloseLine has stopped it.
    Wake();
    thread_.join();
    CloseLine();
    pty_.reset();  // removes the link if it still points at our line
    CloseFd(wakeFd_);
}

std::string SimulatedGyro::PathToOpen() const {
    if (options_.devicePath.empty() && !options_.linkPath.empty()) return options_.linkPath;
    return DevicePath();
}

std::string SimulatedGyro::DevicePath() const {
    std::lock_guard lock(mutex_);
    return devicePath_;
}

void SimulatedGyro::SetFaults(const GyroFaults& faults) {
    {
        std::lock_guard lock(mutex_);
        protocol_.SetFaults(faults);
        // The hang-up count starts again here: with ten bytes already sent, a hangUpAfter of 3
        // still lets three more go.
        sentSinceOpen_ = 0;
    }
    Wake();
}

link::ByteString SimulatedGyro::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void SimulatedGyro::ClearLog() {
    std::lock_guard lock(mutex_);
    // bytesSent_ is left alone, so WaitForSent keeps counting from the start while WaitForReceived
    // counts from the last clearing.
    received_.clear();
    receiveTimes_.clear();
    sendTimes_.clear();
}

std::size_t SimulatedGyro::BytesSent() const {
    std::lock_guard lock(mutex_);
    return bytesSent_;
}

std::vector<Clock::time_point> SimulatedGyro::ReceiveTimes() const {
    std::lock_guard lock(mutex_);
    return receiveTimes_;
}

std::vector<Clock::time_point> SimulatedGyro::SendTimes() const {
    std::lock_guard lock(mutex_);
    return sendTimes_;
}

bool SimulatedGyro::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

bool SimulatedGyro::WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return bytesSent_ >= count; });
}

bool SimulatedGyro::WaitForHangUp(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hungUp_; });
}

// The request is set and the served count read under one lock, so the loop cannot serve it in
// between; the wait then lets the lock go. Calling this or Reopen from the trace or byteLog
// callback would block for good, as those run on the thread that must serve it.
void SimulatedGyro::HangUp() {
    std::unique_lock lock(mutex_);
    request_ = Request::HangUp;
    const std::uint64_t served = requestsServed_;
    Wake();
    changed_.wait(lock, [&] { return requestsServed_ > served; });
}

bool SimulatedGyro::IsHungUp() const {
    std::lock_guard lock(mutex_);
    return hungUp_;
}

void SimulatedGyro::Reopen() {
    std::unique_lock lock(mutex_);
    request_ = Request::Reopen;
    const std::uint64_t served = requestsServed_;
    Wake();
    changed_.wait(lock, [&] { return requestsServed_ > served; });
}

// ---------------------------------------------------------------- the line

void SimulatedGyro::OpenLine() {
    std::string device = options_.devicePath;
    if (device.empty()) {
        // The same PseudoTerminal object is kept across reopenings, and it owns the master
        // descriptor; lineFd_ only borrows it.
        if (pty_) {
            pty_->Reopen();
        } else {
            pty_ = std::make_unique<platform::PseudoTerminal>(
                platform::PseudoTerminal::Options{options_.linkPath, true});
        }
        lineFd_ = pty_->MasterFd();
        device = pty_->SlavePath();
        // Opened before the tool takes the line exclusively; it tells how much of
        // what we sent the tool has not read yet (see HangUpIfDue).
        slaveProbeFd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (slaveProbeFd_ < 0) throw SystemError("open " + device);
    } else {
        lineFd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (lineFd_ < 0) throw SystemError("open " + device);
        if (!MakeRaw(lineFd_, options_.bitRate)) throw SystemError("raw mode " + device);
    }
    // Started last, as the reader's thread polls the descriptor at once and calls Wake, which
    // needs wakeFd_ to exist.
    reader_ = std::make_unique<LineReader>(lineFd_, [this] { Wake(); });
    std::lock_guard lock(mutex_);
    devicePath_ = device;
    hungUp_ = false;
    sentSinceOpen_ = 0;
}

void SimulatedGyro::CloseLine() {
    reader_.reset();  // before the descriptor it reads goes
    CloseFd(slaveProbeFd_);
    // The pseudo-terminal closes its own master, so the borrowed number is just forgotten; closing
    // it here as well could hit a descriptor that has since reused it.
    if (pty_) {
        pty_->CloseMaster();
        lineFd_ = -1;
    } else {
        CloseFd(lineFd_);
    }
    output_.clear();
    hangUpSince_.reset();
    lineBlocked_ = false;
    // Takes mutex_ itself, so callers must not hold it. hungUp_ is left to them, since a reopening
    // closes the line too.
    std::lock_guard lock(mutex_);
    protocol_.LineClosed();
}

void SimulatedGyro::Wake() {
    // The eventfd adds up what is written, so three wakes before the loop looks become one. If the
    // counter were full the write would fail, but the loop would be due to wake anyway.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void SimulatedGyro::DrainWakeups() {
    // One read takes the whole count and sets it to zero; otherwise ppoll would return at once
    // forever.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
}

// ---------------------------------------------------------------- the gyro's thread

void SimulatedGyro::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        // HangUpIfDue must come before SendDueBytes: while the line drains, fresh input can still
        // queue answers, and these have to be dropped before any is written.
        ServeRequest();
        SendHeldAnswer();
        HangUpIfDue();
        SendDueBytes();

        // The reader wakes us for what comes in; the line itself is watched only
        // while the far end's buffer is full.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {lineFd_, POLLOUT, 0}};
        const nfds_t count = lineFd_ >= 0 && lineBlocked_ ? 2 : 1;
        timespec wait{};
        timespec* timeout = nullptr;
        if (const auto deadline = NextDeadline()) {
            // A deadline already past becomes a zero wait, because ppoll rejects a negative time
            // and that would end the loop.
            const auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &wait;
        }
        if (ppoll(fds, count, timeout, nullptr) < 0 && errno != EINTR) {
            return;
        }
        // Drained before the arrivals are taken: a wake that comes in between stays pending and
        // costs one extra turn, whereas the other order could swallow it.
        if (fds[0].revents & POLLIN) DrainWakeups();
        if (count == 2 && (fds[1].revents & POLLOUT)) lineBlocked_ = false;
        ReceiveArrivals();
    }
}

void SimulatedGyro::ServeRequest() {
    Request request;
    {
        std::lock_guard lock(mutex_);
        request = request_;
        request_ = Request::None;
    }
    if (request == Request::None) return;
    if (request == Request::HangUp) {
        CloseLine();
        std::lock_guard lock(mutex_);
        hungUp_ = true;
    } else {
        CloseLine();
        try {
            OpenLine();
            std::lock_guard lock(mutex_);
            // Without this a hangUpAfter of 3 would drop the new line again after three bytes.
            GyroFaults healed = protocol_.Faults();
            healed.hangUpAfter.reset();
            protocol_.SetFaults(healed);
        } catch (const std::exception& error) {
            // OpenLine may have failed with the master already open, so what it left is closed.
            CloseLine();
            Trace("error", error.what());
            std::lock_guard lock(mutex_);
            hungUp_ = true;
        }
    }
    std::lock_guard lock(mutex_);
    // Counted after a failed reopening too, or the caller would wait forever; IsHungUp tells it
    // how things went.
    ++requestsServed_;
    changed_.notify_all();
}

std::optional<Clock::time_point> SimulatedGyro::NextDeadline() const {
    // The output queue is empty during the drain, so it could not supply a deadline. An empty
    // result lets the loop sleep until something wakes it.
    if (hangUpSince_ && lineFd_ >= 0) return Clock::now() + kHangUpPollInterval;
    std::optional<Clock::time_point> next;
    // A blocked line wakes us through POLLOUT instead.
    if (!output_.empty() && !lineBlocked_) next = output_.front().deadline;
    return next;
}

void SimulatedGyro::ReceiveArrivals() {
    if (!reader_) return;
    for (const Arrival& arrival : reader_->Take()) Receive(arrival);
}

void SimulatedGyro::Receive(const Arrival& arrival) {
    const link::ByteString& batch = arrival.bytes;
    {
        std::lock_guard lock(mutex_);
        received_ += batch;
        // Each byte of a batch gets the same stamp, so index n means the same byte here and in
        // received_.
        receiveTimes_.insert(receiveTimes_.end(), batch.size(), arrival.at);
        changed_.notify_all();
    }
    queuedInBatch_.clear();
    for (char c : batch) {
        if (options_.byteLog) options_.byteLog(true, static_cast<std::uint8_t>(c));
        HandleByte(static_cast<std::uint8_t>(c), arrival.at);
    }
    Trace("rx", batch);
    if (!queuedInBatch_.empty()) Trace("tx", queuedInBatch_);
}

void SimulatedGyro::HandleByte(std::uint8_t byte, Clock::time_point takenIn) {
    std::vector<GyroBurst> bursts;
    {
        std::lock_guard lock(mutex_);
        bursts = protocol_.Receive(byte, takenIn);
    }
    // Sent with the lock let go, as Send touches only what the loop's thread owns.
    for (const GyroBurst& burst : bursts) Send(burst.bytes, burst.pauseBefore);
}

void SimulatedGyro::SendHeldAnswer() {
    link::ByteString answer;
    {
        std::lock_guard lock(mutex_);
        answer = protocol_.TakeReleasedAnswer();
    }
    if (answer.empty()) return;
    queuedInBatch_.clear();
    Send(answer);
    Trace("tx", queuedInBatch_);
}

// Queues bytes on absolute deadlines: each one a byte time after the one before,
// or after now when the line has gone idle, so that timing never drifts.
void SimulatedGyro::Send(const link::ByteString& bytes, std::chrono::nanoseconds pauseBefore) {
    bool first = true;
    for (char c : bytes) {
        // At 1200 bit/s on an idle line, two bytes with a 5 ms pause fall due about 13.3 ms and
        // 21.7 ms from now: the pause counts once, the byte time for each. Unpaced, both would be
        // due together after the pause.
        auto deadline = std::max(lastDeadline_, Clock::now());
        if (first) deadline += pauseBefore;
        if (options_.paced) deadline += byteTime_;
        first = false;
        lastDeadline_ = deadline;
        output_.push_back({static_cast<std::uint8_t>(c), deadline});
        queuedInBatch_.push_back(c);
    }
}

void SimulatedGyro::SendDueBytes() {
    while (lineFd_ >= 0 && !output_.empty() && output_.front().deadline <= Clock::now()) {
        const std::uint8_t value = output_.front().value;
        const ssize_t written = write(lineFd_, &value, 1);
        if (written != 1) {
            // A full buffer: wait for the far end to read (POLLOUT) before going on.
            lineBlocked_ = written < 0 && errno == EAGAIN;
            // After any other error the queue is dropped. On EINTR the byte stays in front and,
            // being overdue, is tried again on the next turn.
            if (written < 0 && errno != EAGAIN && errno != EINTR) output_.clear();
            return;
        }
        output_.pop_front();
        if (options_.byteLog) options_.byteLog(false, value);
        const auto writtenAt = Clock::now();
        {
            std::lock_guard lock(mutex_);
            sendTimes_.push_back(writtenAt);
            ++bytesSent_;
            ++sentSinceOpen_;
            changed_.notify_all();
        }
        // Checked after every byte, so that with five queued and a count of 3 the fourth is never
        // written.
        if (HangUpIfDue()) return;
    }
}

// Once the fault's count is reached nothing more is sent, but the line stays up
// until the tool has taken in what it was sent, as it would have before a cable
// was pulled: closing a pseudo-terminal's master drops the slave's unread input.
bool SimulatedGyro::HangUpIfDue() {
    // Returns true only when it has closed the line; false covers both no hang-up due and still
    // draining.
    if (lineFd_ < 0) return false;
    {
        std::lock_guard lock(mutex_);
        const std::optional<std::size_t> after = protocol_.Faults().hangUpAfter;
        if (!after || sentSinceOpen_ < *after) return false;
    }
    output_.clear();
    const auto now = Clock::now();
    if (!hangUpSince_) hangUpSince_ = now;
    // A real device has no probe, so its line is closed right away. With a probe, four unread
    // bytes mean another look later, until the queue is empty or the drain limit has passed.
    if (slaveProbeFd_ >= 0 && now - *hangUpSince_ < kHangUpDrainLimit) {
        int unread = 0;
        const bool drained = ioctl(slaveProbeFd_, TIOCINQ, &unread) == 0 && unread == 0;
        // The kernel hands written bytes to the slave a moment later; before that
        // the queue reads empty although the bytes are still on their way.
        if (!drained || now - *hangUpSince_ < kHangUpDeliveryTime) return false;
    }
    {
        // Marked first, so that whoever sees the line drop also sees the gyro hung up.
        std::lock_guard lock(mutex_);
        hungUp_ = true;
        changed_.notify_all();
    }
    CloseLine();
    return true;
}

void SimulatedGyro::Trace(const char* direction, const link::ByteString& bytes) const {
    if (!options_.trace) return;
    // An error's text goes out as it is, everything else as hex. The callers hold no lock here, so
    // the callback may use the getters.
    const std::string text = std::string(direction) == "error" ? bytes : link::HexOf(bytes);
    options_.trace(std::string(direction) + " " + text);
}

}  // namespace vantorel::sim
