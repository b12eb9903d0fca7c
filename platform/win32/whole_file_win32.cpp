#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/whole_file.h"
#include "platform/win32/utf16.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform {
namespace {

// Closes a handle on every way out.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }

  private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::size_t LastSeparator(const std::wstring& path) {
    return path.find_last_of(L"\\/");
}

std::wstring WideFolderOf(const std::wstring& path) {
    const std::size_t separator = LastSeparator(path);
    return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

std::wstring NameOf(const std::wstring& path) {
    const std::size_t separator = LastSeparator(path);
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The path from the drive or share on; ReplaceFileW, under wine at least,
// refuses relative ones.
std::wstring FullWidePath(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0) return path;
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

// Writes through a symbolic link (or junction) to the file it names, rather
// than replacing the link by a plain file.
std::wstring ResolvedTarget(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    const Handle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsValid()) return path;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return path;
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

// The existing file, if any, must be a file on a disk that this user may write:
// a read-only file is refused even though its folder would let us replace it,
// and so is a file whose permissions deny writing.
bool ExistingFileRefuses(const std::wstring& target, bool& exists) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        return !IsMissing(GetLastError());
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return true;
    }
    const Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file.IsValid() || GetFileType(file.Get()) != FILE_TYPE_DISK;
}

// Reads an open file from where it stands to its end.
FileContents ReadToEnd(HANDLE file, std::size_t largest) {
    FileContents contents{FileState::kRead, {}};
    std::vector<char> chunk(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) ||
            contents.bytes.size() + got > largest) {
            return {FileState::kUnreadable, {}};
        }
        if (got == 0) return contents;
        contents.bytes.append(chunk.data(), got);
    }
}

