#include "cli/report.h"

#include <optional>

#include "platform/port_map.h"
#include "platform/serial_devices.h"

namespace vantorel::cli {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::array<const char*, link::SettingFields.size()> JsonNames{
    "reverse", "digital_filter", "limit", "gain1", "gain2", "gain3"};

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            quoted += "\\u00";
            quoted += kHexDigits[byte >> 4];
            quoted += kHexDigits[byte & 0x0F];
        } else {
            quoted += c;  // UTF-8 passes as it is
        }
    }
    return quoted + "\"";
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

std::string JsonStringOrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

std::string ComName(int number) {
    return "COM" + std::to_string(number);
}

// The names of the COM entries among `assignments` whose device is `device`.
std::vector<std::string> ComNamesOpening(const std::string& device,
                                         const std::vector<platform::PortAssignment>& assignments) {
    std::vector<std::string> names;
    for (const platform::PortAssignment& assignment : assignments) {
        if (platform::SameDevice(assignment.device, device))
            names.push_back(ComName(assignment.number));
    }
    return names;
}

std::vector<platform::PortAssignment> AssignmentsOf(const std::vector<PortLine>& ports) {
    std::vector<platform::PortAssignment> assignments;
    assignments.reserve(ports.size());
    for (const PortLine& port : ports) assignments.push_back(port.assignment);
    return assignments;
}

std::string AccessText(const platform::PortProbe& probe) {
    if (!probe.exists) return "-";
    return probe.accessible ? "可" : "不可";
}

// Where a port's device came from, in the table's words and, for scripts
// (which should not have to match Japanese text), in the JSON's.
struct SourceNames {
    const char* text;
    const char* json;
};

SourceNames NamesOf(platform::PortSource source) {
    switch (source) {
        case platform::PortSource::kMapped:
            return {"[Ports] の指定", "mapped"};
        case platform::PortSource::kAdapter:
            return {"USB シリアル変換器", "adapter"};
        case platform::PortSource::kSystem:
            return {"Windows の COM ポート", "system"};
        case platform::PortSource::kBuiltIn:
            break;
    }
    return {"内蔵ポート", "builtin"};
}

std::string ProblemName(platform::PortProblem problem) {
    switch (problem) {
        case platform::PortProblem::kNone:
            return "none";
        case platform::PortProblem::kMissing:
            return "missing";
        case platform::PortProblem::kNoPermission:
            return "no_permission";
        case platform::PortProblem::kHeld:
            return "held";
        case platform::PortProblem::kNotSerial:
            return "not_serial";
        case platform::PortProblem::kOther:
            break;
    }
    return "other";
}

std::string AdapterJson(const std::optional<platform::SerialAdapter>& adapter) {
    if (!adapter) return "null";
    const platform::AdapterIdentity identity = platform::IdentityOf(*adapter);
    return "{\"link\": " + JsonStringOrNull(adapter->link) +
           ", \"maker\": " + JsonStringOrNull(identity.maker) +
           ", \"model\": " + JsonStringOrNull(identity.model) +
           ", \"serial\": " + JsonStringOrNull(identity.serial) + "}";
}

}  // namespace

std::string ValueText(const link::TSettingField& field, std::int32_t value) {
    if (field.IsSwitch()) {
        return link::SwitchIsOn(value) ? "ON" : "OFF";
    }
    return std::to_string(value);
}

std::string RawDataArea(const link::ByteString& readReply) {
    std::string hex;
    for (std::size_t i = 1; i < readReply.size() && i <= link::DataAreaLength; ++i) {
        const auto byte = static_cast<unsigned char>(readReply[i]);
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0F];
    }
    return hex;
}

std::string SettingsLines(const link::TGyroSettings& values, const std::string& raw) {
    std::string lines;
    for (const link::TSettingField& field : link::SettingFields) {
        lines += std::string(field.Key) + "=" + ValueText(field, values.*field.Member) + "\n";
    }
    return lines + "RAW=" + raw + "\n";
}

std::string SettingsJson(const std::string& port, const link::TGyroSettings& values,
                         const std::string& raw) {
    std::string json = "{\"port\": " + JsonString(port);
    for (std::size_t i = 0; i < link::SettingFields.size(); ++i) {
        const link::TSettingField& field = link::SettingFields[i];
        const std::int32_t value = values.*field.Member;
        json += ", \"" + std::string(JsonNames[i]) + "\": ";
        json +=
            field.IsSwitch() ? (link::SwitchIsOn(value) ? "true" : "false") : std::to_string(value);
    }
    return json + ", \"raw\": " + JsonString(raw) + "}\n";
}

