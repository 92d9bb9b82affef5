/*
 * Stores a session's settings, passes engine settings on to a running engine session, and keeps
 * session names unique within the session list. A setting changed while the session is inactive
 * only lands in its field; the connection settings and the name refuse a change while it is
 * active. Automatic naming takes a number from the session list, builds the name from the
 * component name and that number, and then hands it to the databases and datasets of the same
 * owner. Bound databases are kept as plain pointers that join and leave through AddDatabase and
 * RemoveDatabase, so destruction has to unbind those still listed.
 */
#include "engine/components/session/VellumSession.h"

#include <algorithm>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/DataSetSessionNames.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/SessionMessages.h"
#include "engine/storage/base/ShortString.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/base/SameName.h"

namespace vellum {

using platform::EDatabaseError;
using platform::db::FormatMessage;
using platform::db::SameName;
using platform::db::TComponent;

namespace {

// Raises when another session of the owner has AutoSessionName on.
TComponent* CheckNoAutoSession(TComponent* owner)
{
    if (owner == nullptr) return owner;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TVellumSession*>(owner->Components(i));
        if (other != nullptr && other->AutoSessionName()) throw EDatabaseError(SAutoSessionExists);
    }
    return owner;
}

}  // namespace

void CheckEngineText(std::string_view text)
{
    if (text.size() > ShortString::Capacity) throw EDatabaseError(FormatMessage(SNameTooLong, {text}));
}

// The owner check runs while the base-class argument is evaluated, so a refusal comes before the
// component exists or has joined the session list.
TVellumSession::TVellumSession(TComponent* owner) : TComponent(CheckNoAutoSession(owner))
{
    if (TVellumSessionList* list = Sessions()) list->AddSession(this);
}

TVellumSession::~TVellumSession()
{
    // A destructor is implicitly noexcept, so an exception escaping from SetActive would end the
    // program; GuardedCall catches it here.
    platform::db::GuardedCall([this] { SetActive(false); });
    ReleaseAutoSessionNumber();
    if (TVellumSessionList* list = Sessions()) list->RemoveSession(this);
    // No database stays bound to a freed session; those it owns go with the component.
    while (!databases_.empty()) {
        TVellumDatabase* database = databases_.back();
        // Taken off the list before the call, so the loop ends whatever SessionRemoved does, and a
        // RemoveDatabase call coming back from it finds nothing to erase.
        databases_.pop_back();
        database->SessionRemoved(this);
    }
    ForgetDefaultSession(this);
}

void TVellumSession::CheckInactive() const
{
    if (Active()) throw EDatabaseError(SSessionActive);
}

TVellumDatabase* TVellumSession::FindDatabase(std::string_view name, const TComponent* owner) const
{
    if (owner != nullptr) {
        for (TVellumDatabase* d : databases_)
            if (d->Owner() == owner && d->HandleShared() && SameName(d->DatabaseName(), name)) return d;
    }
    for (TVellumDatabase* d : databases_) {
        if (!SameName(d->DatabaseName(), name)) continue;
        // Without this test an empty request could match a database whose own name has not been
        // set yet.
        if (name.empty() && !d->Temporary()) continue;
        return d;
    }
    return nullptr;
}

void TVellumSession::AddDatabase(TVellumDatabase* database)
{
    // Joining twice keeps a single entry at its first position, which matters because FindDatabase
    // answers the first match.
    if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
        databases_.push_back(database);
}

