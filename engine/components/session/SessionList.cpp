/*
 * Keeps the process's sessions in creation order and creates and destroys the default session
 * along with the list. InitializeComponents must come before any use of Sessions or
 * DefaultSession, which answer null until then. Two locks are in play: listLock_ guards the
 * session vector for the length of one operation, while the recursive session lock, taken through
 * TSessionLockGuard, covers whole activations and closes. The automatic numbers have no lock of
 * their own and rely on the session lock.
 */
#include "engine/components/session/SessionList.h"

#include <algorithm>

#include "engine/components/session/SessionMessages.h"
#include "engine/components/session/VellumSession.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/base/SameName.h"

namespace vellum {

namespace {

// Plain pointers: nothing here has a constructor or destructor that runs at program start
// or end.
TVellumSessionList* sessionList = nullptr;
TVellumSession* defaultSession = nullptr;

}  // namespace

TVellumSessionList::~TVellumSessionList()
{
    for (;;) {
        TVellumSession* last = nullptr;
        {
            // The lock ends with this block, before the delete: listLock_ is not recursive, so a
            // session destructor that calls RemoveSession would otherwise block on it. Each round
            // reads the vector afresh, so sessions that leave during a delete are not visited
            // again.
            std::lock_guard<std::mutex> guard(listLock_);
            if (sessions_.empty()) break;
            last = sessions_.back();
            sessions_.pop_back();
        }
        delete last;  // an owned session also leaves its owner
    }
}

void TVellumSessionList::AddSession(TVellumSession* session)
{
    std::lock_guard<std::mutex> guard(listLock_);
    if (sessions_.empty()) session->default_ = true;
    sessions_.push_back(session);
}

void TVellumSessionList::RemoveSession(TVellumSession* session)
{
    std::lock_guard<std::mutex> guard(listLock_);
    // A session that is no longer in the list, such as one the destructor has already popped,
    // makes this a no-op.
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

TVellumSession* TVellumSessionList::FindSession(std::string_view name) const
{
    // Answered from the pointer without searching, so the result is null once the default session
    // is gone.
    if (name.empty()) return defaultSession;
    std::lock_guard<std::mutex> guard(listLock_);
    for (TVellumSession* s : sessions_)
        if (platform::db::SameName(s->SessionName(), name)) return s;
    return nullptr;
}

TVellumSession* TVellumSessionList::GetSession(std::string_view name) const
{
    TVellumSession* session = FindSession(name);
    if (session == nullptr)
        throw platform::EDatabaseError(platform::db::FormatMessage(SInvalidSessionName, {name}));
    return session;
}

std::vector<TVellumSession*> TVellumSessionList::List() const
{
    std::lock_guard<std::mutex> guard(listLock_);
    return sessions_;
}

int TVellumSessionList::TakeAutoSessionNumber()
{
    // Finds the first false flag. With flags true, false, true the answer is 1; with true, true
    // the search ends at 2, a new flag is appended and 2 is taken.
    auto it = std::find(autoSessionNumbers_.begin(), autoSessionNumbers_.end(), false);
    const auto number = static_cast<std::size_t>(it - autoSessionNumbers_.begin());
    if (number == autoSessionNumbers_.size()) autoSessionNumbers_.push_back(false);
    autoSessionNumbers_[number] = true;
    return static_cast<int>(number);
}

void TVellumSessionList::ReleaseAutoSessionNumber(int number)
{
    // A number that was never handed out, including a negative one, is ignored.
    if (number >= 0 && static_cast<std::size_t>(number) < autoSessionNumbers_.size())
        autoSessionNumbers_[static_cast<std::size_t>(number)] = false;
}

TVellumSessionList* Sessions() { return sessionList; }
TVellumSession* DefaultSession() { return defaultSession; }

void InitializeComponents()
{
    if (sessionList != nullptr) return;
    // Set before the default session is constructed, so Sessions() already answers while that
    // constructor runs.
    sessionList = new TVellumSessionList();
    // The list owns the default session and frees it last.
    defaultSession = new TVellumSession(nullptr);
    defaultSession->SetSessionName("Default");
}

void FinalizeComponents()
{
    if (sessionList == nullptr) return;
    delete sessionList;  // the sessions still reach the list while they finish
    sessionList = nullptr;
}

// Called by the default session's destructor.
void ForgetDefaultSession(TVellumSession* session)
{
    // The comparison keeps the pointer when some other session is passed in.
    if (defaultSession == session) defaultSession = nullptr;
}

// Remembers the list it locked, so the destructor unlocks that same one; without a list the guard
// does nothing.
TSessionLockGuard::TSessionLockGuard() : list_(Sessions())
{
    if (list_ != nullptr) list_->SessionLock().lock();
}

TSessionLockGuard::~TSessionLockGuard()
{
    if (list_ != nullptr) list_->SessionLock().unlock();
}

}  // namespace vellum
