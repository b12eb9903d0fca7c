// The settings file in the states a user's disk can leave it in, through the
// real IniFile: reading never fails and never blocks, writing changes only the
// eight values, and a write that fails leaves the old file as it was.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/whole_file_posix.h"
#include "settings/ini_file.h"

namespace vantorel::settings {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

const std::string kSection = "Vantorel Ver1.2";

// The eight keys in the order the window writes them, with values that differ
// from anything in the fixtures below.
const std::vector<std::pair<std::string, std::int32_t>> kEightKeys = {
    {"CommPort", 7}, {"GyroType", 0}, {"REVERSE", 1}, {"DIGITAL FILTER", -1},
    {"LIMIT", 180},  {"GAIN1", 9},    {"GAIN2", 2},   {"GAIN3", 10}};

// How a child process ended: its exit code, or -1 for a signal or a hang.
int RunInChild(const std::function<int()>& body, std::chrono::seconds limit) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives up the capabilities that let root read and write any file, so that
// file modes mean to this process what they mean to a user.
bool DropFileOverrides() {
    if (getuid() != 0) {
        return true;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~bits;
    data[0].permitted &= ~bits;
    data[0].inheritable &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

class SettingsFileFaults : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantorel-ini-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/Selvarin.ini";
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
        EXPECT_FALSE(error) << error.message();
    }

    void WriteFile(const std::string& text) {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }
    std::string ReadFile() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    std::vector<std::string> DirectoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    static void WriteEightKeys(IniFile& ini) {
        for (const auto& [key, value] : kEightKeys) {
            ini.WriteInteger(kSection, key, value);
        }
    }
    // The close's write, on whatever the file holds now.
    void SaveEightKeys() {
        IniFile ini(path_);
        WriteEightKeys(ini);
        ini.UpdateFile();
    }

    std::string dir_;
    std::string path_;
};

// ---------------------------------------------------------------- reading never fails

bool ReadsTheDefaults(const IniFile& ini) {
    return ini.ReadInteger(kSection, "CommPort", 0) == 0 &&
           ini.ReadInteger(kSection, "REVERSE", 0) == 0 &&
           ini.ReadInteger(kSection, "DIGITAL FILTER", 0) == 0 &&
           ini.ReadInteger(kSection, "LIMIT", 100) == 100 &&
           ini.ReadInteger(kSection, "GAIN1", 3) == 3 &&
           ini.ReadInteger(kSection, "GAIN2", 3) == 3 && ini.ReadInteger(kSection, "GAIN3", 3) == 3;
}

// Reads the seven keys the window reads in a child, so that a read that blocks
// shows up as a failure instead of stopping the suite. Exit 0: every key gave
// its default, the file read as empty, and it counts as read whole or not as
// expected.
int ReadsAsEmptyInChild(const std::string& path, bool readWhole) {
    return RunInChild(
        [&] {
            const IniFile ini(path);
            if (ini.ReadWhole() != readWhole) return 2;
            return ReadsTheDefaults(ini) && ini.Text().empty() && !ini.SectionExists(kSection) ? 0
                                                                                               : 1;
        },
        std::chrono::seconds(10));
}

struct PlaceCase {
    const char* name;
    // Puts something (or nothing) where the file should be; returns the path to read.
    std::function<std::string(const std::string& dir, const std::string& path)> prepare;
    // False: something is there that was not read, and must not be replaced.
    bool readWhole;
};

std::ostream& operator<<(std::ostream& out, const PlaceCase& c) {
    return out << c.name;
}

class UnreadablePlaces : public SettingsFileFaults,
                         public testing::WithParamInterface<PlaceCase> {};

TEST_P(UnreadablePlaces, ReadAsAFileWithoutSettingsWithoutBlocking) {
    const std::string path = GetParam().prepare(dir_, path_);
    EXPECT_EQ(ReadsAsEmptyInChild(path, GetParam().readWhole), 0)
        << "1: values read, 2: read whole or not, wrongly, -1: crashed or blocked";
}

INSTANTIATE_TEST_SUITE_P(
    IniFile, UnreadablePlaces,
    testing::Values(PlaceCase{"MissingFile",
                              [](const std::string&, const std::string& path) { return path; },
                              true},
                    PlaceCase{"MissingDirectory",
                              [](const std::string& dir, const std::string&) {
                                  return dir + "/gone/Selvarin.ini";
                              },
                              true},
                    PlaceCase{"EmptyFile",
                              [](const std::string&, const std::string& path) {
                                  std::ofstream{path};
                                  return path;
                              },
                              true},
                    PlaceCase{"DirectoryInItsPlace",
                              [](const std::string&, const std::string& path) {
                                  mkdir(path.c_str(), 0755);
                                  return path;
                              },
                              false},
                    // Nobody writes to it: opening it for reading the ordinary way waits for ever.
                    PlaceCase{"NamedPipeInItsPlace",
                              [](const std::string&, const std::string& path) {
                                  mkfifo(path.c_str(), 0644);
                                  return path;
                              },
                              false},
                    // A device that never ends would fill the memory.
                    PlaceCase{"LinkToAnEndlessDevice",
                              [](const std::string&, const std::string& path) {
                                  symlink("/dev/zero", path.c_str());
                                  return path;
                              },
                              false},
                    PlaceCase{"LinkToNothing",
                              [](const std::string& dir, const std::string& path) {
                                  symlink((dir + "/nowhere.ini").c_str(), path.c_str());
                                  return path;
                              },
                              true}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a file not read whole is kept

// Files that are there but cannot be read whole: what they hold is unknown to
// the tool, so replacing them with the eight keys would lose it.
struct UnreadableFileCase {
    const char* name;
    std::function<void(const std::string& path)> prepare;
};

std::ostream& operator<<(std::ostream& out, const UnreadableFileCase& c) {
    return out << c.name;
}

class UnreadableFiles : public SettingsFileFaults,
                        public testing::WithParamInterface<UnreadableFileCase> {};

enum UnreadableOutcome {
    kDefaultsAndRefused = 0,
    kValuesRead = 1,
    kSaved = 2,
    kWrongMessage = 3,
    kNoDrop = 4
};

TEST_P(UnreadableFiles, GiveTheDefaultsAndAreNeverReplaced) {
    GetParam().prepare(path_);
    struct stat before {};
    ASSERT_EQ(lstat(path_.c_str(), &before), 0);
    const std::string bytesBefore = S_ISREG(before.st_mode) ? ReadFile() : "";
    const int outcome = RunInChild(
        [&] {
            if (!DropFileOverrides()) return int{kNoDrop};
            IniFile ini(path_);
            if (ini.ReadWhole() || !ReadsTheDefaults(ini)) return int{kValuesRead};
            WriteEightKeys(ini);
            try {
                ini.UpdateFile();
            } catch (const EIniFileException& error) {
                return std::string(error.what()) == path_ + " に書き込めません"
                           ? int{kDefaultsAndRefused}
                           : int{kWrongMessage};
            }
            return int{kSaved};
        },
        std::chrono::seconds(10));
    EXPECT_EQ(outcome, kDefaultsAndRefused)
        << "1: values read, 2: saved, 3: wrong message, 4: capabilities kept, -1: crashed";
    struct stat after {};
    ASSERT_EQ(lstat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(ReadFile(), bytesBefore);
    }
    EXPECT_THAT(DirectoryEntries(), ElementsAre("Selvarin.ini"));
}

const std::string kSettingsText = "[Vantorel Ver1.2]\nLIMIT=50\n[Other]\nkeep=me\n";

INSTANTIATE_TEST_SUITE_P(
    IniFile, UnreadableFiles,
    testing::Values(
        // Write-only: the user may write it but not read it.
        UnreadableFileCase{"WriteOnly",
                           [](const std::string& path) {
                               std::ofstream(path, std::ios::binary) << kSettingsText;
                               chmod(path.c_str(), 0200);
                           }},
        // Every read of it fails (EIO), as a failing disk's would.
        UnreadableFileCase{
            "ReadFails", [](const std::string& path) { symlink("/proc/self/mem", path.c_str()); }},
        // NUL bytes: text in another encoding (UTF-16), or no text.
        UnreadableFileCase{"NulBytes",
                           [](const std::string& path) {
                               std::ofstream(path, std::ios::binary)
                                   << "[Vantorel Ver1.2]\nLIMIT=5\0\nGA\0IN1=6\n"
                                      "GAIN2=\0\xFF\n\0\0\nGAIN3=8\n"s;
                           }},
        // Larger than any settings file: taken for something else.
        UnreadableFileCase{"OneByteOverTheLargest",
                           [](const std::string& path) {
                               std::string text = kSettingsText;
                               text.resize(IniFile::kLargestFile + 1, ';');
                               std::ofstream(path, std::ios::binary) << text;
                           }}),
    [](const testing::TestParamInfo<UnreadableFileCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(SettingsFileFaults, TheLargestFileIsStillRead) {
    std::string text = kSettingsText;
    text.resize(IniFile::kLargestFile, ';');
    WriteFile(text);
    const IniFile ini(path_);
    EXPECT_TRUE(ini.ReadWhole());
    EXPECT_EQ(ini.ReadInteger(kSection, "LIMIT", 100), 50);
}

// A read that fails after the first bytes arrived: a non-blocking pipe with some
// bytes in it and the writer still there ends its second read with EAGAIN.
TEST_F(SettingsFileFaults, AReadErrorPartWayMakesTheWholeFileUnreadable) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], kSettingsText.data(), kSettingsText.size()),
              static_cast<ssize_t>(kSettingsText.size()));
    const platform::FileContents failed = platform::ReadToEnd(ends[0], IniFile::kLargestFile);
    EXPECT_EQ(failed.state, platform::FileState::kUnreadable);
    EXPECT_EQ(failed.bytes, "");

    // The same bytes with the writer gone end in a clean end of file.
    ASSERT_EQ(write(ends[1], kSettingsText.data(), kSettingsText.size()),
              static_cast<ssize_t>(kSettingsText.size()));
    close(ends[1]);
    const platform::FileContents read = platform::ReadToEnd(ends[0], IniFile::kLargestFile);
    close(ends[0]);
    EXPECT_EQ(read.state, platform::FileState::kRead);
    EXPECT_EQ(read.bytes, kSettingsText);
}

TEST_F(SettingsFileFaults, MoreBytesThanTheLargestMakeTheFileUnreadable) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], kSettingsText.data(), kSettingsText.size()),
              static_cast<ssize_t>(kSettingsText.size()));
    close(ends[1]);
    const platform::FileContents contents = platform::ReadToEnd(ends[0], kSettingsText.size() - 1);
    close(ends[0]);
    EXPECT_EQ(contents.state, platform::FileState::kUnreadable);
}

