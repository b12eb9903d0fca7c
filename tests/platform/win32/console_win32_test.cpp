// The command line's console on Windows: Ctrl-C and a console window's close
// reach the interruption watch instead of ending the program, arguments come
// from the wide command line, typed answers arrive in UTF-8, and the console's
// code page is given back.
#include "platform/win32/console_win32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <istream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/event.h"
#include "platform/win32/windows_api.h"
#include "runtime/console/console_message_box.h"

namespace vantorel::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint32_t kDeliveryLimitMs = 5000;

TEST(ConsoleWin32, CtrlCRunsTheWatchOnceAndLeavesTheProgramRunning) {
    Event interrupted(true, false);
    std::atomic<int> calls{0};
    {
        InterruptionWatch watch([&] {
            ++calls;
            interrupted.Set();
        });
        EXPECT_FALSE(watch.Requested());
        if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            // Wine makes a console only for a program started on a terminal,
            // and CTest gives none: run the suite from a terminal to see it.
            GTEST_SKIP() << "not checkable under wine without a terminal: no console to send "
                            "Ctrl-C in (error "
                         << ::GetLastError() << ")";
        }
        ASSERT_TRUE(interrupted.Wait(kDeliveryLimitMs)) << "Ctrl-C never reached the watch";
        EXPECT_TRUE(watch.Requested());
        // A second Ctrl-C is taken too, but runs nothing more.
        interrupted.Reset();
        ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        EXPECT_FALSE(interrupted.Wait(300));
    }
    EXPECT_EQ(calls.load(), 1);
}

// The system ends the program as soon as the handler returns from a close, so
// it must return only once the watch's callback (which closes the port) has.
// The handler is called here as the system calls it, on a thread of its own:
// Wine cannot close a console window.
TEST(ConsoleWin32, ClosingTheConsoleWindowWaitsUntilThePortIsClosed) {
    Event callbackStarted(true, false);
    Event release(true, false);
    std::atomic<bool> portClosed{false};
    InterruptionWatch watch([&] {
        callbackStarted.Set();
        release.Wait(kDeliveryLimitMs);
        portClosed.store(true);
    });
    BOOL answer = FALSE;
    bool closedWhenTheHandlerReturned = false;
    std::thread system([&] {
        answer = win32::HandleConsoleControl(CTRL_CLOSE_EVENT);
        closedWhenTheHandlerReturned = portClosed.load();
    });
    EXPECT_TRUE(callbackStarted.Wait(kDeliveryLimitMs)) << "the close never reached the watch";
    release.Set();
    system.join();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(closedWhenTheHandlerReturned) << "the program would end with the port open";
    EXPECT_TRUE(watch.Requested());
}

