// Which device a COM port name opens on a POSIX system. "\\.\COMn" opens the
// device mapped for n; without a mapping, /dev/ttyS{n-1}. The window fills the
// map from its settings file, the tests and the simulator from their own paths.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantorel::platform {

class PortMap {
  public:
    static PortMap& Instance();

    void Set(int portNumber, const std::string& devicePath);
    void Remove(int portNumber);
    void Clear();
    std::map<int, std::string> Entries() const;

    // The device mapped for a device name of the form "\\.\COMn" (also "COMn");
    // nothing for an unmapped port or any other name.
    std::optional<std::string> MappedDeviceFor(const std::string& deviceName) const;
    // The device path for a device name of the form "\\.\COMn" (also "COMn"):
    // the mapped one, /dev/ttyS{n-1} otherwise; nothing for any other name or a
    // number below 1.
    std::optional<std::string> DevicePathFor(const std::string& deviceName) const;

  private:
    mutable std::mutex mutex_;
    std::map<int, std::string> entries_;
};

}  // namespace vantorel::platform
