// The window as the presenter sees it: a passive view that shows what it is
// told and forwards the user's acts (see main_form.h). One per toolkit.
#pragma once

#include <string>
#include <vector>

#include "link/gyro_settings.h"

namespace vantorel::app {

// Presenter -> view. The view does nothing on its own but keep each readout in
// step with its bar (ValueLabels, a bar's Tag) and forward the user's acts.
class IMainView {
  public:
    virtual void SetCaption(const std::string& utf8Title) = 0;  // window caption
    virtual void FillPortList(
        const std::vector<std::string>& entries) = 0;  // "OFF","COM1".."COM30"
    virtual int PortIndex() const = 0;                 // -1: no entry selected
    virtual void SetPortIndex(int index) = 0;          // outside the entries: no entry selected
    virtual link::TGyroSettings Values()
        const = 0;  // as the controls hold them (list w/o selection: -1)
    virtual void ShowValues(
        const link::TGyroSettings& values) = 0;  // lists: index outside -> none;
                                                 // bars clamp into their range; readouts follow
    virtual void SetBusy(bool busy) = 0;         // busy cursor while a command runs
    virtual void FocusPortList() = 0;
    virtual void RequestClose() = 0;  // the view closes itself the usual way, which
                                      // comes back as TMainForm::CloseRequested()
  protected:
    ~IMainView() = default;
};

}  // namespace vantorel::app
