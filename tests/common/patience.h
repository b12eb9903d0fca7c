// How long the tests wait. They must pass however starved the machine, so a
// wait for what must come, and a time-out that is not what a test is about,
// lie far beyond the time any step takes.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantorel::test_support {

// How long a test waits for something that must come: only a failing test
// waits that long, and a starved machine can take seconds over a step.
inline constexpr std::chrono::seconds kPatience{60};
inline constexpr auto kPatienceMs =
    static_cast<std::int32_t>(std::chrono::milliseconds(kPatience).count());

// A receive time-out no test waits out, however starved the machine: what
// ends well before it was ended by what the test did, not by the clock.
inline constexpr std::int32_t kUnreachedTimeOutMs = 60000;
inline constexpr std::chrono::seconds kWellBeforeTheTimeOut{30};

}  // namespace vantorel::test_support
