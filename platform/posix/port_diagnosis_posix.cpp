// What stands between the user and a serial device on Linux, found the way a
// user would find it, without opening the device: the device node, its mode
// and group, the kernel's report in sysfs, and the processes that have it open
// or locked (/proc).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/port_diagnosis.h"
#include "platform/port_map.h"

namespace vantorel::platform {
namespace {

constexpr char kDevFolder[] = "/dev/";

// The device being probed: its node's facts and the path it has once links
// are followed.
struct DeviceNode {
    struct stat info {};
    std::string path;
};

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

// What a link names, read with readlink alone: the standard library's
// read_symlink looks at the link first, and nothing here needs more.
std::optional<std::string> LinkTarget(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);  // it may have been cut short
    }
}

// Whether a descriptor of /proc/PID/fd leads to the device. The link is read
// first and only a path under /dev is looked at further: stat on a file of a
// network mount that no longer answers would block, and a serial device lives
// under /dev (or is named by the very path the user gave). Another user's
// descriptors stay hidden without privileges: nothing found.
bool LeadsToDevice(const std::filesystem::path& descriptor, const DeviceNode& device) {
    const std::optional<std::string> link = LinkTarget(descriptor.string());
    if (!link) return false;
    const std::string& target = *link;
    if (target == device.path) return true;
    if (target.rfind(kDevFolder, 0) != 0) return false;
    struct stat info {};
    return ::stat(target.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == device.info.st_rdev;
}

bool HasDeviceOpen(pid_t pid, const DeviceNode& device) {
    for (const auto& entry : EntriesOf("/proc/" + std::to_string(pid) + "/fd")) {
        if (LeadsToDevice(entry, device)) return true;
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
// the file system's device number (in hex) and its inode. `kind` is the lock's
// kind as the file writes it ("FLOCK", "POSIX", "OFDLCK"); empty takes any.
std::vector<pid_t> LockHolders(const struct stat& device, const std::string& kind = {}) {
    std::vector<pid_t> pids;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, lockKind, mode, access, pidText, node;
        if (!(fields >> number >> lockKind)) continue;
        if (lockKind == "->") fields >> lockKind;  // a waiter on the lock of the line before
        if (!(fields >> mode >> access >> pidText >> node)) continue;
        if (!kind.empty() && lockKind != kind) continue;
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
std::string FindHolder(const DeviceNode& device) {
    const pid_t self = ::getpid();
    std::vector<pid_t> candidates = LockHolders(device.info);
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

// Whether the device carries the exclusive lock that the tool takes when it
// opens a port (flock), so that the tool's own open would be refused; a lock of
// this process counts too, as it refuses a second open here as well.
bool Locked(const struct stat& device) {
    return !LockHolders(device, "FLOCK").empty();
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

// The kernel's folder for a character device: /sys/dev/char/MAJOR:MINOR.
std::string SysfsFolderOf(const struct stat& info) {
    return "/sys/dev/char/" + std::to_string(::major(info.st_rdev)) + ":" +
           std::to_string(::minor(info.st_rdev));
}

// The names /proc/devices gives a character device's major number; one major
// may carry several ("/dev/vc/0", "tty", "ttyS").
std::vector<std::string> DriverNamesOf(const struct stat& info) {
    std::vector<std::string> names;
    std::ifstream devices("/proc/devices");
    std::string line;
    bool characterDevices = false;
    while (std::getline(devices, line)) {
        if (line == "Character devices:") {
            characterDevices = true;
            continue;
        }
        if (line.empty()) characterDevices = false;
        if (!characterDevices) continue;
        std::istringstream fields(line);
        unsigned long major = 0;
        std::string name;
        if (fields >> major >> name && major == ::major(info.st_rdev)) names.push_back(name);
    }
    return names;
}

// A terminal driver's name in /proc/devices: "pts" for pseudo-terminals, and
// the serial and console drivers' "ttyS", "ttyUSB", "ttyACM", "ttyAMA",
// "/dev/tty", "rfcomm" (a Bluetooth serial port).
bool IsTerminalDriver(const std::string& name) {
    return name == "pts" || name == "rfcomm" || name.rfind("tty", 0) == 0 ||
           name.rfind("/dev/tty", 0) == 0;
}

// Whether a character device is a terminal, as an open and isatty would tell,
// but from what the kernel shows: the subsystem of its sysfs entry ("tty" for
// serial ports and consoles). Pseudo-terminals of /dev/pts have no sysfs entry,
// nor has any device where /sys is not there (some containers): then the
// driver's name in /proc/devices tells.
bool IsTerminal(const struct stat& info) {
    std::error_code error;
    const std::filesystem::path subsystem =
        std::filesystem::read_symlink(SysfsFolderOf(info) + "/subsystem", error);
    if (!error) return subsystem.filename() == "tty";
    const std::vector<std::string> names = DriverNamesOf(info);
    return std::any_of(names.begin(), names.end(), IsTerminalDriver);
}

// A serial port's node whose driver found no UART behind it (a ttyS* the board
// does not have): the serial driver reports type 0, and an open would fail.
bool NoUartBehind(const struct stat& info) {
    std::ifstream type(SysfsFolderOf(info) + "/type");
    int value = 0;
    return static_cast<bool>(type >> value) && value == 0;
}

PortProblem ProblemOfMissingNode(int error) {
    return error == EACCES || error == EPERM
               ? PortProblem::kNoPermission  // a folder on the way is closed
               : PortProblem::kMissing;
}

// What the device a name opens shows about it, the adapters aside. The device
// is never opened: on Linux an open raises DTR and RTS and the close drops
// them, which resets a board that resets on DTR. Its node, sysfs, /proc/locks
// and the descriptors in /proc tell what is needed.
void ProbeDevice(PortProbe& probe) {
    DeviceNode device;
    if (::stat(probe.device.c_str(), &device.info) != 0) {
        probe.problem = ProblemOfMissingNode(errno);
        return;
    }
    probe.exists = true;
    probe.group = GroupName(device.info.st_gid);
    probe.groupCanOpen = (device.info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    probe.accessible = ::faccessat(AT_FDCWD, probe.device.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    if (!S_ISCHR(device.info.st_mode) || !IsTerminal(device.info)) {
        probe.problem = PortProblem::kNotSerial;
        return;
    }
    std::error_code error;
    device.path = std::filesystem::canonical(probe.device, error).string();
    probe.holder = FindHolder(device);
    if (!probe.accessible) {
        probe.problem = PortProblem::kNoPermission;
    } else if (NoUartBehind(device.info)) {
        probe.problem = PortProblem::kMissing;
    } else if (Locked(device.info)) {
        probe.problem = PortProblem::kHeld;
    }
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
