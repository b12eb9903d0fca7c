// The user-interface thread's message handling as a window's event loop gives
// it, with the user's acts in place of the window's events: an act queued with
// WhileTheCommandWaits runs the next time waiting code pumps, as a click would
// be dispatched in the middle of an exchange.
#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "runtime/message_pump.h"

namespace vantorel::testing {

class UserPump : public runtime::MessagePump {
  public:
    void WhileTheCommandWaits(std::function<void()> act) { acts_.push_back(std::move(act)); }
    int ActsRun() const { return actsRun_; }
    bool ActsWaiting() const { return !acts_.empty(); }

    void ProcessMessages() override {
        runtime::DispatchNotifications();
        while (!acts_.empty()) {
            const std::function<void()> act = std::move(acts_.front());
            acts_.pop_front();
            ++actsRun_;
            act();
        }
    }
    // The acts are the test's own, on this thread; nothing to wake.
    void Wake(runtime::NotifyWindow& /*window*/) override {}

  private:
    std::deque<std::function<void()>> acts_;
    int actsRun_ = 0;
};

}  // namespace vantorel::testing
