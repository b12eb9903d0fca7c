#include "link/gyro_settings.h"

#include <algorithm>
#include <cctype>

#include "settings/ini_file.h"
#include "platform/port_map.h"

namespace vantorel::link {
namespace {

std::uint8_t AsByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value);
}

std::string ComKey(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

}  // namespace

std::int32_t TValueRange::Clamp(std::int32_t value) const {
    return std::clamp(value, Min, Max);
}

bool SwitchIsOn(std::int32_t value) {
    return value == 1;
}

TGyroSettings SettingsOf(const TSettingsBlock& block) {
    TGyroSettings values;
    values.Reverse = (block.Flags & ReverseFlag) != 0 ? 1 : 0;
    values.DigitalFilter = (block.Flags & FilterFlag) != 0 ? 1 : 0;
    values.Limit = block.Limit;
    values.Gain1 = block.Gain1;
    values.Gain2 = block.Gain2;
    values.Gain3 = block.Gain3;
    return values;
}

TGyroSettings Clamped(const TGyroSettings& values) {
    TGyroSettings clamped;
    for (const TSettingField& field : SettingFields) {
        const std::int32_t value = values.*field.Member;
        clamped.*field.Member =
            field.IsSwitch() ? (SwitchIsOn(value) ? 1 : 0) : field.Range.Clamp(value);
    }
    return clamped;
}

void StoreSettings(const TGyroSettings& values, TLinkState& state) {
    const TGyroSettings sent = Clamped(values);
    state.WriteCommand = WriteCommandByte;
    TSettingsBlock& block = state.SettingsBlock;
    block.Header = HeaderByte;
    block.Flags = AsByte(2 * sent.Reverse + 16 * sent.DigitalFilter);
    block.Limit = AsByte(sent.Limit);
    block.Gain1 = AsByte(sent.Gain1);
    block.Gain2 = AsByte(sent.Gain2);
    block.Gain3 = AsByte(sent.Gain3);
}

TGyroSettings ReadSettingsValues(const platform::IniFile& ini) {
    TGyroSettings values;
    for (const TSettingField& field : SettingFields) {
        values.*field.Member = ini.ReadInteger(AppTitle, field.Key, FactoryDefaults.*field.Member);
    }
    return values;
}

TStrictRead ReadSettingsValuesExactly(const platform::IniFile& ini) {
    TStrictRead result;
    if (!ini.SectionExists(AppTitle)) {
        return result;
    }
    TGyroSettings values;
    for (const TSettingField& field : SettingFields) {
        const std::optional<std::string> text = ini.ReadString(AppTitle, field.Key);
        const std::optional<std::int32_t> number =
            text ? platform::ParseWholeNumber(*text) : std::nullopt;
        if (!number || !field.Range.Contains(*number)) {
            result.BadKey = field.Key;
            return result;
        }
        values.*field.Member = *number;
    }
    result.Values = values;
    return result;
}

void WriteSettingsValues(platform::IniFile& ini, const TGyroSettings& values) {
    for (const TSettingField& field : SettingFields) {
        ini.WriteInteger(AppTitle, field.Key, values.*field.Member);
    }
}

std::int32_t ReadCommPort(const platform::IniFile& ini) {
    return ini.ReadInteger(AppTitle, CommPortKey, 0);
}

void WriteWindowSettings(platform::IniFile& ini, std::int32_t commPort, std::uint8_t gyroType,
                         const TGyroSettings& values) {
    ini.WriteInteger(AppTitle, CommPortKey, commPort);
    ini.WriteInteger(AppTitle, GyroTypeKey, gyroType);
    WriteSettingsValues(ini, values);
}

std::optional<std::string> MappedDevice(const platform::IniFile& ini, int portNumber) {
    std::string device = ini.ReadString(PortsSection, ComKey(portNumber), "");
    if (device.empty()) {
        return std::nullopt;
    }
    return device;
}

void LoadPortMap(const platform::IniFile& ini) {
    for (int n = 1; n <= PortCount; ++n) {
        if (const std::optional<std::string> device = MappedDevice(ini, n)) {
            platform::PortMap::Instance().Set(n, *device);
        }
    }
}

void WritePortMapping(platform::IniFile& ini, int portNumber, const std::string& device) {
    if (device.empty()) {
        ini.DeleteKey(PortsSection, ComKey(portNumber));
        return;
    }
    ini.WriteString(PortsSection, ComKey(portNumber), device);
}

std::optional<int> ComPortNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 5) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) {
            return std::nullopt;
        }
    }
    const std::string digits = name.substr(3);
    if (digits.front() == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    const int number = std::stoi(digits);
    if (number < 1 || number > PortCount) {
        return std::nullopt;
    }
    return number;
}

}  // namespace vantorel::link
