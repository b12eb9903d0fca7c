// The settings file on Windows: paths with either separator, a read-only file
// refused as on Linux, CRLF for a new file, the message naming the full path,
// and the folders the settings file may live in.
#include "platform/win32/windows_api.h"
// after windows.h
#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "common/utf8_path.h"
#include "platform/folders.h"
#include "platform/whole_file.h"
#include "platform/win32/folder_owner.h"
#include "platform/win32/utf16.h"
#include "settings/ini_file.h"
#include "settings/settings_location.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;

using settings::ChooseSettingsFile;
using settings::CreateSettingsFolder;
using settings::EIniFileException;
using settings::IniFile;
using test_support::FromUtf8;
using test_support::Utf8;

class SettingsFileWin32 : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("vantorel-win32-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(dir_));
        folder_ = Utf8(dir_) + "\\設定";
        ASSERT_TRUE(CreateFolder(folder_));
        path_ = folder_ + "\\Selvarin.ini";
    }
    void TearDown() override {
        SetFileAttributesW(Wide(path_).c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code error;
        fs::remove_all(dir_, error);
        EXPECT_FALSE(error) << error.message();
    }

    static std::wstring Wide(const std::string& utf8) { return Utf16FromUtf8(utf8).value(); }
    void Write(const std::string& bytes) const {
        std::ofstream(FromUtf8(path_), std::ios::binary) << bytes;
    }
    std::string Read() const {
        std::ifstream in(FromUtf8(path_), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    std::string folder_;
    std::string path_;
};

TEST_F(SettingsFileWin32, Utf8AndUtf16RoundTripAndRefuseBrokenText) {
    EXPECT_EQ(Utf16FromUtf8("設定\\Selvarin.ini"), std::wstring(L"\u8a2d\u5b9a\\Selvarin.ini"));
    EXPECT_EQ(Utf8FromUtf16(L"\u8a2d\u5b9a"), std::string("設定"));
    EXPECT_EQ(Utf16FromUtf8("\xFF\xFE"), std::nullopt);
    EXPECT_EQ(Utf8FromUtf16(std::wstring(1, wchar_t(0xD800))), std::nullopt);  // lone surrogate
    EXPECT_EQ(Utf16FromUtf8(""), std::wstring());
}

TEST_F(SettingsFileWin32, ANewFileHasCrLfLines) {
    settings::IniFile ini(path_);
    ini.WriteInteger("Vantorel Ver1.2", "CommPort", 3);
    ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 100);
    ini.UpdateFile();
    EXPECT_EQ(Read(), "[Vantorel Ver1.2]\r\nCommPort=3\r\nLIMIT=100\r\n");
}

TEST_F(SettingsFileWin32, AnLfFileStaysLf) {
    Write("[Vantorel Ver1.2]\nLIMIT=5\n");
    settings::IniFile ini(path_);
    ini.WriteInteger("Vantorel Ver1.2", "GAIN1", 4);
    ini.UpdateFile();
    EXPECT_EQ(Read(), "[Vantorel Ver1.2]\nLIMIT=5\nGAIN1=4\n");
}

TEST_F(SettingsFileWin32, EitherSeparatorReachesTheSameFile) {
    Write("[Vantorel Ver1.2]\r\nLIMIT=5\r\n");
    std::string forward = path_;
    for (char& c : forward) c = c == '\\' ? '/' : c;
    EXPECT_EQ(settings::IniFile(forward).ReadInteger("Vantorel Ver1.2", "LIMIT", 100), 5);
    settings::IniFile ini(forward);
    ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 6);
    ini.UpdateFile();
    EXPECT_EQ(settings::IniFile(path_).ReadInteger("Vantorel Ver1.2", "LIMIT", 100), 6);
    EXPECT_EQ(FullPath(forward), path_);
    EXPECT_EQ(FullPath(FolderOf(forward)), folder_);
}

