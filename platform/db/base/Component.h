#pragma once
// TComponent: the base of every component, and a plain owner. An owned component is freed by
// its owner (last created first) or by delete, which takes it off the owner's list first. One
// without an owner belongs to its creator. Used by one thread at a time.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::db {

enum TOperation { opInsert, opRemove };

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }
    // The owned component of that name, compared without regard to case; nullptr when none.
    TComponent* FindComponent(const std::string& name) const;

    // Told when a component joins or leaves this owner; the base passes it on to every owned
    // component, last first. A receiver of opRemove only compares the pointer.
    virtual void Notification(TComponent* component, TOperation operation);

    bool Destroying() const { return destroying_; }

private:
    template <typename T, typename... Args>
    friend T* CreateComponent(TComponent* owner, Args&&... args);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::string name_;
    bool destroying_ = false;
};

// Constructs the component, then announces it to its owner, so that every owned component sees
// the new one only once it is complete. With an owner the result belongs to the owner.
template <typename T, typename... Args>
T* CreateComponent(TComponent* owner, Args&&... args)
{
    auto object = std::make_unique<T>(owner, std::forward<Args>(args)...);
    T* result = object.release();
    if (owner) owner->Notification(result, opInsert);
    return result;
}

// The same without an owner: the creator owns the result.
template <typename T, typename... Args>
std::unique_ptr<T> CreateOwnedComponent(Args&&... args)
{
    return std::make_unique<T>(nullptr, std::forward<Args>(args)...);
}

}  // namespace platform::db
