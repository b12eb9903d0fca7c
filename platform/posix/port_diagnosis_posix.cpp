#include <sys/stat.h>

#include "platform/port_diagnosis.h"
#include "platform/port_map.h"

namespace vantorel::platform {

PortProbe ProbePort(const std::string& deviceName) {
    PortProbe probe;
    probe.device = PortMap::Instance().DevicePathFor(deviceName).value_or(deviceName);
    struct stat info {};
    probe.exists = stat(probe.device.c_str(), &info) == 0;
    probe.problem = probe.exists ? PortProblem::kOther : PortProblem::kMissing;
    return probe;
}

}  // namespace vantorel::platform