void TVellumSession::RemoveDatabase(TVellumDatabase* database)
{
    databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

// ---- setters that reach the engine session ----

template <typename T, typename Push>
void TVellumSession::SetEngineParameter(T& field, T value, Push push)
{
    // With no engine session there is nothing to push to; the stored value goes to the engine with
    // the other settings on activation.
    if (!Active()) {
        field = value;
        return;
    }
    // Holds the session lock over the comparison, the push and the store.
    TSessionEntry entered(*this);
    if (field != value) {
        // Pushed before it is stored: when the engine side refuses, the exception leaves the field
        // at its old value. A 300-byte PrivateDir is therefore refused at once on an active
        // session, but stored on an inactive one and refused only at activation.
        push(value);
        field = value;
    }
}

template <typename T>
void TVellumSession::SetWhileInactive(T& field, const T& value)
{
    // Raises before the store, so a refused change leaves the field as it was.
    CheckInactive();
    field = value;
}

void TVellumSession::SetForceBufferFlush(bool value)
{
    SetEngineParameter(forceBufferFlush_, value, [this](bool v) { engineSession_->SetForceBufferFlush(v); });
}

void TVellumSession::SetLockRetryCount(std::uint8_t value)
{
    SetEngineParameter(lockRetryCount_, value, [this](std::uint8_t v) { engineSession_->SetLockRetryCount(v); });
}

void TVellumSession::SetLockWaitTime(std::uint16_t milliseconds)
{
    SetEngineParameter(lockWaitTime_, milliseconds, [this](std::uint16_t v) { engineSession_->SetLockWaitTime(v); });
}

void TVellumSession::SetLockProtocol(TLockProtocol value)
{
    SetEngineParameter(lockProtocol_, value, [this](TLockProtocol v) { engineSession_->SetLockProtocol(v); });
}

void TVellumSession::SetStrictChangeDetection(bool value)
{
    SetEngineParameter(strictChangeDetection_, value,
                       [this](bool v) { engineSession_->SetStrictChangeDetection(v); });
}

void TVellumSession::SetProgressSteps(std::uint16_t value)
{
    // Dropped without an error and the field keeps its former value: 100 is taken, 101 changes
    // nothing.
    if (value > 100) return;
    SetEngineParameter(progressSteps_, value, [this](std::uint16_t v) { engineSession_->SetProgressSteps(v); });
}

void TVellumSession::SetPrivateDir(const std::string& value)
{
    SetEngineParameter(privateDir_, value, [this](const std::string& v) { PushPrivateDir(v); });
}

// ---- remote properties: stored while inactive ----

void TVellumSession::SetSessionType(TSessionType value)
{
    SetWhileInactive(sessionType_, value);
}

void TVellumSession::SetRemoteType(TRemoteType value)
{
    SetWhileInactive(remoteType_, value);
}

void TVellumSession::SetRemoteHost(const std::string& value)
{
    SetWhileInactive(remoteHost_, value);
}

void TVellumSession::SetRemoteAddress(const std::string& value)
{
    SetWhileInactive(remoteAddress_, value);
}

void TVellumSession::SetRemotePort(std::int32_t value)
{
    SetWhileInactive(remotePort_, value);
}

void TVellumSession::SetRemoteService(const std::string& value)
{
    SetWhileInactive(remoteService_, value);
}

void TVellumSession::SetRemoteUser(const std::string& value)
{
    SetWhileInactive(remoteUser_, value);
}

void TVellumSession::SetRemotePassword(const std::string& value)
{
    SetWhileInactive(remotePassword_, value);
}

void TVellumSession::SetRemoteTrace(bool value)
{
    // Unlike the other remote settings, tracing may be switched while the session is active, so
    // the value also goes straight to the engine session.
    remoteTrace_ = value;
    if (engineSession_ != nullptr) engineSession_->RemoteTrace = value;
}

// ---- names ----

void TVellumSession::SetSessionName(const std::string& value)
{
    // MakeSessionName goes through StoreSessionName directly, so this refusal does not stand in
    // its way.
    if (autoSessionName_ && !updatingAutoSessionName_) throw EDatabaseError(SAutoSessionActive);
    StoreSessionName(value);
}

void TVellumSession::StoreSessionName(const std::string& value)
{
    CheckInactive();
    // An empty name skips the search for duplicates, so several sessions may be unnamed at once.
    if (!value.empty()) {
        if (TVellumSessionList* list = Sessions()) {
            // Case is ignored: "orders" is refused while another session is called "Orders", yet
            // this session may change the case of its own name.
            for (TVellumSession* other : list->List())
                if (other != this && SameName(other->SessionName(), value))
                    throw EDatabaseError(FormatMessage(SDuplicateSessionName, {value}));
        }
    }
    sessionName_ = value;
}

void TVellumSession::SetAutoSessionName(bool value)
{
    if (value == autoSessionName_) return;
    if (!value) {
        // Switching off works on an active session too; the generated name stays and only the
        // number goes back.
        autoSessionName_ = false;
        ReleaseAutoSessionNumber();
        return;
    }
    CheckInactive();
    // Any other session of the owner is refused, automatic or not, because UpdateSessionNames
    // gives this session's name to the owner's databases and datasets and would take them away
    // from the other one.
    if (TComponent* owner = Owner()) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            auto* other = dynamic_cast<TVellumSession*>(owner->Components(i));
            if (other != nullptr && other != this) throw EDatabaseError(SAutoSessionExclusive);
        }
    }
    // Set before the call because MakeSessionName returns at once while the flag is off; the
    // handler below takes it back on failure.
    autoSessionName_ = true;
    try {
        MakeSessionName();
    } catch (...) {
        autoSessionName_ = false;
        ReleaseAutoSessionNumber();
        throw;
    }
}

