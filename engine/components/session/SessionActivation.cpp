/*
 * Switches a session on and off and brackets engine calls with the session lock. Activation
 * obtains an engine session, pushes the component's stored settings into it and, for a remote
 * session, connects and logs in. Deactivation undoes this in reverse: other sessions if this is
 * the default one, then databases, the remote login and finally the engine session. EnterSession
 * activates on demand and must be paired with LeaveSession on the same thread, since both the lock
 * and the depth count belong to that thread.
 */
#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/FirstError.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/SessionMessages.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/EngineStartup.h"
#include "engine/storage/base/OSHelpers.h"

namespace vellum {

namespace {

// This thread's depth of EnterSession calls (over every session).
thread_local int sessionLockDepth = 0;

}  // namespace

void TVellumSession::SetActive(bool value)
{
    if (value == Active()) return;
    if (value) Activate();
    else Deactivate();
}

void TVellumSession::Activate()
{
    TSessionLockGuard lock;
    // Tested again under the lock, because SetActive looks without it and another thread may have
    // activated the session while this one waited.
    if (Active()) return;
    // Runs before the name check and before the settings are pushed, so a handler can still supply
    // either.
    if (OnStartup) OnStartup(*this);
    if (sessionName_.empty()) throw platform::EDatabaseError(SSessionNameMissing);
    // Only the default session's branch below starts the engine, so it has to be active before
    // another session creates its engine session. The nested activation takes the lock again,
    // which works because it is recursive.
    if (!default_ && DefaultSession() != nullptr) DefaultSession()->SetActive(true);
    if (default_) {
        InitializeEngine();
        engineSession_ = GetCurrentDataSession();
    } else {
        engineSession_ = CreateDataSession(false);
    }
    try {
        PushSettings();
        if (sessionType_ == stRemote) ActivateRemote();
        else engineSession_->SetRemote(false);
    } catch (...) {
        // A failed setting or remote login must not leave a half-activated session behind, so it
        // is torn down before the error goes on.
        Deactivate();
        throw;
    }
}

void TVellumSession::PushSettings()
{
    PushPrivateDir(privateDir_);
    engineSession_->SetStrictChangeDetection(strictChangeDetection_);
    engineSession_->SetForceBufferFlush(forceBufferFlush_);
    engineSession_->SetLockRetryCount(lockRetryCount_);
    engineSession_->SetLockWaitTime(lockWaitTime_);
    engineSession_->SetLockProtocol(lockProtocol_);
    engineSession_->SetProgressSteps(progressSteps_);
    engineSession_->DataCacheBytes = recordBufferBytes_;
    engineSession_->DataCacheRecordLimit = recordBufferCount_;
    engineSession_->IndexCacheBytes = indexBufferBytes_;
    engineSession_->BlobCacheBytes = blobBufferBytes_;
    engineSession_->BlobCacheBlockLimit = blobBufferCount_;
}

void TVellumSession::PushPrivateDir(const std::string& dir)
{
    CheckEngineText(dir);
    if (!dir.empty()) {
        engineSession_->SetPrivateDir(dir);
        return;
    }
    // Empty: the engine session's own private folder (else the system's temporary folder),
    // never the working folder, which may not be writable.
    const ShortString& own = engineSession_->GetOwnPrivateDir();
    engineSession_->SetPrivateDir(own.empty() ? GetTempDirectory().View() : own.View());
}

void TVellumSession::Deactivate()
{
    TSessionLockGuard lock;
    if (!Active()) return;
    TFirstError failure;
    // The engine finishes with the default session, so the others go first, last first.
    if (default_ && Sessions() != nullptr) {
        // Works on a copy, so the list's own lock is not held while sessions shut down. With the
        // default created first and then A and B, B goes before A.
        const std::vector<TVellumSession*> all = Sessions()->List();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (*it != this) failure.Run([s = *it] { s->SetActive(false); });
    }
    SetCurrentDataSession(engineSession_);
    for (std::size_t i = databases_.size(); i-- > 0;) {
        // Closing one database may remove others from the vector. If it shrinks from 3 entries to
        // 1 while index 2 is handled, index 1 is skipped here and index 0 still gets its turn.
        if (i >= databases_.size()) continue;
        TVellumDatabase* database = databases_[i];
        if (database->Temporary()) failure.Run([database] { delete database; });
        else failure.Run([database] { database->Disconnect(); });
    }
    failure.Run([this] { DeactivateRemote(); });
    if (default_) {
        FinalizeEngine();
    } else {
        FreeDataSession(engineSession_);
        // The engine session just freed must not stay current, so the default session's takes its
        // place, or none if there is no default.
        TVellumSession* fallback = DefaultSession();
        SetCurrentDataSession(fallback != nullptr ? fallback->EngineSession() : nullptr);
    }
    engineSession_ = nullptr;
    // Raised last, so the session is already inactive when the caller sees the first failure of
    // the steps above.
    failure.Rethrow();
}

void TVellumSession::EnterSession()
{
    TVellumSessionList* list = Sessions();
    if (list != nullptr) list->SessionLock().lock();
    ++sessionLockDepth;
    try {
        if (!Active()) SetActive(true);
        // Only the outermost entry on this thread selects the engine session here; at depth 2 or
        // more this step is skipped.
        if (sessionLockDepth == 1) SetCurrentDataSession(engineSession_);
    } catch (...) {
        // The caller gets no entry when activation fails, so depth and lock are given back here
        // and LeaveSession must not be called.
        --sessionLockDepth;
        if (list != nullptr) list->SessionLock().unlock();
        throw;
    }
}

void TVellumSession::LeaveSession()
{
    --sessionLockDepth;
    if (TVellumSessionList* list = Sessions()) list->SessionLock().unlock();
}

}  // namespace vellum
