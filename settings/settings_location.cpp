#include "settings/settings_location.h"

#include "platform/folders.h"
#include "platform/whole_file.h"

namespace vantorel::settings {

std::string ChooseSettingsFile(const std::string& executableDirectory,
                               const std::string& perUserDirectory) {
    std::string besideExecutable = platform::PathInFolder(executableDirectory, kSettingsFileName);
    // A file that is already there is read wherever it lies; a new one is made
    // only in a folder of the user's own.
    if (platform::PathExists(besideExecutable) ||
        (platform::FolderBelongsToUser(executableDirectory) &&
         platform::DirectoryIsWritable(executableDirectory))) {
        return besideExecutable;
    }
    return platform::PathInFolder(perUserDirectory, kSettingsFileName);
}

std::string SettingsFilePath() {
    return ChooseSettingsFile(platform::ExecutableDirectory(),
                              platform::PerUserSettingsDirectory());
}

void CreateSettingsFolder(const std::string& settingsFile) {
    const std::string folder = platform::FolderOf(settingsFile);
    if (!platform::PathExists(folder)) {
        platform::CreateFolder(folder);
    }
}

}  // namespace vantorel::settings