struct ContentCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::int32_t>> expected;  // key, value read (default 100)
};

std::ostream& operator<<(std::ostream& out, const ContentCase& c) {
    return out << c.name;
}

class HostileContent : public SettingsFileFaults,
                       public testing::WithParamInterface<ContentCase> {};

TEST_P(HostileContent, ReadsWhatIsThereAndDefaultsTheRest) {
    WriteFile(GetParam().text);
    const IniFile ini(path_);
    for (const auto& [key, value] : GetParam().expected) {
        EXPECT_EQ(ini.ReadInteger(kSection, key, 100), value) << key;
    }
}

const std::string kLong(100000, '7');

INSTANTIATE_TEST_SUITE_P(
    IniFile, HostileContent,
    testing::Values(
        // A value of 100,000 digits is out of range, not a crash.
        ContentCase{"LongValue",
                    "[Vantorel Ver1.2]\nLIMIT=" + kLong + "\nGAIN1=4\n",
                    {{"LIMIT", 100}, {"GAIN1", 4}}},
        ContentCase{"LongLinesAround",
                    std::string(100000, ';') + "\n[" + std::string(100000, 'S') +
                        "]\nLIMIT=1\n[Vantorel Ver1.2]\n" + std::string(100000, 'k') +
                        "=5\nLIMIT=60\n",
                    {{"LIMIT", 60}}},
        ContentCase{"LongKeyStartingWithOurs",
                    "[Vantorel Ver1.2]\nLIMIT" + std::string(100000, ' ') + "x=5\nLIMIT=61\n",
                    {{"LIMIT", 61}}},
        ContentCase{"ByteOrderMarkWithCrLf",
                    "\xEF\xBB\xBF[Vantorel Ver1.2]\r\nLIMIT=55\r\nGAIN1=5\r\n",
                    {{"LIMIT", 55}, {"GAIN1", 5}}},
        ContentCase{"MixedEndingsAndNoFinalLineFeed",
                    "[Vantorel Ver1.2]\r\nLIMIT=57\nGAIN1=1\r\nGAIN2=2\nGAIN3=3",
                    {{"LIMIT", 57}, {"GAIN1", 1}, {"GAIN2", 2}, {"GAIN3", 3}}},
        ContentCase{"DuplicatesFirstWins",
                    "[VANTOREL VER1.2]\nlimit=70\nLIMIT=71\n[Vantorel Ver1.2]\nLIMIT=72\nGAIN1=9\n",
                    {{"LIMIT", 70}, {"GAIN1", 100}}},
        ContentCase{"KeysInAnotherCase",
                    "[vantorel ver1.2]\ndigital filter=1\nGaIn3=6\n",
                    {{"DIGITAL FILTER", 1}, {"GAIN3", 6}}}),
    [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- writing keeps every other byte

// A file made here is a Linux text file: LF line endings.
TEST_F(SettingsFileFaults, EmptyFileGetsJustTheSectionAndTheEightKeysWithLf) {
    WriteFile("");
    SaveEightKeys();
    EXPECT_EQ(ReadFile(),
              "[Vantorel Ver1.2]\nCommPort=7\nGyroType=0\nREVERSE=1\n"
              "DIGITAL FILTER=-1\nLIMIT=180\nGAIN1=9\nGAIN2=2\nGAIN3=10\n");
}

// A hand-kept file with most of what can go wrong in one: the mark, CRLF, other
// sections before and after, comments, a later duplicate of our section, keys in
// another case and order, blanks around "=", a duplicate key, control bytes, a very
// long line and no line feed at the end.
TEST_F(SettingsFileFaults, WritingTheEightKeysChangesOnlyTheirValues) {
    const std::string longLine = "note=" + std::string(100000, 'n');
    const std::string original =
        "\xEF\xBB\xBF; settings\r\n"
        "[Ports]\r\n"
        "COM3=/dev/ttyUSB0\r\n"
        "\r\n"
        "[vantorel ver1.2]\r\n"
        "gain2 = 5\r\n"
        "; LIMIT=1\r\n"
        "limit=abc\r\n"
        "LIMIT=99\r\n"
        "bin=\x01\xFF\x7F\r\n"s +
        longLine +
        "\r\n"
        "CommPort=3\r\n"
        "\r\n"
        "[Vantorel Ver1.2]\r\n"
        "GAIN1=1\r\n"
        "[Tail]\r\n"
        "x=y";
    WriteFile(original);
    SaveEightKeys();
    const std::string expected =
        "\xEF\xBB\xBF; settings\r\n"
        "[Ports]\r\n"
        "COM3=/dev/ttyUSB0\r\n"
        "\r\n"
        "[vantorel ver1.2]\r\n"
        "gain2=2\r\n"
        "; LIMIT=1\r\n"
        "limit=180\r\n"
        "LIMIT=99\r\n"
        "bin=\x01\xFF\x7F\r\n"s +
        longLine +
        "\r\n"
        "CommPort=7\r\n"
        "GyroType=0\r\n"
        "REVERSE=1\r\n"
        "DIGITAL FILTER=-1\r\n"
        "GAIN1=9\r\n"
        "GAIN3=10\r\n"
        "\r\n"
        "[Vantorel Ver1.2]\r\n"
        "GAIN1=1\r\n"
        "[Tail]\r\n"
        "x=y";
    EXPECT_EQ(ReadFile(), expected);
    const IniFile reread(path_);
    for (const auto& [key, value] : kEightKeys) {
        EXPECT_EQ(reread.ReadInteger(kSection, key, 12345), value) << key;
    }
}

TEST_F(SettingsFileFaults, LfFileGetsLfLinesAndKeepsItsMissingFinalLineFeedElsewhere) {
    WriteFile("[A]\nk=v\n[Vantorel Ver1.2]\nLIMIT=5\n[B]\nz=1");
    SaveEightKeys();
    EXPECT_EQ(ReadFile(),
              "[A]\nk=v\n[Vantorel Ver1.2]\nLIMIT=180\nCommPort=7\nGyroType=0\nREVERSE=1\n"
              "DIGITAL FILTER=-1\nGAIN1=9\nGAIN2=2\nGAIN3=10\n[B]\nz=1");
}

// ---------------------------------------------------------------- a failed write keeps the old
// file

TEST_F(SettingsFileFaults, WriteThatRunsOutOfSpaceLeavesTheOldFileAndNoLitter) {
    const std::string original = "[Vantorel Ver1.2]\nLIMIT=5\n" + std::string(4000, ';') + "\n";
    WriteFile(original);
    // A file size limit below the new text makes the write of the new file fail
    // part-way, as a full disk does.
    const int outcome = RunInChild(
        [&] {
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return 4;
            const rlimit limit{1024, 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
            IniFile ini(path_);
            WriteEightKeys(ini);
            try {
                ini.UpdateFile();
            } catch (const EIniFileException& error) {
                return std::string(error.what()) == path_ + " に書き込めません" ? 0 : 2;
            }
            return 1;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(outcome, 0) << "1: reported success, 2: wrong message, 3 or 4: no limit";
    EXPECT_EQ(ReadFile(), original);
    EXPECT_THAT(DirectoryEntries(), ElementsAre("Selvarin.ini"));
}

struct RefusedPlaceCase {
    const char* name;
    std::function<void(const std::string& path)> prepare;
};

std::ostream& operator<<(std::ostream& out, const RefusedPlaceCase& c) {
    return out << c.name;
}

class RefusedPlaces : public SettingsFileFaults,
                      public testing::WithParamInterface<RefusedPlaceCase> {};

TEST_P(RefusedPlaces, WriteIsRefusedAndNothingIsReplaced) {
    GetParam().prepare(path_);
    struct stat before {};
    ASSERT_EQ(lstat(path_.c_str(), &before), 0);
    const int outcome = RunInChild(
        [&] {
            IniFile ini(path_);
            WriteEightKeys(ini);
            try {
                ini.UpdateFile();
            } catch (const EIniFileException&) {
                return 0;
            }
            return 1;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(outcome, 0) << "1: reported success, -1: crashed or blocked";
    struct stat after {};
    ASSERT_EQ(lstat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_THAT(DirectoryEntries(), ElementsAre("Selvarin.ini"));
}

INSTANTIATE_TEST_SUITE_P(IniFile, RefusedPlaces,
                         testing::Values(RefusedPlaceCase{"NamedPipe",
                                                          [](const std::string& path) {
                                                              mkfifo(path.c_str(), 0644);
                                                          }},
                                         RefusedPlaceCase{"LinkToADevice",
                                                          [](const std::string& path) {
                                                              symlink("/dev/null", path.c_str());
                                                          }}),
                         [](const testing::TestParamInfo<RefusedPlaceCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- modes, owners and links

TEST_F(SettingsFileFaults, PermissionBitsSurviveTheReplacement) {
    WriteFile("[Vantorel Ver1.2]\nLIMIT=5\n");
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    SaveEightKeys();
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_THAT(DirectoryEntries(), ElementsAre("Selvarin.ini"));
}

TEST_F(SettingsFileFaults, NewFileTakesTheUmask) {
    const mode_t previous = umask(027);
    SaveEightKeys();
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(SettingsFileFaults, WritingThroughASymbolicLinkKeepsTheLink) {
    const std::string target = dir_ + "/real.ini";
    std::ofstream(target, std::ios::binary) << "[Vantorel Ver1.2]\nLIMIT=5\n";
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    IniFile ini(path_);
    ini.WriteInteger(kSection, "LIMIT", 6);
    ini.UpdateFile();
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(), "[Vantorel Ver1.2]\nLIMIT=6\n");
}

// A link to a file that does not exist yet is written through as well: the
// file it names is created and the link stays, wherever the link points.
struct DanglingLinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // (link, what it names), in dir_
    std::string created;                                     // the file that gets the settings
};

std::ostream& operator<<(std::ostream& out, const DanglingLinkCase& c) {
    return out << c.name;
}

class DanglingLinks : public SettingsFileFaults,
                      public testing::WithParamInterface<DanglingLinkCase> {};

TEST_P(DanglingLinks, AreWrittenThroughToTheFileTheyName) {
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
    for (const auto& [link, target] : GetParam().links) {
        const std::string named = target.front() == '/' ? dir_ + target : target;
        ASSERT_EQ(symlink(named.c_str(), (dir_ + "/" + link).c_str()), 0);
    }
    SaveEightKeys();
    for (const auto& [link, target] : GetParam().links) {
        struct stat info {};
        ASSERT_EQ(lstat((dir_ + "/" + link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
    EXPECT_EQ(IniFile(dir_ + GetParam().created).ReadInteger(kSection, "LIMIT", 0), 180);
    EXPECT_EQ(IniFile(path_).ReadInteger(kSection, "LIMIT", 0), 180);
}

INSTANTIATE_TEST_SUITE_P(
    IniFile, DanglingLinks,
    testing::Values(DanglingLinkCase{"Absolute", {{"Selvarin.ini", "/real/a.ini"}}, "/real/a.ini"},
                    DanglingLinkCase{"Relative", {{"Selvarin.ini", "real/a.ini"}}, "/real/a.ini"},
                    DanglingLinkCase{
                        "RelativeToItsOwnFolder",
                        {{"real/link.ini", "a.ini"}, {"Selvarin.ini", "real/link.ini"}},
                        "/real/a.ini"}),
    [](const testing::TestParamInfo<DanglingLinkCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(SettingsFileFaults, ALinkIntoAMissingFolderIsRefusedAndStays) {
    const std::string target = dir_ + "/gone/a.ini";
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    IniFile ini(path_);
    WriteEightKeys(ini);
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/gone"));
}

// A terminal named as the settings file is never opened: an open would raise
// its modem lines, and in a process without a controlling terminal it would
// become that process's terminal. Neither is a named pipe, whose open would
// release a writer that waits for a reader.
struct SpecialFileCase {
    const char* name;
    bool terminal;  // else a named pipe
    bool throughALink;
};

std::ostream& operator<<(std::ostream& out, const SpecialFileCase& c) {
    return out << c.name;
}

class SpecialFiles : public SettingsFileFaults,
                     public testing::WithParamInterface<SpecialFileCase> {};

TEST_P(SpecialFiles, AreNeitherOpenedNorReplaced) {
    const SpecialFileCase& c = GetParam();
    int master = -1;
    std::string special = dir_ + "/fifo";
    if (c.terminal) {
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        close(slave);
        special = name;
    } else {
        ASSERT_EQ(mkfifo(special.c_str(), 0600), 0);
    }
    const std::string path = c.throughALink ? path_ : special;
    if (c.throughALink) {
        ASSERT_EQ(symlink(special.c_str(), path_.c_str()), 0);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, special.c_str(), IN_OPEN), 0);

    IniFile ini(path);
    EXPECT_FALSE(ini.ReadWhole());
    WriteEightKeys(ini);
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);

    // The kernel queues an open's event before the open returns.
    char events[4096];
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "the file was opened";
    close(watch);
    if (master >= 0) close(master);
}

INSTANTIATE_TEST_SUITE_P(IniFile, SpecialFiles,
                         testing::Values(SpecialFileCase{"Terminal", true, false},
                                         SpecialFileCase{"LinkToATerminal", true, true},
                                         SpecialFileCase{"NamedPipe", false, false}),
                         [](const testing::TestParamInfo<SpecialFileCase>& info) {
                             return std::string(info.param.name);
                         });

enum ChildOutcome { kRefusedWithMessage = 0, kWrote = 1, kOtherMessage = 2, kKeptOverrides = 3 };

// Root writes read-only files anyway; the check is only meaningful without
// CAP_DAC_OVERRIDE, so the child gives it up before trying.
int UpdateWithoutOverrides(const std::string& path) {
    return RunInChild(
        [&] {
            if (!DropFileOverrides()) return int{kKeptOverrides};
            IniFile ini(path);
            ini.WriteInteger(kSection, "LIMIT", 6);
            try {
                ini.UpdateFile();
            } catch (const EIniFileException& e) {
                return std::string(e.what()) == path + " に書き込めません"
                           ? int{kRefusedWithMessage}
                           : int{kOtherMessage};
            }
            return int{kWrote};
        },
        std::chrono::seconds(10));
}

TEST_F(SettingsFileFaults, ReadOnlyFileIsRefusedAndLeftUntouched) {
    const std::string original = "[Vantorel Ver1.2]\r\nLIMIT=5\r\n";
    WriteFile(original);
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    EXPECT_EQ(IniFile(path_).ReadInteger(kSection, "LIMIT", 100), 5);  // reading still works
    EXPECT_EQ(UpdateWithoutOverrides(path_), kRefusedWithMessage);
    EXPECT_EQ(ReadFile(), original);
    EXPECT_THAT(DirectoryEntries(), ElementsAre("Selvarin.ini"));
}

TEST_F(SettingsFileFaults, DirectoryWithoutWriteAccessIsRefused) {
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    EXPECT_EQ(UpdateWithoutOverrides(path_), kRefusedWithMessage);
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(SettingsFileFaults, OwnerAndModeOfTheOldFileAreKept) {
    if (getuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another owner";
    }
    WriteFile("[Vantorel Ver1.2]\nLIMIT=5\n");
    ASSERT_EQ(chown(path_.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0604), 0);
    SaveEightKeys();
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(IniFile(path_).ReadInteger(kSection, "LIMIT", 0), 180);
}

// ---------------------------------------------------------------- written in place

// A file the user may write, in a folder where the user may make no file (an
// administrator's prepared file, a file with its own permission): no new file
// can be made beside it, so it is written in place, as the profile functions
// do, with its old content in a copy in the user's own folder until the write
// has completed. A write that fails part-way puts the old content back; with
// no copy to be made, nothing is written at all.
struct InPlaceCase {
    const char* name;
    bool fileSizeLimited;     // the write fails part-way, as on a full disk
    bool copyFolderWritable;  // the user's own folder takes the copy
    bool saved;
};

std::ostream& operator<<(std::ostream& out, const InPlaceCase& c) {
    return out << c.name;
}

class InPlaceWrites : public SettingsFileFaults, public testing::WithParamInterface<InPlaceCase> {
  protected:
    void TearDown() override {
        chmod(dir_.c_str(), 0700);
        if (!config_.empty()) {
            chmod(config_.c_str(), 0700);
            std::error_code error;
            std::filesystem::remove_all(config_, error);
        }
        SettingsFileFaults::TearDown();
    }
    std::string config_;
};

TEST_P(InPlaceWrites, KeepTheFileAndLeaveNoCopy) {
    constexpr uid_t kUser = 4321;  // root plays an ordinary user
    const InPlaceCase& c = GetParam();
    const bool root = getuid() == 0;
    const std::string original = "[Vantorel Ver1.2]\nLIMIT=5\n; by the administrator\n";
    WriteFile(original);
    char pattern[] = "/tmp/vantorel-in-place-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_ = pattern;
    if (root) {
        ASSERT_EQ(chown(path_.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chown(config_.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // root's: no file of the user's there
    } else {
        ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    }
    ASSERT_EQ(chmod(config_.c_str(), c.copyFolderWritable ? 0700 : 0500), 0);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    const int outcome = RunInChild(
        [&] {
            if (root && (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0)) {
                return 3;
            }
            setenv("XDG_CONFIG_HOME", config_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
            if (c.fileSizeLimited) {
                const rlimit limit{100, 100};
                if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    return 4;
                }
            }
            IniFile ini(path_);
            WriteEightKeys(ini);
            try {
                ini.UpdateFile();
            } catch (const EIniFileException& error) {
                return std::string(error.what()) == path_ + " に書き込めません" ? 1 : 2;
            }
            return 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(outcome, c.saved ? 0 : 1)
        << "0: saved, 1: refused, 2: wrong message, 3 or 4: no setup";
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.saved) {
        const IniFile saved(path_);
        for (const auto& [key, value] : kEightKeys) {
            EXPECT_EQ(saved.ReadInteger(kSection, key, 12345), value) << key;
        }
        EXPECT_EQ(ReadFile().rfind("[Vantorel Ver1.2]\nLIMIT=180\n", 0), 0u) << ReadFile();
        EXPECT_TRUE(ReadFile().ends_with("\n; by the administrator\n")) << ReadFile();
    } else {
        EXPECT_EQ(ReadFile(), original);
    }
    EXPECT_THAT(DirectoryEntries(), ElementsAre("Selvarin.ini"));
    const std::string copies = config_ + "/vantorel";
    EXPECT_TRUE(!std::filesystem::exists(copies) || std::filesystem::is_empty(copies))
        << "a copy was left behind";
}

INSTANTIATE_TEST_SUITE_P(IniFile, InPlaceWrites,
                         testing::Values(InPlaceCase{"Written", false, true, true},
                                         InPlaceCase{"FailingPartWay", true, true, false},
                                         InPlaceCase{"WithoutACopy", false, false, false}),
                         [](const testing::TestParamInfo<InPlaceCase>& info) {
                             return std::string(info.param.name);
                         });

// A file shared by a group, in a folder of that group: a member who is not the
// file's owner saves it. The new file is the member's own (only root can give
// it away), but it keeps the group and its mode, so that the other members can
// still save it.
TEST_F(SettingsFileFaults, AGroupMembersSaveKeepsTheFilesGroup) {
    if (getuid() != 0) {
        GTEST_SKIP() << "only root can play the members of a group";
    }
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kMember = 4323;
    constexpr gid_t kShared = 4330;
    WriteFile("[Vantorel Ver1.2]\nLIMIT=5\n");
    ASSERT_EQ(chown(dir_.c_str(), kOwner, kShared), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0775), 0);
    ASSERT_EQ(chown(path_.c_str(), kOwner, kShared), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0664), 0);
    const int outcome = RunInChild(
        [&] {
            const gid_t groups[] = {kShared};
            if (setgroups(1, groups) != 0 || setgid(kMember) != 0 || setuid(kMember) != 0) {
                return 3;
            }
            IniFile ini(path_);
            WriteEightKeys(ini);
            try {
                ini.UpdateFile();
            } catch (const EIniFileException&) {
                return 1;
            }
            return 0;
        },
        std::chrono::seconds(10));
    ASSERT_EQ(outcome, 0) << "1: refused, 3: could not play the member";
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, kShared);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(IniFile(path_).ReadInteger(kSection, "LIMIT", 0), 180);
}

}  // namespace
}  // namespace vantorel::settings