// A relative path is replaced like a full one. (That ReplaceFileW keeps the old
// file's attributes and permissions only a real Windows can show: wine keeps
// no hidden attribute on a Linux file system.)
TEST_F(SettingsFileWin32, ARelativePathIsReplacedLikeAFullOne) {
    Write("[Vantorel Ver1.2]\r\nLIMIT=5\r\n");
    const fs::path previous = fs::current_path();
    fs::current_path(FromUtf8(folder_));
    const bool replaced = ReplaceWholeFile("Selvarin.ini", "[Vantorel Ver1.2]\r\nLIMIT=6\r\n");
    fs::current_path(previous);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(Read(), "[Vantorel Ver1.2]\r\nLIMIT=6\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(FromUtf8(folder_)), fs::directory_iterator()),
              1);
}

TEST_F(SettingsFileWin32, AReadOnlyFileIsReadButRefusedWithItsFullPathAndLeftAsItWas) {
    const std::string original = "[Vantorel Ver1.2]\r\nLIMIT=5\r\n";
    Write(original);
    ASSERT_TRUE(SetFileAttributesW(Wide(path_).c_str(), FILE_ATTRIBUTE_READONLY));
    settings::IniFile ini(path_);
    EXPECT_TRUE(ini.ReadWhole());
    EXPECT_EQ(ini.ReadInteger("Vantorel Ver1.2", "LIMIT", 100), 5);
    ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 6);
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const settings::EIniFileException& error) {
        EXPECT_EQ(std::string(error.what()), path_ + " に書き込めません");
    }
    EXPECT_EQ(Read(), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(FromUtf8(folder_)), fs::directory_iterator()),
              1);
}

TEST_F(SettingsFileWin32, AFileLargerThan1MiBIsNeverReplaced) {
    std::string original = "[Vantorel Ver1.2]\r\nLIMIT=5\r\n";
    original.resize(settings::IniFile::kLargestFile + 1, ';');
    Write(original);
    settings::IniFile ini(path_);
    EXPECT_FALSE(ini.ReadWhole());
    EXPECT_EQ(ini.ReadInteger("Vantorel Ver1.2", "LIMIT", 100), 100);
    ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 6);
    EXPECT_THROW(ini.UpdateFile(), settings::EIniFileException);
    EXPECT_EQ(Read(), original);
}

TEST_F(SettingsFileWin32, ThePerUserFolderIsVantorelUnderAppData) {
    const std::wstring saved = _wgetenv(L"APPDATA") ? _wgetenv(L"APPDATA") : L"";
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", Wide(folder_).c_str()));
    EXPECT_EQ(PerUserSettingsDirectory(), folder_ + "\\Vantorel");
    SetEnvironmentVariableW(L"APPDATA", saved.empty() ? nullptr : saved.c_str());
}

