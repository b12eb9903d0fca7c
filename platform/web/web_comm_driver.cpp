// Until a port is bound, every open fails as for a name with no device.
#include "platform/comm_driver.h"

namespace vantorel::platform {
namespace {

class NoPortDriver final : public CommDriver {
  public:
    CommHandle CreateFile(const std::string&) override { return kInvalidHandleValue; }
    bool CloseHandle(CommHandle) override { return false; }
    bool SetupComm(CommHandle, std::uint32_t, std::uint32_t) override { return false; }
    bool GetCommState(CommHandle, Dcb&) override { return false; }
    bool SetCommState(CommHandle, const Dcb&) override { return false; }
    bool GetCommTimeouts(CommHandle, CommTimeouts&) override { return false; }
    bool SetCommTimeouts(CommHandle, const CommTimeouts&) override { return false; }
    bool SetCommMask(CommHandle, std::uint32_t) override { return false; }
    bool WaitCommEvent(CommHandle, std::uint32_t*, Overlapped*) override { return false; }
    bool ClearCommError(CommHandle, std::uint32_t*, ComStat*) override { return false; }
    bool EscapeCommFunction(CommHandle, std::uint32_t) override { return false; }
    bool PurgeComm(CommHandle, std::uint32_t) override { return false; }
    bool ReadFile(CommHandle, void*, std::uint32_t, std::uint32_t*, Overlapped*) override {
        return false;
    }
    bool WriteFile(CommHandle, const void*, std::uint32_t, std::uint32_t*, Overlapped*) override {
        return false;
    }
    bool GetOverlappedResult(CommHandle, Overlapped*, std::uint32_t*, std::uint32_t) override {
        return false;
    }
    std::uint32_t GetLastError() override { return kErrorFileNotFound; }
};

}  // namespace

CommDriver& SystemCommDriverInstance() {
    static NoPortDriver driver;
    return driver;
}

}  // namespace vantorel::platform
