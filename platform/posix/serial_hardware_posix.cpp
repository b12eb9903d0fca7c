#include "platform/posix/serial_hardware_posix.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "platform/posix/state_folder_posix.h"
#include "platform/whole_file.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kRootVariable[] = "VANTOREL_DEVICE_ROOT";
const char* const kAdapterPrefixes[] = {"ttyACM", "ttyUSB"};
constexpr char kBuiltInPrefix[] = "ttyS";
constexpr char kAdapterNumbersFile[] = "adapter-numbers";

// "ttyUSB10" as ("ttyUSB", 10), so that ttyUSB2 comes before ttyUSB10.
std::tuple<std::string, std::size_t, std::string> NaturalKey(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t digits = name.find_first_of("0123456789");
    const std::string stem = name.substr(0, digits);
    return {stem, digits == std::string::npos ? 0 : name.size() - digits, name};
}

// Names in `directory` that begin with `prefix`, in natural order; nothing when
// the directory is missing (no adapter was ever plugged in, or no udev).
std::vector<fs::path> EntriesStartingWith(const fs::path& directory, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return NaturalKey(a) < NaturalKey(b); });
    return found;
}

// udev's links, in the order of their names: maker, model and serial number,
// the same on every plug-in.
std::vector<fs::path> ByIdLinks(const fs::path& dev) {
    std::vector<fs::path> links;
    std::error_code error;
    for (fs::directory_iterator it(dev / "serial" / "by-id", error), end; !error && it != end;
         it.increment(error)) {
        links.push_back(it->path());
    }
    std::sort(links.begin(), links.end());
    return links;
}

std::vector<fs::path> AdapterNodes(const fs::path& dev) {
    std::vector<fs::path> nodes;
    for (const char* prefix : kAdapterPrefixes) {
        const std::vector<fs::path> found = EntriesStartingWith(dev, prefix);
        nodes.insert(nodes.end(), found.begin(), found.end());
    }
    return nodes;
}

// The node a link leads to; nothing for a link whose adapter has gone.
std::optional<fs::path> NodeOf(const fs::path& path) {
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    if (error) return std::nullopt;
    return target;
}

// Opening a port to see whether it answers would raise its modem lines (and
// reset some boards); the driver's own report in sysfs says it without that.
// A ttyS* without a UART behind it reports type 0.
bool UartBehind(const fs::path& sys, const std::string& name) {
    std::ifstream type(sys / "class" / "tty" / name / "type");
    int value = 0;
    return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

PosixSerialHardware::PosixSerialHardware(const fs::path& root)
    : dev_(root / "dev"), sys_(root / "sys") {}

std::vector<SerialAdapter> PosixSerialHardware::Adapters() const {
    std::vector<SerialAdapter> adapters;
    std::set<fs::path> linked;
    for (const fs::path& link : ByIdLinks(dev_)) {
        const std::optional<fs::path> node = NodeOf(link);
        if (node && linked.insert(*node).second)
            adapters.push_back({link.string(), node->string()});
    }
    // Where udev made no links (a container, a minimal system) the nodes are
    // all there is to go by.
    for (const fs::path& node : AdapterNodes(dev_)) {
        const std::optional<fs::path> real = NodeOf(node);
        if (real && linked.count(*real) == 0) adapters.push_back({"", node.string()});
    }
    return adapters;
}

bool PosixSerialHardware::HasBuiltInPort(int index) const {
    if (index < 0) return false;
    const std::string name = kBuiltInPrefix + std::to_string(index);
    std::error_code error;
    return fs::exists(dev_ / name, error) && UartBehind(sys_, name);
}

std::string PosixSerialHardware::AdapterNumbersPath() const {
    return PathInFolder(PerUserStateDirectory(), kAdapterNumbersFile);
}

// Always under the real /dev: the root stands in only for finding hardware,
// and a port opens the device the user would open.
std::string PosixSerialHardware::OwnPortDevice(int number) const {
    return "/dev/" + std::string(kBuiltInPrefix) + std::to_string(number - 1);
}

std::vector<SerialDevice> PosixSerialHardware::Devices() const {
    std::vector<SerialDevice> devices;
    auto add = [&devices](const fs::path& path) {
        const std::optional<fs::path> node = NodeOf(path);
        devices.push_back(SerialDevice{path.string(), node ? node->string() : path.string()});
    };
    for (const fs::path& link : ByIdLinks(dev_)) add(link);
    for (const fs::path& node : AdapterNodes(dev_)) add(node);
    for (const fs::path& node : EntriesStartingWith(dev_, kBuiltInPrefix)) {
        if (UartBehind(sys_, node.filename().string())) add(node);
    }
    return devices;
}

std::shared_ptr<const PosixSerialHardware> SystemPosixSerialHardware() {
    static const std::shared_ptr<const PosixSerialHardware> system = [] {
        // Read once, before any thread of ours asks for the hardware.
        const char* root = std::getenv(kRootVariable);  // NOLINT(concurrency-mt-unsafe)
        return std::make_shared<const PosixSerialHardware>(root != nullptr && *root != '\0' ? root
                                                                                            : "/");
    }();
    return system;
}

std::shared_ptr<const SerialHardware> SystemSerialHardware() {
    return SystemPosixSerialHardware();
}

}  // namespace vantorel::platform
