// Component ownership as the framework has it: an owner destroys the components
// it owns, in reverse order of their creation.
#pragma once

#include <string>
#include <vector>

namespace vantorel::runtime {

class TComponent {
  public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();  // destroys the owned components, then leaves its owner
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return owned_; }
    // The designing state (edited in a form designer): never set in this program.
    bool Designing() const { return designing_; }

  private:
    TComponent* owner_;
    std::vector<TComponent*> owned_;
    bool designing_ = false;
};

}  // namespace vantorel::runtime
