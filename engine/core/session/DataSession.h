#pragma once
// The engine's session: its private and working directories, the table passwords it knows,
// the parameters that steer locking, flushing, change detection and progress reports, and
// the cache sizes of the tables it opens.
//
// The directories a session keeps open are shared by path and use-counted
// (OpenDataDirectory / CloseDataDirectory).
//
// A remote session (SetRemote before connecting) talks to a database server over one
// connection: requests are built with SetRequestCode / BeginRequest / AddRequestItem /
// EndRequest, exchanged with RemoteCall and their replies read with ReadReplyItem and
// CheckReplyError (the remote folder holds these routines). One request at a time; a
// session and its cursors are used by one thread at a time.
//
// The default private directory is a folder of the session's own, mode 0700, made inside
// the system's temporary folder at creation and removed (with what is left in it) when
// the session ends, so that another local user cannot plant files under the engine's names.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/remote/ReplyMessage.h"
#include "engine/core/remote/RequestFrame.h"
#include "engine/storage/base/ShortString.h"
#include "platform/win/ClientTransport.h"

namespace vellum {

class TDataQuery;
class TDataDirectory;

enum TLockProtocol : std::uint8_t {
    lpPessimistic = 0,
    lpOptimistic = 1,
};

class TDataSession {
public:
    static constexpr std::uint16_t DefaultProgressSteps = 20;
    static constexpr std::uint8_t DefaultLockRetryCount = 15;
    static constexpr std::uint16_t DefaultLockWaitTime = 100;
    static constexpr std::uint32_t DefaultDataCacheBytes = 16384;
    static constexpr std::uint32_t DefaultDataCacheRecordLimit = 8192;
    static constexpr std::uint32_t DefaultIndexCacheBytes = 16384;
    static constexpr std::uint32_t DefaultBlobCacheBytes = 32768;
    static constexpr std::uint32_t DefaultBlobCacheBlockLimit = 8192;

    // serverSession is set only for sessions serving remote clients inside a server.
    explicit TDataSession(bool serverSession = false);
    virtual ~TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    bool IsServerSession() const { return serverSession_; }

    // Databases: the directory of that path (or "Memory"), shared by path and its use
    // count raised by 1. noRequest only matters to remote sessions.
    TDataDirectory* OpenDataDirectory(std::string_view databaseName, std::string_view path, bool noRequest = false);
    // Use count - 1; at 0 the directory is freed (its tables with it) and leaves the list.
    // Nothing for a directory that is not in the list or whose count is already 0.
    void CloseDataDirectory(TDataDirectory* directory, bool noRequest = false);
    std::size_t DirectoryCount() const { return directories_.size(); }
    TDataDirectory* Directory(std::size_t index) const { return directories_[index].get(); }

    // Directories.
    // Folder of a database opened without a path: the process's current folder when the
    // session was created, with a trailing delimiter.
    const ShortString& GetWorkingDir() const { return workingDir_; }
    // The private directory, or the working directory when it is empty.
    ShortString GetPrivateDir() const;
    // The session's own folder made at creation (empty when it could not be made).
    const ShortString& GetOwnPrivateDir() const { return ownPrivateDir_; }
    // An empty text empties the private directory; else the trimmed text with a trailing
    // delimiter becomes it.
    void SetPrivateDir(std::string_view dir);

    // Parameters; each setter ignores an unchanged value.
    std::uint16_t GetProgressSteps() const { return progressSteps_; }
    void SetProgressSteps(std::uint16_t steps);
    bool GetForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value);
    bool GetStrictChangeDetection() const { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool value);
    std::uint8_t GetLockRetryCount() const { return lockRetryCount_; }
    void SetLockRetryCount(std::uint8_t count);
    std::uint16_t GetLockWaitTime() const { return lockWaitTime_; }
    void SetLockWaitTime(std::uint16_t milliseconds);
    std::uint8_t GetLockProtocol() const { return lockProtocol_; }
    void SetLockProtocol(std::uint8_t protocol);
    // Percentage step between two progress reports: 100 div ProgressSteps, 100 for 0 steps.
    std::uint16_t GetProgressPercentStep() const;

