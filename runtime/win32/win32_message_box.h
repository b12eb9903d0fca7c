// Message boxes drawn by Windows itself (MessageBoxW), owned by the main window
// once it is shown, with the buttons labelled as a Japanese Windows labels them
// whatever the language of the Windows they run on.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/windows_api.h"
#include "runtime/message_box.h"

namespace vantorel::runtime {

// The Japanese label of a message-box button id (IDOK ... IDHELP); empty for
// an id no box shows.
std::wstring JapaneseButtonText(int buttonId);

// Called on the box's thread when a box activates, after its buttons got their
// Japanese labels and before it takes input: tests read the box there and
// answer it. Held per thread; an empty function ends it.
using MessageBoxActivated = std::function<void(HWND box)>;
void SetMessageBoxActivated(MessageBoxActivated observer);

// Whom a box belongs to, and the flags that place it: the window once it is
// shown; before that (or without a window) no one, in front of and above the
// other windows.
struct BoxStanding {
    HWND owner;
    UINT flags;
};
BoxStanding StandingOfABox(HWND window);

class Win32MessageBoxService : public MessageBoxService {
  public:
    // `owner` is disabled while a box is open; nullptr: no owner (nothing to
    // disable). While the owner is hidden a box has none either, and stays
    // above the other windows.
    explicit Win32MessageBoxService(HWND owner = nullptr) : owner_(owner) {}
    void SetOwner(HWND owner) { owner_ = owner; }
    HWND Owner() const { return owner_; }

    // Texts in UTF-8 (an invalid sequence shows as U+FFFD); the flags go to
    // MessageBoxW with those of StandingOfABox(owner) added. Returns its
    // result: the button id, 0 on failure.
    int Show(const std::string& text, const std::string& caption, std::uint32_t flags) override;

  private:
    HWND owner_;
};

// UTF-16 for a window: what is not valid UTF-8 becomes U+FFFD instead of
// losing the whole text.
std::wstring WindowText(const std::string& utf8);

}  // namespace vantorel::runtime