void TVellumSession::MakeSessionName()
{
    // The second flag stops a nested call while a name is being made and spread.
    if (!autoSessionName_ || updatingAutoSessionName_) return;
    TVellumSessionList* list = Sessions();
    if (list == nullptr) return;
    updatingAutoSessionName_ = true;
    try {
        {
            TSessionLockGuard lock;
            // A number once taken is kept over later renames; -1 means none is held. The lock
            // covers only the taking of the number.
            if (autoSessionNumber_ < 0) autoSessionNumber_ = list->TakeAutoSessionNumber();
        }
        // Numbers are shown one higher than they are held: component "Session1" with number 0
        // becomes "Session1_1". A duplicate raises here, before any database or dataset has been
        // given the name.
        StoreSessionName(FormatMessage("%s_%d", {Name(), autoSessionNumber_ + 1}));
        UpdateSessionNames();
    } catch (...) {
        updatingAutoSessionName_ = false;
        throw;
    }
    updatingAutoSessionName_ = false;
}

void TVellumSession::ReleaseAutoSessionNumber()
{
    if (autoSessionNumber_ < 0) return;
    if (TVellumSessionList* list = Sessions()) {
        TSessionLockGuard lock;
        list->ReleaseAutoSessionNumber(autoSessionNumber_);
    }
    // Reset even when the session list is gone, so a second call does nothing.
    autoSessionNumber_ = -1;
}

void TVellumSession::UpdateSessionNames()
{
    TComponent* owner = Owner();
    if (owner == nullptr) return;
    for (int i = 0; i < owner->ComponentCount(); ++i)
        if (owner->Components(i) != this) GiveSessionName(*owner->Components(i));
}

void TVellumSession::GiveSessionName(TComponent& component)
{
    if (dynamic_cast<TVellumSession*>(&component) != nullptr) return;
    if (auto* database = dynamic_cast<TVellumDatabase*>(&component)) {
        // A name that differs only in case counts as equal and leaves the database untouched.
        if (!SameName(database->SessionName(), sessionName_)) database->SetSessionName(sessionName_);
    } else {
        GiveDataSetSessionName(component, sessionName_);
    }
}

void TVellumSession::SetName(const std::string& name)
{
    // A rename also makes a new session name, which an active session refuses. Checking first
    // keeps the component from being renamed while its session name stays behind.
    if (autoSessionName_) CheckInactive();
    TComponent::SetName(name);
    MakeSessionName();
}

void TVellumSession::Notification(TComponent* component, platform::db::TOperation operation)
{
    TComponent::Notification(component, operation);
    // Only a component being added takes the name here; those already present got it from
    // UpdateSessionNames when the name was made.
    if (operation != platform::db::opInsert || !autoSessionName_ || component == this) return;
    if (Owner() == nullptr || component->Owner() != Owner()) return;
    GiveSessionName(*component);
}

}  // namespace vellum
