// A process-wide service that a program or a test may replace: the installed
// one while there is one, the built-in one otherwise. The GUI installs its
// pump and message boxes this way, the tests a fake comm driver.
#pragma once

#include <atomic>

namespace vantorel::platform {

template <typename Service>
class Installable {
  public:
    using BuiltIn = Service& (*)();

    explicit constexpr Installable(BuiltIn builtIn) : builtIn_(builtIn) {}

    Service& Current() const {
        Service* installed = installed_.load();
        return installed != nullptr ? *installed : builtIn_();
    }
    // nullptr restores the built-in service; the caller keeps ownership.
    void Install(Service* service) { installed_.store(service); }

  private:
    std::atomic<Service*> installed_{nullptr};
    const BuiltIn builtIn_;
};

}  // namespace vantorel::platform