TEST(ConsoleWin32, WithoutAWatchEventsGetTheSystemsHandling) {
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
        EXPECT_FALSE(win32::HandleConsoleControl(event)) << event;
    }
    InterruptionWatch watch([] {});
    EXPECT_FALSE(win32::HandleConsoleControl(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(watch.Requested());
}

struct CommandLineCase {
    const wchar_t* commandLine;
    std::vector<std::string> arguments;
};

TEST(ConsoleWin32, ArgumentsComeFromTheWideCommandLineInUtf8) {
    const CommandLineCase cases[] = {
        {L"vantorel-cli.exe --port COM3 backup C:\\Users\\山田\\g.ini",
         {"--port", "COM3", "backup", "C:\\Users\\山田\\g.ini"}},
        {L"\"C:\\Program Files\\Vantorel\\vantorel-cli.exe\" \"--settings=D:\\設定 "
         L"一\\Selvarin.ini\" "
         L"diff ｇ①.ini",
         {"--settings=D:\\設定 一\\Selvarin.ini", "diff", "ｇ①.ini"}},
        // Beyond the basic plane: a surrogate pair.
        {L"vantorel-cli.exe restore \U00020BB7.ini", {"restore", "\xF0\xA0\xAE\xB7.ini"}},
        {L"vantorel-cli.exe", {}},
    };
    for (const CommandLineCase& c : cases) {
        const std::optional<std::vector<std::string>> arguments =
            win32::ArgumentsOfCommandLine(c.commandLine);
        ASSERT_TRUE(arguments.has_value());
        EXPECT_THAT(*arguments, ElementsAreArray(c.arguments));
    }
    // Half a surrogate pair has no UTF-8: refused, not changed into another name.
    const wchar_t lone[] = {L'x', L' ', 0xD842, L'.', L'i', L'n', L'i', 0};
    EXPECT_FALSE(win32::ArgumentsOfCommandLine(lone).has_value());
}

// The console as a script of reads, as ReadConsoleW returns them.
class TypedReads {
  public:
    explicit TypedReads(std::vector<std::wstring> reads) : reads_(std::move(reads)) {}

    std::size_t operator()(wchar_t* units, std::size_t room) {
        if (next_ == reads_.size()) return 0;
        const std::wstring& read = reads_[next_++];
        const std::size_t count = std::min(room, read.size());
        read.copy(units, count);
        return count;
    }

  private:
    std::vector<std::wstring> reads_;
    std::size_t next_ = 0;
};

std::vector<std::string> LinesOf(std::vector<std::wstring> reads) {
    win32::WideConsoleInput typed(TypedReads(std::move(reads)));
    std::istream in(&typed);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ConsoleWin32, TypedTextArrivesInUtf8) {
    EXPECT_THAT(LinesOf({L"はい\r\n"}), ElementsAre("はい\r"));
    // A pair split between two reads, and lines spread over reads.
    EXPECT_THAT(LinesOf({L"\xD842", L"\xDFB7\r\nい", L"いえ\r\n"}),
                ElementsAre("\xF0\xA0\xAE\xB7\r", "いいえ\r"));
    // Ctrl-Z at a line's start ends the input.
    EXPECT_THAT(LinesOf({L"y\r\n", L"\x1A\r\n", L"y\r\n"}), ElementsAre("y\r"));
}

TEST(ConsoleWin32, AResetQuestionTakesJapaneseYesTypedOnTheConsole) {
    struct Case {
        const wchar_t* typed;
        int answer;
    };
    const Case cases[] = {{L"はい\r\n", runtime::kIdYes},
                          {L"y\r\n", runtime::kIdYes},
                          {L"いいえ\r\n", runtime::kIdNo},
                          {L"\r\n", runtime::kIdNo}};
    for (const Case& c : cases) {
        win32::WideConsoleInput typed(TypedReads({c.typed}));
        std::istream in(&typed);
        std::ostringstream out;
        runtime::ConsoleMessageBoxes boxes(out, in, true);
        EXPECT_EQ(boxes.Show("初期化しますか？", "確認", runtime::kMbYesNo), c.answer) << out.str();
    }
}

// Needs a console; Wine gives a program started by CTest none, but makes one
// on request.
bool HaveConsole() {
    if (::GetConsoleOutputCP() != 0 || ::AllocConsole()) return true;
    // Wine attaches a program started without a terminal to a console that has
    // no code pages; a console of its own has them.
    ::FreeConsole();
    return ::AllocConsole() != FALSE;
}

TEST(ConsoleWin32, TheSessionGivesTheConsoleItsCodePageBack) {
    if (!HaveConsole()) GTEST_SKIP() << "no console (error " << ::GetLastError() << ")";
    constexpr UINT kJapanese = 932;
    if (!::SetConsoleOutputCP(kJapanese)) {
        // Wine's console made without a terminal takes no code page.
        GTEST_SKIP() << "not checkable under wine without a terminal: the console takes no "
                        "code page (error "
                     << ::GetLastError() << ")";
    }
    {
        ConsoleSession session;
        EXPECT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    }
    EXPECT_EQ(::GetConsoleOutputCP(), kJapanese);
}

}  // namespace
}  // namespace vantorel::platform
