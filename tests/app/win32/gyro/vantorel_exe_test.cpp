// vantorel.exe as a user runs it, against the simulated gyro on COM9: this test
// is a separate program on the same Wine desktop that starts a copy of the
// executable with a settings file beside it, finds its window and its message
// boxes, reads their texts from their own child windows, answers them with
// keys and clicks the window's buttons. What crossed the line is read from the
// gyro's byte log (vantorel-gyro-sim --log-bytes): every byte the gyro took in
// and every byte it wrote, so that each command is checked to the byte and a
// stray byte anywhere shows up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/win32/win32_main_view.h"
#include "platform/win32/windows_api.h"

namespace vantorel::app::test {
namespace {

using Clock = std::chrono::steady_clock;

// A safety net for a broken build only: every wait ends as soon as its
// condition holds. Generous, as a Wine program's start on a loaded machine
// takes many seconds.
constexpr std::chrono::seconds kGiveUpAfter{120};
// How often a condition on another process's windows is looked at again.
// Nothing signals them: a WinEvent hook on that process hears only of windows
// being created under Wine, not shown, activated, renamed or destroyed.
constexpr DWORD kLookAgainMs = 10;

constexpr int kBodyId = 0xFFFF;  // a message box's text
constexpr wchar_t kMainWindowClass[] = L"VantorelMainWindow";
constexpr wchar_t kDialogClass[] = L"#32770";

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    std::string text(wide.size() * 3, '\0');
    text.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

// A Linux path as this program sees it under Wine (the root is drive Z:).
std::filesystem::path FromHost(const char* hostPath) {
    return std::filesystem::path(Wide(std::string("Z:") + hostPath)).make_preferred();
}

// Another process's window text: asked of its own thread, which answers even
// while a modal loop of it runs.
std::wstring TextOf(HWND window) {
    wchar_t text[256] = {};
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, 5000, &copied) == 0) {
        return L"<no answer>";
    }
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Posted, not sent: the click runs the command, which shows a box and waits
// for it to be answered, and only this program can answer it.
void Click(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

// The key as the keyboard would bring it: the box's dialog loop handles it.
void PressKey(HWND window, wchar_t key) {
    const WPARAM virtualKey = key == L'\r' ? VK_RETURN : static_cast<WPARAM>(towupper(key));
    PostMessageW(window, WM_KEYDOWN, virtualKey, 1);
    PostMessageW(window, WM_CHAR, key, 1);
    PostMessageW(window, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
}

struct SeenBox {
    std::wstring caption;
    std::wstring body;
    std::vector<std::wstring> buttons;  // in the order OK, Yes, No
    friend bool operator==(const SeenBox&, const SeenBox&) = default;
};

void PrintTo(const SeenBox& box, std::ostream* out) {
    *out << "[" << Narrow(box.caption) << "] " << Narrow(box.body) << " {";
    for (const std::wstring& button : box.buttons) *out << " " << Narrow(button);
    *out << " }";
}

const std::vector<std::wstring> kOk{L"OK"};
const std::vector<std::wstring> kYesNo{L"はい(&Y)", L"いいえ(&N)"};

// What the gyro took in and what it wrote, each in the line's order, as
// blank-separated hex ("C5 5A 00").
struct LineTraffic {
    std::string received;
    std::string sent;
    std::size_t receivedCount = 0;
    std::size_t sentCount = 0;
};

// The gyro's byte log: lines "rx C5" and "tx C5", appended as the bytes cross
// the line. Read from where the test began, so that what the other tests of
// the run sent is not counted.
class GyroByteLog {
  public:
    explicit GyroByteLog(std::filesystem::path path)
        : path_(std::move(path)), start_(std::filesystem::file_size(path_)) {}

    LineTraffic Since(std::uintmax_t offset) const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        LineTraffic traffic;
        std::string direction;
        std::string byte;
        while (in >> direction >> byte) {
            const bool received = direction == "rx";
            std::string& into = received ? traffic.received : traffic.sent;
            into += (into.empty() ? "" : " ") + byte;
            ++(received ? traffic.receivedCount : traffic.sentCount);
        }
        return traffic;
    }

    // Where the next step's bytes will begin.
    std::uintmax_t Mark() const { return std::filesystem::file_size(path_); }
    std::uintmax_t Start() const { return start_; }

    // A handle that is signalled when a file in the log's folder is written;
    // closed with FindCloseChangeNotification.
    HANDLE WatchWrites() const {
        return FindFirstChangeNotificationW(
            path_.parent_path().wstring().c_str(), FALSE,
            FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    }

  private:
    std::filesystem::path path_;
    std::uintmax_t start_;
};

// COM9 opened by this program, to put the gyro into a known state before the
// window talks to it and back to the factory's afterwards.
class GyroPort {
  public:
    GyroPort() {
        port_ = CreateFileW(L"\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
        if (port_ == INVALID_HANDLE_VALUE) return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(port_, &dcb);
        dcb.BaudRate = CBR_1200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        SetCommState(port_, &dcb);
        // Each read returns what has come, waiting for the first byte at most a
        // second; Exchange goes on until the whole reply is there.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = 1000;
        timeouts.WriteTotalTimeoutConstant = 5000;
        SetCommTimeouts(port_, &timeouts);
    }
    ~GyroPort() {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    }
    GyroPort(const GyroPort&) = delete;
    GyroPort& operator=(const GyroPort&) = delete;

    bool IsOpen() const { return port_ != INVALID_HANDLE_VALUE; }

    std::string Exchange(const std::string& request, std::size_t replyLength) {
        DWORD written = 0;
        WriteFile(port_, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
        std::string reply;
        const auto giveUp = Clock::now() + kGiveUpAfter;
        while (reply.size() < replyLength && Clock::now() < giveUp) {
            char buffer[32];
            DWORD got = 0;
            const DWORD wanted =
                static_cast<DWORD>(std::min(sizeof buffer, replyLength - reply.size()));
            if (!ReadFile(port_, buffer, wanted, &got, nullptr)) break;
            reply.append(buffer, got);
        }
        return reply;
    }

  private:
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

std::string Bytes(const std::string& hex) {
    std::istringstream in(hex);
    std::string bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// The gyro's data areas and write frames used here (the checksum is the low
// byte of the sum of the 16 data bytes; the command byte is outside it).
constexpr const char* kNineFillers = "FF FF FF FF FF FF FF FF FF";
// Filter on, LIMIT 80, gains 2, 4 and 6, and a Byte3 of the gyro's own (07)
// that every write must carry back.
const std::string kStartArea = std::string("5A 10 50 07 02 04 06 ") + kNineFillers;
const std::string kStartFrame = "D5 " + kStartArea + " C4";
const std::string kStartReadReply = "C5 " + kStartArea + " C4";
// The window's values from the settings file: REVERSE on, LIMIT 120 (0x78),
// gains 3, 5 and 3.
const std::string kWindowArea = std::string("5A 02 78 07 03 05 03 ") + kNineFillers;
const std::string kWindowFrame = "D5 " + kWindowArea + " DD";
const std::string kWindowReadReply = "C5 " + kWindowArea + " DD";
// The factory values, with the gyro's Byte3.
const std::string kResetFrame = std::string("D5 5A 00 64 07 03 03 03 ") + kNineFillers + " C5";
// The factory's own data area.
const std::string kFactoryFrame = std::string("D5 5A 00 64 00 03 03 03 ") + kNineFillers + " BE";

constexpr const char* kSettingsText =
    "; the user's own note\r\n"
    "[Vantorel Ver1.2]\r\n"
    "CommPort=9\r\n"
    "GyroType=0\r\n"
    "REVERSE=1\r\n"
    "DIGITAL FILTER=0\r\n"
    "LIMIT=120\r\n"
    "GAIN1=3\r\n"
    "GAIN2=5\r\n"
    "GAIN3=3\r\n"
    "Kept=as it was\r\n"
    "\r\n"
    "[Elsewhere]\r\n"
    "LIMIT=7\r\n";

class VantorelExeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vantorel-exe-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // A portable copy: the settings file beside the program is its own.
        std::filesystem::copy_file(FromHost(VANTOREL_EXE_HOST_PATH), folder_ / "vantorel.exe");
        std::ofstream(folder_ / "Selvarin.ini", std::ios::binary) << kSettingsText;
        log_.emplace(FromHost(VANTOREL_GYRO_BYTE_LOG_HOST_PATH));

        GyroPort port;
        ASSERT_TRUE(port.IsOpen()) << "COM9 cannot be opened: " << GetLastError();
        ASSERT_EQ(port.Exchange(Bytes(kStartFrame), 19), Bytes(kStartFrame + " 06"));
        ASSERT_TRUE(WaitForTraffic(log_->Start(), 18, 19));
        mark_ = log_->Mark();
    }

    void TearDown() override {
        if (process_.hProcess != nullptr) {
            // Only a failed test leaves it running.
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process_.hProcess, 1);
                WaitForSingleObject(process_.hProcess, INFINITE);
            }
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        // The other tests of the run find the gyro as it came from the factory.
        GyroPort port;
        EXPECT_EQ(port.Exchange(Bytes(kFactoryFrame), 19), Bytes(kFactoryFrame + " 06"));
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void Start() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + (folder_ / "vantorel.exe").wstring() + L"\"";
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   folder_.c_str(), &startup, &process_))
            << GetLastError();
    }

    // Looks at the condition again and again until it holds; false when the
    // program ended first or the safety net ran out.
    template <typename Condition>
    bool WaitUntil(Condition done) const {
        const auto giveUp = Clock::now() + kGiveUpAfter;
        for (;;) {
            if (done()) return true;
            if (Clock::now() >= giveUp) return false;
            // Ends the wait at once when the program ends.
            if (WaitForSingleObject(process_.hProcess, kLookAgainMs) == WAIT_OBJECT_0) {
                return done();
            }
        }
    }

    // The gyro's traffic since `from` once it holds the given numbers of bytes
    // each way: the bytes are written to the log as they cross the line.
    bool WaitForTraffic(std::uintmax_t from, std::size_t received, std::size_t sent) const {
        const auto enough = [&] {
            const LineTraffic traffic = log_->Since(from);
            return traffic.receivedCount >= received && traffic.sentCount >= sent;
        };
        // Watched before the first look, so that a write after it wakes the wait.
        const HANDLE written = log_->WatchWrites();
        if (written == INVALID_HANDLE_VALUE) return false;
        const auto giveUp = Clock::now() + kGiveUpAfter;
        bool watching = true;
        while (!enough() && watching) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now())
                    .count();
            watching = left > 0 &&
                       WaitForSingleObject(written, static_cast<DWORD>(left)) == WAIT_OBJECT_0 &&
                       FindNextChangeNotification(written);
        }
        FindCloseChangeNotification(written);
        return enough();
    }