bool WriteAllTo(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Makes the open file hold exactly `bytes`, on the disk.
bool Overwrite(HANDLE file, std::string_view bytes) {
    const LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteAllTo(file, bytes) &&
           SetEndOfFile(file) && FlushFileBuffers(file);
}

// Owns a temporary file beside the target until it has been moved into place;
// removes it on every other way out.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::wstring& target) {
        static std::atomic<unsigned> counter{0};
        const std::wstring stem = WideFolderOf(target) + L"\\" + NameOf(target) + L".tmp-" +
                                  std::to_wstring(GetCurrentProcessId());
        for (int attempt = 0; attempt < 100 && !file_.IsValid(); ++attempt) {
            path_ = stem + L"-" + std::to_wstring(counter.fetch_add(1));
            file_.Reset(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file_.IsValid() && GetLastError() != ERROR_FILE_EXISTS) break;
        }
        created_ = file_.IsValid();
    }
    ~TemporaryFile() {
        file_.Close();
        if (created_ && !keep_) DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsOpen() const { return file_.IsValid(); }

    bool WriteAll(std::string_view bytes) { return WriteAllTo(file_.Get(), bytes); }

    bool FlushAndClose() { return FlushFileBuffers(file_.Get()) != 0 && file_.Close(); }

    // ReplaceFileW keeps the old file's attributes, permissions and creation
    // time; where it cannot be used (another file system, wine) the move does.
    bool MoveOver(const std::wstring& target, bool exists) {
        if (exists && ReplaceFileW(target.c_str(), path_.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            created_ = false;
            return true;
        }
        if (MoveFileExW(path_.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            created_ = false;
            return true;
        }
        // A failed ReplaceFileW may already have removed the old file; the new
        // one is then the only copy of the settings and stays where it is.
        keep_ = exists && GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
        return false;
    }

  private:
    std::wstring path_;
    Handle file_{INVALID_HANDLE_VALUE};
    bool created_ = false;
    bool keep_ = false;
};

// A copy of a file's old content in the user's own folder while the file is
// written in place: should the write stop half-way (the power fails), what the
// file held is still there. Removed once the write has completed.
class SpareCopy {
  public:
    SpareCopy(const std::wstring& target, std::string_view bytes) {
        static std::atomic<unsigned> counter{0};
        const std::string folder = PerUserSettingsDirectory();
        const std::optional<std::wstring> wideFolder = Utf16FromUtf8(folder);
        if (!wideFolder || !CreateFolder(folder)) return;
        const std::wstring stem = *wideFolder + L"\\" + NameOf(target) + L".old-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-";
        for (int attempt = 0; attempt < 100 && !made_; ++attempt) {
            path_ = stem + std::to_wstring(counter.fetch_add(1));
            Handle file(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.IsValid()) {
                if (GetLastError() == ERROR_FILE_EXISTS) continue;
                return;
            }
            made_ = true;
            written_ =
                WriteAllTo(file.Get(), bytes) && FlushFileBuffers(file.Get()) != 0 && file.Close();
        }
    }
    ~SpareCopy() {
        if (made_ && !keep_) DeleteFileW(path_.c_str());
    }
    SpareCopy(const SpareCopy&) = delete;
    SpareCopy& operator=(const SpareCopy&) = delete;

    bool Holds() const { return made_ && written_; }
    void Keep() { keep_ = true; }

  private:
    std::wstring path_;
    bool made_ = false;
    bool written_ = false;
    bool keep_ = false;
};

// The profile functions write a file in place; that is the only way into a
// file the user may write in a folder where the user may make no file (a file
// an administrator prepared, a file with permissions of its own). The old
// content is put back when the write fails, and kept in the spare copy should
// even that fail.
bool WriteInPlace(const std::wstring& target, std::string_view bytes) {
    constexpr std::size_t kLargestOld = std::size_t{64} * 1024 * 1024;
    const Handle file(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid() || GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return false;
    }
    const FileContents old = ReadToEnd(file.Get(), kLargestOld);
    if (old.state != FileState::kRead) {
        return false;
    }
    SpareCopy spare(target, old.bytes);
    if (!spare.Holds()) {
        return false;  // no safe way to write it
    }
    if (Overwrite(file.Get(), bytes)) {
        return true;
    }
    if (!Overwrite(file.Get(), old.bytes)) {
        spare.Keep();
    }
    return false;
}

}  // namespace

// Binary reads: the bytes as they are on the disk, CRLF included.
FileContents ReadWholeFile(const std::string& path, std::size_t largest) {
    const std::optional<std::wstring> wide = Utf16FromUtf8(path);
    if (!wide) return {FileState::kUnreadable, {}};
    const Handle file(CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        return {IsMissing(GetLastError()) ? FileState::kMissing : FileState::kUnreadable, {}};
    }
    LARGE_INTEGER size{};
    // Only a file on a disk: a pipe or a device in its place could wait or never end.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size) ||
        static_cast<unsigned long long>(size.QuadPart) > largest) {
        return {FileState::kUnreadable, {}};
    }
    return ReadToEnd(file.Get(), largest);
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    const std::optional<std::wstring> wide = Utf16FromUtf8(path);
    if (!wide) return false;
    const std::wstring target = ResolvedTarget(FullWidePath(*wide));
    bool exists = false;
    if (ExistingFileRefuses(target, exists)) {
        return false;
    }
    TemporaryFile temporary(target);
    if (!temporary.IsOpen()) {
        // No new file can be made beside it, yet the file itself may be written.
        return exists && WriteInPlace(target, bytes);
    }
    return temporary.WriteAll(bytes) && temporary.FlushAndClose() &&
           temporary.MoveOver(target, exists);
}

std::string FullPath(const std::string& path) {
    const std::optional<std::wstring> wide = Utf16FromUtf8(path);
    if (!wide) return path;
    return Utf8FromUtf16(FullWidePath(*wide)).value_or(path);
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    // "C:\Selvarin.ini" lies in "C:\", not in "C:" (the drive's current folder).
    if (separator == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, separator);
}

bool PathExists(const std::string& path) {
    const std::optional<std::wstring> wide = Utf16FromUtf8(path);
    return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Each folder on the way is tried; a drive ("C:") or a share's name fails to be
// created and is simply passed over. The result is what is there at the end.
bool CreateFolder(const std::string& path) {
    const std::optional<std::wstring> wide = Utf16FromUtf8(path);
    if (!wide || wide->empty()) return false;
    for (std::size_t i = 1; i < wide->size(); ++i) {
        if (IsSeparator((*wide)[i]) && !IsSeparator((*wide)[i - 1])) {
            CreateDirectoryW(wide->substr(0, i).c_str(), nullptr);
        }
    }
    CreateDirectoryW(wide->c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string_view NewFileLineEnding() {
    return "\r\n";
}

}  // namespace vantorel::platform
