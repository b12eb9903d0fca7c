#include "platform/settings_location.h"

#include <filesystem>

namespace vantorel::platform {

std::string ChooseSettingsFile(const std::string& executableDirectory,
                               const std::string& perUserDirectory) {
    const std::filesystem::path besideExecutable =
        std::filesystem::path(executableDirectory) / kSettingsFileName;
    std::error_code ignored;
    if (std::filesystem::exists(besideExecutable, ignored) ||
        DirectoryIsWritable(executableDirectory)) {
        return besideExecutable.string();
    }
    return (std::filesystem::path(perUserDirectory) / kSettingsFileName).string();
}

std::string SettingsFilePath() {
    return ChooseSettingsFile(ExecutableDirectory(), PerUserSettingsDirectory());
}

}  // namespace vantorel::platform
