/*
 * Translates between the raw settings block and the values a user edits, and parses port names.
 * SettingsOf passes numbers on as they are, while StoreSettings sends everything through Clamped,
 * so an out-of-range value can come in but not go out. StoreSettings only fills the state;
 * BuildWriteFrame later makes bytes of it.
 */
#include "link/gyro_settings.h"

#include <algorithm>
#include <cctype>

namespace vantorel::link {
namespace {

std::uint8_t AsByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value);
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
        // A switch value of 5 becomes 0, where clamping would make it 1; a LIMIT of 250 becomes
        // 200.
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
    // Both switches on give 2 + 16 = 0x12, the bits SettingsOf tests.
    block.Flags = AsByte(2 * sent.Reverse + 16 * sent.DigitalFilter);
    block.Limit = AsByte(sent.Limit);
    block.Gain1 = AsByte(sent.Gain1);
    block.Gain2 = AsByte(sent.Gain2);
    block.Gain3 = AsByte(sent.Gain3);
}

std::optional<int> ComPortNumber(const std::string& name) {
    // Leaves one or two characters after the prefix, so digits.front() is valid and std::stoi
    // cannot overflow.
    if (name.size() < 4 || name.size() > 5) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) {
            return std::nullopt;
        }
    }
    const std::string digits = name.substr(3);
    // Refusing a leading zero gives each port one number spelling: "com3" passes, "COM03" does
    // not.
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
