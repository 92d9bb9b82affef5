/*
 * Keeps the owner's list in step with the lifetime of its components: the constructor enters the
 * list, the destructor leaves it and then tells the owner, whose Notification reaches the
 * remaining components.
 */
#include "platform/db/base/Component.h"

#include <algorithm>

#include "platform/db/base/SameName.h"

namespace platform::db {

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    destroying_ = true;
    while (!components_.empty()) {
        TComponent* last = components_.back();
        delete last;  // leaves this list itself
    }
    if (owner_) {
        auto& siblings = owner_->components_;
        // Leaves the list before the notice goes out, so the pass does not reach this dying
        // component.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        owner_->Notification(this, opRemove);
    }
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    // Unnamed components hold an empty name and would match.
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (SameName(c->name_, name)) return c;
    return nullptr;
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    for (std::size_t i = components_.size(); i-- > 0;) {
        // A receiver may delete siblings, so the list can have become shorter than i.
        if (i >= components_.size()) continue;
        TComponent* c = components_[i];
        if (c != component) c->Notification(component, operation);
    }
}

}  // namespace platform::db
