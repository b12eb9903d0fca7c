#include "platform/posix/serial_hardware_posix.h"
#include "platform/serial_devices.h"

namespace vantorel::platform {

std::vector<SerialDevice> FindSerialDevices() {
    return SystemPosixSerialHardware()->Devices();
}

}  // namespace vantorel::platform
