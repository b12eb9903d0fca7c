#include <atomic>

#include "platform/comm_driver.h"

namespace vantorel::platform {

namespace {
std::atomic<CommDriver*> installedDriver{nullptr};
}  // namespace

CommDriver& DefaultCommDriver() {
    CommDriver* driver = installedDriver.load();
    return driver != nullptr ? *driver : PosixCommDriverInstance();
}

void SetDefaultCommDriver(CommDriver* driver) {
    installedDriver.store(driver);
}

}  // namespace vantorel::platform
