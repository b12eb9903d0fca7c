#include "platform/win32/console_win32.h"

#include <shellapi.h>

#include <atomic>
#include <iostream>
#include <istream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/win32/utf16.h"

namespace vantorel::platform {

namespace {

// The console's output code page as the program found it, for the restore.
// 0: no console, or nothing changed.
std::atomic<UINT> foundOutputCodePage{0};

void RestoreCodePage() {
    const UINT found = foundOutputCodePage.exchange(0);
    if (found != 0) ::SetConsoleOutputCP(found);
}

// Ctrl-C while no watch takes it ends the program without destructors: the
// console is given back first. The system's own handling comes next.
BOOL WINAPI RestoreBeforeEnding(DWORD /*event*/) {
    RestoreCodePage();
    return FALSE;
}

bool StandardInputIsConsole() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // NUL is a character device too; only a console has a console mode.
    return input != nullptr && input != INVALID_HANDLE_VALUE &&
           ::GetFileType(input) == FILE_TYPE_CHAR && ::GetConsoleMode(input, &mode) != FALSE;
}

std::size_t ReadTypedUnits(wchar_t* units, std::size_t room) {
    DWORD read = 0;
    if (!::ReadConsoleW(::GetStdHandle(STD_INPUT_HANDLE), units, static_cast<DWORD>(room), &read,
                        nullptr)) {
        return 0;
    }
    return read;
}

}  // namespace

struct ConsoleSession::State {
    std::unique_ptr<win32::WideConsoleInput> typed;
    std::unique_ptr<std::istream> input;
};

ConsoleSession::ConsoleSession() : state_(std::make_unique<State>()) {
    // The texts are UTF-8; a console otherwise shows them in the system's
    // ANSI code page (932 on a Japanese Windows) as garbage. Redirected output
    // takes the bytes as they are either way. The input's code page is left
    // alone: answers are read as UTF-16.
    const UINT found = ::GetConsoleOutputCP();
    if (found != 0 && found != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        foundOutputCodePage.store(found);
        ::SetConsoleCtrlHandler(&RestoreBeforeEnding, TRUE);
    }
    if (StandardInputIsConsole()) {
        state_->typed = std::make_unique<win32::WideConsoleInput>(&ReadTypedUnits);
        state_->input = std::make_unique<std::istream>(state_->typed.get());
    }
}

ConsoleSession::~ConsoleSession() {
    std::cout.flush();
    std::cerr.flush();
    RestoreCodePage();
    ::SetConsoleCtrlHandler(&RestoreBeforeEnding, FALSE);
}

std::istream& ConsoleSession::Input() {
    return state_->input ? *state_->input : std::cin;
}

std::optional<std::vector<std::string>> ProgramArguments(int /*argc*/, char** /*argv*/) {
    // `argv` comes in the ANSI code page, which cannot hold every path.
    return win32::ArgumentsOfCommandLine(::GetCommandLineW());
}

bool StandardInputIsTerminal() {
    return StandardInputIsConsole();
}

struct InterruptionWatch::State {
    explicit State(std::function<void()> callback) : onInterrupt(std::move(callback)) {}
    ~State() {
        if (interrupted != nullptr) ::CloseHandle(interrupted);
        if (stop != nullptr) ::CloseHandle(stop);
        if (handled != nullptr) ::CloseHandle(handled);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::function<void()> onInterrupt;
    HANDLE interrupted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Set once the first request's callback has returned: the port is closed.
    HANDLE handled = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> requested{false};
    std::thread thread;

    // The system calls the control handler on a thread it makes for each
    // event; the callback runs on the watch's own thread, as on POSIX.
    void Watch() {
        const HANDLE events[2] = {interrupted, stop};
        for (;;) {
            const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0) return;
            if (!requested.exchange(true)) {
                onInterrupt();
                ::SetEvent(handled);
            }
        }
    }
};

namespace {

// The one live watch, for the control handler, which takes no context.
std::mutex watchMutex;
InterruptionWatch::State* liveWatch = nullptr;

}  // namespace

namespace win32 {

BOOL WINAPI HandleConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // Held while waiting below, so that the watch outlives the wait.
    std::lock_guard lock(watchMutex);
    if (liveWatch == nullptr) return FALSE;  // the system's own handling
    ::SetEvent(liveWatch->interrupted);
    // The program ends as soon as this returns from a close: the exchange is
    // ended and the port closed first, or the gyro is left with half a frame.
    if (event == CTRL_CLOSE_EVENT) ::WaitForSingleObject(liveWatch->handled, kCloseGraceMs);
    return TRUE;
}

}  // namespace win32

InterruptionWatch::InterruptionWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<State>(std::move(onInterrupt))) {
    State& state = *state_;
    state.thread = std::thread([&state] { state.Watch(); });
    {
        std::lock_guard lock(watchMutex);
        liveWatch = &state;
    }
    ::SetConsoleCtrlHandler(&win32::HandleConsoleControl, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
    ::SetConsoleCtrlHandler(&win32::HandleConsoleControl, FALSE);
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

namespace win32 {

std::optional<std::vector<std::string>> ArgumentsOfCommandLine(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(commandLine, &count);
    if (split == nullptr) return std::nullopt;
    std::optional<std::vector<std::string>> arguments(std::in_place);
    for (int i = 1; i < count && arguments; ++i) {
        if (std::optional<std::string> argument = Utf8FromUtf16(split[i])) {
            arguments->push_back(std::move(*argument));
        } else {
            arguments.reset();
        }
    }
    ::LocalFree(split);
    return arguments;
}

WideConsoleInput::int_type WideConsoleInput::underflow() {
    constexpr std::size_t kRoom = 1024;
    // Ctrl-Z at the start of a line ends a console's input.
    constexpr wchar_t kEndOfInput = 0x1A;
    while (gptr() == egptr()) {
        wchar_t units[kRoom];
        const std::size_t read = read_(units, kRoom);
        if (read == 0 || (carried_.empty() && units[0] == kEndOfInput)) return traits_type::eof();
        std::wstring text = std::move(carried_);
        carried_.clear();
        text.append(units, read);
        if (IS_HIGH_SURROGATE(text.back())) {
            carried_.assign(1, text.back());
            text.pop_back();
        }
        // What cannot be written in UTF-8 (a lone half of a pair) is no answer
        // anyone typed on purpose: it becomes U+FFFD rather than ending the input.
        bytes_ = Utf8FromUtf16(text).value_or("\xEF\xBF\xBD");
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }
    return traits_type::to_int_type(*gptr());
}

}  // namespace win32

}  // namespace vantorel::platform
