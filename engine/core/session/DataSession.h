#pragma once
// The engine's session: its private and working directories, the table passwords it knows,
// the parameters that steer locking, flushing, change detection and progress reports, and
// the cache sizes of the tables it opens.
//
// The directories a session keeps open are shared by path and use-counted
// (OpenDataDirectory / CloseDataDirectory). The remote side (connection,
// requests, SetRemote) is a seam: every session of this system is local.
//
// The default private directory is a folder of the session's own, mode 0700, made inside
// the system's temporary folder at creation and removed (with what is left in it) when
// the session ends, so that another local user cannot plant files under the engine's names.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/base/ShortString.h"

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
    // count raised by 1. noRequest only matters to remote sessions (remote seam).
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
};

}  // namespace vellum
