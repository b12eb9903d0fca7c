#include "cli/report.h"

#include <filesystem>
#include <optional>

#include "platform/port_map.h"

namespace vantorel::cli {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::array<const char*, link::SettingFields.size()> JsonNames{
    "reverse", "digital_filter", "limit", "gain1", "gain2", "gain3"};

// Both names reach the same file once links are followed. (The standard
// library's equivalent() refuses device files.)
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const std::filesystem::path first = std::filesystem::weakly_canonical(a, error);
    if (error) return false;
    const std::filesystem::path second = std::filesystem::weakly_canonical(b, error);
    return !error && first == second;
}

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
    std::string entries;
    for (int n = 1; n <= link::PortCount; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const std::optional<std::string> opens = platform::PortMap::Instance().DevicePathFor(name);
        if (opens && SameFile(*opens, device)) {
            entries += (entries.empty() ? "" : " ") + name;
        }
    }
    return entries.empty() ? "-" : entries;
}

}  // namespace vantorel::cli
