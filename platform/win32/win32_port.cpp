#include "platform/win32/win32_port.h"

#include <vector>

#include "platform/event.h"
#include "platform/win32/utf16.h"

namespace vantorel::platform::win32 {

namespace {
// How long a comm-event wait gets to end by itself after its mask changed
// before it is cancelled.
constexpr DWORD kWaitSettleMs = 500;
// How long a cancelled operation gets to end, before and again after the
// handle's close. A device being pulled out can keep one far longer; the port
// then leaves its record behind rather than hang whoever closes it.
constexpr DWORD kEndLimitMs = 2000;
}  // namespace

// ------------------------------------------------------------------ Operation

Operation::Operation(OperationKind kind)
    : kind_(kind), done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Operation::~Operation() {
    // Only a finished or never started operation is destroyed: its caller's
    // Event may be gone, so it is not set here.
    StopWatching();
    if (done_ != nullptr) ::CloseHandle(done_);
}

void Operation::Begin(Event* target, std::uint32_t* events) {
    record_ = OVERLAPPED{};
    record_.hEvent = done_;
    ::ResetEvent(done_);
    target_ = target;
    events_ = 0;
    callerEvents_ = events;
    inFlight_.store(false);
    signalled_.store(false);
}

void Operation::Abandon() {
    // Once the callback can no longer run, nothing else reads these.
    StopWatching();
    signalled_.store(true);
    target_ = nullptr;
    callerEvents_ = nullptr;
}

bool Operation::WatchCompletion() {
    HANDLE wait = nullptr;
    if (!::RegisterWaitForSingleObject(&wait, done_, &Operation::OnCompleted, this, INFINITE,
                                       WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
        return false;
    }
    wait_.store(wait);
    return true;
}

void Operation::StopWatching() {
    HANDLE wait = wait_.exchange(nullptr);
    if (wait != nullptr) {
        // Returns only when the callback has run or can no longer run.
        ::UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    }
}

void Operation::Finish() {
    StopWatching();
    if (Completed()) SignalOnce();
}

bool Operation::WaitUntilCompleted(DWORD limitMs) const {
    return Completed() || ::WaitForSingleObject(done_, limitMs) == WAIT_OBJECT_0;
}

void CALLBACK Operation::OnCompleted(void* context, BOOLEAN /*timedOut*/) {
    static_cast<Operation*>(context)->SignalOnce();
}

void Operation::SignalOnce() {
    if (signalled_.exchange(true)) return;
    if (callerEvents_ != nullptr) *callerEvents_ = events_;
    if (target_ != nullptr) target_->Set();
}

// ------------------------------------------------------------------ Port

std::shared_ptr<Port> Port::Open(const std::string& deviceName, DWORD& error) {
    const std::optional<std::wstring> name = Utf16FromUtf8(deviceName);
    if (!name) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    const HANDLE handle = ::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return std::make_shared<Port>(handle);
}

Port::Port(HANDLE handle) : handle_(handle) {}

Port::~Port() {
    Close();
}

void Port::Close() {
    std::map<const Overlapped*, std::unique_ptr<Operation>> operations;
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        std::lock_guard lock(mutex_);
        operations.swap(operations_);
        std::swap(handle, handle_);
    }
    if (handle == INVALID_HANDLE_VALUE) return;
    for (auto& [overlapped, operation] : operations) {
        if (!operation->Completed()) ::CancelIoEx(handle, operation->Record());
    }
    // The system writes into the records until each operation has ended.
    std::vector<std::unique_ptr<Operation>> unended;
    for (auto& [overlapped, operation] : operations) {
        if (operation->WaitUntilCompleted(kEndLimitMs)) {
            operation->Finish();
        } else {
            unended.push_back(std::move(operation));
        }
    }
    // Closing the last handle ends what a cancel could not.
    ::CloseHandle(handle);
    for (std::unique_ptr<Operation>& operation : unended) {
        if (operation->WaitUntilCompleted(kEndLimitMs)) {
            operation->Finish();
            continue;
        }
        // The system may still write into this record: it is left to it.
        operation->Abandon();
        static_cast<void>(operation.release());
    }
}

Operation* Port::Prepare(Overlapped* overlapped, OperationKind kind, DWORD& error,
                         std::uint32_t* events) {
    Operation* operation = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto& slot = operations_[overlapped];
        if (slot && !slot->Completed()) {
            // The system still writes into that record: as Win32 refuses a
            // second wait on a port, so is a second use of one record refused.
            error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        if (!slot || slot->Kind() != kind) slot = std::make_unique<Operation>(kind);
        operation = slot.get();
    }
    if (!operation->Valid()) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // The caller starts the next operation only once the last one has ended.
    operation->Finish();
    operation->Begin(overlapped != nullptr ? overlapped->hEvent : nullptr, events);
    return operation;
}

Operation* Port::Find(const Overlapped* overlapped) {
    std::lock_guard lock(mutex_);
    const auto found = operations_.find(overlapped);
    return found == operations_.end() ? nullptr : found->second.get();
}

void Port::CancelPending(OperationKind kind) {
    std::lock_guard lock(mutex_);
    for (auto& [overlapped, operation] : operations_) {
        if (operation->Kind() == kind && !operation->Completed()) {
            ::CancelIoEx(handle_, operation->Record());
        }
    }
}

void Port::SettleWaits(bool maskChanged) {
    std::vector<Operation*> waits;
    {
        std::lock_guard lock(mutex_);
        for (auto& [overlapped, operation] : operations_) {
            if (operation->Kind() == OperationKind::kWait) waits.push_back(operation.get());
        }
    }
    for (Operation* wait : waits) {
        // A mask that did not change ends no wait: only a cancel does.
        const DWORD settleMs = maskChanged ? kWaitSettleMs : 0;
        if (!wait->WaitUntilCompleted(settleMs)) ::CancelIoEx(handle_, wait->Record());
        if (wait->WaitUntilCompleted(kEndLimitMs)) {
            wait->Finish();
        } else {
            // Its caller's Event may go once this returns.
            wait->Abandon();
        }
    }
}

}  // namespace vantorel::platform::win32
