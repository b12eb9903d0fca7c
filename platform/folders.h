// The folders the settings file can live in, as each system names them.
#pragma once

#include <string>

namespace vantorel::platform {

// The folder of the running program.
std::string ExecutableDirectory();
// $XDG_CONFIG_HOME/vantorel (~/.config/vantorel when unset), and root's own
// ~/.config/vantorel for root whatever the environment says
// (platform/posix/folders_posix.h); %APPDATA%\Vantorel.
std::string PerUserSettingsDirectory();
// Whether this user may create a file in the folder.
bool DirectoryIsWritable(const std::string& directory);
// Whether the folder is this user's own: owned by the user, who is no
// administrator of the system. Root owns the system's folders (/usr/bin), and
// on Windows Program Files belongs to TrustedInstaller or Administrators; a
// file that root or an elevated run makes there would become every user's.
// A Windows volume that records no owners (a FAT or exFAT stick) is its
// user's own.
bool FolderBelongsToUser(const std::string& directory);

}  // namespace vantorel::platform
