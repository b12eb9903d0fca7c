#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/settings_location.h"

namespace vantorel::platform {

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : executable.parent_path().string();
}

std::string PerUserSettingsDirectory() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        return (std::filesystem::path(configHome) / "vantorel").string();
    }
    const char* home = std::getenv("HOME");
    return (std::filesystem::path(home != nullptr ? home : ".") / ".config" / "vantorel").string();
}

bool DirectoryIsWritable(const std::string& directory) {
    return access(directory.c_str(), W_OK | X_OK) == 0;
}

}  // namespace vantorel::platform