    // Table passwords (compared case-sensitively).
    void AddPassword(std::string_view password);
    void RemovePassword(std::string_view password);
    void RemoveAllPasswords();
    bool HasPassword(std::string_view password) const;
    std::size_t PasswordCount() const { return passwords_.size(); }

    // Hooks of a server session; a session of this system leaves the outputs alone.
    virtual void GetMemoryDatabasePath(ShortString& path);
    virtual void GetDatabasePath(std::string_view name, ShortString& path);
    virtual void GetDatabaseFlag(std::string_view name, bool& flag);
    virtual void NotifyStatement(TDataQuery* query, int kind);

    // ---- remote ----
    // Asked for the user name and password (both writable); answers whether to go on.
    using TLoginFunction = bool (*)(void* owner, ShortString& user, ShortString& password);
    // Takes one trace line; anything it raises is ignored.
    using TTraceFunction = void (*)(void* owner, std::string_view line);

    bool IsRemote() const { return remote_; }
    // Both take effect only while not connected.
    void SetRemote(bool remote);
    bool GetUncompressed() const { return uncompressed_; }
    void SetUncompressed(bool uncompressed);
    // A null function clears the handler.
    void SetLoginHandler(void* owner, TLoginFunction function);
    void SetTraceHandler(void* owner, TTraceFunction function);
    // The factory of the connection's transport; empty: the client socket.
    void SetTransportFactory(platform::win::TTransportFactory factory);
    // The host name, else the address (context item 0 of every remote error).
    ShortString GetServerName() const;
    bool IsConnected() const { return connected_; }
    bool IsLoggedIn() const { return loggedIn_; }
    std::int32_t GetSessionId() const { return sessionId_; }
    // Version x 10000; 0 until connected.
    std::int64_t GetServerVersion() const { return serverVersion_; }
    // The one comparison every version gate goes through (a server that sent no version
    // counts as 30300).
    bool ServerVersionAtLeast(std::int64_t version) const;

    // Request building: code, then total length 10 and payload 0, the items (a 4-byte
    // length and the bytes each), then the header (compressing the items at level 9
    // outside the connect exchange unless the session is uncompressed).
    void SetRequestCode(std::uint16_t code);
    void BeginRequest();
    void AddRequestItem(const void* bytes, std::uint32_t n);
    void EndRequest();

    // Sends the built request, each piece waiting at most the timeout for the connection
    // to take bytes; any failure disconnects and raises 11276.
    void SendRequest();
    // Receives one reply; any failure (lost connection, a stall mid-reply past the
    // timeout, a malformed length, a bad stream) disconnects and raises 11276. The first
    // wait repeats as long as the connection stays up.
    void ReceiveReply();
    // Sends and receives; a failed send, or a connection lost before the reply began,
    // reconnects once and resends the same bytes. A reply that began and failed (cut
    // short, malformed, not inflating) and a callback question nobody serves disconnect
    // and raise 11276 without the resend: the server ran the request. Server errors, 15002
    // and every other failure are not resent.
    void RemoteCall();
    // Answers a callback question of the server (reply code 11284) from the reply's items;
    // it may send REQUEST_CALLBACKRESPONSE and run requests of its own.
    using TCallbackServer = std::function<void()>;
    // RemoteCall that serves callback questions until the final reply. A server that
    // raises (or a question whose items are malformed) leaves the exchange half done: the
    // session disconnects and the request is not resent.
    void RemoteCall(const TCallbackServer& serve);
    // Gives back a reply buffer that grew past 1 MB, once the caller has read the reply.
    void ReleaseLargeReply() noexcept;
    // The 10-byte header of the request the last RemoteCall sent.
    const std::array<std::uint8_t, remote::HeaderSize>& GetCallHeader() const { return callHeader_; }

    // Result code of the last reply.
    std::uint16_t GetReplyCode() const { return reply_.Code(); }
    // Copies the next reply item into the destination; answers its length. 15002 when it
    // runs past the reply or exceeds the capacity.
    std::size_t ReadReplyItem(void* destination, std::size_t capacity);
    // Raises the server's error (its code, the server name and the six strings of the
    // reply as context items 1 to 6) when the result code is not 0.
    void CheckReplyError();
    remote::TRequestFrame& GetRequestBuffer() { return request_; }
    remote::TReplyMessage& GetReplyBuffer() { return reply_; }

