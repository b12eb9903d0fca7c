// One open COM port of the Win32 comm driver and the records of its overlapped
// operations. Our Overlapped carries an Event of our own, not a Win32 event:
// each caller's record gets a Win32 record with a real event of its own, and a
// registered wait sets the caller's Event when the system completes it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/comm_driver.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform::win32 {

enum class OperationKind { kRead, kWrite, kWait };

class Operation {
  public:
    explicit Operation(OperationKind kind);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    OperationKind Kind() const { return kind_; }
    OVERLAPPED* Record() { return &record_; }
    bool Valid() const { return done_ != nullptr; }
    // A call that fails at once leaves the record's Internal at STATUS_PENDING
    // and never sets its event, so the record alone would say "pending" for
    // ever: only a call that answered ERROR_IO_PENDING is in flight.
    bool Completed() const { return !inFlight_.load() || HasOverlappedIoCompleted(&record_); }

    // Readies the record for a new operation that signals `target` when it
    // ends; a comm-event wait hands its events to `events` first.
    void Begin(Event* target, std::uint32_t* events);
    // Where the system writes a wait's events: the record's own, so that a
    // wait left to the system never writes into its caller's memory.
    DWORD* Events() { return &events_; }
    // The operation ended in the call that started it: the caller has its
    // result, and its Event is not set for it.
    void EndedAtOnce() { signalled_.store(true); }
    // The call that started the operation answered ERROR_IO_PENDING: the
    // system works on the record until it sets the record's event.
    void WentPending() { inFlight_.store(true); }
    // The operation went on in the background: watch for its end. False (error
    // set) when the system would not watch it.
    bool WatchCompletion();
    // The result has been taken: no callback may touch the caller's Event
    // afterwards, and the caller's Event has been set once for this operation.
    void Finish();
    // Waits until the system has ended the operation; false when it has not
    // ended within `limitMs`.
    bool WaitUntilCompleted(DWORD limitMs = INFINITE) const;
    // For an operation the system would not end: nothing touches the caller's
    // Event or events any more, whenever it ends. While it runs, the record
    // stays refused; a record the port lets go of must be left to the system.
    void Abandon();

  private:
    static void CALLBACK OnCompleted(void* context, BOOLEAN timedOut);
    void StopWatching();
    void SignalOnce();

    const OperationKind kind_;
    OVERLAPPED record_{};
    HANDLE done_ = nullptr;  // manual-reset Win32 event of this record
    std::atomic<HANDLE> wait_{nullptr};
    Event* target_ = nullptr;
    DWORD events_ = 0;
    std::uint32_t* callerEvents_ = nullptr;
    std::atomic<bool> signalled_{true};
    std::atomic<bool> inFlight_{false};
};

class Port {
  public:
    // Nothing (with the Win32 error in `error`) when the system refuses.
    static std::shared_ptr<Port> Open(const std::string& deviceName, DWORD& error);
    explicit Port(HANDLE handle);
    ~Port();  // Close()
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    HANDLE Handle() const { return handle_; }

    // Ends what is still pending, waits for it and closes the handle.
    void Close();

    // The record for the caller's Overlapped, the previous operation on it
    // finished; nothing (with the reason in `error`) while that one still runs
    // or when no Win32 event could be made for it.
    Operation* Prepare(Overlapped* overlapped, OperationKind kind, DWORD& error,
                       std::uint32_t* events = nullptr);
    Operation* Find(const Overlapped* overlapped);

    // Asks the system to end the pending operations of one kind.
    void CancelPending(OperationKind kind);
    // Ends every pending comm-event wait and finishes it: a changed mask ends
    // one by itself, otherwise it is cancelled. Afterwards no wait's end can
    // reach its caller's Event.
    void SettleWaits(bool maskChanged);

  private:
    HANDLE handle_;
    std::mutex mutex_;
    std::map<const Overlapped*, std::unique_ptr<Operation>> operations_;
};

}  // namespace vantorel::platform::win32
