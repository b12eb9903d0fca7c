#include "platform/port_diagnosis.h"

namespace vantorel::platform {
namespace {

std::string NoPermissionLine(const PortProbe& probe) {
    std::string line = probe.device + " を使う権限がありません";
    if (probe.groupCanOpen && !probe.group.empty()) {
        // Joining the group is what helps on a system that grants serial ports
        // to a group (dialout on Debian), not running the tool as root.
        return line + "（このユーザーを " + probe.group + " グループに加えてください）";
    }
    return line;
}

std::string HeldLine(const PortProbe& probe) {
    const std::string line = probe.device + " は別のプログラムが使用中です";
    return probe.holder.empty() ? line : line + "（" + probe.holder + "）";
}

std::string MissingLine(const PortProbe& probe) {
    // A node without hardware behind it (a serial port the board does not
    // have) exists but still opens nothing.
    std::string line = probe.exists ? probe.device + " に応答する装置がありません"
                                    : probe.device + " がありません（装置がつながっていません）";
    if (probe.adapterPorts.empty()) return line;
    std::string ports;
    for (const int number : probe.adapterPorts) {
        ports += (ports.empty() ? "COM" : "、COM") + std::to_string(number);
    }
    return line + "。USB シリアル変換器は " + ports + " です";
}

}  // namespace

std::string DescribePortProblem(const PortProbe& probe) {
    if (probe.problem != PortProblem::kNone && !probe.reason.empty()) {
        return probe.reason;
    }
    switch (probe.problem) {
        case PortProblem::kNone:
            return {};
        case PortProblem::kMissing:
            return MissingLine(probe);
        case PortProblem::kNoPermission:
            return NoPermissionLine(probe);
        case PortProblem::kHeld:
            return HeldLine(probe);
        case PortProblem::kNotSerial:
            return probe.device + " はシリアルポートではありません";
        case PortProblem::kOther:
            break;
    }
    return probe.device + " を開けませんでした";
}

}  // namespace vantorel::platform
