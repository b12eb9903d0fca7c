#include "platform/posix/folders_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/whole_file.h"

namespace vantorel::platform {
namespace {

// Nothing in the program changes its environment, and the place is looked up
// on the user-interface thread only.
const char* Environment(const char* name) {
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see above
}

// The account's home folder from the account database, "/" when it has none.
std::string AccountHome(uid_t uid) {
    passwd account{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        account.pw_dir != nullptr && account.pw_dir[0] == '/') {
        return account.pw_dir;
    }
    return "/";
}

bool RunsAsRoot() {
    return geteuid() == 0;
}

// A relative path in the environment is to be ignored, as the base directory
// rules say: it would depend on the working folder.
const char* AbsolutePathFromEnvironment(const char* name) {
    const char* value = Environment(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : executable.parent_path().string();
}

std::string HomeForUserFiles() {
    if (RunsAsRoot()) {
        return AccountHome(0);
    }
    if (const char* home = AbsolutePathFromEnvironment("HOME")) {
        return home;
    }
    return AccountHome(getuid());
}

std::string UserBaseDirectory(const char* variable, const char* underHome) {
    if (!RunsAsRoot()) {
        if (const char* base = AbsolutePathFromEnvironment(variable)) {
            return base;
        }
    }
    return PathInFolder(HomeForUserFiles(), underHome);
}

std::string PerUserSettingsDirectory() {
    return PathInFolder(UserBaseDirectory("XDG_CONFIG_HOME", ".config"), "vantorel");
}

// The effective user decides, with its capabilities, as for the save itself.
bool DirectoryIsWritable(const std::string& directory) {
    return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool FolderBelongsToUser(const std::string& directory) {
    struct stat info {};
    return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && geteuid() != 0 &&
           info.st_uid == geteuid();
}

}  // namespace vantorel::platform
