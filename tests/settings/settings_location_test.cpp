// Where the settings file lives: beside the executable when the file is there
// or the folder is writable, otherwise in the user's configuration folder,
// which the first save creates.
#include "settings/settings_location.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/posix/folders_posix.h"
#include "settings/ini_file.h"

namespace vantorel::settings {
namespace {

// Runs `body` in a child that has given up the capabilities that let root
// write anywhere, so that folder modes mean what they mean to a user.
int RunWithoutFileOverrides(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        if (syscall(SYS_capget, &header, data) != 0) _exit(90);
        data[0].effective &= ~bits;
        data[0].permitted &= ~bits;
        if (syscall(SYS_capset, &header, data) != 0) _exit(91);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SettingsLocation : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantorel-location-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        executableDir_ = dir_ + "/bin";
        perUserDir_ = dir_ + "/config/vantorel";
        ASSERT_EQ(mkdir(executableDir_.c_str(), 0755), 0);
    }
    void TearDown() override {
        chmod(executableDir_.c_str(), 0755);
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
        EXPECT_FALSE(error) << error.message();
    }

    std::string dir_;
    std::string executableDir_;
    std::string perUserDir_;
};

// Who runs the program, relative to the folder it lies in.
enum class Runner {
    kFoldersOwner,  // an ordinary user who owns the folder (a build tree, a copy of one's own)
    kAnotherUser,   // an ordinary user who does not own it (an installed copy, a shared folder)
    kRoot,          // root, who owns the folder (sudo on an installed copy)
};

struct ChoiceCase {
    const char* name;
    Runner runner;
    mode_t executableDirMode;
    bool fileBesideExecutable;
    bool besideExecutable;  // the expected choice
};

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) {
    return out << c.name;
}

class SettingsFileChoice : public SettingsLocation,
                           public testing::WithParamInterface<ChoiceCase> {};

constexpr uid_t kSomeUser = 4321;
constexpr uid_t kOtherUser = 4322;

