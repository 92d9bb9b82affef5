#pragma once
// One run of a table verification or repair on an open maintenance cursor: the state the
// phases share, the log lines and the progress of each phase. Used by VerifyRepairTable
// only; the cursor is used by the run's thread alone and outlives the run.
//
// Nothing read from the damaged files steers the run unchecked: the record count of the
// passes is bounded by what the data file holds, the record layout is checked before a
// field is read, page walks are bounded in depth and never visit a page twice.

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/maintenance/IdentifierSet.h"
#include "engine/core/table/DataTable.h"

namespace vellum {

// Index page n pinned for the length of a scope (the table is open exclusively, as for records).
class TRepairPinnedPage {
public:
    TRepairPinnedPage(TDataCursor& cursor, std::int32_t n) : cursor_(cursor)
    {
        while (!cursor_.GetPage(n, page_)) {
        }
    }
    ~TRepairPinnedPage() { cursor_.UnpinPage(page_); }
    TRepairPinnedPage(const TRepairPinnedPage&) = delete;
    TRepairPinnedPage& operator=(const TRepairPinnedPage&) = delete;
    TPage* operator->() const { return page_; }

private:
    TDataCursor& cursor_;
    TPage* page_ = nullptr;
};

// Record n pinned for the length of a scope, read ahead in physical order unless the file
// ends before the records its header counts (a read-ahead into that end fails for every
// record it would bring). The table is open exclusively: no other user drops its caches,
// so a fetch is not started over.
class TRepairPinnedRecord {
public:
    TRepairPinnedRecord(TDataCursor& cursor, std::int32_t n, bool readAhead) : cursor_(cursor)
    {
        while (!cursor_.GetTable()->GetRecord(&cursor_, static_cast<std::uint32_t>(n), record_,
                                               TReadDirection::Forward, false, readAhead)) {
        }
    }
    ~TRepairPinnedRecord() { cursor_.UnpinRecord(record_); }
    TRepairPinnedRecord(const TRepairPinnedRecord&) = delete;
    TRepairPinnedRecord& operator=(const TRepairPinnedRecord&) = delete;
    TRecord& operator*() const { return *record_; }

private:
    TDataCursor& cursor_;
    TRecord* record_ = nullptr;
};

// The percent reports of one phase: a report only when the percent grew by the session's
// step, and 100 at the end when not yet reported.
class TRepairProgress {
public:
    TRepairProgress(TDataCursor& cursor, std::string_view step);
    void Report(std::int64_t done, std::int64_t total)
    {
        if (total != total_ || done >= below_) ReportStep(done, total);
    }
    void Send(int percent);
    void Finish();

private:
    void ReportStep(std::int64_t done, std::int64_t total);

    TDataCursor& cursor_;
    std::string step_;
    int stepPercent_;
    int last_ = 0;
    // Below this count done the next step is not reached yet (for total_): most reports
    // end at one comparison.
    std::int64_t total_ = 0;
    std::int64_t below_ = 0;
};

class TTableRepairRun {
public:
    TTableRepairRun(TDataCursor& cursor, bool verifyOnly, bool reassignBlobOwners, bool forceIndexRebuild);

    // The phases in their order; the result: whether the table was found sound.
    bool Run();

private:
    // ---- TableVerifyRepair.cpp ----
    void Log(std::string_view finding, std::string_view repairSuffix);
    void LogLine(const std::string& line);
    std::string_view Mode(std::string_view verification, std::string_view repair) const;
    void CheckTextIndexParams();
    void CheckAutoIncrement();
    // The BLOB identifier counter is at least the highest identifier a kept value carries.
    void CheckBlobIdCounter();
    // Whether every field with a place lies inside the stored record size.
    bool LayoutSound() const;

    // ---- RepairRecordPass.cpp ----
    // The codes of a BLOB value that cannot be loaded (a damaged or foreign chain).
    static bool IsBlobReadError(EngineCode code);
    // The records the passes read: the header's count, bounded by the file.
    std::int32_t BoundedRecordCount() const;
    std::int32_t BoundedBlockCount() const;
    // The identifier checks before the first record: the set of those seen kept as bits over
    // the span the header's auto-increment value suggests, replacements counted from it.
    void StartIdentifierChecks();
    // Every identifier the file holds, read before the first replacement is handed out (the
    // pass has replaced none before, so the file holds each record's own).
    void PreScanIdentifiers();
    std::int32_t ReplacementIdentifier();
    void RecordPass();
    // Record n as buffer holds it: the reader's image, which the check may change (storedNumber:
    // the file's +1), or the pinned record's buffer (storedNumber -1), which it copies; the
    // record is pinned only when it is to change.
    void CheckRecord(std::uint8_t* buffer, std::int32_t storedNumber, std::int32_t n, TRecord* pinned);
    // BLOB references of an active (active) or deleted record; answers whether the image changed.
    bool CheckBlobFields(std::uint8_t* image, std::int32_t n, bool active);
    void PutOnFreeChain(TRecord& record);
    // The record number the file stores at +1 of record n (a load puts the number into an
    // active record's image, so only the file's bytes show a stale one); n when the file
    // does not hold the whole record.
    std::int32_t StoredRecordNumber(std::int32_t n);

    // ---- RepairKeyCheck.cpp ----
    // The keys of the records against the indexes (clears indexOk_ on the first miss).
    void CheckRecordKeys();
    // Every entry of the text index is a key of a word of its active record: no stale word of
    // an emptied, dropped or deleted value (clears indexOk_ otherwise).
    void CheckTextKeyEntries();

