// Sleep(ms): the component's fixed pauses, some of which the line's devices
// rely on (the DTR/RTS timing).
#pragma once

#include <cstdint>

namespace vantorel::platform {

void Sleep(std::uint32_t milliseconds);

}  // namespace vantorel::platform
