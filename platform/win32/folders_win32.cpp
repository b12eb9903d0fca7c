#include "platform/win32/windows_api.h"
// after windows.h
#include <aclapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/whole_file.h"
#include "platform/win32/folder_owner.h"
#include "platform/win32/utf16.h"

namespace vantorel::platform {
namespace {

std::optional<std::wstring> EnvironmentVariable(const wchar_t* name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// "C:\..." or "\\server\share\...": a path that does not depend on the
// current drive or folder.
bool IsAbsolute(const std::wstring& path) {
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool share = path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
                       (path[1] == L'\\' || path[1] == L'/');
    return drive || share;
}

// %APPDATA% first, so that a test or a roaming setup can point it elsewhere;
// the shell's own answer when it is not set.
std::wstring RoamingAppData() {
    if (const std::optional<std::wstring> appData = EnvironmentVariable(L"APPDATA");
        appData && IsAbsolute(*appData)) {
        return *appData;
    }
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return folder;
    }
    return L".";
}

// The account this process runs as.
std::vector<std::uint8_t> TokenUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> user(size);
    if (size == 0 || !GetTokenInformation(token, ::TokenUser, user.data(), size, &size)) {
        user.clear();
    }
    CloseHandle(token);
    return user;
}

// Whether the volume that holds the folder records owners and access lists;
// when the system does not say, it is taken to, and the owner decides.
bool VolumeKeepsSecurity(const std::wstring& folder) {
    wchar_t root[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (!GetVolumePathNameW(folder.c_str(), root, static_cast<DWORD>(std::size(root))) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return true;
    }
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

RecordedOwner OwnerOf(const std::wstring& folder) {
    const std::vector<std::uint8_t> user = TokenUser();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (user.empty() ||
        GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return RecordedOwner::kUnreadable;
    }
    const auto* account = reinterpret_cast<const TOKEN_USER*>(user.data());
    RecordedOwner recorded = RecordedOwner::kNone;
    if (owner != nullptr) {
        recorded = EqualSid(owner, account->User.Sid) ? RecordedOwner::kTheUser
                                                      : RecordedOwner::kSomeoneElse;
    }
    LocalFree(descriptor);
    return recorded;
}

}  // namespace

std::string ExecutableDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return ".";
        if (length < buffer.size()) {
            const std::optional<std::string> path =
                Utf8FromUtf16(std::wstring_view(buffer.data(), length));
            return path ? FolderOf(*path) : std::string(".");
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string PerUserSettingsDirectory() {
    const std::optional<std::string> appData = Utf8FromUtf16(RoamingAppData());
    return PathInFolder(appData.value_or("."), "Vantorel");
}

// Access rights on Windows are lists that only an attempt reads reliably
// (Program Files is read-only to users through them, not through attributes):
// a file is created in the folder and removed again at once.
bool DirectoryIsWritable(const std::string& directory) {
    static std::atomic<unsigned> counter{0};
    const std::optional<std::wstring> folder = Utf16FromUtf8(directory);
    if (!folder) return false;
    const std::wstring probe = *folder + L"\\.vantorel-write-test-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter.fetch_add(1));
    const HANDLE file = CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_EXISTS;
    }
    CloseHandle(file);
    return true;
}

bool CountsAsUsersOwn(bool volumeKeepsSecurity, RecordedOwner owner) {
    // An administrator's elevated run makes its folders owned by the
    // Administrators group, and Program Files belongs to TrustedInstaller: on
    // a volume that keeps owners, only a folder owned by the account counts.
    return owner == RecordedOwner::kTheUser || owner == RecordedOwner::kNone ||
           !volumeKeepsSecurity;
}

bool FolderBelongsToUser(const std::string& directory) {
    const std::optional<std::wstring> folder = Utf16FromUtf8(directory);
    if (!folder) return false;
    return CountsAsUsersOwn(VolumeKeepsSecurity(*folder), OwnerOf(*folder));
}

}  // namespace vantorel::platform
