// The comm driver over the Win32 communications API: each call is the Win32
// call of the same name on a port opened for overlapped I/O. Handles are
// numbers of our own, never reused within a process, so a handle kept after
// its close can never reach a port opened since (Win32 reuses its own).
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/comm_driver.h"

namespace vantorel::platform {

namespace win32 {
class Port;
}

class Win32CommDriver : public CommDriver {
  public:
    Win32CommDriver() = default;
    ~Win32CommDriver() override;  // closes every port still open
    Win32CommDriver(const Win32CommDriver&) = delete;
    Win32CommDriver& operator=(const Win32CommDriver&) = delete;

    CommHandle CreateFile(const std::string& deviceName) override;
    bool CloseHandle(CommHandle h) override;
    bool SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool GetCommState(CommHandle h, Dcb& dcb) override;
    bool SetCommState(CommHandle h, const Dcb& dcb) override;
    bool GetCommTimeouts(CommHandle h, CommTimeouts& timeouts) override;
    bool SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) override;
    bool SetCommMask(CommHandle h, std::uint32_t mask) override;
    bool WaitCommEvent(CommHandle h, std::uint32_t* mask, Overlapped* overlapped) override;
    bool ClearCommError(CommHandle h, std::uint32_t* errors, ComStat* stat) override;
    bool EscapeCommFunction(CommHandle h, std::uint32_t function) override;
    bool PurgeComm(CommHandle h, std::uint32_t flags) override;
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                  Overlapped* overlapped) override;
    bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count, std::uint32_t* written,
                   Overlapped* overlapped) override;
    bool GetOverlappedResult(CommHandle h, Overlapped* overlapped, std::uint32_t* transferred,
                             std::uint32_t waitMs) override;
    std::uint32_t GetLastError() override;

    std::size_t OpenPortCount() const;

  protected:
    // The system's SetCommMask on an open port's handle; a test's driver makes
    // it fail as a device being removed does.
    virtual bool ChangeMask(void* handle, std::uint32_t mask);
    // The system's WaitCommEvent on an open port's handle with an overlapped
    // record; a test's driver makes it fail at once as Windows does on a
    // device being removed, which Wine cannot.
    virtual bool StartWait(void* handle, unsigned long* events, void* record);

  private:
    std::shared_ptr<win32::Port> Find(CommHandle h) const;

    mutable std::mutex mutex_;
    std::map<CommHandle, std::shared_ptr<win32::Port>> ports_;
    CommHandle nextHandle_ = 0x100;
};

}  // namespace vantorel::platform
