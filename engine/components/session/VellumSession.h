#pragma once
// TVellumSession: the session component. While active it holds an engine TDataSession
// (DefaultSession adopts the engine's own default session; every other session makes one),
// pushes its settings into it, opens databases on demand for datasets and for GetTableNames,
// and answers the engine's table-password requests.
//
// The routines live in one file per concern:
//   VellumSession.cpp       construction, destruction, property setters, automatic names
//   SessionActivation.cpp   activation, deactivation, EnterSession / LeaveSession
//   SessionDatabases.cpp    OpenDatabase, CloseDatabase, GetTableNames, passwords
//
// A session whose SessionType is stRemote connects to its server when activated
// (SessionRemote.cpp). The remote password is kept only in memory and never put into a
// message.
//
// Threads: the session lock (TVellumSessionList) serialises activation, database opens,
// password calls and the setters of an active session; a session with its databases and
// datasets is used by one thread at a time otherwise.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/session/DataSession.h"
#include "platform/db/base/Component.h"
#include "platform/db/base/StringList.h"

namespace vellum {

class TVellumDatabase;

enum TSessionType { stLocal, stRemote };
enum TRemoteType { rtLAN, rtInternet };

class TVellumSession;
using TVellumPasswordEvent = std::function<void(TVellumSession& sender, bool& continueOpen)>;
using TSessionNotifyEvent = std::function<void(TVellumSession& sender)>;
using TLoginEvent = std::function<void(TVellumSession& sender, std::string& userName, std::string& password,
                                       bool& continueLogin)>;
using TTraceEvent = std::function<void(TVellumSession& sender, const std::string& traceMessage)>;

class TVellumSession : public platform::db::TComponent {
public:
    static constexpr char Version[] = "3.30";
    static constexpr char LoopbackAddress[] = "127.0.0.1";
    static constexpr std::int32_t DefaultRemotePort = 12005;

    // Raises "This auto-session already exists." when another session of the owner has
    // AutoSessionName on. Joins the session list.
    explicit TVellumSession(platform::db::TComponent* owner);
    // Deactivates (failures go to the error display), gives back the auto-session number,
    // leaves the session list and lets go of every database bound to it.
    ~TVellumSession() override;

    // ---- properties ----
    std::string EngineVersion() const { return Version; }
    void SetEngineVersion(const std::string&) {}

    bool Active() const { return engineSession_ != nullptr; }
    void SetActive(bool value);

    bool AutoSessionName() const { return autoSessionName_; }
    void SetAutoSessionName(bool value);

    bool ForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value);
    bool KeepConnections() const { return keepConnections_; }
    void SetKeepConnections(bool value) { keepConnections_ = value; }
    std::uint8_t LockRetryCount() const { return lockRetryCount_; }
    void SetLockRetryCount(std::uint8_t value);
    std::uint16_t LockWaitTime() const { return lockWaitTime_; }
    void SetLockWaitTime(std::uint16_t milliseconds);
    TLockProtocol LockProtocol() const { return lockProtocol_; }
    void SetLockProtocol(TLockProtocol value);
    const std::string& PrivateDir() const { return privateDir_; }
    // An empty value leaves the engine session its own private folder. A path longer than
    // 255 bytes is refused when it is handed to the engine.
    void SetPrivateDir(const std::string& value);
    std::uint16_t ProgressSteps() const { return progressSteps_; }
    // Values above 100 are ignored.
    void SetProgressSteps(std::uint16_t value);
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& value);
    bool StrictChangeDetection() const { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool value);

    TVellumPasswordEvent OnPassword;
    TSessionNotifyEvent OnStartup;

    TSessionType SessionType() const { return sessionType_; }
    void SetSessionType(TSessionType value);
    TRemoteType RemoteType() const { return remoteType_; }
    void SetRemoteType(TRemoteType value);
    const std::string& RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const std::string& value);
    const std::string& RemoteAddress() const { return remoteAddress_; }
    void SetRemoteAddress(const std::string& value);
    std::int32_t RemotePort() const { return remotePort_; }
    void SetRemotePort(std::int32_t value);
    const std::string& RemoteService() const { return remoteService_; }
    void SetRemoteService(const std::string& value);
    bool RemoteTrace() const { return remoteTrace_; }
    void SetRemoteTrace(bool value);
    const std::string& RemoteUser() const { return remoteUser_; }
    void SetRemoteUser(const std::string& value);
    const std::string& RemotePassword() const { return remotePassword_; }
    void SetRemotePassword(const std::string& value);

    TLoginEvent OnRemoteLogin;
    TTraceEvent OnRemoteTrace;

    // ---- state ----
    // The engine session while active, none otherwise. Belongs to the component.
    TDataSession* EngineSession() const { return engineSession_; }
    bool IsDefault() const { return default_; }
    int AutoSessionNumber() const { return autoSessionNumber_; }
    // The databases bound to this session, in the order they joined.
    const std::vector<TVellumDatabase*>& Databases() const { return databases_; }
    // The first database owned by owner with HandleShared and that name, else any database
    // of this session with that name (ignoring case; an empty name only matches a temporary
    // database); none when there is none.
    TVellumDatabase* FindDatabase(std::string_view name, const platform::db::TComponent* owner) const;

    // ---- operations ----
    // The table names of the database or folder; list cleared first.
    void GetTableNames(const std::string& databaseName, platform::db::TStringList& list);
    // A connected database with its use count raised by one; a temporary one is made for a
    // name no database component of this session carries. Under the session lock.
    TVellumDatabase* OpenDatabase(const std::string& databaseName, platform::db::TComponent* requester);
    // Use count lowered; at 0 with KeepConnection False a database is disconnected, a
    // temporary one freed. A database that is disconnecting only loses the count.
    void CloseDatabase(TVellumDatabase* database);
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();

    // Takes the session lock; the first enter of this thread makes this session's engine
    // session current (activating the session when it has none). Nested enters of one
    // thread only count.
    void EnterSession();
    void LeaveSession();

    // The password bridge every cursor of this session's datasets gets: OnPassword when
    // assigned (Continue starts False), else the table password dialog. True: try again.
    bool PasswordBridge();

    // ---- for TVellumDatabase ----
    void AddDatabase(TVellumDatabase* database);
    void RemoveDatabase(TVellumDatabase* database);

    void SetName(const std::string& name) override;
    void Notification(platform::db::TComponent* component, platform::db::TOperation operation) override;

