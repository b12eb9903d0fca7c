// The message-box service of the page: a modal dialog on the page's thread
// with the caption, the picture and the Japanese buttons (with their access
// keys) of a Japanese Windows box. The program's thread waits for the answer,
// as it does for a system box, running the component notifications meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/message_box.h"

namespace vantorel::runtime {

class WebMessageBoxes : public MessageBoxService {
  public:
    int Show(const std::string& text, const std::string& caption, std::uint32_t flags) override;
};

// The buttons of a box as the page shows them: "id:text:key" joined by "|"
// ("6:はい(Y):y|7:いいえ(N):n"), the first being the default; and the id Escape
// answers with (0: Escape does nothing).
struct WebBoxButtons {
    std::string buttons;
    int escape = 0;
};
WebBoxButtons WebBoxButtonsOf(std::uint32_t flags);

// The page's thread hands the answer of the box on show here.
void AnswerWebMessageBox(int buttonId);

}  // namespace vantorel::runtime
