// The page's files live in the program's own file system (memory), whose
// settings folder the page fills from the browser's storage before the
// program starts and stores again after each save (whole_file_web.cpp).
#include "platform/folders.h"
#include "platform/web/browser_storage.h"
#include "platform/whole_file.h"

namespace vantorel::platform {

std::string ExecutableDirectory() {
    return std::string(kSettingsFolder);
}

std::string PerUserSettingsDirectory() {
    return std::string(kSettingsFolder);
}

// The folder belongs to the page alone: nobody else writes there.
bool DirectoryIsWritable(const std::string& directory) {
    return PathExists(directory);
}

bool FolderBelongsToUser(const std::string& directory) {
    return PathExists(directory);
}

}  // namespace vantorel::platform
