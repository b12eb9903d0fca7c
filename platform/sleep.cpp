#include "platform/sleep.h"

#include <chrono>
#include <thread>

namespace vantorel::platform {

void Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace vantorel::platform
