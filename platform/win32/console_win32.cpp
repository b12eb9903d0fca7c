#include <atomic>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/win32/windows_api.h"

namespace vantorel::platform {

void PrepareConsoleOutput() {
    // The texts are UTF-8; a console otherwise shows them in the system's
    // ANSI code page (932 on a Japanese Windows) as garbage. Redirected
    // output takes the bytes as they are either way.
    ::SetConsoleOutputCP(CP_UTF8);
}

bool StandardInputIsTerminal() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // NUL is a character device too; only a console has a console mode.
    return input != nullptr && input != INVALID_HANDLE_VALUE &&
           ::GetFileType(input) == FILE_TYPE_CHAR && ::GetConsoleMode(input, &mode) != FALSE;
}

struct InterruptionWatch::State {
    explicit State(std::function<void()> callback) : onInterrupt(std::move(callback)) {}
    ~State() {
        if (interrupted != nullptr) ::CloseHandle(interrupted);
        if (stop != nullptr) ::CloseHandle(stop);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::function<void()> onInterrupt;
    HANDLE interrupted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> requested{false};
    std::thread thread;

    // The system calls the control handler on a thread it makes for each
    // event; the callback runs on the watch's own thread, as on POSIX.
    void Watch() {
        const HANDLE events[2] = {interrupted, stop};
        for (;;) {
            const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0) return;
            if (!requested.exchange(true)) onInterrupt();
        }
    }
};

namespace {

// The one live watch, for the control handler, which takes no context.
std::mutex watchMutex;
InterruptionWatch::State* liveWatch = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: {
            std::lock_guard lock(watchMutex);
            if (liveWatch == nullptr) return FALSE;  // the system's own handling
            ::SetEvent(liveWatch->interrupted);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

InterruptionWatch::InterruptionWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<State>(std::move(onInterrupt))) {
    State& state = *state_;
    state.thread = std::thread([&state] { state.Watch(); });
    {
        std::lock_guard lock(watchMutex);
        liveWatch = &state;
    }
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
    ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    {
        std::lock_guard lock(watchMutex);
        liveWatch = nullptr;
    }
    ::SetEvent(state_->stop);
    state_->thread.join();
}

bool InterruptionWatch::Requested() const {
    return state_->requested.load();
}

}  // namespace vantorel::platform
