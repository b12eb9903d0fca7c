// The message-box service on a terminal, for the command line: a box's text goes
// to standard error; a Yes/No question is asked there and answered on standard
// input when that is a terminal. Nobody can answer on a pipe, so a question
// there is answered No (never 0, which a confirmation would take as Yes).
#pragma once

#include <iosfwd>

#include "runtime/message_box.h"

namespace vantorel::runtime {

class ConsoleMessageBoxes : public MessageBoxService {
  public:
    ConsoleMessageBoxes(std::ostream& out, std::istream& in, bool inputIsTerminal);

    int Show(const std::string& text, const std::string& caption, std::uint32_t flags) override;

    // Information boxes ("COM3 設定完了") are written only while this is set
    // (the default); a program whose success speaks for itself turns it off.
    void SetShowInformation(bool show) { showInformation_ = show; }

  private:
    int Ask(const std::string& text, std::uint32_t flags);

    std::ostream& out_;
    std::istream& in_;
    bool inputIsTerminal_;
    bool showInformation_ = true;
};

}  // namespace vantorel::runtime