    // ---- RepairIndexRebuild.cpp ----
    // The slots that carry a key of every record (the primary index unless internal, the
    // secondary indexes), not "Sys Deleted".
    std::vector<std::uint8_t> KeySlots() const;
    void CheckIndexStructure();
    bool WalkIndex(std::uint8_t slot);
    void RebuildIndexes();
    // The rebuild's deferred builds and its state per record, before the first record's keys
    // are gathered (during the pass when the rebuild is known before it, else after it).
    void BeginRebuildKeys();
    // The rebuild's keys of record n from image (a whole record buffer holding the record as
    // the pass leaves it; memos are opened on it): its kind, its "Sys Deleted" key for the
    // checks after the pass, its other keys into the builds; a failure is noted at the record.
    void GatherRebuildKeys(std::uint8_t* image, std::int32_t n);
    // The pass gathers no more: the rebuild reads every record itself.
    void EndPassGathering();
    // The "Sys Deleted" keys of the records the pass gathered into their build, in record
    // order; a failure is kept for the rebuild (deletedKeyFailure_).
    void AddGatheredDeletedKeys();
    // The checks after the gathering, in physical order: a record whose identifier or unique
    // key an earlier kept record holds is dropped (its keys marked in keysOut and textOut),
    // every other gets its "Sys Deleted" key; the failures are logged at their records.
    void KeepRecordsInOrder(bool gathered, std::vector<bool>& keysOut, std::vector<bool>& textOut,
                            TRepairProgress& progress);
    // Gathers the keys of a record into the slots' builds (not yet its "Sys Deleted" key,
    // which it answers in deletedKey); true for an active record.
    bool GatherRecordKeys(const std::uint8_t* image, std::int32_t n, std::uint8_t* deletedKey);
    // The key of record n into the slot's build (its gathered keys; key by key otherwise).
    void InsertKey(std::uint8_t slot, const std::uint8_t* key, std::int32_t n);
    void LogRebuildError(EngineCode code, std::int32_t n);
    void DropDuplicateRecord(TRecord& record, std::int32_t n);

    TDataCursor& cursor_;
    TDataTable& table_;
    bool verifyOnly_;
    bool reassignBlobOwners_;
    bool forceIndexRebuild_;

    bool result_ = true;
    bool indexOk_ = true;
    std::int32_t recordCount_ = 0;
    // The file holds every record its header counts: records are read ahead.
    bool readAhead_ = true;
    std::int32_t activeCount_ = 0;
    std::int32_t highestIdentifier_ = 0;
    std::int32_t highestBlobId_ = 0;
    // Verification hands out replacement identifiers from here (nothing is written).
    std::int32_t nextIdentifier_ = 0;
    // The auto-increment value was below the largest identifier of the file.
    bool autoIncLow_ = false;
    // Every identifier the file holds, and those the pass has seen so far.
    TIdentifierSet fileIdentifiers_;
    TIdentifierSet seenIdentifiers_;
    bool identifierReplaced_ = false;
    // Records the pass could not check (by number, 1-based).
    std::vector<bool> failedRecords_;
    // The text-index parameters could not be loaded: verification cannot tell which keys
    // the records call for (repair rebuilds them with the defaults).
    bool textParamsUnknown_ = false;
    // The text keys every active record asks for, while each record's were looked for.
    TTextKeySet textKeys_;
    bool textKeysKnown_ = true;
    bool memosUnreadable_ = false;
    // Some field is text-indexed.
    bool textFields_ = false;
    std::vector<const TFieldDescriptor*> blobFields_;
    bool blobChecks_ = false;
    std::int32_t blockCount_ = 0;
    // Stored records as the file holds them, read in windows as the pass goes.
    std::vector<std::uint8_t> storedWindow_;
    std::int64_t storedWindowStart_ = -1;
    // The image CheckRecord works on when it cannot use the reader's.
    std::vector<std::uint8_t> passImage_;
    // Per slot: the key check walked the whole tree and found it sound, separators and
    // leaf pointers included (the structure walk has nothing to add).
    std::array<bool, IndexSlotCount> treeWalked_{};

    // The pass has read every identifier of the file (only a replacement needs them).
    bool identifiersScanned_ = false;
    // The repair of an index found invalid before the pass, on a table without text-indexed
    // fields: the pass gathers the rebuild's keys from each record as it leaves it, so the
    // rebuild reads no record again. A record the pass cannot check ends the gathering.
    bool passGathers_ = false;
    // No check after the pass can drop a record or refuse its "Sys Deleted" key (each record
    // holds its own identifier and no index is unique): the keys the pass gathered go into
    // their build together after it.
    bool deletedKeysGathered_ = false;
    // The failure of such an insert, raised where the rebuild would have made it (record
    // deletedKeyFailedAt_); the keys after it are not added.
    std::exception_ptr deletedKeyFailure_;
    std::int32_t deletedKeyFailedAt_ = 0;
    // The rebuild's gathered state: the slots with a key of every record; per record 0 (not
    // gathered), 1 (active) or 2 (deleted), and its "Sys Deleted" key; the failures in record
    // order.
    struct TRebuildFailure {
        std::int32_t Record;
        EngineCode Code;
        bool TextOnly;
    };
    std::vector<std::uint8_t> rebuildSlots_;
    std::vector<std::uint8_t> rebuildKind_;
    std::vector<std::uint8_t> rebuildDeletedKeys_;
    std::vector<TRebuildFailure> rebuildFailures_;
    bool rebuildTextFields_ = false;
};

}  // namespace vellum
