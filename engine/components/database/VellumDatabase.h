#pragma once
// TVellumDatabase: binds a database name to a folder (or, for a remote session, to a database
// on a server) and holds the engine's TDataDirectory while connected. Datasets reach their
// database through it, either one a program places itself or a temporary one that the session
// makes on demand for a name or folder. It also runs the transactions of its directory.
//
// The routines live in one file per concern:
//   VellumDatabase.cpp        construction, destruction, setters, the dataset list
//   DatabaseConnection.cpp    binding to the session, Connect, Disconnect
//   DatabaseTransactions.cpp  StartTransaction, Commit, Rollback
//
// The directory: every connected database holds one use of it, taken with
// TDataSession::OpenDataDirectory and given back with CloseDataDirectory at its own
// disconnect. With HandleShared a database shares the directory of another connected
// database of that name (the engine shares directories by path and counts their uses), so
// either may disconnect first. A remote database opens the server's database of its
// RemoteDatabase name.
//
// Threads: the directory open and close run under the session lock; otherwise the database
// is used by the thread that uses its session.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/base/Component.h"

namespace vellum {

class TDataDirectory;
class TDatabaseDataSetLink;
class TVellumSession;

class TVellumDatabase;
using TDatabaseNotifyEvent = std::function<void(TVellumDatabase& sender)>;

class TVellumDatabase : public platform::db::TComponent {
public:
    static constexpr char Version[] = "3.30";

    // Binds to the owner when it is a session, else to DefaultSession, and joins its list.
    explicit TVellumDatabase(platform::db::TComponent* owner);
    // Disconnects (failures go to the error display), clears the dataset links, leaves the
    // session's list.
    ~TVellumDatabase() override;

    // ---- properties ----
    std::string EngineVersion() const { return Version; }
    void SetEngineVersion(const std::string&) {}
    bool Connected() const { return directory_ != nullptr; }
    void SetConnected(bool value);
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& value);
    const std::string& Directory() const { return directoryPath_; }
    void SetDirectory(const std::string& value);
    const std::string& RemoteDatabase() const { return remoteDatabase_; }
    void SetRemoteDatabase(const std::string& value);
    bool HandleShared() const { return handleShared_; }
    void SetHandleShared(bool value) { handleShared_ = value; }
    bool KeepConnection() const { return keepConnection_; }
    // False on a connected database that is not in use disconnects it at once.
    void SetKeepConnection(bool value);
    const std::string& SessionName() const { return sessionName_; }
    // Requires a disconnected database; binds to the named session when it exists (else the
    // binding waits for Connect).
    void SetSessionName(const std::string& value);
    TDatabaseNotifyEvent BeforeConnect;

    // ---- state ----
    TVellumSession* Session() const { return session_; }
    // The engine directory while connected, none otherwise. Belongs to the engine session.
    TDataDirectory* Handle() const { return directory_; }
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value) { temporary_ = value; }
    // The directory is another database's, shared through HandleShared.
    bool IsShared() const { return shared_; }
    bool Disconnecting() const { return disconnecting_; }
    int UseCount() const { return useCount_; }
    void AddUse() { ++useCount_; }
    void ReleaseUse() { if (useCount_ > 0) --useCount_; }
    bool InTransaction() const;

    // ---- operations ----
    void Connect();
    // Closes every dataset of the list (last first), then gives the directory back.
    void Disconnect();
    virtual void Commit(bool forceFlush);
    virtual void Rollback();
    virtual void StartTransaction();
    // Moves the database into the list of the session its SessionName names
    // ("Session name %s is not valid." when there is none).
    void BindSession();

    // ---- the datasets that hold the database ----
    void AddDataSet(TDatabaseDataSetLink* link);
    void RemoveDataSet(TDatabaseDataSetLink* link);
    int DataSetCount() const { return static_cast<int>(dataSets_.size()); }

    // ---- for TVellumSession ----
    // The bound session is being destroyed: disconnect, and unless it is DefaultSession the
    // session name is cleared.
    void SessionRemoved(TVellumSession* session);

    // A name that holds ":" or a delimiter is a folder path.
    static bool IsPathName(std::string_view name);
    // "\" becomes the platform delimiter; the text is never cut.
    static std::string NormalizePath(std::string_view text);

private:
    void CheckConnected() const;
    void CheckDisconnected() const;
    void SetSession(TVellumSession* session);
    // Another database of the session with the same name (unless both share handles):
    // raises when it is not temporary or in use; a temporary one not in use is freed.
    void CheckDatabaseName(const std::string& name);
    void OpenDirectory();

    TVellumSession* session_ = nullptr;
    TDataDirectory* directory_ = nullptr;
    std::vector<TDatabaseDataSetLink*> dataSets_;
    std::string databaseName_;
    std::string directoryPath_;
    std::string remoteDatabase_;
    std::string sessionName_;
    bool handleShared_ = false;
    bool keepConnection_ = true;
    bool temporary_ = false;
    bool shared_ = false;
    bool disconnecting_ = false;
    int useCount_ = 0;
};

}  // namespace vellum
