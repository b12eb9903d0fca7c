#include <filesystem>
#include <system_error>

#include "platform/posix/serial_hardware_posix.h"
#include "platform/serial_devices.h"

namespace vantorel::platform {

std::vector<SerialDevice> FindSerialDevices() {
    return SystemPosixSerialHardware()->Devices();
}

// The standard library's equivalent() refuses device files: the names are
// compared once links are followed.
bool SameDevice(const std::string& a, const std::string& b) {
    std::error_code error;
    const std::filesystem::path first = std::filesystem::weakly_canonical(a, error);
    if (error) return false;
    const std::filesystem::path second = std::filesystem::weakly_canonical(b, error);
    return !error && first == second;
}

}  // namespace vantorel::platform
