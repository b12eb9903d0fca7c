/*
 * Translates a Dcb into termios settings and back without touching a device. TermiosFor first
 * turns down records the line cannot carry, then works on a copy of the current settings: raw
 * mode, then rate, framing and flow control. Raw mode has to come first, because it clears IXON
 * and IXOFF, which the flow control step may set again. DcbFor goes the other way from the flags
 * but takes the rate from its caller, since a rate without a constant cannot be told from the
 * speed field. Both rate lookups share one table.
 */
#include "platform/posix/line_settings.h"

#include <array>
#include <utility>

namespace vantorel::platform::posix {
namespace {

constexpr std::uint32_t kHandshakeFlagsWeCannotDo = dcb::fOutxDsrFlow | dcb::fDsrSensitivity;

const auto& SpeedTable() {
    // A rate whose constant the system lacks drops out of the table, so TermiosFor sends it down
    // the custom-rate path.
    static const std::array kTable = std::to_array<std::pair<std::uint32_t, speed_t>>({
        {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
        {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
        {57600, B57600},
#endif
#ifdef B115200
        {115200, B115200},
#endif
#ifdef B230400
        {230400, B230400},
#endif
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000},
#endif
#ifdef B576000
        {576000, B576000},
#endif
#ifdef B921600
        {921600, B921600},
#endif
#ifdef B1000000
        {1000000, B1000000},
#endif
#ifdef B1152000
        {1152000, B1152000},
#endif
#ifdef B1500000
        {1500000, B1500000},
#endif
#ifdef B2000000
        {2000000, B2000000},
#endif
#ifdef B2500000
        {2500000, B2500000},
#endif
#ifdef B3000000
        {3000000, B3000000},
#endif
#ifdef B3500000
        {3500000, B3500000},
#endif
#ifdef B4000000
        {4000000, B4000000},
#endif
    });
    return kTable;
}

std::uint32_t DtrControlOf(const Dcb& dcb) {
    return (dcb.Flags & dcb::fDtrControlMask) >> dcb::fDtrControlShift;
}

std::uint32_t RtsControlOf(const Dcb& dcb) {
    return (dcb.Flags & dcb::fRtsControlMask) >> dcb::fRtsControlShift;
}

// Runs before any conversion, so the later steps can count on valid fields: CharacterSizeFlag, for
// one, would turn a size of 9 into CS8.
bool AsksForWhatTheLineCannotDo(const Dcb& dcb) {
    if (dcb.BaudRate == 0) return true;
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return true;
    if (dcb.Parity > kEvenParity) return true;
    if (dcb.StopBits != kOneStopBit && dcb.StopBits != kTwoStopBits) return true;
    if ((dcb.Flags & kHandshakeFlagsWeCannotDo) != 0) return true;
    if (DtrControlOf(dcb) == kDtrControlHandshake) return true;
    const std::uint32_t rts = RtsControlOf(dcb);
    return rts == kRtsControlToggle;
}

tcflag_t CharacterSizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

std::uint8_t ByteSizeOf(tcflag_t cflag) {
    // CSIZE is a field of several bits, so it is compared as a whole; on Linux CS8 contains the
    // bits of both CS6 and CS7.
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// The old framing bits go first, since `t` starts from the line's current settings. With 7 data
// bits, even parity and two stop bits the result is CS7, PARENB and CSTOPB, with PARODD left
// clear.
void ApplyFraming(const Dcb& dcb, termios& t) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= CharacterSizeFlag(dcb.ByteSize);
    if (dcb.Parity != kNoParity) {
        t.c_cflag |= PARENB;
        if (dcb.Parity == kOddParity) t.c_cflag |= PARODD;
    }
    if (dcb.StopBits == kTwoStopBits) t.c_cflag |= CSTOPB;
    // Parity is checked only when asked for; a bad byte then arrives as 0 and
    // is counted as a parity error. PARMRK stays off: it would double every
    // 0xFF byte of the stream.
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | ISTRIP);
    if ((dcb.Flags & dcb::fParity) != 0 && dcb.Parity != kNoParity) t.c_iflag |= INPCK;
}

void ApplyFlowControl(const Dcb& dcb, termios& t) {
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    // One flag covers both directions, so asking for either CTS output flow or RTS handshake turns
    // on both, and DcbFor then reports both.
    if ((dcb.Flags & dcb::fOutxCtsFlow) != 0 || RtsControlOf(dcb) == kRtsControlHandshake) {
        t.c_cflag |= CRTSCTS;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if ((dcb.Flags & dcb::fOutX) != 0) t.c_iflag |= IXON;
    if ((dcb.Flags & dcb::fInX) != 0) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

}  // namespace

void MakeRawLine(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
#ifdef IUCLC
    t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IMAXBEL
    t.c_iflag &= ~static_cast<tcflag_t>(IMAXBEL);
#endif
    // With OPOST on, the terminal layer could rewrite output, such as a newline byte into CR LF.
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

std::optional<speed_t> SpeedConstantFor(std::uint32_t bitRate) {
    for (const auto& [rate, speed] : SpeedTable()) {
        if (rate == bitRate) return speed;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> BitRateOf(speed_t speed) {
    for (const auto& [rate, constant] : SpeedTable()) {
        if (constant == speed) return rate;
    }
    return std::nullopt;
}

std::optional<TermiosFromDcb> TermiosFor(const Dcb& dcb, const termios& current) {
    if (AsksForWhatTheLineCannotDo(dcb)) return std::nullopt;
    TermiosFromDcb result;
    result.settings = current;
    MakeRawLine(result.settings);
    const std::optional<speed_t> speed = SpeedConstantFor(dcb.BaudRate);
    result.needsCustomRate = !speed.has_value();
    // A rate of 250000 is not in the table, so B38400 goes in and needsCustomRate is true; the
    // line runs at the wrong rate until the exact one is set.
    const speed_t placeholder = speed.value_or(B38400);
    cfsetispeed(&result.settings, placeholder);
    cfsetospeed(&result.settings, placeholder);
    ApplyFraming(dcb, result.settings);
    ApplyFlowControl(dcb, result.settings);
    return result;
}

Dcb DcbFor(const termios& t, std::uint32_t bitRate) {
    Dcb dcb;
    dcb.DCBlength = sizeof(Dcb);
    dcb.BaudRate = bitRate;
    dcb.Flags = dcb::fBinary;
    // INPCK is set only together with a parity, so a record with fParity but no parity comes back
    // without fParity.
    if ((t.c_iflag & INPCK) != 0) dcb.Flags |= dcb::fParity;
    // The termios flags hold no DTR mode, so this is a fixed answer, not the state of the line.
    dcb.Flags |= kDtrControlEnable << dcb::fDtrControlShift;
    if ((t.c_cflag & CRTSCTS) != 0) {
        dcb.Flags |= dcb::fOutxCtsFlow | (kRtsControlHandshake << dcb::fRtsControlShift);
    } else {
        dcb.Flags |= kRtsControlEnable << dcb::fRtsControlShift;
    }
    if ((t.c_iflag & IXON) != 0) dcb.Flags |= dcb::fOutX;
    if ((t.c_iflag & IXOFF) != 0) dcb.Flags |= dcb::fInX;
    dcb.ByteSize = ByteSizeOf(t.c_cflag);
    if ((t.c_cflag & PARENB) != 0) {
        dcb.Parity = (t.c_cflag & PARODD) != 0 ? kOddParity : kEvenParity;
    } else {
        dcb.Parity = kNoParity;
    }
    dcb.StopBits = (t.c_cflag & CSTOPB) != 0 ? kTwoStopBits : kOneStopBit;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return dcb;
}

}  // namespace vantorel::platform::posix
