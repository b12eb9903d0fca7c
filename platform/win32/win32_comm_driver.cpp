#include "platform/win32/win32_comm_driver.h"

#include <bit>
#include <utility>

#include "platform/win32/device_name.h"
#include "platform/win32/win32_port.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform {

using win32::Operation;
using win32::OperationKind;
using win32::Port;

// Our records are the Win32 ones, field for field, so they are copied whole.
static_assert(sizeof(Dcb) == sizeof(DCB));
static_assert(sizeof(CommTimeouts) == sizeof(COMMTIMEOUTS));
static_assert(sizeof(ComStat) == sizeof(COMSTAT));

namespace {

// The calling thread's last error of this driver; the Win32 one would be
// overwritten by the driver's own bookkeeping calls.
thread_local std::uint32_t lastError = kErrorSuccess;

bool Fail(std::uint32_t error) {
    lastError = error;
    return false;
}

// The result of a Win32 call, its error kept when it failed.
bool Result(BOOL ok) {
    return ok ? true : Fail(::GetLastError());
}

// Wine ends a read that ran out of time with ERROR_TIMEOUT and what it got;
// Windows ends it successfully. Both mean the same to the caller.
bool EndedByTimeout(OperationKind kind, DWORD error) {
    return kind == OperationKind::kRead && error == ERROR_TIMEOUT;
}

// How long a cancelled operation gets to end; a device being pulled out can
// keep one far longer, and the caller must not hang on it.
constexpr DWORD kCancelLimitMs = 2000;

// The call answered ERROR_IO_PENDING: the caller learns of the end through its
// Event. When the system will not watch the record, the operation is ended
// here instead, and the caller told why.
bool WatchPending(Port& port, Operation& operation) {
    operation.WentPending();
    if (operation.WatchCompletion()) return Fail(kErrorIoPending);
    const DWORD error = ::GetLastError();
    ::CancelIoEx(port.Handle(), operation.Record());
    // Left in flight if the cancel does not end it: the next use of the record
    // is refused and the close deals with it.
    if (operation.WaitUntilCompleted(kCancelLimitMs)) operation.EndedAtOnce();
    return Fail(error);
}

}  // namespace

CommDriver& SystemCommDriverInstance() {
    static Win32CommDriver driver;
    return driver;
}

Win32CommDriver::~Win32CommDriver() {
    std::map<CommHandle, std::shared_ptr<Port>> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(ports_);
    }
    for (auto& [handle, port] : open) port->Close();
}

CommHandle Win32CommDriver::CreateFile(const std::string& deviceName) {
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<Port> port = Port::Open(DeviceToOpen(deviceName), error);
    if (!port) {
        lastError = error;
        return kInvalidHandleValue;
    }
    std::lock_guard lock(mutex_);
    const CommHandle handle = nextHandle_++;
    ports_.emplace(handle, std::move(port));
    return handle;
}

bool Win32CommDriver::CloseHandle(CommHandle h) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(mutex_);
        const auto found = ports_.find(h);
        if (found == ports_.end()) return Fail(kErrorInvalidHandle);
        port = std::move(found->second);
        ports_.erase(found);
    }
    port->Close();
    return true;
}

std::shared_ptr<Port> Win32CommDriver::Find(CommHandle h) const {
    std::lock_guard lock(mutex_);
    const auto found = ports_.find(h);
    if (found == ports_.end()) {
        lastError = kErrorInvalidHandle;
        return nullptr;
    }
    return found->second;
}

bool Win32CommDriver::SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    const auto port = Find(h);
    return port && Result(::SetupComm(port->Handle(), inQueue, outQueue));
}

bool Win32CommDriver::GetCommState(CommHandle h, Dcb& dcb) {
    const auto port = Find(h);
    if (!port) return false;
    DCB record{};
    record.DCBlength = sizeof(DCB);
    if (!Result(::GetCommState(port->Handle(), &record))) return false;
    dcb = std::bit_cast<Dcb>(record);
    return true;
}

bool Win32CommDriver::SetCommState(CommHandle h, const Dcb& dcb) {
    const auto port = Find(h);
    if (!port) return false;
    DCB record = std::bit_cast<DCB>(dcb);
    return Result(::SetCommState(port->Handle(), &record));
}

bool Win32CommDriver::GetCommTimeouts(CommHandle h, CommTimeouts& timeouts) {
    const auto port = Find(h);
    if (!port) return false;
    COMMTIMEOUTS record{};
    if (!Result(::GetCommTimeouts(port->Handle(), &record))) return false;
    timeouts = std::bit_cast<CommTimeouts>(record);
    return true;
}

bool Win32CommDriver::SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) {
    const auto port = Find(h);
    if (!port) return false;
    COMMTIMEOUTS record = std::bit_cast<COMMTIMEOUTS>(timeouts);
    return Result(::SetCommTimeouts(port->Handle(), &record));
}

bool Win32CommDriver::SetCommMask(CommHandle h, std::uint32_t mask) {
    const auto port = Find(h);
    if (!port) return false;
    const bool changed = Result(ChangeMask(port->Handle(), mask));
    // A new mask ends a pending wait; once it has ended nothing may touch its
    // mask or record any more, so it is waited for here. When the mask could
    // not be changed (a device going away), the wait is ended all the same:
    // its caller is about to let go of the Event and the mask.
    port->SettleWaits(changed);
    return changed;
}