    // Nothing when connected; exchanges the connect parameters. 11280 when the connection
    // fails; a refusing server's code with the server name.
    void Connect();
    // Nothing when connected; connects again and resumes the session by its id; the
    // request being built survives.
    void Reconnect();
    void EnsureConnected();
    void Disconnect();
    // Logs in with the stored credentials, else asks the login handler; three attempts in
    // all. Answers 0. A handler that answers false ends in the silent abort.
    int Login();
    // True when user and password are set, else the login handler's answer (false
    // without one).
    bool AskLogin();
    // Nothing when not connected; sends the logout (no reply) and disconnects.
    void Logout();
    void SendSessionParams();

    // Connection settings, written directly by the session component.
    ShortString RemoteHost;
    ShortString RemoteAddress = remote::LoopbackAddress;
    std::uint32_t RemotePort = remote::DefaultPort;
    ShortString RemoteService;
    ShortString RemoteUser;
    ShortString RemotePassword;
    bool RemoteTrace = false;
    // Seconds each wait for the server may take.
    std::uint32_t RemoteTimeout = remote::DefaultTimeoutSeconds;
    // Largest reply accepted, also after inflation.
    std::uint32_t MaxMessageSize = remote::DefaultMaxMessageSize;

    // Cache sizes of the tables this session opens, written directly by the session
    // component and read by the table files when a table is opened.
    std::uint32_t DataCacheBytes = DefaultDataCacheBytes;
    std::uint32_t DataCacheRecordLimit = DefaultDataCacheRecordLimit;
    std::uint32_t IndexCacheBytes = DefaultIndexCacheBytes;
    std::uint32_t BlobCacheBytes = DefaultBlobCacheBytes;
    std::uint32_t BlobCacheBlockLimit = DefaultBlobCacheBlockLimit;

private:
    bool serverSession_;
    std::vector<std::unique_ptr<TDataDirectory>> directories_;
    ShortString workingDir_;
    ShortString ownPrivateDir_;
    ShortString privateDir_;
    std::uint16_t progressSteps_ = DefaultProgressSteps;
    std::vector<ShortString> passwords_;
    bool forceBufferFlush_ = false;
    bool strictChangeDetection_ = false;
    std::uint8_t lockRetryCount_ = DefaultLockRetryCount;
    std::uint16_t lockWaitTime_ = DefaultLockWaitTime;
    std::uint8_t lockProtocol_ = lpPessimistic;

    // Remote branches of the parameters, passwords and directories (RemoteSessionBranches.cpp).
    // Sends the parameters when the session is remote and logged in.
    void ParametersChanged();
    void RemotePasswordRequest(std::uint16_t code, std::string_view password);
    TDataDirectory* RemoteOpenDataDirectory(std::string_view databaseName, bool noRequest);
    TDataDirectory* FindDirectoryByName(std::string_view databaseName) const;
    // The close request at use count 0; every failure of it is ignored.
    void RemoteCloseDataDirectory(const TDataDirectory& directory) noexcept;

    // Remote fields.
    void Trace(const std::string& line);
    // Opens the transport (steps shared by Connect and Reconnect); prefix starts the trace line.
    void OpenConnection(const char* tracePrefix);
    void SendBytes(const std::uint8_t* bytes, std::size_t length, std::uint16_t code);
    void AddClientIdentity();
    [[noreturn]] void RaiseRemote(std::uint16_t code);

    bool remote_ = false;
    std::int32_t sessionId_ = 0;
    std::int64_t serverVersion_ = 0;
    bool uncompressed_ = true;
    bool connected_ = false;
    bool loggedIn_ = false;
    bool inConnect_ = false;
    std::unique_ptr<platform::win::TClientTransport> transport_;
    platform::win::TTransportFactory transportFactory_;
    std::uint32_t streamTimeoutMs_ = 0;
    // Set once a byte of the reply to the running call has arrived.
    bool replyBegun_ = false;
    remote::TRequestFrame request_;
    remote::TReplyMessage reply_;
    std::array<std::uint8_t, remote::HeaderSize> callHeader_{};
    void* loginOwner_ = nullptr;
    TLoginFunction loginFunction_ = nullptr;
    void* traceOwner_ = nullptr;
    TTraceFunction traceFunction_ = nullptr;
};

}  // namespace vellum
