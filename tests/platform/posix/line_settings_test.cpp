// The translation between the line settings record and termios, and the port
// names, checked without a device.
#include "platform/posix/line_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/port_map.h"

namespace vantorel::platform::posix {
namespace {

// A line as a terminal login would leave it: canonical input, echo, CR turned into LF, seven bits
// with parity, 9600. Nearly every setting is the opposite of what the raw 1200 8N1 line needs, so
// a flag that TermiosFor forgets to clear or set shows up in the tests instead of being right by
// chance.
termios CookedLine() {
    termios t{};
    t.c_iflag = ICRNL | IXON | BRKINT | PARMRK | ISTRIP;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    // The speeds go in after c_cflag is assigned: on Linux the rate may be kept in bits of
    // c_cflag, and a later plain assignment would wipe it.
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

// Builds a settings record that differs from 1200 8N1 only where the caller says so, which lets
// each test case vary one property and leave the rest valid.
Dcb Record(std::uint32_t flags, std::uint32_t rate = 1200, std::uint8_t size = 8,
           std::uint8_t parity = kNoParity, std::uint8_t stop = kOneStopBit) {
    Dcb dcb;
    dcb.DCBlength = 28;
    dcb.BaudRate = rate;
    dcb.Flags = flags;
    dcb.ByteSize = size;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

TEST(LineSettings, TheGyroLineIsRawEightNoneOneWithoutFlowControl) {
    const auto result = TermiosFor(Record(0x1013), CookedLine());
    ASSERT_TRUE(result.has_value());
    const termios& t = result->settings;
    EXPECT_FALSE(result->needsCustomRate);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B1200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL makes the line ignore the carrier signal, and CREAD turns the receiver on; without
    // CREAD no byte would arrive.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // 0xFF must not be doubled (PARMRK), CR not turned into LF, nothing echoed.
    EXPECT_EQ(t.c_iflag & (PARMRK | ISTRIP | ICRNL | IXON | IXOFF | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both 0 a read returns at once with whatever is queued, even nothing, so
    // the termios layer adds no waiting of its own.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

struct FlowCase {
    const char* name;
    std::uint32_t flags;
    bool crtscts;
    bool ixon;
    bool ixoff;
};

TEST(LineSettings, FlowControlWordsMapToTheirTermiosFlags) {
    // Bit 0x0004 watches CTS, 0x0100 obeys XON/XOFF on output (IXON), 0x0200 sends them for input
    // (IXOFF), and the 0x3000 field is the RTS mode. So 0x1113 has 0x0100 without 0x0200 and gives
    // IXON alone, while 0x2017 has CTS plus RTS mode 2, the handshake. Watching CTS is enough for
    // CRTSCTS, even with RTS merely enabled, as 0x1017 shows.
    const FlowCase cases[] = {
        {"RTS/CTS", 0x2017, true, false, false},
        {"XON/XOFF", 0x1313, false, true, true},
        {"output XON/XOFF only", 0x1113, false, true, false},
        {"RTS resting low", 0x0013, false, false, false},
        {"none", 0x1013, false, false, false},
        {"CTS watched, RTS enabled", 0x1017, true, false, false},
    };
    for (const FlowCase& c : cases) {
        Dcb dcb = Record(c.flags);
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        const auto result = TermiosFor(dcb, CookedLine());
        ASSERT_TRUE(result.has_value()) << c.name;
        const termios& t = result->settings;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts) << c.name;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << c.name;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff) << c.name;
        EXPECT_EQ(t.c_cc[VSTART], 0x11) << c.name;
        EXPECT_EQ(t.c_cc[VSTOP], 0x13) << c.name;
    }
}

struct FramingCase {
    std::uint8_t size;
    std::uint8_t parity;
    std::uint8_t stop;
    tcflag_t sizeFlag;
    tcflag_t parityFlags;
    bool twoStops;
};

TEST(LineSettings, CharacterSizeParityAndStopBits) {
    // Odd parity needs PARENB and PARODD together, even parity PARENB alone. The first row also
    // proves clearing, because CookedLine starts with CS7 and PARENB, and neither may survive in a
    // 5-bit line without parity.
    const FramingCase cases[] = {
        {5, kNoParity, kOneStopBit, CS5, 0, false},
        {6, kOddParity, kOneStopBit, CS6, PARENB | PARODD, false},
        {7, kEvenParity, kTwoStopBits, CS7, PARENB, true},
        {8, kOddParity, kTwoStopBits, CS8, PARENB | PARODD, true},
    };
    for (const FramingCase& c : cases) {
        const auto result =
            TermiosFor(Record(0x1013, 9600, c.size, c.parity, c.stop), CookedLine());
        // The size is cast to int because a std::uint8_t would be printed as a character.
        ASSERT_TRUE(result.has_value()) << int(c.size);
        const termios& t = result->settings;
        EXPECT_EQ(t.c_cflag & CSIZE, c.sizeFlag) << int(c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parityFlags) << int(c.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << int(c.size);
        // fParity is set in 0x1013: parity is checked wherever there is one.
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != kNoParity) << int(c.size);
        // Even with parity checking on, PARMRK stays off, since marking would insert extra bytes
        // into the received data.
        EXPECT_EQ(t.c_iflag & PARMRK, 0u);
    }
}

TEST(LineSettings, WhatALinuxLineCannotDoIsRefused) {
    struct Case {
        const char* name;
        Dcb dcb;
    };
    // Apart from the named property each record is valid, so the refusal can only come from that
    // property. 0x102B combines the DTR handshake (0x20) with DSR flow (0x08); the row after it
    // tests DSR flow by itself. A refusal is an empty result, not a nearest match.
    const Case cases[] = {
        {"rate 0", Record(0x1013, 0)},
        {"4 data bits", Record(0x1013, 1200, 4)},
        {"9 data bits", Record(0x1013, 1200, 9)},
        {"mark parity", Record(0x1013, 1200, 8, 3)},
        {"space parity", Record(0x1013, 1200, 8, 4)},
        {"1.5 stop bits", Record(0x1013, 1200, 8, kNoParity, kOne5StopBits)},
        {"stop bits 3", Record(0x1013, 1200, 8, kNoParity, 3)},
        {"DTR/DSR handshake", Record(0x102B)},
        {"DSR flow alone", Record(0x1013 | dcb::fOutxDsrFlow)},
        {"DSR sensitivity", Record(0x1013 | dcb::fDsrSensitivity)},
        {"RTS toggle", Record(0x3013)},
    };
    for (const Case& c : cases) EXPECT_FALSE(TermiosFor(c.dcb, CookedLine()).has_value()) << c.name;
}

TEST(LineSettings, RatesWithoutAConstantAskForTheCustomRate) {
    for (const std::uint32_t rate : {300u, 1200u, 9600u, 115200u}) {
        const auto result = TermiosFor(Record(0x1013, rate), CookedLine());
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->needsCustomRate) << rate;
        // Speed constants are not portably equal to their rates, so BitRateOf translates back
        // before the comparison.
        EXPECT_EQ(BitRateOf(cfgetospeed(&result->settings)), rate);
    }
    for (const std::uint32_t rate : {31250u, 1000u, 250000u}) {
        const auto result = TermiosFor(Record(0x1013, rate), CookedLine());
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->needsCustomRate) << rate;
    }
}

TEST(LineSettings, TheRecordOfALineDescribesIt) {
    termios t = CookedLine();
    // This also has to clear the IXON that CookedLine sets, because the record is later expected
    // to carry fInX without fOutX.
    MakeRawLine(t);
    t.c_cflag =
        (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    t.c_iflag |= IXOFF;
    // Unusual characters, unlike the 17 and 19 used elsewhere, show that the record takes them
    // from the line and not from fixed defaults.
    t.c_cc[VSTART] = 0x21;
    t.c_cc[VSTOP] = 0x23;
    // The rate is passed separately and wins: the termios still says 9600 here, yet the record
    // must report 4800.
    const Dcb dcb = DcbFor(t, 4800);
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.BaudRate, 4800u);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.Parity, kOddParity);
    EXPECT_EQ(dcb.StopBits, kTwoStopBits);
    EXPECT_EQ(dcb.Flags & dcb::fBinary, dcb::fBinary);
    // The single CRTSCTS flag covers both directions, so it must come back as two record settings:
    // CTS watched for output and RTS in handshake mode.
    EXPECT_EQ(dcb.Flags & dcb::fOutxCtsFlow, dcb::fOutxCtsFlow);
    EXPECT_EQ((dcb.Flags & dcb::fRtsControlMask) >> dcb::fRtsControlShift, kRtsControlHandshake);
    EXPECT_EQ(dcb.Flags & (dcb::fOutX | dcb::fInX), dcb::fInX);
    EXPECT_EQ(dcb.XonChar, 0x21);
    EXPECT_EQ(dcb.XoffChar, 0x23);
    // And the record applied again gives the same line.
    const auto back = TermiosFor(dcb, t);
    ASSERT_TRUE(back.has_value());
    // Only the framing and flow bits are compared. The rate may live in c_cflag too, and it has
    // changed from 9600 to 4800.
    EXPECT_EQ(back->settings.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS),
              t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS));
}