    // What went over the line since the last step, once the gyro has taken in
    // and written as many bytes as the step should make; the next step's
    // bytes start there, so a stray byte shows up in one of them.
    LineTraffic StepTraffic(std::size_t received, std::size_t sent) {
        EXPECT_TRUE(WaitForTraffic(mark_, received, sent));
        LineTraffic traffic = log_->Since(mark_);
        mark_ = log_->Mark();
        return traffic;
    }

    HWND TopLevelWindow(const wchar_t* windowClass) const {
        struct Search {
            DWORD process;
            const wchar_t* windowClass;
            HWND found;
        } search{process_.dwProcessId, windowClass, nullptr};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process == s.process && IsWindowVisible(window) &&
                    ClassOf(window) == s.windowClass) {
                    s.found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // The box once it is the active window of its thread: its buttons have
    // their Japanese texts by then (they are renamed as it activates).
    HWND WaitForBox() const {
        HWND box = nullptr;
        WaitUntil([&] {
            box = TopLevelWindow(kDialogClass);
            if (box == nullptr) return false;
            GUITHREADINFO thread{};
            thread.cbSize = sizeof thread;
            return GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &thread) &&
                   thread.hwndActive == box;
        });
        return box;
    }

    // Reads the box that comes up, answers it with the key and waits until
    // it has gone.
    SeenBox AnswerBox(wchar_t key) {
        const HWND box = WaitForBox();
        if (box == nullptr) {
            ADD_FAILURE() << "no message box came up";
            return {};
        }
        SeenBox seen{TextOf(box), TextOf(GetDlgItem(box, kBodyId)), {}};
        for (int id : {IDOK, IDYES, IDNO}) {
            if (const HWND button = GetDlgItem(box, id)) seen.buttons.push_back(TextOf(button));
        }
        PressKey(box, key);
        EXPECT_TRUE(WaitUntil([box] { return !IsWindow(box); })) << "the box stayed";
        return seen;
    }

