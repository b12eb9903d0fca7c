#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_adapters.h"
#include "platform/serial_devices.h"
#include "platform/win32/utf16.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform {
namespace {

// The number of "COMn"; nothing for any other name.
std::optional<int> ComNumber(const std::wstring& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, L"COM") != 0) return std::nullopt;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return std::nullopt;
        number = number * 10 + (name[i] - L'0');
    }
    return number > 0 ? std::optional<int>(number) : std::nullopt;
}

// Every MS-DOS device name the system knows, "NUL", "COM3", "LPT1", ...
std::vector<std::wstring> DosDeviceNames() {
    std::vector<wchar_t> buffer(16 * 1024);
    for (;;) {
        const DWORD length =
            ::QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length != 0) {
            std::vector<std::wstring> names;
            for (const wchar_t* name = buffer.data(); *name != L'\0';
                 name += names.back().size() + 1) {
                names.emplace_back(name);
            }
            return names;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= (1u << 22)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// What a DOS name stands for, "\Device\Serial0"; the name itself when the
// system does not say.
std::string TargetOf(const std::wstring& name) {
    wchar_t target[1024];
    if (::QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(std::size(target))) == 0) {
        return Utf8FromUtf16(name).value_or(std::string());
    }
    return Utf8FromUtf16(target).value_or(std::string());
}

}  // namespace

// The COM ports as the system names them; none of them is opened. In number order.
std::vector<SerialDevice> FindSerialDevices() {
    std::vector<std::pair<int, std::wstring>> ports;
    for (const std::wstring& name : DosDeviceNames()) {
        if (const std::optional<int> number = ComNumber(name)) ports.emplace_back(*number, name);
    }
    std::sort(ports.begin(), ports.end());
    std::vector<SerialDevice> devices;
    for (const auto& [number, name] : ports) {
        devices.push_back(
            SerialDevice{Utf8FromUtf16(name).value_or(std::string()), TargetOf(name)});
    }
    return devices;
}

}  // namespace vantorel::platform

namespace vantorel::platform {
namespace {

// Windows gives each USB serial adapter a COM number of its own the first time
// it sees it; the port map has nothing to add to that.
class WindowsSerialHardware final : public SerialHardware {
  public:
    std::vector<SerialAdapter> Adapters() const override { return {}; }
    bool HasBuiltInPort(int /*index*/) const override { return false; }
    std::string OwnPortDevice(int number) const override { return "COM" + std::to_string(number); }
    bool NumbersItsOwnPorts() const override { return true; }
};

}  // namespace

std::shared_ptr<const SerialHardware> SystemSerialHardware() {
    static const auto none = std::make_shared<const WindowsSerialHardware>();
    return none;
}

}  // namespace vantorel::platform
