// Where the settings file lives, one rule for the window and the command line:
// beside the executable when the file already exists there or that folder is
// writable (a build tree, a portable copy); otherwise in the user's own folder.
#pragma once

#include <string>

namespace vantorel::platform {

inline constexpr const char* kSettingsFileName = "Selvarin.ini";

// The rule over given folders.
std::string ChooseSettingsFile(const std::string& executableDirectory,
                               const std::string& perUserDirectory);

// The settings file of this program for this user.
std::string SettingsFilePath();

// Defined per system.
std::string ExecutableDirectory();
// $XDG_CONFIG_HOME/vantorel (~/.config/vantorel when unset); %APPDATA%\Vantorel.
std::string PerUserSettingsDirectory();
bool DirectoryIsWritable(const std::string& directory);

}  // namespace vantorel::platform