    std::vector<std::wstring> Readouts(HWND window) const {
        std::vector<std::wstring> texts;
        for (ControlId id : {kSt0, kSt2, kSt3, kSt7})
            texts.push_back(TextOf(GetDlgItem(window, id)));
        return texts;
    }

    std::string SettingsText() const {
        std::ifstream in(folder_ / "Selvarin.ini", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path folder_;
    std::optional<GyroByteLog> log_;
    std::uintmax_t mark_ = 0;
    PROCESS_INFORMATION process_{};
};

TEST_F(VantorelExeTest, ProgramsReadsAndResetsTheGyroToTheByteAndSavesOnClose) {
    Start();
    EXPECT_EQ(AnswerBox(L'\r'), (SeenBox{L"情報", L"COM9 設定完了", kOk}));
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = TopLevelWindow(kMainWindowClass)) != nullptr; }))
        << "the window did not come up";
    EXPECT_EQ(TextOf(window), L"Vantorel Ver1.2");
    EXPECT_EQ(Readouts(window), (std::vector<std::wstring>{L"120", L"3", L"5", L"3"}))
        << "the values of the settings file";

    // PROGRAM reads first, for the gyro's own Byte3, then writes the window's
    // values with it.
    Click(GetDlgItem(window, kProgramBtn));
    EXPECT_EQ(AnswerBox(L'\r'), (SeenBox{L"情報", L"書込成功", kOk}));
    LineTraffic step = StepTraffic(1 + 18, 18 + 19);
    EXPECT_EQ(step.received, "C5 " + kWindowFrame);
    EXPECT_EQ(step.sent, kStartReadReply + " " + kWindowFrame + " 06");

    // READ brings back what the gyro now holds.
    Click(GetDlgItem(window, kReadBtn));
    EXPECT_EQ(AnswerBox(L'\r'), (SeenBox{L"情報", L"読込成功", kOk}));
    step = StepTraffic(1, 18);
    EXPECT_EQ(step.received, "C5");
    EXPECT_EQ(step.sent, kWindowReadReply);
    EXPECT_EQ(Readouts(window), (std::vector<std::wstring>{L"120", L"3", L"5", L"3"}));

    // RESET asks first (nothing goes out before the answer), then reads and
    // writes the factory values with the gyro's Byte3.
    Click(GetDlgItem(window, kResetBtn));
    EXPECT_EQ(AnswerBox(L'y'),
              (SeenBox{L"確認", L"接続しているジャイロを初期化しますか？", kYesNo}));
    EXPECT_EQ(AnswerBox(L'\r'), (SeenBox{L"情報", L"初期化完了", kOk}));
    step = StepTraffic(1 + 18, 18 + 19);
    EXPECT_EQ(step.received, "C5 " + kResetFrame);
    EXPECT_EQ(step.sent, kWindowReadReply + " " + kResetFrame + " 06");
    EXPECT_EQ(Readouts(window), (std::vector<std::wstring>{L"100", L"3", L"3", L"3"}));

    // Closed and answered Yes by its accelerator: the program ends.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(AnswerBox(L'y'), (SeenBox{L"確認", L"終了してよろしいですか？", kYesNo}));
    ASSERT_EQ(
        WaitForSingleObject(process_.hProcess,
                            static_cast<DWORD>(std::chrono::milliseconds(kGiveUpAfter).count())),
        WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(process_.hProcess, &status);
    EXPECT_EQ(status, 0u);

    // The eight keys with the window's values, every other line as it was.
    EXPECT_EQ(SettingsText(),
              "; the user's own note\r\n"
              "[Vantorel Ver1.2]\r\n"
              "CommPort=9\r\n"
              "GyroType=0\r\n"
              "REVERSE=0\r\n"
              "DIGITAL FILTER=0\r\n"
              "LIMIT=100\r\n"
              "GAIN1=3\r\n"
              "GAIN2=3\r\n"
              "GAIN3=3\r\n"
              "Kept=as it was\r\n"
              "\r\n"
              "[Elsewhere]\r\n"
              "LIMIT=7\r\n");

    // Nothing more went out: a read of this program's own, once the window's
    // port is closed, is the next thing on the line.
    GyroPort port;
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Exchange(Bytes("C5"), 18),
              Bytes("C5 5A 00 64 07 03 03 03 FF FF FF FF FF FF FF FF FF C5"));
    step = StepTraffic(1, 18);
    EXPECT_EQ(step.received, "C5");
    EXPECT_EQ(step.sent, "C5 5A 00 64 07 03 03 03 FF FF FF FF FF FF FF FF FF C5");
}

}  // namespace
}  // namespace vantorel::app::test