private:
    friend class TVellumSessionList;

    void Activate();
    void Deactivate();
    // The remote steps of activation and deactivation (SessionRemote.cpp).
    void ActivateRemote();
    void DeactivateRemote();
    static bool LoginBridge(void* owner, ShortString& user, ShortString& password);
    static void TraceBridge(void* owner, std::string_view line);
    void PushSettings();
    void PushPrivateDir(const std::string& dir);
    void CheckInactive() const;
    // The setter's checks and store; inside the automatic naming the auto check is skipped.
    void StoreSessionName(const std::string& value);
    void MakeSessionName();
    // Gives the session name to the databases and datasets of the owner.
    void UpdateSessionNames();
    // A database or dataset of the owner takes this session's name.
    void GiveSessionName(platform::db::TComponent& component);
    void ReleaseAutoSessionNumber();
    template <typename T, typename Push>
    void SetEngineParameter(T& field, T value, Push push);
    template <typename T>
    void SetWhileInactive(T& field, const T& value);

    TDataSession* engineSession_ = nullptr;
    std::vector<TVellumDatabase*> databases_;
    bool default_ = false;
    int autoSessionNumber_ = -1;
    bool updatingAutoSessionName_ = false;

    bool autoSessionName_ = false;
    bool forceBufferFlush_ = false;
    bool keepConnections_ = true;
    std::uint8_t lockRetryCount_ = TDataSession::DefaultLockRetryCount;
    std::uint16_t lockWaitTime_ = TDataSession::DefaultLockWaitTime;
    TLockProtocol lockProtocol_ = lpPessimistic;
    std::string privateDir_;
    std::uint16_t progressSteps_ = TDataSession::DefaultProgressSteps;
    std::string sessionName_;
    bool strictChangeDetection_ = false;
    TSessionType sessionType_ = stLocal;
    TRemoteType remoteType_ = rtLAN;
    std::string remoteHost_;
    std::string remoteAddress_ = LoopbackAddress;
    std::int32_t remotePort_ = DefaultRemotePort;
    std::string remoteService_;
    bool remoteTrace_ = false;
    std::string remoteUser_;
    std::string remotePassword_;

    // Engine buffer limits: record-buffer bytes and count, index-buffer bytes, BLOB-buffer
    // bytes and count.
    std::uint32_t recordBufferBytes_ = 16384;
    std::uint32_t recordBufferCount_ = 8192;
    std::uint32_t indexBufferBytes_ = 16384;
    std::uint32_t blobBufferBytes_ = 32768;
    std::uint32_t blobBufferCount_ = 8192;
};

// EnterSession for the life of a scope; LeaveSession also when an exception leaves it.
class TSessionEntry {
public:
    explicit TSessionEntry(TVellumSession& session) : session_(session) { session_.EnterSession(); }
    ~TSessionEntry() { session_.LeaveSession(); }
    TSessionEntry(const TSessionEntry&) = delete;
    TSessionEntry& operator=(const TSessionEntry&) = delete;

private:
    TVellumSession& session_;
};

// Raises "Name or path longer than 255 characters: %s" for a text the engine could only
// cut: a cut path would point the engine at another folder.
void CheckEngineText(std::string_view text);

}  // namespace vellum
