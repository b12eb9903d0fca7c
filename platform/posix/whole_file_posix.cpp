#include "platform/posix/whole_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "platform/whole_file.h"

namespace vantorel::platform {
namespace {

// Closes a descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes through a symbolic link to the file it names, rather than replacing
// the link by a plain file; a link to a file that does not exist yet names
// where the file is to be made. Each link's target is taken relative to the
// link's own folder, as the system does.
std::string ResolvedTarget(const std::string& path) {
    constexpr int kMostLinks = 40;  // the system's own limit on a chain of links
    std::string current = path;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) return current;
        current = target.is_absolute()
                      ? target.string()
                      : (std::filesystem::path(DirectoryOf(current)) / target).string();
    }
    return current;  // a loop: the write then fails on it
}

// Owns a temporary file until it has been renamed into place; removes it on
// every other way out.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& target) {
        static std::atomic<unsigned> counter{0};
        const std::string stem =
            DirectoryOf(target) + "/." + BaseNameOf(target) + ".tmp-" + std::to_string(getpid());
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = stem + "-" + std::to_string(counter.fetch_add(1));
            // 0666 lets the umask decide for a new file, as any new file gets.
            fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) close(fd_);
        if (!renamed_ && fd_ != -1) unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Get() const { return fd_; }

    bool WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    bool CloseAndRenameTo(const std::string& target) {
        const int fd = fd_;
        fd_ = -2;  // closed, but the file is still ours to remove
        if (close(fd) != 0) return false;
        if (rename(path_.c_str(), target.c_str()) != 0) return false;
        renamed_ = true;
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

void SyncDirectory(const std::string& directory) {
    const Descriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) {
        fsync(fd.Get());  // best effort: the rename itself has already happened
    }
}

// The existing file, if any, must be a regular file we may write: a read-only
// file is refused even though its directory would let us replace it.
bool ExistingFileRefuses(const std::string& target, struct stat& info, bool& exists) {
    exists = stat(target.c_str(), &info) == 0;
    if (!exists) {
        return errno != ENOENT;
    }
    if (!S_ISREG(info.st_mode)) {
        return true;
    }
    return faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0;
}

void CopyOwnershipAndMode(int fd, const struct stat& info) {
    // The owner can only be kept by a privileged writer. A member of the file's
    // group who cannot keep the owner can still keep the group, so that the
    // other members may go on saving the file; anyone else keeps their own.
    if (fchown(fd, info.st_uid, info.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
        errno = 0;
    }
    if (fchmod(fd, info.st_mode & 07777) != 0) {
        errno = 0;
    }
}

bool WriteAllAt(int fd, std::string_view bytes) {
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

// Makes the descriptor's file hold exactly `bytes`, on the disk.
bool Overwrite(int fd, std::string_view bytes) {
    return WriteAllAt(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
           fsync(fd) == 0;
}

// A copy of a file's old content in the user's own folder while the file is
// written in place: should the write stop half-way (the power fails), what the
// file held is still there. Removed once the write has completed.
class SpareCopy {
  public:
    SpareCopy(const std::string& target, std::string_view bytes) {
        static std::atomic<unsigned> counter{0};
        const std::string folder = PerUserSettingsDirectory();
        if (!CreateFolder(folder)) return;
        const std::string stem =
            PathInFolder(folder, BaseNameOf(target) + ".old-") + std::to_string(getpid()) + "-";
        for (int attempt = 0; attempt < 100 && !made_; ++attempt) {
            path_ = stem + std::to_string(counter.fetch_add(1));
            const Descriptor fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd.Get() < 0) {
                if (errno == EEXIST) continue;
                return;
            }
            made_ = true;
            written_ = WriteAllAt(fd.Get(), bytes) && fsync(fd.Get()) == 0;
        }
    }
    ~SpareCopy() {
        if (made_ && !keep_) unlink(path_.c_str());
    }
    SpareCopy(const SpareCopy&) = delete;
    SpareCopy& operator=(const SpareCopy&) = delete;

    bool Holds() const { return made_ && written_; }
    void Keep() { keep_ = true; }

  private:
    std::string path_;
    bool made_ = false;
    bool written_ = false;
    bool keep_ = false;
};

// The system's own profile functions write a file in place; that is the only
// way into a file the user may write in a folder the user may not (a file an
// administrator prepared, a file with a permission of its own). The old
// content is put back when the write fails, and kept in the spare copy
// should even that fail.
bool WriteInPlace(const std::string& target, std::string_view bytes) {
    constexpr std::size_t kLargestOld = std::size_t{64} * 1024 * 1024;
    const Descriptor fd(open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const FileContents old = ReadToEnd(fd.Get(), kLargestOld);
    if (old.state != FileState::kRead) {
        return false;
    }
    SpareCopy spare(target, old.bytes);
    if (!spare.Holds()) {
        return false;  // no safe way to write it
    }
    if (Overwrite(fd.Get(), bytes)) {
        return true;
    }
    if (!Overwrite(fd.Get(), old.bytes)) {
        spare.Keep();
    }
    return false;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

FileContents ReadToEnd(int fd, std::size_t largest) {
    FileContents contents{FileState::kRead, {}};
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return contents;
        if (got < 0 || contents.bytes.size() + static_cast<std::size_t>(got) > largest) {
            return {FileState::kUnreadable, {}};
        }
        contents.bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// Only a regular file is read: a FIFO in the file's place would block the start
// for good, and a device such as /dev/zero never ends. Anything else is not
// even opened: opening a serial line raises its modem lines, a terminal can
// become the process's own, and a FIFO's open releases a waiting writer. What
// takes the file's place between the look and the open is refused by the open's
// flags and the second look.
FileContents ReadWholeFile(const std::string& path, std::size_t largest) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {errno == ENOENT ? FileState::kMissing : FileState::kUnreadable, {}};
    }
    if (!S_ISREG(info.st_mode)) {
        return {FileState::kUnreadable, {}};
    }
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return {errno == ENOENT ? FileState::kMissing : FileState::kUnreadable, {}};
    }
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > largest) {
        return {FileState::kUnreadable, {}};
    }
    // The size is only a first look: a file may grow while it is read, and
    // some report none at all.
    return ReadToEnd(fd.Get(), largest);
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    const std::string target = ResolvedTarget(path);
    struct stat existing {};
    bool exists = false;
    if (ExistingFileRefuses(target, existing, exists)) {
        return false;
    }
    TemporaryFile temporary(target);
    if (!temporary.IsOpen()) {
        // No new file can be made beside it, yet the file itself may be written.
        return exists && WriteInPlace(target, bytes);
    }
    if (exists) {
        CopyOwnershipAndMode(temporary.Get(), existing);
    }
    if (!temporary.WriteAll(bytes) || fsync(temporary.Get()) != 0 ||
        !temporary.CloseAndRenameTo(target)) {
        return false;
    }
    SyncDirectory(DirectoryOf(target));
    return true;
}

std::string FullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
    return DirectoryOf(path);
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Each missing folder is made 0700: the settings are the user's own.
bool CreateFolder(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);  // checked at the end
    }
    mkdir(path.c_str(), 0700);
    return IsDirectory(path);
}

std::string_view NewFileLineEnding() {
    return "\n";
}

}  // namespace vantorel::platform
