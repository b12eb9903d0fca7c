// What a command line asks for, read from the arguments alone: nothing here
// touches a file, a port or the gyro, so a usage error is found before any of
// them is used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/gyro_settings.h"

namespace vantorel::cli {

enum class Command { Help, Version, Ports, Map, Read, Write, Reset, Backup, Restore, Diff };

// A usage error; its message is Japanese and says what is wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One optional new value per setting, in the order of link::SettingFields.
using ValueChanges = std::array<std::optional<std::int32_t>, link::SettingFields.size()>;

struct Invocation {
    Command command = Command::Help;
    std::optional<std::string> port;          // --port
    std::optional<std::string> settingsFile;  // --settings
    bool json = false;                        // read --json, ports --json
    bool yes = false;                         // reset --yes
    ValueChanges changes;                     // write --limit ... (validated)
    std::string file;                         // backup, restore, diff
    int mapPort = 0;                          // map COMn
    std::string mapDevice;                    // map DEVICE; empty for "-"
};

// Throws UsageError.
Invocation ParseArguments(const std::vector<std::string>& args);

// The write options, in the order of link::SettingFields.
inline constexpr std::array<const char*, link::SettingFields.size()> ValueOptionNames{
    "--reverse", "--filter", "--limit", "--gain1", "--gain2", "--gain3"};

// "on"/"off" for a switch, a decimal number in range for the others; nothing
// for any other text.
std::optional<std::int32_t> ParseSettingValue(const link::TSettingField& field,
                                              const std::string& text);

std::string HelpText();
std::string VersionText();

}  // namespace vantorel::cli
