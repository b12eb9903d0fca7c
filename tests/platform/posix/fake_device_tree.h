// A folder that stands for "/" as far as serial hardware goes: dev/ with the
// nodes of USB serial adapters and built-in ports, dev/serial/by-id/ with
// udev's links, and sys/class/tty/ttyS*/type with the serial driver's report
// of a UART. Plain files stand in for the nodes; a link may also lead to a
// real terminal (a pseudo-terminal standing in for an adapter). While the tree
// lives, XDG_STATE_HOME names a folder inside it, so that the COM numbers
// given to its adapters are kept there, and never in the user's own folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/posix/serial_hardware_posix.h"

namespace vantorel::platform::testing {

class FakeDeviceTree {
  public:
    FakeDeviceTree() {
        char pattern[] = "/tmp/vantorel-devices-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) root_ = pattern;
        std::filesystem::create_directories(root_ / "dev");
        std::filesystem::create_directories(root_ / "sys" / "class" / "tty");
        // Trees are made and dropped on the test's own thread, before and
        // after any thread of the code under test looks at the environment.
        const char* stateHome = ::getenv("XDG_STATE_HOME");  // NOLINT(concurrency-mt-unsafe)
        if (stateHome != nullptr) formerStateHome_ = stateHome;
        ::setenv("XDG_STATE_HOME", StateHome().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    ~FakeDeviceTree() {
        if (formerStateHome_) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): see the constructor
            ::setenv("XDG_STATE_HOME", formerStateHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");  // NOLINT(concurrency-mt-unsafe)
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeDeviceTree(const FakeDeviceTree&) = delete;
    FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

    std::string Root() const { return root_.string(); }
    // What XDG_STATE_HOME names while the tree lives, and the file in it that
    // keeps the adapters' COM numbers.
    std::string StateHome() const { return (root_ / "state").string(); }
    std::string AdapterNumbersFile() const {
        return (root_ / "state" / "vantorel" / "adapter-numbers").string();
    }
    // The path a node of the tree has: "<root>/dev/ttyUSB0".
    std::string Dev(const std::string& name) const { return (root_ / "dev" / name).string(); }
    std::string ById(const std::string& name) const {
        return (root_ / "dev" / "serial" / "by-id" / name).string();
    }

    // A node a USB serial driver made, with no link from udev.
    std::string AddNode(const std::string& node) const {
        std::ofstream(Dev(node)) << "";
        return Dev(node);
    }

    // An adapter as udev shows it: its node and a by-id link to it, relative
    // as udev writes it.
    std::string AddAdapter(const std::string& byId, const std::string& node) const {
        AddNode(node);
        return AddLink(byId, "../../" + node);
    }

    // A by-id link to any target, such as a pseudo-terminal.
    std::string AddLink(const std::string& byId, const std::string& target) const {
        std::filesystem::create_directories(root_ / "dev" / "serial" / "by-id");
        std::filesystem::create_symlink(target, ById(byId));
        return ById(byId);
    }

    // The adapter goes: udev removes its link, the driver its node.
    void Unplug(const std::string& byId, const std::string& node) const {
        std::error_code ignored;
        if (!byId.empty()) std::filesystem::remove(ById(byId), ignored);
        std::filesystem::remove(Dev(node), ignored);
    }

    // /dev/ttyS{index} and the driver's report of its UART (0: none behind it).
    void AddBuiltInPort(int index, int uartType) const {
        const std::string name = "ttyS" + std::to_string(index);
        AddNode(name);
        const std::filesystem::path folder = root_ / "sys" / "class" / "tty" / name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "type") << uartType << "\n";
    }

    std::shared_ptr<const PosixSerialHardware> Hardware() const {
        return std::make_shared<const PosixSerialHardware>(root_);
    }

  private:
    std::filesystem::path root_;
    std::optional<std::string> formerStateHome_;
};

}  // namespace vantorel::platform::testing
