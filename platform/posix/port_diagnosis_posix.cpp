// What stands between the user and a serial device on Linux, found the way a
// user would find it: the device node, its mode and group, the processes that
// have it open (/proc), and a short trial open.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/port_diagnosis.h"
#include "platform/port_map.h"

namespace vantorel::platform {
namespace {

// A process id from a /proc entry name; nothing for the other entries.
std::optional<pid_t> PidOf(const std::string& name) {
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The paths in a folder of /proc. Its entries come and go as processes and
// descriptors do; what can't be read is left out, never thrown.
std::vector<std::filesystem::path> EntriesOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path());
    }
    return entries;
}

std::vector<pid_t> AllProcesses() {
    std::vector<pid_t> pids;
    for (const auto& entry : EntriesOf("/proc")) {
        if (const auto pid = PidOf(entry.filename().string())) pids.push_back(*pid);
    }
    return pids;
}

// Another user's descriptors stay hidden without privileges: nothing found.
bool HasDeviceOpen(pid_t pid, const struct stat& device) {
    for (const auto& entry : EntriesOf("/proc/" + std::to_string(pid) + "/fd")) {
        struct stat target {};
        if (::stat(entry.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == device.st_rdev) {
            return true;
        }
    }
    return false;
}

// "major:minor:inode" of /proc/locks, the numbers of the device in hex.
struct LockedNode {
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long inode = 0;
};

std::optional<LockedNode> LockedNodeOf(const std::string& text) {
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return std::nullopt;
    LockedNode node;
    char* end = nullptr;
    node.major = std::strtoul(text.c_str(), &end, 16);
    if (end != text.c_str() + first) return std::nullopt;
    node.minor = std::strtoul(text.c_str() + first + 1, &end, 16);
    if (end != text.c_str() + second) return std::nullopt;
    node.inode = std::strtoul(text.c_str() + second + 1, &end, 10);
    if (*end != '\0') return std::nullopt;
    return node;
}

// The processes with a lock on the device node: /proc/locks names the node by
// the file system's device number (in hex) and its inode.
std::vector<pid_t> LockHolders(const struct stat& device) {
    std::vector<pid_t> pids;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pidText, node;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") fields >> kind;  // a waiter on the lock of the line before
        if (!(fields >> mode >> access >> pidText >> node)) continue;
        const std::optional<LockedNode> locked = LockedNodeOf(node);
        if (locked && locked->major == ::major(device.st_dev) &&
            locked->minor == ::minor(device.st_dev) && locked->inode == device.st_ino) {
            if (const auto pid = PidOf(pidText)) pids.push_back(*pid);
        }
    }
    return pids;
}

std::string ProcessName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Another process that has the device open, the one holding a lock on it first;
// "ModemManager (PID 812)". Empty when none can be seen (another user's
// processes are hidden from an unprivileged user).
std::string FindHolder(const struct stat& device) {
    const pid_t self = ::getpid();
    std::vector<pid_t> candidates = LockHolders(device);
    for (const pid_t pid : AllProcesses()) {
        if (HasDeviceOpen(pid, device)) candidates.push_back(pid);
    }
    for (const pid_t pid : candidates) {
        if (pid == self) continue;
        const std::string name = ProcessName(pid);
        if (!name.empty()) return name + " (PID " + std::to_string(pid) + ")";
    }
    return {};
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

PortProblem ProblemOfOpenError(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return PortProblem::kNoPermission;
        case EBUSY:  // the holder asked for exclusive use (TIOCEXCL)
            return PortProblem::kHeld;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EIO:  // a node without hardware behind it
            return PortProblem::kMissing;
        default:
            return PortProblem::kOther;
    }
}

// Opens the device as the tool does, without waiting for the line, and lets it
// go at once: what only an open can tell (a terminal or not, locked or not).
PortProblem TrialOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ProblemOfOpenError(errno);
    PortProblem problem = PortProblem::kNone;
    if (::isatty(fd) == 0) {
        problem = PortProblem::kNotSerial;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = errno == EWOULDBLOCK ? PortProblem::kHeld : PortProblem::kOther;
    }
    ::close(fd);  // also lets go of our lock
    return problem;
}

PortProblem ProblemOfMissingNode(int error) {
    return ProblemOfOpenError(error) == PortProblem::kNoPermission
               ? PortProblem::kNoPermission  // a folder on the way is closed
               : PortProblem::kMissing;
}

// What the device a name opens shows about it, the adapters aside.
void ProbeDevice(PortProbe& probe) {
    struct stat info {};
    if (::stat(probe.device.c_str(), &info) != 0) {
        probe.problem = ProblemOfMissingNode(errno);
        return;
    }
    probe.exists = true;
    probe.group = GroupName(info.st_gid);
    probe.groupCanOpen = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    probe.accessible = ::faccessat(AT_FDCWD, probe.device.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    if (!S_ISCHR(info.st_mode)) {
        probe.problem = PortProblem::kNotSerial;
        return;
    }
    probe.holder = FindHolder(info);
    if (!probe.accessible) {
        probe.problem = PortProblem::kNoPermission;
        return;
    }
    probe.problem = TrialOpen(probe.device);
}

}  // namespace

PortProbe ProbePort(const std::string& deviceName) {
    PortProbe probe;
    const std::optional<PortAssignment> assignment = PortMap::Instance().AssignmentFor(deviceName);
    probe.device = assignment ? assignment->device : deviceName;
    ProbeDevice(probe);
    // A COM port that reaches nothing, while adapters are plugged in: most
    // likely the user picked the number the adapter has elsewhere.
    if (assignment && probe.problem == PortProblem::kMissing) {
        for (const PortAssignment& port : PortMap::Instance().AdapterPorts()) {
            probe.adapterPorts.push_back(port.number);
        }
    }
    return probe;
}

}  // namespace vantorel::platform
