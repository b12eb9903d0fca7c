/*
 * Holds the process-wide choice of comm driver in one slot, constructed with the system backend's
 * accessor function.
 */
#include "platform/comm_driver.h"
#include "platform/installable.h"

namespace vantorel::platform {

namespace {
Installable<CommDriver> driver{&SystemCommDriverInstance};
}  // namespace

CommDriver& DefaultCommDriver() {
    return driver.Current();
}

void SetDefaultCommDriver(CommDriver* installed) {
    driver.Install(installed);
}

}  // namespace vantorel::platform
