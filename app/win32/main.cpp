// Program entry of the native Windows window: the Win32 message pump and
// message boxes for the layers below, the view, the presenter behind it, and
// the message loop until the window closes.
#include "platform/win32/windows_api.h"
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <exception>

#include "app/main_form.h"
#include "app/win32/win32_main_view.h"
#include "runtime/win32/win32_message_box.h"
#include "runtime/win32/win32_message_pump.h"

namespace {

using vantorel::app::TMainForm;

// The view's acts go to the presenter's handlers of the same names.
class PresenterActs final : public vantorel::app::MainViewActs {
  public:
    explicit PresenterActs(TMainForm& form) : form_(form) {}
    void CommPortCloseUp() override { form_.CommPortCloseUp(); }
    void READ_BTNClick() override { form_.READ_BTNClick(); }
    void PROGRAM_BTNClick() override { form_.PROGRAM_BTNClick(); }
    void RESET_BTNClick() override { form_.RESET_BTNClick(); }
    void EXIT_BTNClick() override { form_.EXIT_BTNClick(); }
    bool CloseRequested() override { return form_.CloseRequested(); }

  private:
    TMainForm& form_;
};

// An error that reaches the message loop is shown, and the loop goes on.
void ShowError(const char* what) {
    vantorel::runtime::CurrentMessageBoxService().Show(what, vantorel::app::AppTitle,
                                                       vantorel::runtime::kMbIconHand);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    vantorel::runtime::Win32MessagePump pump;
    const vantorel::runtime::ScopedWin32MessagePump pumpInstalled(pump);

    vantorel::app::Win32MainView view;
    vantorel::runtime::Win32MessageBoxService boxes(view.Window());
    vantorel::runtime::SetMessageBoxService(&boxes);

    int status = 0;
    {
        TMainForm form(view);
        PresenterActs acts(form);
        view.Connect(acts);
        form.FormCreate();
        view.Show();
        for (;;) {
            try {
                status = pump.Run();
                break;
            } catch (const std::exception& error) {
                ShowError(error.what());
            }
        }
    }
    vantorel::runtime::SetMessageBoxService(nullptr);
    return status;
}
