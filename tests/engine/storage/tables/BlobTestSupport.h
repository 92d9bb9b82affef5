/*
 * Answers a table's questions with fixed constants apart from four public members, so BLOB code
 * can run without a real table behind it. The code under test asks for names, cache limits and
 * lock settings, and reports a change through SetModified, which leaves Modified set until the
 * test clears it. Nothing here resets the members, so a test sets Encrypted, BlobCacheBytes and
 * TransactionLock before the calls that read them.
 */
#pragma once
// The table behind the services interface that the BLOB file and BLOB buffer tests use:
// exclusive, not encrypted unless asked, and with no data file of its own.

#include <cstdint>
#include <stdexcept>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/TableServices.h"

namespace vellum::blobtest {

class FakeTable : public TTableServices {
public:
    ShortString GetTableName() const override { return "Parts"; }
    ShortString GetDatabaseName() const override { return "Shop"; }
    bool IsRemoteSession() const override { return false; }
    bool GetForceBufferFlush() const override { return false; }
    bool GetStrictChangeDetection() const override { return false; }
    std::uint8_t GetLockRetryCount() const override { return 15; }
    std::uint16_t GetLockWaitTime() const override { return 100; }
    std::uint32_t GetDataCacheBytes() const override { return 16384; }
    std::uint32_t GetDataCacheRecordLimit() const override { return 8192; }
    std::uint32_t GetIndexCacheBytes() const override { return 16384; }
    std::uint32_t GetBlobCacheBytes() const override { return BlobCacheBytes; }
    std::uint32_t GetBlobCacheBlockLimit() const override { return 8192; }
    ShortString GetPrivateDir() const override { return ""; }
    bool IsExclusive() const override { return true; }
    bool IsInMemory() const override { return false; }
    bool IsTemporary() const override { return false; }
    bool InTransaction() const override { return false; }
    bool HoldsTransactionLock() const override { return TransactionLock; }
    bool IsModified() const override { return Modified; }
    void SetModified() override { Modified = true; }
    bool IsEncrypted() const override { return Encrypted; }
    bool UsesInternalPrimaryIndex() const override { return false; }
    void SetActiveRecordCount(std::int32_t) override {}
    // A reference cannot be null, so with no data file the call throws; a test that gets here
    // stops instead of running on.
    TDataFile& GetDataFile() override { throw std::logic_error("no data file"); }
    // Reports zero bytes and leaves the destination untouched, as no reply is queued here.
    std::size_t ReadReplyItem(void*, std::size_t) override { return 0; }

    bool Encrypted = false;
    bool Modified = false;
    std::uint32_t BlobCacheBytes = 32768;
    bool TransactionLock = false;
};

}  // namespace vellum::blobtest
