// The page reaches a port only through the browser's chooser, one entry of the
// list at a time: there are no devices to list and no numbering of adapters;
// COMn is the port the user chose for that entry.
#include "platform/serial_adapters.h"
#include "platform/serial_devices.h"

namespace vantorel::platform {
namespace {

class BrowserSerialHardware final : public SerialHardware {
  public:
    std::vector<SerialAdapter> Adapters() const override { return {}; }
    bool HasBuiltInPort(int /*index*/) const override { return false; }
    std::string OwnPortDevice(int number) const override { return "COM" + std::to_string(number); }
    bool NumbersItsOwnPorts() const override { return true; }
};

}  // namespace

std::vector<SerialDevice> FindSerialDevices() {
    return {};
}

std::shared_ptr<const SerialHardware> SystemSerialHardware() {
    static const auto browser = std::make_shared<const BrowserSerialHardware>();
    return browser;
}

}  // namespace vantorel::platform
