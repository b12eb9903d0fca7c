// The line settings record of the comm driver, translated to and from termios.
// Pure functions, so that every mapping can be checked without a device.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "platform/comm_driver.h"

namespace vantorel::platform::posix {

// Raw line: every byte passes unchanged both ways, reads never wait in the
// kernel (VMIN = VTIME = 0: the driver times reads itself), the modem status
// lines do not stop reception (CLOCAL). Rate, character size, parity and stop
// bits are left as they were.
void MakeRawLine(termios& settings);

// The B* constant for a rate, if the system has one.
std::optional<speed_t> SpeedConstantFor(std::uint32_t bitRate);
std::optional<std::uint32_t> BitRateOf(speed_t speed);

struct TermiosFromDcb {
    termios settings{};
    // The rate has no B* constant: set the other fields with B38400 in place
    // and the exact rate afterwards through the custom-rate call.
    bool needsCustomRate = false;
};

// Applies `dcb` onto a copy of `current`. Nothing when the record asks for what
// a POSIX line cannot do: rate 0, character sizes outside 5..8, mark or space
// parity, 1.5 stop bits, DTR handshake, DSR flow or sensitivity, RTS toggling.
std::optional<TermiosFromDcb> TermiosFor(const Dcb& dcb, const termios& current);

// The record describing `settings` at `bitRate` (DCBlength 28, fBinary set,
// DTR and RTS enabled unless RTS does the handshake).
Dcb DcbFor(const termios& settings, std::uint32_t bitRate);

}  // namespace vantorel::platform::posix
