#pragma once
// TVellumSessionList: every session component of the process, in creation order, the
// numbers taken by automatic session names, and the session lock.
//
// The session lock is one recursive mutex for the process. Activation and deactivation take
// it directly; database opens, password calls and the setters of an active session go through
// TVellumSession::EnterSession / LeaveSession. The list has a lock of its own, held only
// for the list operations themselves (never while a session is called).
//
// The components start with InitializeComponents, which makes the list and DefaultSession
// (named "Default"), and end with FinalizeComponents, which frees every session still in the
// list, last first. Programs and tests hold a TComponentsScope around everything else; there
// is no static object, so the engine's own objects still live when DefaultSession finishes
// the engine.

#include <mutex>
#include <string_view>
#include <vector>

namespace vellum {

class TVellumSession;

class TVellumSessionList {
public:
    TVellumSessionList() = default;
    // Frees every session still in the list, last first.
    ~TVellumSessionList();
    TVellumSessionList(const TVellumSessionList&) = delete;
    TVellumSessionList& operator=(const TVellumSessionList&) = delete;

    // Appends; the first session added gets the default flag.
    void AddSession(TVellumSession* session);
    void RemoveSession(TVellumSession* session);
    // An empty name gives DefaultSession; else the first session of that name (ignoring case),
    // or none.
    TVellumSession* FindSession(std::string_view name) const;
    // As FindSession; none raises "Session name %s is not valid.".
    TVellumSession* GetSession(std::string_view name) const;
    // A snapshot of the sessions, in creation order.
    std::vector<TVellumSession*> List() const;

    // The lowest free auto-session number, now taken; and giving one back. Called under the
    // session lock.
    int TakeAutoSessionNumber();
    void ReleaseAutoSessionNumber(int number);

    std::recursive_mutex& SessionLock() { return sessionLock_; }

private:
    mutable std::mutex listLock_;
    std::vector<TVellumSession*> sessions_;
    std::vector<bool> autoSessionNumbers_;
    std::recursive_mutex sessionLock_;
};

// The process's session list; none outside InitializeComponents / FinalizeComponents.
TVellumSessionList* Sessions();
// The session made by InitializeComponents; none outside.
TVellumSession* DefaultSession();

// Clears DefaultSession when that session is destroyed.
void ForgetDefaultSession(TVellumSession* session);

// Only the first call does anything, until FinalizeComponents.
void InitializeComponents();
void FinalizeComponents();

struct TComponentsScope {
    TComponentsScope() { InitializeComponents(); }
    ~TComponentsScope() { FinalizeComponents(); }
    TComponentsScope(const TComponentsScope&) = delete;
    TComponentsScope& operator=(const TComponentsScope&) = delete;
};

// Takes the session lock directly (activation, deactivation, database closes).
class TSessionLockGuard {
public:
    TSessionLockGuard();
    ~TSessionLockGuard();
    TSessionLockGuard(const TSessionLockGuard&) = delete;
    TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;

private:
    TVellumSessionList* list_;
};

}  // namespace vellum
