// Where the settings file lives, one rule for the window and the command line:
// beside the executable when the file already exists there, or when that folder
// is the user's own and writable (a build tree, a portable copy; never for root
// or an administrator); otherwise in the user's own folder,
// $XDG_CONFIG_HOME/vantorel (~/.config/vantorel) on Linux, %APPDATA%\Vantorel on
// Windows, which the first save creates.
#pragma once

#include <string>

namespace vantorel::settings {

inline constexpr const char* kSettingsFileName = "Selvarin.ini";

// The rule over given folders.
std::string ChooseSettingsFile(const std::string& executableDirectory,
                               const std::string& perUserDirectory);

// The settings file of this program for this user.
std::string SettingsFilePath();

// Creates the folder that holds the settings file when it is missing, as the
// per-user folder is before the first save. Called right before a save; when it
// fails the save fails and names the file.
void CreateSettingsFolder(const std::string& settingsFile);

}  // namespace vantorel::settings