bool Win32CommDriver::ChangeMask(void* handle, std::uint32_t mask) {
    return ::SetCommMask(handle, mask) != FALSE;
}

bool Win32CommDriver::StartWait(void* handle, unsigned long* events, void* record) {
    return ::WaitCommEvent(handle, events, static_cast<OVERLAPPED*>(record)) != FALSE;
}

bool Win32CommDriver::WaitCommEvent(CommHandle h, std::uint32_t* mask, Overlapped* overlapped) {
    const auto port = Find(h);
    if (!port) return false;
    DWORD error = ERROR_SUCCESS;
    Operation* operation = port->Prepare(overlapped, OperationKind::kWait, error, mask);
    if (operation == nullptr) return Fail(error);
    if (StartWait(port->Handle(), operation->Events(), operation->Record())) {
        operation->EndedAtOnce();
        if (mask != nullptr) *mask = *operation->Events();
        return true;
    }
    error = ::GetLastError();
    if (error != ERROR_IO_PENDING) {
        operation->EndedAtOnce();
        return Fail(error);
    }
    return WatchPending(*port, *operation);
}

bool Win32CommDriver::ClearCommError(CommHandle h, std::uint32_t* errors, ComStat* stat) {
    const auto port = Find(h);
    if (!port) return false;
    DWORD flags = 0;
    COMSTAT record{};
    if (!Result(::ClearCommError(port->Handle(), &flags, &record))) return false;
    if (errors != nullptr) *errors = flags;
    if (stat != nullptr) *stat = std::bit_cast<ComStat>(record);
    return true;
}

bool Win32CommDriver::EscapeCommFunction(CommHandle h, std::uint32_t function) {
    const auto port = Find(h);
    return port && Result(::EscapeCommFunction(port->Handle(), function));
}

bool Win32CommDriver::PurgeComm(CommHandle h, std::uint32_t flags) {
    const auto port = Find(h);
    if (!port || !Result(::PurgeComm(port->Handle(), flags))) return false;
    // Windows ends the pending transfers itself; Wine leaves a pending read
    // running after PURGE_RXABORT, and only a cancel ends it there.
    if ((flags & kPurgeRxAbort) != 0) port->CancelPending(OperationKind::kRead);
    if ((flags & kPurgeTxAbort) != 0) port->CancelPending(OperationKind::kWrite);
    return true;
}

namespace {

// Starts a read or a write: done at once, pending and watched, or refused.
template <typename Call>
bool StartTransfer(Port& port, Overlapped* overlapped, OperationKind kind, std::uint32_t* count,
                   Call call) {
    DWORD error = ERROR_SUCCESS;
    Operation* operation = port.Prepare(overlapped, kind, error);
    if (operation == nullptr) return Fail(error);
    DWORD transferred = 0;
    if (call(operation->Record(), &transferred)) {
        operation->EndedAtOnce();
        if (count != nullptr) *count = transferred;
        return true;
    }
    error = ::GetLastError();
    if (error != ERROR_IO_PENDING) operation->EndedAtOnce();
    if (EndedByTimeout(kind, error)) {
        ::GetOverlappedResult(port.Handle(), operation->Record(), &transferred, FALSE);
        if (count != nullptr) *count = transferred;
        return true;
    }
    if (error != ERROR_IO_PENDING) return Fail(error);
    return WatchPending(port, *operation);
}

}  // namespace

bool Win32CommDriver::ReadFile(CommHandle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                               Overlapped* overlapped) {
    const auto port = Find(h);
    if (!port) return false;
    return StartTransfer(
        *port, overlapped, OperationKind::kRead, read, [&](OVERLAPPED* record, DWORD* transferred) {
            return ::ReadFile(port->Handle(), buffer, count, transferred, record) != FALSE;
        });
}

bool Win32CommDriver::WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                                std::uint32_t* written, Overlapped* overlapped) {
    const auto port = Find(h);
    if (!port) return false;
    return StartTransfer(*port, overlapped, OperationKind::kWrite, written,
                         [&](OVERLAPPED* record, DWORD* transferred) {
                             return ::WriteFile(port->Handle(), buffer, count, transferred,
                                                record) != FALSE;
                         });
}

bool Win32CommDriver::GetOverlappedResult(CommHandle h, Overlapped* overlapped,
                                          std::uint32_t* transferred, std::uint32_t waitMs) {
    const auto port = Find(h);
    if (!port) return false;
    Operation* operation = port->Find(overlapped);
    if (operation == nullptr) return Fail(kErrorInvalidParameter);
    DWORD count = 0;
    const BOOL ok =
        waitMs == 0
            ? ::GetOverlappedResult(port->Handle(), operation->Record(), &count, FALSE)
            : ::GetOverlappedResultEx(port->Handle(), operation->Record(), &count, waitMs, FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && (error == ERROR_IO_INCOMPLETE || error == WAIT_TIMEOUT)) {
        return Fail(kErrorIoIncomplete);
    }
    operation->Finish();
    if (transferred != nullptr) *transferred = count;
    if (!ok && !EndedByTimeout(operation->Kind(), error)) return Fail(error);
    return true;
}

std::uint32_t Win32CommDriver::GetLastError() {
    return lastError;
}

std::size_t Win32CommDriver::OpenPortCount() const {
    std::lock_guard lock(mutex_);
    return ports_.size();
}

}  // namespace vantorel::platform
