#include "platform/posix/state_folder_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/posix/folders_posix.h"
#include "platform/whole_file.h"

namespace vantorel::platform {
namespace {

constexpr char kFolderName[] = "vantorel";

// Nothing in the program changes its environment.
const char* AbsolutePathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see above
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Whether the nearest folder of `path` that exists belongs to root: root's
// own state folder, or one a root run made for itself (a test's), and never
// a user's folder passed on by `sudo -E`, where root's files would lock the
// user out of their own record.
bool LiesInRootsOwnFolder(std::filesystem::path path) {
    struct stat info {};
    while (::stat(path.c_str(), &info) != 0) {
        if (!path.has_relative_path()) return false;
        path = path.parent_path();
    }
    return info.st_uid == 0;
}

std::string StateBaseDirectory() {
    const char* stateHome = AbsolutePathFromEnvironment("XDG_STATE_HOME");
    if (stateHome != nullptr && (::geteuid() != 0 || LiesInRootsOwnFolder(stateHome))) {
        return stateHome;
    }
    return PathInFolder(PathInFolder(HomeForUserFiles(), ".local"), "state");
}

}  // namespace

std::string PerUserStateDirectory() {
    return PathInFolder(StateBaseDirectory(), kFolderName);
}

}  // namespace vantorel::platform
