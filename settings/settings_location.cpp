#include "settings/settings_location.h"

#include "platform/whole_file.h"

namespace vantorel::platform {

std::string ChooseSettingsFile(const std::string& executableDirectory,
                               const std::string& perUserDirectory) {
    std::string besideExecutable = PathInFolder(executableDirectory, kSettingsFileName);
    if (PathExists(besideExecutable) || DirectoryIsWritable(executableDirectory)) {
        return besideExecutable;
    }
    return PathInFolder(perUserDirectory, kSettingsFileName);
}

std::string SettingsFilePath() {
    return ChooseSettingsFile(ExecutableDirectory(), PerUserSettingsDirectory());
}

void CreateSettingsFolder(const std::string& settingsFile) {
    const std::string folder = FolderOf(settingsFile);
    if (!PathExists(folder)) {
        CreateFolder(folder);
    }
}

}  // namespace vantorel::platform
