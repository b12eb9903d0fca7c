// Where the tool keeps what it learns for the user (the adapters' COM
// numbers): $XDG_STATE_HOME/vantorel, or ~/.local/state/vantorel; as root,
// under root's own home whatever HOME says.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/posix/state_folder_posix.h"

namespace vantorel::platform {
namespace {

// Sets a variable (nullptr: unsets it) for the scope, then restores it.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string AccountHome(uid_t uid) {
    const passwd* account = ::getpwuid(uid);
    return account != nullptr ? account->pw_dir : "/";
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

}  // namespace
}  // namespace vantorel::platform
