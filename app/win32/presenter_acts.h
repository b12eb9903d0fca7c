// The view's acts go to the presenter's handlers of the same names.
#pragma once

#include "app/main_form.h"
#include "app/win32/win32_main_view.h"

namespace vantorel::app {

class PresenterActs final : public MainViewActs {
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

}  // namespace vantorel::app
