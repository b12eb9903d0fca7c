// Sleep(ms): the component's fixed pauses, some of which the line's devices
// rely on (the DTR/RTS timing).
#pragma once

#include <cstdint>

namespace vantorel::platform {

void Sleep(std::uint32_t milliseconds);

// For tests only; the program never makes one. While it lives, every Sleep in
// the process, on any thread, lasts `factor` times as long (0: no pause at
// all), so that a test can open and close a port a thousand times without
// waiting out the component's fixed pauses. Scales do not nest: the newest
// one holds, and destroying it puts back the factor that was in force when it
// was made. Make and destroy it on one thread while no port is open.
class ScopedSleepScale {
  public:
    explicit ScopedSleepScale(double factor);
    ~ScopedSleepScale();
    ScopedSleepScale(const ScopedSleepScale&) = delete;
    ScopedSleepScale& operator=(const ScopedSleepScale&) = delete;

  private:
    double previous_;
};

}  // namespace vantorel::platform
