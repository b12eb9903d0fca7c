#include "platform/posix/state_folder_posix.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/whole_file.h"

namespace vantorel::platform {
namespace {

constexpr char kFolderName[] = "vantorel";

// Nothing in the program changes its environment.
const char* Environment(const char* name) {
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see above
}

std::string AccountHome(uid_t uid) {
    passwd account{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && account.pw_dir != nullptr && account.pw_dir[0] == '/') {
        return account.pw_dir;
    }
    return "/";
}

std::string HomeDirectory() {
    if (::geteuid() == 0) return AccountHome(0);
    const char* home = Environment("HOME");
    if (home != nullptr && home[0] == '/') return home;
    return AccountHome(::getuid());
}

}  // namespace

// A relative $XDG_STATE_HOME is to be ignored, as the base directory rules say.
std::string PerUserStateDirectory() {
    const char* stateHome = Environment("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/') return PathInFolder(stateHome, kFolderName);
    return PathInFolder(PathInFolder(PathInFolder(HomeDirectory(), ".local"), "state"),
                        kFolderName);
}

}  // namespace vantorel::platform
