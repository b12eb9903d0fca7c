#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings_location.h"
#include "platform/whole_file.h"

namespace vantorel::platform {
namespace {

// $HOME, or the account's home folder when the environment has none.
std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* account = getpwuid(getuid()); account != nullptr && account->pw_dir) {
        return account->pw_dir;
    }
    return "/";
}

}  // namespace

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : executable.parent_path().string();
}

// A relative $XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
std::string PerUserSettingsDirectory() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        return PathInFolder(configHome, "vantorel");
    }
    return PathInFolder(PathInFolder(HomeDirectory(), ".config"), "vantorel");
}

// The effective user decides, with its capabilities, as for the save itself.
bool DirectoryIsWritable(const std::string& directory) {
    return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace vantorel::platform
