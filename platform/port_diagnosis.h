// Why a serial port cannot be used, as far as the system tells: the line shown
// under "指定のポートは使用できません", and the command line's list of ports.
#pragma once

#include <string>
#include <vector>

namespace vantorel::platform {

enum class PortProblem {
    kNone,          // nothing found against opening it
    kMissing,       // no such device
    kNoPermission,  // the user may not open it for reading and writing
    kHeld,          // another program has it open
    kNotSerial,     // it exists but is no serial port
    kOther,         // the system refused it for another reason
};

struct PortProbe {
    std::string device;  // what the name opens: "/dev/ttyUSB0", "\\.\COM3"
    bool exists = false;
    bool accessible = false;    // this user may open it for reading and writing
    std::string group;          // the group that owns the device, where the system has one
    bool groupCanOpen = false;  // members of `group` may open it for reading and writing
    std::string holder;  // another program that has it open, "ModemManager (PID 812)", when found
    PortProblem problem = PortProblem::kNone;
    // When a COM port opens no device at all: the COM numbers the USB serial
    // adapters plugged in now took (the user most likely meant one of them).
    std::vector<int> adapterPorts;
    // The whole line, where the system words the reason itself (the browser:
    // which of its limits stood in the way); empty elsewhere.
    std::string reason;
};

// Looks at the device a port name ("\\.\COMn", "COMn" or a device path) opens,
// without keeping it open: a device this user may use is opened for a moment
// (which, on a real line, may drop DTR as any close does) to tell a terminal
// from another device and a free one from a locked one. Defined per system.
PortProbe ProbePort(const std::string& deviceName);

// One line in Japanese that names the device and the reason; empty for kNone.
std::string DescribePortProblem(const PortProbe& probe);

}  // namespace vantorel::platform
