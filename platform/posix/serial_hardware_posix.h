// Serial adapters and UARTs as a Linux system shows them: udev's links in
// /dev/serial/by-id, the ttyUSB*/ttyACM* nodes of the USB serial drivers, and
// the serial driver's report in /sys of which ttyS* have a UART. The tree is
// looked at from a root that stands for "/", so tests can hand it a folder
// built to look like one.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/serial_adapters.h"
#include "platform/serial_devices.h"

namespace vantorel::platform {

class PosixSerialHardware final : public SerialHardware {
  public:
    // `root`/dev stands for /dev and `root`/sys for /sys.
    explicit PosixSerialHardware(const std::filesystem::path& root = "/");

    std::vector<SerialAdapter> Adapters() const override;
    bool HasBuiltInPort(int index) const override;
    std::string OwnPortDevice(int number) const override;
    bool NumbersItsOwnPorts() const override { return false; }
    // In the user's state folder (platform/posix/state_folder_posix.h), also
    // for a tree under VANTOREL_DEVICE_ROOT: the numbers are the user's.
    std::string AdapterNumbersPath() const override;

    // Every serial node for the command line's list: the by-id links, the
    // ttyUSB* and ttyACM* nodes, and the ttyS* that have a UART; in name order
    // within each.
    std::vector<SerialDevice> Devices() const;

  private:
    std::filesystem::path dev_;
    std::filesystem::path sys_;
};

// The hardware under "/", or under the folder that VANTOREL_DEVICE_ROOT names
// (a system image, or the tree a test builds).
std::shared_ptr<const PosixSerialHardware> SystemPosixSerialHardware();

}  // namespace vantorel::platform
