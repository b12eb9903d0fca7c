// Where the tool keeps what it learns for the user (the adapters' COM
// numbers): $XDG_STATE_HOME/vantorel, or ~/.local/state/vantorel; as root,
// under root's own home whatever HOME says.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/posix/state_folder_posix.h"

namespace vantorel::platform {
namespace {

// Sets a variable (nullptr: unsets it) for the scope, then restores it. The
// suite runs no thread of its own meanwhile.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;  // NOLINT(concurrency-mt-unsafe)
        if (value == nullptr) {
            ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::unsetenv(name_);  // NOLINT(concurrency-mt-unsafe)
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string AccountHome(uid_t uid) {
    passwd account{};
    passwd* found = nullptr;
    std::array<char, 16384> text{};
    if (::getpwuid_r(uid, &account, text.data(), text.size(), &found) != 0 || found == nullptr)
        return "/";
    return account.pw_dir;
}

TEST(PerUserStateDirectory, FollowsXdgStateHomeOrTheHomeFolder) {
    {
        ScopedVariable state("XDG_STATE_HOME", "/tmp/vantorel-state-test");
        EXPECT_EQ(PerUserStateDirectory(), "/tmp/vantorel-state-test/vantorel");
    }
    // A relative value is ignored, as the base directory rules say.
    for (const char* value : {"relative/state", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        ScopedVariable state("XDG_STATE_HOME", value);
        ScopedVariable home("HOME", "/home/somebody-else");
        const std::string expected =
            ::geteuid() == 0 ? AccountHome(0) : std::string("/home/somebody-else");
        EXPECT_EQ(PerUserStateDirectory(), expected + "/.local/state/vantorel");
    }
}

// `sudo -E` keeps the user's XDG_STATE_HOME: a root run must not make its
// record there, where the user could no longer replace it.
TEST(PerUserStateDirectory, RootIgnoresAStateFolderOfSomebodyElses) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    const std::filesystem::path users = std::filesystem::temp_directory_path() /
                                        ("vantorel-users-state-" + std::to_string(::getpid()));
    std::filesystem::create_directories(users);
    ASSERT_EQ(::chown(users.c_str(), 4321, 4321), 0);
    const std::string usersState = (users / ".local" / "state").string();
    {
        ScopedVariable state("XDG_STATE_HOME", usersState.c_str());
        EXPECT_EQ(PerUserStateDirectory(), AccountHome(0) + "/.local/state/vantorel");
    }
    {
        // A folder of root's own, as a test run makes for itself, still counts.
        ASSERT_EQ(::chown(users.c_str(), 0, 0), 0);
        ScopedVariable state("XDG_STATE_HOME", usersState.c_str());
        EXPECT_EQ(PerUserStateDirectory(), usersState + "/vantorel");
    }
    std::filesystem::remove_all(users);
}

}  // namespace
}  // namespace vantorel::platform
