#pragma once
// What the table files (data, index, BLOB) ask of the table that owns them and of the
// cursor they work for. The shared table and the cursor of the engine core implement it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/storage/base/ShortString.h"

namespace vellum {

class TDataFile;

// Reading direction of a run of records, pages or blocks.
enum class TReadDirection : std::uint8_t {
    Forward = 1,
    Backward = 2,
};

// The cursor on whose behalf a record, page or block is fetched.
class TCursorServices {
public:
    virtual ~TCursorServices() = default;

    // Takes the table's operation read lock with change detection (a cache miss without
    // strict change detection). True when the table's caches were dropped: the caller
    // then restarts its operation.
    virtual bool LockReadDetectChanges() = 0;

    // Number of records that follow the cursor's position consecutively in its index in
    // the given direction, the current one included, up to limit (index-order read-ahead).
    virtual std::uint32_t CountSequentialRecords(std::uint32_t limit, TReadDirection direction) = 0;

    // Index slot the cursor reads through: 0 primary, 1..30 secondary, 31 and 32 system.
    virtual int GetIndexSlot() const = 0;

    // One line of a table verification or repair (a finding, at most 255 characters) for
    // the cursor's log callback; nothing happens when the cursor has none. Called on the
    // cursor's thread, synchronously; the text is valid only during the call.
    virtual void LogRepairMessage(std::string_view text) { static_cast<void>(text); }
};

// The shared table as its files see it.
class TTableServices {
public:
    virtual ~TTableServices() = default;

    // Context of every error a table file raises.
    virtual ShortString GetTableName() const = 0;
    virtual ShortString GetDatabaseName() const = 0;

    // Parameters of the owning session.
    virtual bool IsRemoteSession() const = 0;
    virtual bool GetForceBufferFlush() const = 0;
    virtual bool GetStrictChangeDetection() const = 0;
    virtual std::uint8_t GetLockRetryCount() const = 0;
    virtual std::uint16_t GetLockWaitTime() const = 0;
    virtual std::uint32_t GetDataCacheBytes() const = 0;
    virtual std::uint32_t GetDataCacheRecordLimit() const = 0;
    virtual std::uint32_t GetIndexCacheBytes() const = 0;
    virtual std::uint32_t GetBlobCacheBytes() const = 0;
    virtual std::uint32_t GetBlobCacheBlockLimit() const = 0;
    // Folder of temporary files (private index file, sort runs), with a trailing delimiter.
    virtual ShortString GetPrivateDir() const = 0;

    // State of the table.
    virtual bool IsExclusive() const = 0;
    virtual bool IsInMemory() const = 0;
    virtual bool IsTemporary() const = 0;
    virtual bool InTransaction() const = 0;
    virtual bool HoldsTransactionLock() const = 0;
    // Modified by this process: set by every header write and header change mark.
    virtual bool IsModified() const = 0;
    virtual void SetModified() = 0;
    virtual bool IsEncrypted() const = 0;
    // The table has no primary key and uses the internal primary index (deleted record
    // places are then never reused).
    virtual bool UsesInternalPrimaryIndex() const = 0;
    // Active record count of the index file (set after a sort rewrote the records).
    virtual void SetActiveRecordCount(std::int32_t count) = 0;

    // The table's data file: field descriptors, locale, BLOB block size.
    virtual TDataFile& GetDataFile() = 0;

    // Copies the next item of the session's last remote reply into the destination and
    // returns its length; an item longer than the capacity raises 15002. Remote tables
    // only. A fixed-size reader treats any other length as 15002 as well.
    virtual std::size_t ReadReplyItem(void* destination, std::size_t capacity) = 0;
};

}  // namespace vellum
