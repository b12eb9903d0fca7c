#include "platform/port_diagnosis.h"

namespace vantorel::platform {

PortProbe ProbePort(const std::string& deviceName) {
    PortProbe probe;
    probe.device = deviceName;
    probe.problem = PortProblem::kMissing;
    return probe;
}

}  // namespace vantorel::platform