TEST_F(SettingsFileWin32, TheExecutablesFolderIsTheOneThisProgramLiesIn) {
    wchar_t module[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
    EXPECT_EQ(FromUtf8(ExecutableDirectory()), fs::path(module).parent_path());
}

TEST_F(SettingsFileWin32, AWritableFolderIsSeenAsWritableAndLeftEmpty) {
    EXPECT_TRUE(DirectoryIsWritable(folder_));
    EXPECT_TRUE(fs::is_empty(FromUtf8(folder_)));
    EXPECT_FALSE(DirectoryIsWritable(folder_ + "\\missing"));
    EXPECT_EQ(settings::ChooseSettingsFile(folder_ + "\\missing", folder_),
              folder_ + "\\Selvarin.ini");
    EXPECT_EQ(settings::ChooseSettingsFile(folder_, "C:\\elsewhere"), folder_ + "\\Selvarin.ini");
}

// A folder made by an elevated run, or Program Files, is owned by a group
// (Administrators, TrustedInstaller), not by the user: writable to an
// administrator, yet no place for a new settings file.
TEST_F(SettingsFileWin32, AFolderOwnedByAdministratorsIsNotTheUsersOwn) {
    EXPECT_TRUE(FolderBelongsToUser(folder_));
    const std::string administrators = folder_ + "\\Program Files";
    ASSERT_TRUE(CreateFolder(administrators));
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
    std::wstring wide = Wide(administrators);
    ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid,
                                    nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const bool ownerKept = owner != nullptr && EqualSid(owner, sid);
    LocalFree(descriptor);
    if (!ownerKept) {
        // Wine accepts the new owner but its files keep none of their own.
        GTEST_SKIP() << "the file system did not keep the folder's new owner";
    }
    EXPECT_TRUE(DirectoryIsWritable(administrators));
    EXPECT_FALSE(FolderBelongsToUser(administrators));
    EXPECT_EQ(ChooseSettingsFile(administrators, folder_), folder_ + "\\Selvarin.ini");
}

// A file the user may write, in a folder where the user may make no file: it
// is written in place, its old content in a copy under %APPDATA%\Vantorel
// until the write has completed. Only a file system that enforces the
// folder's permissions can show it (Windows does; wine does not).
TEST_F(SettingsFileWin32, AFileInAFolderWithoutTheRightToAddFilesIsWrittenInPlace) {
    const std::string original = "[Vantorel Ver1.2]\r\nLIMIT=5\r\n";
    Write(original);
    const std::string appData = Utf8(dir_) + "\\AppData";
    ASSERT_TRUE(CreateFolder(appData));
    const std::wstring savedAppData = _wgetenv(L"APPDATA") ? _wgetenv(L"APPDATA") : L"";
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", Wide(appData).c_str()));
    // Everyone may read and write the folder's files, and add none.
    EXPLICIT_ACCESSW deny{};
    BuildExplicitAccessWithNameW(&deny, const_cast<wchar_t*>(L"EVERYONE"),
                                 FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, DENY_ACCESS,
                                 NO_INHERITANCE);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &deny, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    std::wstring folder = Wide(folder_);
    const DWORD set = SetNamedSecurityInfoW(
        folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
    const HANDLE probe = CreateFileW((folder + L"\\probe").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        SetEnvironmentVariableW(L"APPDATA", savedAppData.empty() ? nullptr : savedAppData.c_str());
        GTEST_SKIP() << "the file system let a file be made in the folder even so";
    }
    settings::IniFile ini(path_);
    ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 6);
    EXPECT_NO_THROW(ini.UpdateFile());
    SetEnvironmentVariableW(L"APPDATA", savedAppData.empty() ? nullptr : savedAppData.c_str());
    EXPECT_EQ(Read(), "[Vantorel Ver1.2]\r\nLIMIT=6\r\n");
    EXPECT_TRUE(fs::is_empty(FromUtf8(appData + "\\Vantorel")));
}

// A FAT or exFAT stick records no owner and no access lists: a portable copy
// on it keeps its settings beside itself, as it does in a folder of the
// user's own; on a volume that keeps owners the owner decides. (No such
// volume is at hand here: the rule is checked with the volume's answer given.)
TEST(FolderOwnerRule, AVolumeWithoutOwnersCountsAsTheUsersOwn) {
    struct Case {
        bool volumeKeepsSecurity;
        RecordedOwner owner;
        bool usersOwn;
    };
    const Case cases[] = {
        {true, RecordedOwner::kTheUser, true},  {true, RecordedOwner::kSomeoneElse, false},
        {true, RecordedOwner::kNone, true},     {true, RecordedOwner::kUnreadable, false},
        {false, RecordedOwner::kTheUser, true}, {false, RecordedOwner::kSomeoneElse, true},
        {false, RecordedOwner::kNone, true},    {false, RecordedOwner::kUnreadable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "volume keeps security " << c.volumeKeepsSecurity
                                          << ", owner " << static_cast<int>(c.owner));
        EXPECT_EQ(CountsAsUsersOwn(c.volumeKeepsSecurity, c.owner), c.usersOwn);
    }
}

TEST_F(SettingsFileWin32, TheFirstSaveCreatesTheUsersFolder) {
    const std::string file = folder_ + "\\Vantorel\\Selvarin.ini";
    settings::CreateSettingsFolder(file);
    settings::IniFile ini(file);
    ini.WriteInteger("Vantorel Ver1.2", "LIMIT", 100);
    ini.UpdateFile();
    EXPECT_TRUE(fs::exists(FromUtf8(file)));
}

}  // namespace
}  // namespace vantorel::platform
