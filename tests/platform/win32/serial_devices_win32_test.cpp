// The serial devices Windows has, as the command line's list of ports shows
// them: each COM port with the kernel's device behind it, and the COM entries
// that open a device found by any of its names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/serial_devices.h"

namespace vantorel::platform {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "COM1", "\\.\COM1", "com1" and "\Device\Serial0" are one device.
TEST(SerialDevicesWin32, APortIsTheSameDeviceByEachOfItsNames) {
    const std::vector<SerialDevice> devices = FindSerialDevices();
    if (devices.empty()) {
        GTEST_SKIP() << "this system has no COM port";
    }
    for (const SerialDevice& device : devices) {
        SCOPED_TRACE(device.path + " " + device.device);
        EXPECT_TRUE(SameDevice(device.path, device.device));
        EXPECT_TRUE(SameDevice(device.device, device.path));
        EXPECT_TRUE(SameDevice("\\\\.\\" + device.path, device.device));
        EXPECT_TRUE(SameDevice(Lower(device.path), device.path));
        for (const SerialDevice& other : devices) {
            if (other.device != device.device) {
                EXPECT_FALSE(SameDevice(device.path, other.path)) << other.path;
            }
        }
    }
}

TEST(SerialDevicesWin32, ANameNoDeviceAnswersToIsOnlyItself) {
    EXPECT_TRUE(SameDevice("\\Device\\Serial0", "\\device\\serial0"));
    EXPECT_FALSE(SameDevice("\\Device\\Serial0", "\\Device\\Serial1"));
    EXPECT_FALSE(SameDevice("COM250", "\\Device\\Serial0"));
    EXPECT_FALSE(SameDevice("", ""));
}

}  // namespace
}  // namespace vantorel::platform
