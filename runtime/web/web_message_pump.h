// The message pump of the program's thread in the page. The page's thread
// draws and takes the user's acts (a click, a key, a value moved); it posts
// each act here, and the program's thread runs them in order between the
// component notifications, as a desktop window's thread runs its events. The
// page's thread never waits for the program.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/message_pump.h"

namespace vantorel::runtime {

// Create it on the program's thread: that is where the acts run.
class WebMessagePump : public MessagePump {
  public:
    using Act = std::function<void()>;

    WebMessagePump();

    // From any thread: queues `act` for the program's thread and wakes it.
    void Post(Act act);

    // Runs the acts that wait, then the notifications.
    void ProcessMessages() override;
    // NotifyWindow::Send has already raised the program thread's signal.
    void Wake(NotifyWindow& /*window*/) override {}
    // On the program's thread: as the plain wait, except that acts that came
    // meanwhile are run here and count as the message (a click during an
    // exchange reaches the window, which refuses a second command).
    WaitResult WaitForEventOrMessage(platform::Event& event, std::uint32_t timeoutMs) override;

    // Runs acts and notifications as they come until Quit().
    void Run();
    void Quit();  // from an act or another thread

  private:
    bool RunWaitingActs();
    bool ActsWaiting();

    const std::shared_ptr<ThreadSignal> signal_;
    std::mutex mutex_;
    std::deque<Act> acts_;
    bool quit_ = false;
};

}  // namespace vantorel::runtime
