// Real message boxes under Wine, read from the box's own child windows at the
// moment it activates and answered with a key: the caption, the body, the icon,
// the Japanese button labels with their accelerators, the owner disabled while
// the box is open, and the id of the button that answered.
#include "runtime/message_box.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "gui_fixture.h"
#include "runtime/win32/win32_message_box.h"

namespace vantorel::runtime {
namespace {

using app::test::TextOf;

constexpr int kBodyId = 0xFFFF;  // the static that holds a box's text

// The static that shows the box's icon (its id differs between Windows and Wine).
bool ShowsAnIcon(HWND box) {
    bool found = false;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM result) {
            const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
            if (app::test::ClassOf(child) == L"Static" && (style & SS_TYPEMASK) == SS_ICON &&
                SendMessageW(child, STM_GETICON, 0, 0) != 0) {
                *reinterpret_cast<bool*>(result) = true;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

struct SeenBox {
    std::wstring caption;
    std::wstring body;
    std::vector<std::pair<int, std::wstring>> buttons;  // id, label, for each id the box has
    bool hasIcon = false;
    bool ownerEnabled = true;
};

struct BoxCase {
    const char* name;
    std::string text;
    std::string caption;
    std::uint32_t flags;
    wchar_t key;  // the character that answers
    int answer;
    std::vector<std::pair<int, std::wstring>> buttons;
    bool icon;
};

// A case is named by its name in the test's output.
void PrintTo(const BoxCase& c, std::ostream* out) {
    *out << c.name;
}

class Win32MessageBoxTest : public ::testing::TestWithParam<BoxCase> {
  protected:
    void SetUp() override {
        app::test::InitControls();
        owner_ = CreateWindowExW(0, WC_STATICW, L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override {
        SetMessageBoxActivated({});
        DestroyWindow(owner_);
    }

    HWND owner_ = nullptr;
};

// At activation the box exists with its labels set; the key goes into its
// queue and is handled by the box's own dialog loop, as a typed key would be.
SeenBox ReadAndAnswer(HWND box, HWND owner, wchar_t key) {
    SeenBox seen;
    seen.caption = TextOf(box);
    seen.body = TextOf(GetDlgItem(box, kBodyId));
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDHELP}) {
        if (const HWND button = GetDlgItem(box, id)) {
            seen.buttons.emplace_back(id, TextOf(button));
        }
    }
    seen.hasIcon = ShowsAnIcon(box);
    seen.ownerEnabled = IsWindowEnabled(owner) != FALSE;
    const WPARAM virtualKey = key == L'\r' ? VK_RETURN : static_cast<WPARAM>(towupper(key));
    PostMessageW(box, WM_KEYDOWN, virtualKey, 1);
    PostMessageW(box, WM_CHAR, key, 1);
    PostMessageW(box, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
    return seen;
}

TEST_P(Win32MessageBoxTest, ShowsTheTextsAndJapaneseButtonsAndReturnsTheAnswer) {
    const BoxCase& c = GetParam();
    std::optional<SeenBox> seen;
    SetMessageBoxActivated([&](HWND box) {
        if (!seen) {
            seen = ReadAndAnswer(box, owner_, c.key);
        }
    });
    Win32MessageBoxService boxes(owner_);
    const int answer = boxes.Show(c.text, c.caption, c.flags);

    ASSERT_TRUE(seen) << "no box activated";
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(seen->caption, WindowText(c.caption));
    EXPECT_EQ(seen->body, WindowText(c.text));
    EXPECT_EQ(seen->buttons, c.buttons);
    EXPECT_EQ(seen->hasIcon, c.icon);
    EXPECT_FALSE(seen->ownerEnabled) << "the window must not take clicks while its box is open";
    EXPECT_TRUE(IsWindowEnabled(owner_)) << "and takes them again afterwards";
}

const std::vector<std::pair<int, std::wstring>> kYesNo{{IDYES, L"はい(&Y)"}, {IDNO, L"いいえ(&N)"}};
const std::vector<std::pair<int, std::wstring>> kOk{{IDOK, L"OK"}};

INSTANTIATE_TEST_SUITE_P(
    Boxes, Win32MessageBoxTest,
    ::testing::Values(
        BoxCase{"CloseQuestionAnsweredNo", "終了してよろしいですか？", "確認",
                kMbIconQuestion | kMbYesNo, L'n', kIdNo, kYesNo, true},
        BoxCase{"ResetQuestionAnsweredYes", "接続しているジャイロを初期化しますか？", "確認",
                kMbIconQuestion | kMbYesNo, L'y', kIdYes, kYesNo, true},
        // Enter answers the first button, the default.
        BoxCase{"CloseQuestionAnsweredByEnter", "終了してよろしいですか？", "確認",
                kMbIconQuestion | kMbYesNo, L'\r', kIdYes, kYesNo, true},
        BoxCase{"InformationOk", "書込成功", "情報", kMbIconAsterisk | kMbOk, L'\r', kIdOk, kOk,
                true},
        BoxCase{"OkCancelAnsweredByEscape",
                "",
                "",
                kMbOkCancel,
                L'\x1b',
                kIdCancel,
                {{IDOK, L"OK"}, {IDCANCEL, L"キャンセル"}},
                false},
        BoxCase{"AbortRetryIgnoreAnsweredRetry",
                "通信失敗",
                "エラー",
                kMbIconHand | kMbAbortRetryIgnore,
                L'r',
                kIdRetry,
                {{IDABORT, L"中止(&A)"}, {IDRETRY, L"再試行(&R)"}, {IDIGNORE, L"無視(&I)"}},
                true}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// Shows a box through `boxes`, answers it with Enter, and says whom it belonged to.
std::optional<HWND> OwnerOfABox(Win32MessageBoxService& boxes) {
    std::optional<HWND> owner;
    SetMessageBoxActivated([&](HWND box) {
        if (!owner) {
            owner = GetWindow(box, GW_OWNER);
            PostMessageW(box, WM_KEYDOWN, VK_RETURN, 1);
            PostMessageW(box, WM_CHAR, L'\r', 1);
            PostMessageW(box, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC0000001u));
        }
    });
    const int answer = boxes.Show("シリアルポートをＯＦＦにしました", "情報", kMbIconAsterisk);
    SetMessageBoxActivated({});
    EXPECT_EQ(answer, kIdOk);
    return owner;
}

// The port step's box at start comes before the window is first shown. Owned
// by the hidden window it would have no taskbar button, and opened behind
// other windows it would leave the program seeming not to start: it stands
// alone. Once the window is shown, its boxes are its own again. (That a box
// without an owner has a taskbar button only Windows' taskbar shows.)
TEST(Win32MessageBoxStanding, ABoxBeforeTheWindowIsShownHasNoOwner) {
    app::test::InitControls();
    const HWND window = CreateWindowExW(0, WC_STATICW, L"window", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                        100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    Win32MessageBoxService boxes(window);
    EXPECT_EQ(OwnerOfABox(boxes), std::optional<HWND>(nullptr));
    ShowWindow(window, SW_SHOW);
    EXPECT_EQ(OwnerOfABox(boxes), std::optional<HWND>(window));
    DestroyWindow(window);
}

// Such a box also comes to the front and stays above the other windows where
// the system refuses it the foreground. Wine honours neither flag (it makes
// no box topmost for MB_TOPMOST), so the flags are read from the rule itself.
TEST(Win32MessageBoxStanding, ABoxWithoutAShownWindowComesToTheFrontAndStaysOnTop) {
    app::test::InitControls();
    const HWND window = CreateWindowExW(0, WC_STATICW, L"window", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                        100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    const UINT inFront = MB_SETFOREGROUND | MB_TOPMOST;
    EXPECT_EQ(StandingOfABox(nullptr).owner, nullptr);
    EXPECT_EQ(StandingOfABox(nullptr).flags, inFront);
    EXPECT_EQ(StandingOfABox(window).owner, nullptr);
    EXPECT_EQ(StandingOfABox(window).flags, inFront);
    ShowWindow(window, SW_SHOW);
    EXPECT_EQ(StandingOfABox(window).owner, window);
    EXPECT_EQ(StandingOfABox(window).flags, 0u);
    DestroyWindow(window);
}

}  // namespace
}  // namespace vantorel::runtime
