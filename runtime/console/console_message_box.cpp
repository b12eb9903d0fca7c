/*
 * Answers message boxes on a pair of streams: Show passes Yes/No sets to Ask, which reads one
 * line, and answers the others with their default button, printed or not.
 */
#include "runtime/console/console_message_box.h"

#include <istream>
#include <ostream>
#include <string>

namespace vantorel::runtime {
namespace {

// With kMbYesNo | kMbIconQuestion, 0x24 & 0xF leaves 4, a question; OK/Cancel is none and gets OK
// unasked.
bool IsQuestion(std::uint32_t flags) {
    const std::uint32_t buttons = flags & kMbTypeMask;
    return buttons == kMbYesNo || buttons == kMbYesNoCancel;
}

bool IsYes(const std::string& answer) {
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" ||
           answer == "Yes" || answer == "はい";
}

// getline removes only the newline, so after a CRLF line "y\r" would otherwise miss IsYes.
std::string WithoutTrailingBlanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

ConsoleMessageBoxes::ConsoleMessageBoxes(std::ostream& out, std::istream& in, bool inputIsTerminal)
    : out_(out), in_(in), inputIsTerminal_(inputIsTerminal) {}

int ConsoleMessageBoxes::Show(const std::string& text, const std::string& /*caption*/,
                              std::uint32_t flags) {
    if (IsQuestion(flags)) {
        return Ask(text, flags);
    }
    // Tested after IsQuestion, so a question with the information icon is still asked.
    if ((flags & kMbIconMask) == kMbIconAsterisk && !showInformation_) {
        return DefaultButtonOf(flags);
    }
    out_ << text << std::endl;
    return DefaultButtonOf(flags);
}

// Only an explicit yes counts: on a terminal, Enter alone must not reset a gyro.
int ConsoleMessageBoxes::Ask(const std::string& text, std::uint32_t /*flags*/) {
    out_ << text;
    if (!inputIsTerminal_) {
        out_ << std::endl;
        return kIdNo;
    }
    out_ << " (y/N) " << std::flush;
    std::string answer;
    // End of input counts as No; the line break closes the prompt.
    if (!std::getline(in_, answer)) {
        out_ << std::endl;
        return kIdNo;
    }
    return IsYes(WithoutTrailingBlanks(answer)) ? kIdYes : kIdNo;
}

}  // namespace vantorel::runtime