// Runs `body` as `runner`, the executable's folder owned as the case says. An
// ordinary user is played by a child that gives up root for good.
int RunAs(Runner runner, const std::string& folder, const std::function<int()>& body) {
    const uid_t owner = runner == Runner::kAnotherUser ? kOtherUser
                        : runner == Runner::kRoot      ? 0
                                                       : kSomeUser;
    if (chown(folder.c_str(), owner, owner) != 0) return 92;
    const pid_t child = fork();
    if (child == 0) {
        if (runner != Runner::kRoot &&
            (setgroups(0, nullptr) != 0 || setgid(kSomeUser) != 0 || setuid(kSomeUser) != 0)) {
            _exit(93);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(SettingsFileChoice, FollowsTheFileAndTheFoldersOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can play other users and give folders to them";
    }
    const ChoiceCase& c = GetParam();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the played user must reach the folder
    if (c.fileBesideExecutable) {
        std::ofstream(executableDir_ + "/Selvarin.ini") << "[Vantorel Ver1.2]\n";
    }
    ASSERT_EQ(chmod(executableDir_.c_str(), c.executableDirMode), 0);
    const std::string expected =
        (c.besideExecutable ? executableDir_ : perUserDir_) + "/Selvarin.ini";
    const int outcome = RunAs(c.runner, executableDir_, [&] {
        const std::string chosen = ChooseSettingsFile(executableDir_, perUserDir_);
        if (chosen == expected) return 0;
        std::cerr << "chose " << chosen << '\n';
        return 1;
    });
    EXPECT_EQ(outcome, 0) << "expected " << expected;
}

INSTANTIATE_TEST_SUITE_P(
    SettingsLocation, SettingsFileChoice,
    testing::Values(
        // A build tree or a copy of one's own: the described place.
        ChoiceCase{"OwnWritableFolder", Runner::kFoldersOwner, 0755, false, true},
        ChoiceCase{"OwnWritableFolderWithTheFile", Runner::kFoldersOwner, 0755, true, true},
        ChoiceCase{"OwnReadOnlyFolder", Runner::kFoldersOwner, 0555, false, false},
        // An installed copy (/usr/bin): the user's own folder.
        ChoiceCase{"OthersReadOnlyFolder", Runner::kAnotherUser, 0755, false, false},
        // Writable to all, yet not the user's: a file made there would be
        // another user's to change.
        ChoiceCase{"OthersFolderWritableToAll", Runner::kAnotherUser, 0777, false, false},
        // Root passes every write check; a file made beside an installed copy
        // would become every user's settings file.
        ChoiceCase{"RootInItsOwnFolder", Runner::kRoot, 0755, false, false},
        // A file put beside the executable is still the one used.
        ChoiceCase{"OthersFolderWithTheFile", Runner::kAnotherUser, 0755, true, true},
        ChoiceCase{"OwnReadOnlyFolderWithTheFile", Runner::kFoldersOwner, 0555, true, true},
        ChoiceCase{"RootWithTheFile", Runner::kRoot, 0755, true, true}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// Sets or clears environment variables for one test and puts them back after.
// The suite runs its tests one at a time on one thread, so nothing reads the
// environment while it changes.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedEnvironment {
  public:
    void Set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        Apply(name, value);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
    }

  private:
    static void Apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};
// NOLINTEND(concurrency-mt-unsafe)

struct PerUserCase {
    const char* name;
    std::optional<std::string> configHome;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const PerUserCase& c) {
    return out << c.name;
}

class PerUserFolder : public testing::TestWithParam<PerUserCase> {};

// Runs `body` as an ordinary user: root plays one in a child that gives up
// root for good; anyone else is one already.
int RunAsAUser(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kSomeUser) != 0 || setuid(kSomeUser) != 0)) {
            _exit(93);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(PerUserFolder, FollowsTheBaseDirectoryRules) {
    ScopedEnvironment environment;
    environment.Set("HOME", "/home/someone");
    environment.Set("XDG_CONFIG_HOME", GetParam().configHome);
    const std::string expected = GetParam().expected;
    const int outcome = RunAsAUser([&] {
        const std::string folder = platform::PerUserSettingsDirectory();
        if (folder != expected) {
            std::cerr << "per-user folder " << folder << '\n';
            return 1;
        }
        return ChooseSettingsFile("/nonexistent", folder) == folder + "/Selvarin.ini" ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0) << "1: another folder, 2: another file, 93: no user to play";
}

INSTANTIATE_TEST_SUITE_P(
    SettingsLocation, PerUserFolder,
    testing::Values(PerUserCase{"ConfigHomeSet", "/srv/cfg", "/srv/cfg/vantorel"},
                    PerUserCase{"ConfigHomeWithSlash", "/srv/cfg/", "/srv/cfg/vantorel"},
                    PerUserCase{"ConfigHomeUnset", std::nullopt, "/home/someone/.config/vantorel"},
                    PerUserCase{"ConfigHomeEmpty", "", "/home/someone/.config/vantorel"},
                    // Relative paths are to be ignored: they would depend on the working folder.
                    PerUserCase{"ConfigHomeRelative", "cfg", "/home/someone/.config/vantorel"}),
    [](const testing::TestParamInfo<PerUserCase>& info) { return std::string(info.param.name); });

// Root's settings are root's own, wherever the environment points: `sudo -E`
// and `su` keep the user's HOME and XDG_CONFIG_HOME, and a folder and file
// that root made there would be root's, which the user could not save to.
TEST(PerUserFolderOfRoot, IsRootsOwnWhateverTheEnvironmentSays) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root runs as root";
    }
    passwd account{};
    passwd* root = nullptr;
    std::array<char, 16384> text{};
    ASSERT_EQ(getpwuid_r(0, &account, text.data(), text.size(), &root), 0);
    ASSERT_NE(root, nullptr);
    const std::string own = std::string(root->pw_dir) + "/.config/vantorel";
    for (const std::optional<std::string>& configHome :
         {std::optional<std::string>("/home/someone/.config"), std::optional<std::string>()}) {
        ScopedEnvironment environment;
        environment.Set("HOME", "/home/someone");
        environment.Set("XDG_CONFIG_HOME", configHome);
        EXPECT_EQ(platform::PerUserSettingsDirectory(), own);
        EXPECT_EQ(platform::UserBaseDirectory("XDG_STATE_HOME", ".local/state"),
                  std::string(root->pw_dir) + "/.local/state");
    }
}

// The working folder plays no part.
TEST_F(SettingsLocation, TheExecutablesFolderIsWhereTheRunningProgramLies) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const std::string folder = platform::ExecutableDirectory();
    std::filesystem::current_path(previous);
    EXPECT_EQ(folder, std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST_F(SettingsLocation, TheFirstSaveCreatesTheMissingFoldersPrivateToTheUser) {
    const std::string path = perUserDir_ + "/Selvarin.ini";
    const mode_t previous = umask(0);
    CreateSettingsFolder(path);
    umask(previous);
    struct stat info {};
    for (const std::string& folder : {dir_ + "/config", perUserDir_}) {
        ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    IniFile ini(path);
    ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 100);
    EXPECT_NO_THROW(ini.UpdateFile());
}

TEST_F(SettingsLocation, AnExistingFolderKeepsItsMode) {
    ASSERT_EQ(chmod(executableDir_.c_str(), 0751), 0);
    CreateSettingsFolder(executableDir_ + "/Selvarin.ini");
    struct stat info {};
    ASSERT_EQ(stat(executableDir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
}

TEST_F(SettingsLocation, AFolderThatCannotBeCreatedLeavesTheSaveToFailWithItsMessage) {
    ASSERT_EQ(chmod(executableDir_.c_str(), 0555), 0);
    const std::string path = executableDir_ + "/vantorel/Selvarin.ini";
    const int outcome = RunWithoutFileOverrides([&] {
        CreateSettingsFolder(path);
        IniFile ini(path);
        ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 100);
        try {
            ini.UpdateFile();
        } catch (const EIniFileException& error) {
            return std::string(error.what()) == path + " に書き込めません" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(outcome, 0) << "1: saved, 2: wrong message";
    EXPECT_FALSE(std::filesystem::exists(executableDir_ + "/vantorel"));
}

}  // namespace
}  // namespace vantorel::settings
