#include "platform/db/base/Component.h"

#include <algorithm>

#include "platform/locale/Windows1252Case.h"

namespace platform::db {

namespace {

bool SameText1252(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (platform::locale::UpperCase1252(static_cast<std::uint8_t>(a[i])) !=
            platform::locale::UpperCase1252(static_cast<std::uint8_t>(b[i])))
            return false;
    return true;
}

}  // namespace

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
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        owner_->Notification(this, opRemove);
    }
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (SameText1252(c->name_, name)) return c;
    return nullptr;
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    for (std::size_t i = components_.size(); i-- > 0;) {
        if (i >= components_.size()) continue;
        TComponent* c = components_[i];
        if (c != component) c->Notification(component, operation);
    }
}

}  // namespace platform::db
