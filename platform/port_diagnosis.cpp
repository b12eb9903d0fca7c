#include "platform/port_diagnosis.h"

namespace vantorel::platform {

std::string DescribePortProblem(const PortProbe& probe) {
    if (probe.problem == PortProblem::kNone) {
        return {};
    }
    return probe.device + " を開けません";
}

}  // namespace vantorel::platform
