// The scripted comm driver for tests: the in-memory line with the test's
// script as its far end. It records every call with its arguments, refuses
// calls on request, and plays the far end (arrivals, breaks, line errors) on
// the test's command; see platform/line/memory_comm_driver.h.
#pragma once

#include "platform/line/memory_comm_driver.h"

namespace vantorel::platform {

class FakeCommDriver : public MemoryCommDriver {};

}  // namespace vantorel::platform
