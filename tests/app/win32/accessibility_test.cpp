// What the system's accessibility (MSAA, oleacc) reports for the window's
// controls, read as a screen reader reads it: role and name per control. The
// buttons are named by their hints (their window text); the lists and bars by
// the label just before them, which is how the system names a control
// without a text of its own.
#include <gtest/gtest.h>

#include "app/win32/win32_main_view.h"
#include "gui_fixture.h"
// oleacc.h after windows.h.
#include <oleacc.h>

namespace vantorel::app::test {
namespace {

struct Accessible {
    long role = 0;
    std::wstring name;
    bool found = false;
};

Accessible Read(HWND control) {
    Accessible read;
    IAccessible* object = nullptr;
    // __uuidof, not IID_IAccessible: mingw-w64's import library gives an id
    // that oleacc answers with E_NOINTERFACE.
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object))) ||
        object == nullptr) {
        return read;
    }
    read.found = true;
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role;
    VariantInit(&role);
    if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) {
        read.role = role.lVal;
    }
    BSTR name = nullptr;
    if (SUCCEEDED(object->get_accName(self, &name)) && name != nullptr) {
        read.name = name;
        SysFreeString(name);
    }
    object->Release();
    return read;
}

class Win32AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitControls();
        CoInitialize(nullptr);
        view_.Show();
        ASSERT_TRUE(PumpUntil(pump_, [this] { return IsWindowVisible(view_.Window()) != FALSE; }));
    }
    void TearDown() override { CoUninitialize(); }

    runtime::Win32MessagePump pump_;
    runtime::ScopedMessagePump installed_{pump_};
    Win32MainView view_{Win32MainView::OnDestroy::kStay};
};

// Wine's oleacc gives every control the generic client object (role
// ROLE_SYSTEM_CLIENT, named by its window text); the roles of the system's
// control proxies and the label rule are Windows' own.
bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct ExpectedAccessible {
    ControlId id;
    long role;
    const wchar_t* name;
};

TEST_F(Win32AccessibilityTest, EachButtonIsAPushButtonNamedByItsHint) {
    const ExpectedAccessible buttons[] = {
        {kProgramBtn, ROLE_SYSTEM_PUSHBUTTON, L"書き込む"},
        {kReadBtn, ROLE_SYSTEM_PUSHBUTTON, L"読み込む"},
        {kResetBtn, ROLE_SYSTEM_PUSHBUTTON, L"リセットする"},
        {kExitBtn, ROLE_SYSTEM_PUSHBUTTON, L"終了"},
    };
    for (const ExpectedAccessible& expected : buttons) {
        SCOPED_TRACE(static_cast<int>(expected.id));
        const Accessible read = Read(view_.Control(expected.id));
        ASSERT_TRUE(read.found);
        EXPECT_EQ(read.name, expected.name);
        if (!UnderWine()) {
            EXPECT_EQ(read.role, expected.role);
        }
    }
}

TEST_F(Win32AccessibilityTest, ListsAndBarsAreNamedByTheLabelBeforeThem) {
    const ExpectedAccessible named[] = {
        {kCommPort, ROLE_SYSTEM_COMBOBOX, L"COMM"},
        {kReverseMenu, ROLE_SYSTEM_COMBOBOX, L"REVERSE"},
        {kFilterMenu, ROLE_SYSTEM_COMBOBOX, L"DIGITAL FILTER"},
        {kLimitBar, ROLE_SYSTEM_SCROLLBAR, L"LIMIT"},
        {kGain1Bar, ROLE_SYSTEM_SCROLLBAR, L"GAIN1"},
        {kGain2Bar, ROLE_SYSTEM_SCROLLBAR, L"GAIN2"},
        {kGain3Bar, ROLE_SYSTEM_SCROLLBAR, L"GAIN3"},
    };
    for (const ExpectedAccessible& expected : named) {
        SCOPED_TRACE(static_cast<int>(expected.id));
        // The system names a control without a text of its own by the static
        // label just before it among its siblings.
        const HWND previous = GetWindow(view_.Control(expected.id), GW_HWNDPREV);
        ASSERT_NE(previous, nullptr);
        EXPECT_EQ(ClassOf(previous), L"Static");
        EXPECT_EQ(TextOf(previous), expected.name);
        const Accessible read = Read(view_.Control(expected.id));
        ASSERT_TRUE(read.found);
        if (!UnderWine()) {
            EXPECT_EQ(read.role, expected.role);
            EXPECT_EQ(read.name, expected.name);
        }
    }
}

}  // namespace
}  // namespace vantorel::app::test
