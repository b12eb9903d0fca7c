#include "platform/port_map.h"

#include <cctype>
#include <string_view>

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

}  // namespace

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

std::optional<std::string> PortMap::DevicePathFor(const std::string& deviceName) const {
    const std::optional<int> number = PortNumberOf(deviceName);
    if (!number || *number < 1) return std::nullopt;
    return MappedDeviceFor(deviceName).value_or("/dev/ttyS" + std::to_string(*number - 1));
}

}  // namespace vantorel::platform
