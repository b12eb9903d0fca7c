#include "runtime/component.h"

#include <algorithm>

namespace vantorel::runtime {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) {
        owner_->owned_.push_back(this);
    }
}

TComponent::~TComponent() {
    // Each owned component leaves owned_ in its own destructor, so the loop
    // always sees the youngest one still alive.
    while (!owned_.empty()) {
        delete owned_.back();
    }
    if (owner_ != nullptr) {
        std::erase(owner_->owned_, this);
    }
}

}  // namespace vantorel::runtime
