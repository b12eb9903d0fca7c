#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/serial_devices.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;

// Names in `directory` that begin with `prefix`; nothing when the directory is
// missing.
std::vector<fs::path> EntriesStartingWith(const fs::path& directory, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(it->path());
        }
    }
    // ttyS2 before ttyS10: within one prefix the shorter name has the smaller number.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        const std::string x = a.filename().string();
        const std::string y = b.filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    return found;
}

// Opening a port to see whether it answers would raise its modem lines (and
// reset some boards); the driver's own report in sysfs says it without that.
// A /dev/ttyS* without a UART behind it reports type 0.
bool UartAnswers(const fs::path& device) {
    std::ifstream type(fs::path("/sys/class/tty") / device.filename() / "type");
    int value = 0;
    return static_cast<bool>(type >> value) && value != 0;
}

std::string DeviceOf(const fs::path& path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return error ? path.string() : target.string();
}

void AddAll(std::vector<SerialDevice>& devices, const std::vector<fs::path>& paths,
            bool (*keep)(const fs::path&)) {
    for (const fs::path& path : paths) {
        if (keep == nullptr || keep(path)) {
            devices.push_back(SerialDevice{path.string(), DeviceOf(path)});
        }
    }
}

}  // namespace

std::vector<SerialDevice> FindSerialDevices() {
    std::vector<SerialDevice> devices;
    AddAll(devices, EntriesStartingWith("/dev/serial/by-id", ""), nullptr);
    AddAll(devices, EntriesStartingWith("/dev", "ttyUSB"), nullptr);
    AddAll(devices, EntriesStartingWith("/dev", "ttyACM"), nullptr);
    AddAll(devices, EntriesStartingWith("/dev", "ttyS"), &UartAnswers);
    return devices;
}

}  // namespace vantorel::platform
