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

// $HOME, or the account's home folder when the environment has none.
std::string HomeDirectory() {
    const char* home = Environment("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    passwd account{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &account, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && account.pw_dir != nullptr) {
        return account.pw_dir;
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
    const char* configHome = Environment("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        return PathInFolder(configHome, "vantorel");
    }
    return PathInFolder(PathInFolder(HomeDirectory(), ".config"), "vantorel");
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
