#include "platform/port_map.h"

#include <cctype>
#include <filesystem>
#include <string_view>
#include <utility>

namespace vantorel::platform {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kComLetters = "COM";
// Eight digits is the most a port name carries; it also keeps the number far
// from overflowing an int.
constexpr std::size_t kMaxDigits = 8;

bool StartsWithComLetters(std::string_view name) {
    if (name.size() < kComLetters.size()) return false;
    for (std::size_t i = 0; i < kComLetters.size(); ++i) {
        // Device names are not case-sensitive where they come from.
        if (std::toupper(static_cast<unsigned char>(name[i])) != kComLetters[i]) return false;
    }
    return true;
}

// The port number of "COMn" with n written in decimal without leading zeros.
std::optional<int> PortNumberOf(std::string_view name) {
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
        name.remove_prefix(kDevicePrefix.size());
    if (!StartsWithComLetters(name)) return std::nullopt;
    const std::string_view digits = name.substr(kComLetters.size());
    if (digits.empty() || digits.size() > kMaxDigits || digits.front() == '0') return std::nullopt;
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The adapter a mapped device names: by its link, its node, or another link to
// that node; nothing for a device that is no adapter plugged in now.
std::optional<std::size_t> AdapterNamedBy(const std::string& device,
                                          const std::vector<SerialAdapter>& adapters) {
    if (adapters.empty()) return std::nullopt;
    std::error_code error;
    const std::string real = std::filesystem::weakly_canonical(device, error).string();
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const SerialAdapter& adapter = adapters[i];
        if (device == adapter.link || device == adapter.device ||
            (!error && real == adapter.device))
            return i;
    }
    return std::nullopt;
}

}  // namespace

// What each number opens at one moment: the [Ports] lines and the adapters
// and UARTs present then.
class PortMap::Plan {
  public:
    Plan(std::map<int, std::string> entries, std::shared_ptr<const SerialHardware> hardware)
        : entries_(std::move(entries)), hardware_(std::move(hardware)) {
        const std::vector<SerialAdapter> adapters = hardware_->Adapters();
        std::vector<bool> named(adapters.size(), false);
        for (const auto& [number, device] : entries_) {
            if (const std::optional<std::size_t> i = AdapterNamedBy(device, adapters)) {
                mappedAdapters_[number] = adapters[*i];
                named[*i] = true;
            }
        }
        int next = kFirstAdapterPort;
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            if (named[i]) continue;  // a [Ports] line gave it its number for good
            while (entries_.count(next) != 0 || hardware_->HasBuiltInPort(next - 1)) ++next;
            adapterPorts_[next++] = adapters[i];
        }
    }

    PortAssignment For(int number) const {
        PortAssignment assignment;
        assignment.number = number;
        if (const auto mapped = entries_.find(number); mapped != entries_.end()) {
            assignment.device = mapped->second;
            assignment.source = PortSource::kMapped;
            if (const auto adapter = mappedAdapters_.find(number); adapter != mappedAdapters_.end())
                assignment.adapter = adapter->second;
        } else if (const auto adapter = adapterPorts_.find(number);
                   adapter != adapterPorts_.end()) {
            assignment.device = adapter->second.device;
            assignment.source = PortSource::kAdapter;
            assignment.adapter = adapter->second;
        } else {
            assignment.device = hardware_->OwnPortDevice(number);
            if (hardware_->NumbersItsOwnPorts()) assignment.source = PortSource::kSystem;
        }
        return assignment;
    }

    std::vector<PortAssignment> AdapterPorts() const {
        std::map<int, PortAssignment> ports;
        for (const auto& entry : mappedAdapters_) ports.emplace(entry.first, For(entry.first));
        for (const auto& entry : adapterPorts_) ports.emplace(entry.first, For(entry.first));
        std::vector<PortAssignment> ordered;
        ordered.reserve(ports.size());
        for (auto& entry : ports) ordered.push_back(std::move(entry.second));
        return ordered;
    }

  private:
    std::map<int, std::string> entries_;
    std::map<int, SerialAdapter> mappedAdapters_;
    std::map<int, SerialAdapter> adapterPorts_;
    std::shared_ptr<const SerialHardware> hardware_;
};

PortMap& PortMap::Instance() {
    static PortMap instance;
    return instance;
}

void PortMap::Set(int portNumber, const std::string& devicePath) {
    std::lock_guard lock(mutex_);
    entries_[portNumber] = devicePath;
}

void PortMap::Remove(int portNumber) {
    std::lock_guard lock(mutex_);
    entries_.erase(portNumber);
}

void PortMap::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::map<int, std::string> PortMap::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::optional<std::string> PortMap::MappedDeviceFor(const std::string& deviceName) const {
    const std::optional<int> number = PortNumberOf(deviceName);
    if (!number) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto mapped = entries_.find(*number);
    if (mapped == entries_.end()) return std::nullopt;
    return mapped->second;
}

void PortMap::UseHardware(std::shared_ptr<const SerialHardware> hardware) {
    std::lock_guard lock(mutex_);
    hardware_ = std::move(hardware);
}

// The lock is let go before the hardware is looked at: that reads the file
// system, and another thread may want the map meanwhile.
PortMap::Plan PortMap::PlanNow() const {
    std::map<int, std::string> entries;
    std::shared_ptr<const SerialHardware> hardware;
    {
        std::lock_guard lock(mutex_);
        entries = entries_;
        hardware = hardware_;
    }
    if (!hardware) hardware = SystemSerialHardware();
    return Plan(std::move(entries), std::move(hardware));
}

std::optional<PortAssignment> PortMap::AssignmentFor(const std::string& deviceName) const {
    const std::optional<int> number = PortNumberOf(deviceName);
    if (!number || *number < 1) return std::nullopt;
    return PlanNow().For(*number);
}

std::optional<std::string> PortMap::DevicePathFor(const std::string& deviceName) const {
    const std::optional<PortAssignment> assignment = AssignmentFor(deviceName);
    if (!assignment) return std::nullopt;
    return assignment->device;
}

std::vector<PortAssignment> PortMap::Assignments(int count) const {
    const Plan plan = PlanNow();
    std::vector<PortAssignment> assignments;
    for (int number = 1; number <= count; ++number) assignments.push_back(plan.For(number));
    return assignments;
}

std::vector<PortAssignment> PortMap::AdapterPorts() const {
    return PlanNow().AdapterPorts();
}

}  // namespace vantorel::platform
