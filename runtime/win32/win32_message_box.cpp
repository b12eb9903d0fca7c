#include "runtime/win32/win32_message_box.h"

#include <array>
#include <climits>
#include <utility>

namespace vantorel::runtime {
namespace {

// The box's own class, the one a dialog has.
constexpr wchar_t kDialogClass[] = L"#32770";

thread_local MessageBoxActivated activatedObserver;

bool IsDialog(HWND window) {
    std::array<wchar_t, 16> name{};
    const int length = GetClassNameW(window, name.data(), static_cast<int>(name.size()));
    return length > 0 && std::wstring_view(name.data(), static_cast<std::size_t>(length)) ==
                             std::wstring_view(kDialogClass);
}

// Windows labels the buttons in its own UI language and ignores
// MessageBoxEx's language id for that, so the labels are set once the box
// exists; the box keeps its icon, sound, default button and keys.
void LabelButtons(HWND box) {
    constexpr std::array<int, 8> kIds{IDOK,     IDCANCEL, IDABORT, IDRETRY,
                                      IDIGNORE, IDYES,    IDNO,    IDHELP};
    for (int id : kIds) {
        if (GetDlgItem(box, id) != nullptr) {
            SetDlgItemTextW(box, id, JapaneseButtonText(id).c_str());
        }
    }
}

LRESULT CALLBACK WatchActivation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        if (IsDialog(window)) {
            LabelButtons(window);
            if (activatedObserver) {
                activatedObserver(window);
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The thread's CBT hook for the time of one box: only the boxes this thread
// opens activate through it.
class ActivationHook {
  public:
    ActivationHook()
        : hook_(SetWindowsHookExW(WH_CBT, &WatchActivation, nullptr, GetCurrentThreadId())) {}
    ~ActivationHook() {
        if (hook_ != nullptr) {
            UnhookWindowsHookEx(hook_);
        }
    }
    ActivationHook(const ActivationHook&) = delete;
    ActivationHook& operator=(const ActivationHook&) = delete;

  private:
    HHOOK hook_;
};

}  // namespace

// A box shown before its window is (the port step's at start): owned by the
// hidden window it would get no taskbar button, and opened behind other
// windows it would leave the program seeming not to start. It stands alone,
// comes to the front, and stays above the other windows where the system
// refuses it the foreground.
BoxStanding StandingOfABox(HWND window) {
    if (window != nullptr && IsWindowVisible(window)) {
        return {window, 0};
    }
    return {nullptr, MB_SETFOREGROUND | MB_TOPMOST};
}

std::wstring JapaneseButtonText(int buttonId) {
    switch (buttonId) {
        case IDOK:
            return L"OK";
        case IDCANCEL:
            return L"キャンセル";
        case IDABORT:
            return L"中止(&A)";
        case IDRETRY:
            return L"再試行(&R)";
        case IDIGNORE:
            return L"無視(&I)";
        case IDYES:
            return L"はい(&Y)";
        case IDNO:
            return L"いいえ(&N)";
        case IDHELP:
            return L"ヘルプ";
        default:
            return {};
    }
}

void SetMessageBoxActivated(MessageBoxActivated observer) {
    activatedObserver = std::move(observer);
}

std::wstring WindowText(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int bytes = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
    if (units <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, text.data(), units);
    return text;
}

int Win32MessageBoxService::Show(const std::string& text, const std::string& caption,
                                 std::uint32_t flags) {
    // An empty caption is passed as "", never as null, which would show the
    // system's "Error" in the title bar.
    const std::wstring body = WindowText(text);
    const std::wstring title = WindowText(caption);
    const BoxStanding standing = StandingOfABox(owner_);
    const ActivationHook hook;
    return MessageBoxW(standing.owner, body.c_str(), title.c_str(), flags | standing.flags);
}

}  // namespace vantorel::runtime