std::vector<std::string> DifferenceLines(const link::TGyroSettings& gyro,
                                         const link::TGyroSettings& file) {
    std::vector<std::string> lines;
    for (const link::TSettingField& field : link::SettingFields) {
        const std::int32_t held = gyro.*field.Member;
        const std::int32_t stored = file.*field.Member;
        if (held != stored) {
            lines.push_back(std::string(field.Key) + ": gyro " + ValueText(field, held) +
                            ", file " + ValueText(field, stored));
        }
    }
    return lines;
}

std::string ComEntriesFor(const std::string& device) {
    return ComEntriesFor(device, platform::PortMap::Instance().Assignments(link::PortCount));
}

std::string ComEntriesFor(const std::string& device,
                          const std::vector<platform::PortAssignment>& assignments) {
    std::string entries;
    for (const std::string& name : ComNamesOpening(device, assignments)) {
        entries += (entries.empty() ? "" : " ") + name;
    }
    return entries.empty() ? "-" : entries;
}

std::string SourceText(platform::PortSource source) {
    return NamesOf(source).text;
}

std::string AdapterText(const std::optional<platform::SerialAdapter>& adapter) {
    if (!adapter) return "-";
    const platform::AdapterIdentity identity = platform::IdentityOf(*adapter);
    std::string text = identity.maker;
    if (!identity.model.empty()) text += " " + identity.model;
    if (!identity.serial.empty()) text += "（" + identity.serial + "）";
    return text.empty() ? "-" : text;
}

std::string PortsTable(const std::vector<PortLine>& ports,
                       const std::vector<platform::SerialDevice>& devices) {
    std::string table =
        "ポート\tデバイス\t割り当て\t変換器\t存在\tアクセス\t使用中のプログラム\t理由\n";
    for (const PortLine& port : ports) {
        const platform::PortProbe& probe = port.probe;
        table += ComName(port.assignment.number) + "\t" + probe.device + "\t" +
                 SourceText(port.assignment.source) + "\t" + AdapterText(port.assignment.adapter) +
                 "\t" + (probe.exists ? "あり" : "なし") + "\t" + AccessText(probe) + "\t" +
                 (probe.holder.empty() ? "-" : probe.holder) + "\t" +
                 platform::DescribePortProblem(probe) + "\n";
    }
    table += "\nシリアルデバイス\t実体\tCOM\n";
    const std::vector<platform::PortAssignment> assignments = AssignmentsOf(ports);
    for (const platform::SerialDevice& device : devices) {
        table += device.path + "\t" + device.device + "\t" +
                 ComEntriesFor(device.device, assignments) + "\n";
    }
    return table;
}

std::string PortsJson(const std::vector<PortLine>& ports,
                      const std::vector<platform::SerialDevice>& devices) {
    std::string json = "{\"ports\": [";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortLine& port = ports[i];
        const platform::PortProbe& probe = port.probe;
        json += std::string(i == 0 ? "" : ", ") +
                "{\"port\": " + JsonString(ComName(port.assignment.number)) +
                ", \"device\": " + JsonString(probe.device) +
                ", \"source\": " + JsonString(NamesOf(port.assignment.source).json) +
                ", \"adapter\": " + AdapterJson(port.assignment.adapter) +
                ", \"exists\": " + JsonBool(probe.exists) +
                ", \"accessible\": " + JsonBool(probe.accessible) +
                ", \"holder\": " + JsonStringOrNull(probe.holder) +
                ", \"problem\": " + JsonString(ProblemName(probe.problem)) +
                ", \"reason\": " + JsonString(platform::DescribePortProblem(probe)) + "}";
    }
    json += "], \"devices\": [";
    const std::vector<platform::PortAssignment> assignments = AssignmentsOf(ports);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const platform::SerialDevice& device = devices[i];
        json += std::string(i == 0 ? "" : ", ") + "{\"path\": " + JsonString(device.path) +
                ", \"device\": " + JsonString(device.device) + ", \"ports\": [";
        const std::vector<std::string> names = ComNamesOpening(device.device, assignments);
        for (std::size_t j = 0; j < names.size(); ++j) {
            json += (j == 0 ? "" : ", ") + JsonString(names[j]);
        }
        json += "]}";
    }
    return json + "]}\n";
}

}  // namespace vantorel::cli
