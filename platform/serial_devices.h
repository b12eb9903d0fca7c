// The serial devices this system has, for the command line's list of ports.
// Defined per system.
#pragma once

#include <string>
#include <vector>

namespace vantorel::platform {

struct SerialDevice {
    std::string path;    // as found: "/dev/serial/by-id/usb-...", "/dev/ttyUSB0", "COM3"
    std::string device;  // the device it stands for ("/dev/ttyUSB0"); the path itself when none
};

// POSIX: /dev/serial/by-id/*, /dev/ttyUSB*, /dev/ttyACM*, and the /dev/ttyS*
// whose driver found a port behind them; none of them is opened. In name order.
std::vector<SerialDevice> FindSerialDevices();

// Whether two names reach the same device: on POSIX once links are followed;
// on Windows "COM3", "\\.\COM3" and the kernel's "\Device\Serial2" behind
// them are one device.
bool SameDevice(const std::string& a, const std::string& b);

}  // namespace vantorel::platform
