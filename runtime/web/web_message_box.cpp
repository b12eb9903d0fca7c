/*
 * Puts a modal box on the page and holds the calling thread until it is answered. Show clears the
 * shared answer, registers its thread's signal as the waiter and has the page's thread open the
 * dialog. The button id comes back separately through vantorel_box_answered, which stores it and
 * raises that signal. Zero means not answered yet, so only a non-zero id ends the wait.
 */
#include "runtime/web/web_message_box.h"

#include <emscripten/em_asm.h>
#include <emscripten/emscripten.h>

#include <atomic>
#include <memory>

#include "runtime/message_pump.h"

namespace vantorel::runtime {
namespace {

// The answer of the one box on show (a box is modal: there is never a second).
std::atomic<int> answer{0};
std::shared_ptr<ThreadSignal> waiter;
std::mutex waiterMutex;

const char* PictureOf(std::uint32_t flags) {
    switch (flags & kMbIconMask) {
        case kMbIconHand:
            return "hand";
        case kMbIconQuestion:
            return "question";
        case kMbIconExclamation:
            return "exclamation";
        case kMbIconAsterisk:
            return "asterisk";
        default:
            return "";
    }
}

}  // namespace

// As a Japanese Windows box labels them; the letter in brackets is the
// access key, pressed alone (or with Alt).
WebBoxButtons WebBoxButtonsOf(std::uint32_t flags) {
    // The key part may be empty but its colon stays: OK/Cancel gives "1:OK:|2:キャンセル:", with Escape
    // answering kIdCancel.
    const std::string ok = "1:OK:";
    const std::string cancel = "2:キャンセル:";
    const std::string yes = "6:はい(Y):y";
    const std::string no = "7:いいえ(N):n";
    switch (flags & kMbTypeMask) {
        case kMbOkCancel:
            return {ok + "|" + cancel, kIdCancel};
        case kMbAbortRetryIgnore:
            return {"3:中止(A):a|4:再試行(R):r|5:無視(I):i", 0};
        case kMbYesNoCancel:
            return {yes + "|" + no + "|" + cancel, kIdCancel};
        case kMbYesNo:
            return {yes + "|" + no, kIdNo};
        case kMbRetryCancel:
            return {"4:再試行(R):r|" + cancel, kIdCancel};
        default:
            return {ok, kIdOk};
    }
}

void AnswerWebMessageBox(int buttonId) {
    answer.store(buttonId);
    // The answer is stored before the signal is raised, so the woken thread finds it; the lock
    // keeps Show from resetting the waiter in between.
    std::lock_guard lock(waiterMutex);
    if (waiter) waiter->Raise();
}

int WebMessageBoxes::Show(const std::string& text, const std::string& caption,
                          std::uint32_t flags) {
    const WebBoxButtons buttons = WebBoxButtonsOf(flags);
    answer.store(0);
    {
        std::lock_guard lock(waiterMutex);
        waiter = ThreadSignal::OfCurrentThread();
    }
    // Runs synchronously on the page's thread, so the c_str() pointers stay valid while
    // UTF8ToString copies them. The result tells only whether the page has a showMessageBox, not
    // which button was pressed.
    const int shown = MAIN_THREAD_EM_ASM_INT(
        {
            const show = Module['showMessageBox'];
            if (!show) return 0;
            show(UTF8ToString($0), UTF8ToString($1), UTF8ToString($2), UTF8ToString($3), $4);
            return 1;
        },
        text.c_str(), caption.c_str(), PictureOf(flags), buttons.buttons.c_str(), buttons.escape);
    if (shown == 0) return 0;
    while (answer.load() == 0) {
        DispatchNotifications();
        // The handlers just run may have taken long enough for the answer to arrive; look again
        // before a sleep that has no deadline.
        if (answer.load() != 0) break;
        ThreadSignal::OfCurrentThread()->WaitUntil(ThreadSignal::Clock::time_point::max());
    }
    {
        std::lock_guard lock(waiterMutex);
        waiter.reset();
    }
    return answer.load();
}

}  // namespace vantorel::runtime

// The page's dialog was answered (button id), from the page's thread.
extern "C" EMSCRIPTEN_KEEPALIVE void vantorel_box_answered(int buttonId) {
    vantorel::runtime::AnswerWebMessageBox(buttonId);
}
