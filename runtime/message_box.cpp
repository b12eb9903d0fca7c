#include "runtime/message_box.h"

#include <iostream>

#include "platform/installable.h"

namespace vantorel::runtime {

namespace {

// Without a GUI a box cannot be answered: it is written where a user of a tool
// sees it, and Enter's answer is taken.
class StderrMessageBoxes : public MessageBoxService {
  public:
    int Show(const std::string& text, const std::string& caption, std::uint32_t flags) override {
        std::cerr << "[" << caption << "] " << text << std::endl;
        return DefaultButtonOf(flags);
    }
};

MessageBoxService& TheStderrBoxes() {
    static StderrMessageBoxes boxes;
    return boxes;
}

platform::Installable<MessageBoxService> service{&TheStderrBoxes};

}  // namespace

MessageBoxService& CurrentMessageBoxService() {
    return service.Current();
}

void SetMessageBoxService(MessageBoxService* installed) {
    service.Install(installed);
}

int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
    return CurrentMessageBoxService().Show(text, caption, flags);
}

int ScriptedMessageBoxes::Show(const std::string& text, const std::string& caption,
                               std::uint32_t flags) {
    shown_.push_back(Shown{text, caption, flags});
    if (answers_.empty()) {
        return DefaultButtonOf(flags);
    }
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

std::vector<std::string> ScriptedMessageBoxes::Texts() const {
    std::vector<std::string> texts;
    texts.reserve(shown_.size());
    for (const Shown& box : shown_) {
        texts.push_back(box.text);
    }
    return texts;
}

int DefaultButtonOf(std::uint32_t flags) {
    switch (flags & kMbTypeMask) {
        case kMbAbortRetryIgnore:
            return kIdAbort;
        case kMbYesNoCancel:
        case kMbYesNo:
            return kIdYes;
        case kMbRetryCancel:
            return kIdRetry;
        default:  // OK, OK/Cancel and the sets this program never shows
            return kIdOk;
    }
}

}  // namespace vantorel::runtime