// ---------------------------------------------------------------- port names

TEST(PortMapNames, ComNamesMapToSerialDevicesOrTheirOverride) {
    // The map is one instance shared by the whole process, so the test clears it before and after;
    // a leftover override would change the paths other tests get.
    PortMap& map = PortMap::Instance();
    map.Clear();
    map.Set(3, "/dev/ttyUSB0");
    struct Case {
        std::string name;
        std::optional<std::string> path;
    };
    // COMn maps to ttyS(n-1), so COM12 gives ttyS11, unless an override is set, as for 3. The
    // number must be plain digits without sign, space, leading zero or trailing text; eight digits
    // are accepted and nine refused.
    const Case cases[] = {
        {"\\\\.\\COM1", "/dev/ttyS0"},
        {"\\\\.\\COM12", "/dev/ttyS11"},
        {"\\\\.\\COM3", "/dev/ttyUSB0"},
        {"COM2", "/dev/ttyS1"},
        {"\\\\.\\COM99999999", "/dev/ttyS99999998"},
        {"\\\\.\\COM0", std::nullopt},
        {"\\\\.\\COM", std::nullopt},
        {"\\\\.\\COM-1", std::nullopt},
        {"\\\\.\\COM+1", std::nullopt},
        {"\\\\.\\COM01", std::nullopt},
        {"\\\\.\\COM1x", std::nullopt},
        {"\\\\.\\COM 1", std::nullopt},
        {"\\\\.\\COM123456789", std::nullopt},
        {"\\\\.\\LPT1", std::nullopt},
        {"\\\\?\\COM1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(map.DevicePathFor(c.name), c.path) << c.name;
    map.Remove(3);
    // Removing the override brings back the computed default, 3 - 1 = 2, rather than leaving the
    // port without a device.
    EXPECT_EQ(map.DevicePathFor("\\\\.\\COM3"), "/dev/ttyS2");
    map.Clear();
}

}  // namespace
}  // namespace vantorel::platform::posix
