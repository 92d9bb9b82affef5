#pragma once
// The ".DAT" file of a table: the 127-byte header, the field descriptors, then the
// fixed-size records numbered from 1, kept in a record cache.
//
// Common start of every table-file header (.DAT, .IDX, .BLB): change counter (int32) at 0,
// format version 5 at 8.
//
// Data header (127 bytes, little-endian):
//    0 int32   change counter            4 uint32  BLOB block size (0 = 512)
//    8 uint8   version 5                 9 int32   first free (deleted) record, 0 = none
//   13 int32   next record number       17 int32   last auto-increment value
//   21 uint16  record size              23 uint16  field count
//   25 uint16  BLOB field count         27 double  last update (day count - 693594)
//   35 str[50] description              86 uint8   1 = encrypted
//   87 str[15] password                103 uint16  locale id
//  105 uint16  sort-order id           107 uint16  user major version
//  109 uint16  user minor version      111 uint8   header-changed flag
//  112 int32   BLOB identifier counter 116 int64   engine version x 10000
//  124 3 bytes reserved
// Then field count x 768-byte descriptors at 127, then record n at
// 127 + 768 x field count + (n - 1) x record size.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/files/FileHandler.h"
#include "engine/storage/tables/Record.h"
#include "engine/storage/tables/RecordSlabs.h"
#include "engine/storage/tables/SortCallbacks.h"
#include "engine/storage/tables/SortKeyLayout.h"
#include "engine/storage/base/ShortString.h"
#include "engine/storage/tables/TableServices.h"

namespace vellum {

constexpr std::size_t DataHeaderSize = 127;
constexpr std::uint8_t TableFileVersion = 5;
constexpr std::size_t TableVersionOffset = 8;

// Offsets inside the 127-byte data header (the table above).
namespace data_header_offset {
constexpr std::size_t ChangeCount = 0;
constexpr std::size_t BlobBlockSize = 4;
constexpr std::size_t Version = TableVersionOffset;
constexpr std::size_t FirstFreeRecord = 9;
constexpr std::size_t NextRecordNumber = 13;
constexpr std::size_t LastAutoIncValue = 17;
constexpr std::size_t RecordSize = 21;
constexpr std::size_t FieldCount = 23;
constexpr std::size_t BlobFieldCount = 25;
constexpr std::size_t LastUpdate = 27;
constexpr std::size_t Description = 35;
constexpr std::size_t Encrypted = 86;
constexpr std::size_t Password = 87;
constexpr std::size_t LocaleId = 103;
constexpr std::size_t SortOrderId = 105;
constexpr std::size_t UserMajorVersion = 107;
constexpr std::size_t UserMinorVersion = 109;
constexpr std::size_t HeaderChangedFlag = 111;
constexpr std::size_t NextBlobId = 112;
constexpr std::size_t EngineVersion = 116;
}  // namespace data_header_offset

constexpr std::uint16_t MaxFieldCount = 1024;
constexpr std::uint16_t MaxBlobFieldCount = 128;
constexpr std::uint32_t MaxRecordSize = 65535;
constexpr std::uint32_t MaxRecordCount = 200000000;
constexpr std::uint64_t MaxTableFileSize = 4000000000ULL;
constexpr std::uint32_t DefaultDataBlobBlockSize = 512;
constexpr std::int64_t StoredEngineVersion = 33000;
// Subtracted from the day count (days since 1899-12-30) of the last-update stamp.
constexpr double LastUpdateDayOffset = 693594.0;

// Byte places of the data file's locks.
constexpr std::int64_t DataWriteLockOffset = 0xFFFFFFFFLL;
constexpr std::int64_t DataRecordLockBase = 0xFFFFFFFELL;  // record n at base - n
constexpr int FileLockTries = 32767;
constexpr int FileLockPauseMs = 3;

// Seeds of the scrambler of encrypted tables: the table-file seed covers the descriptors,
// every record image and the index and BLOB files; the header-text seed only the texts of
// the description and password in the data header.
struct TScrambleSeed {
    std::uint8_t Low;
    std::uint8_t High;
};
constexpr TScrambleSeed TableFileSeed{0xA7, 0x3C};
constexpr TScrambleSeed HeaderTextSeed{0x5E, 0xD1};

// Capacities of the header texts.
constexpr std::size_t TableDescriptionCapacity = 50;
constexpr std::size_t TablePasswordCapacity = 15;

// The data header as flat values. The description and password hold their stored bytes
// (scrambled when the table is encrypted).
struct TDataHeader {
    std::int32_t ChangeCount = 0;
    std::uint32_t BlobBlockSize = 0;
    std::uint8_t Version = TableFileVersion;
    std::int32_t FirstFreeRecord = 0;
    std::int32_t NextRecordNumber = 1;
    std::int32_t LastAutoIncValue = 0;
    std::uint16_t RecordSize = 0;
    std::uint16_t FieldCount = 0;
    std::uint16_t BlobFieldCount = 0;
    double LastUpdate = 0.0;
    ShortString Description;
    bool Encrypted = false;
    ShortString Password;
    std::uint16_t LocaleId = 0;
    std::uint16_t SortOrderId = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    bool HeaderChangedFlag = false;
    std::int32_t NextBlobId = 0;
    std::int64_t EngineVersion = 0;

    void Encode(std::uint8_t* image) const;  // 127 bytes
    void Decode(const std::uint8_t* image);  // texts cut at their capacity
};


class TDataFile : public TFileHandler {
public:
    explicit TDataFile(TTableServices* table);
    ~TDataFile() override;

    TTableServices* GetTable() const { return table_; }

    // Header and descriptors.
    void ReadHeader();
    // Re-reads the header: false when the change counter is the same, else the image is
    // replaced and true.
    bool HeaderChanged();
    // Writes the header when forced, changed or counted and not yet written; true when written.
    bool WriteHeader(bool force);
    // A changed header is counted and stamped as its write would, the write itself left to
    // the next WriteHeader: for files nobody reads before then.
    void DeferHeaderWrite();
    void MarkHeaderChanged();
    void GetHeader(std::uint8_t* image) const;  // 127 bytes
    const TDataHeader& Header() const { return header_; }
    std::int32_t GetChangeCount() const { return header_.ChangeCount; }
    void ReadFieldDescriptors();
    // Writes the descriptors when they changed; true when written.
    bool WriteFieldDescriptors();

    std::uint16_t GetFieldCount() const { return header_.FieldCount; }
    std::uint16_t GetBlobFieldCount() const { return header_.BlobFieldCount; }
    // Whether a descriptor is of the BLOB type, whatever the header's count says.
    bool HasBlobDescriptors() const;
    std::int32_t GetLastAutoIncValue() const { return header_.LastAutoIncValue; }
    // The next value (after 2147483647 comes 1); marks the header changed.
    std::int32_t NextAutoIncValue();
    void SetLastAutoIncValue(std::int32_t value);
    std::int32_t NextBlobId();
    // The counter as stored, and a repair's raise of it; marks the header changed.
    std::int32_t GetLastBlobId() const { return header_.NextBlobId; }
    void SetLastBlobId(std::int32_t value);
    std::uint16_t GetRecordSize() const { return header_.RecordSize; }
    std::uint32_t GetBlobBlockSize() const;
    std::uint16_t GetLocaleId() const { return header_.LocaleId; }
    std::uint16_t GetSortOrderId() const { return header_.SortOrderId; }
    std::uint16_t GetUserMajorVersion() const { return header_.UserMajorVersion; }
    std::uint16_t GetUserMinorVersion() const { return header_.UserMinorVersion; }
    // Records in the file, deleted ones included (next record number - 1).
    std::uint32_t GetPhysicalRecordCount() const;
    bool IsEncrypted() const { return header_.Encrypted; }
    ShortString GetDescription() const;
    ShortString GetPassword() const;
    void SetTableInfo(const ShortString& password, const ShortString& description, std::int32_t lastAutoIncValue,
                      std::uint16_t userMajorVersion, std::uint16_t userMinorVersion);

    // Descriptors by position 1..field count; none outside.
    const TFieldDescriptor* GetFieldDescriptor(std::uint16_t position) const;
    // Copies with Position set; false when none matches.
    bool FindFieldDescriptorByNumber(std::uint16_t number, TFieldDescriptor& descriptor) const;
    // The descriptor itself and its position; null when none matches.
    const TFieldDescriptor* FieldDescriptorByNumber(std::uint16_t number, std::uint16_t& position) const;
    bool FindFieldDescriptorByName(std::string_view name, TFieldDescriptor& descriptor) const;
    // Position of the named field (case-insensitive), 0 when none.
    std::uint16_t FieldIndexByName(std::string_view name) const;
    // Overwrites number, name, subtype, description, required flag, minimum, maximum and
    // default of the descriptor at the position.
    void SetFieldDescriptor(std::uint16_t position, const TFieldDescriptor& descriptor);

    // Record cache. GetRecord answers the pinned record n; false means the caches were
    // dropped and the caller restarts (no record). indexOrder sizes the read-ahead from
    // the cursor's index instead of the physical order.
    bool GetRecord(TCursorServices* cursor, std::uint32_t n, TRecord*& record, TReadDirection direction,
                   bool indexOrder, bool readAhead);
    void ReadRecords(std::uint32_t n, std::uint32_t count, TReadDirection direction);
    // Record n pinned as GetRecord answers it, a miss filled from image (as ReadRecordImages
    // gives it, still what the file holds) instead of a read.
    TRecord* GetRecordFromImage(std::uint32_t n, const std::uint8_t* image);
    // The images of records first.. as GetRecord would answer them, into images (count
    // times the record size): the stored bytes unscrambled, an active record's own number
    // at +1, a cached record's bytes over them; none of them enters the cache. Answers the
    // number of whole records read (fewer past the end of the file).
    std::uint32_t ReadRecordImages(std::uint32_t first, std::uint32_t count, std::uint8_t* images);
    // Changes whenever images read before may differ from what GetRecord answers now: a
    // header read, dropped records, records written or placed. Change counters cover the
    // finished changes; this covers the ones under way.
    std::uint32_t GetImageGeneration() const { return imageGeneration_; }
    void UnpinRecord(TRecord* record);
    // The pinned record an insert fills: a deleted place of the chain or a new record at
    // the end. False as for GetRecord.
    bool AllocRecord(TCursorServices* cursor, TRecord*& record);
    // Deletes the record and puts its place at the head of the chain.
    void FreeRecord(TRecord* record);
    std::uint32_t GetInsertRecordNumber() const;
    void SetFirstFreeRecord(std::int32_t n);
    // New records written past the cache: count stored images (unscrambled, recordSize
    // bytes each) that become records first.. at the end of the file; first must be the
    // next record number. Raises the file's codes with nothing changed but the bytes
    // past the end.
    void WriteNewRecords(std::uint32_t first, const std::uint8_t* images, std::uint32_t count);
    // Writes the dirty unpinned records in runs of nearby records (the clean ones between
    // rewritten as the file holds them); true when any was written.
    bool FlushRecords();
    void DropCachedRecords();
    // Back to the design's cache size and read-ahead (after a WidenRecordCache too).
    void TrimRecordCache();
    // A larger cache and read-ahead while a maintenance operation reads the records of an
    // exclusive table through (the cache at least twice the read-ahead). With anyOrder the
    // reads in an index's order read ahead in record order too: for a cache that holds the
    // whole file.
    void WidenRecordCache(std::size_t cacheBytes, std::uint32_t readAheadBytes, bool anyOrder);
    // A free record object sized for this file (from the pool, else new).
    std::unique_ptr<TRecord> PopRecordObject();
    void PushRecordObject(std::unique_ptr<TRecord> record);
    std::size_t GetCachedRecordCount() const { return cache_.size(); }
    bool IsRecordCached(std::uint32_t n) const { return cache_.Find(n) != nullptr; }
    // Record n as the cache holds it, pinned, where it stays in the cache's order (a walk that
    // reads each record once); none when it is not cached.
    TRecord* PinCachedRecord(std::uint32_t n);
    std::size_t GetRecordCacheCapacity() const { return cacheCapacity_; }
    // Whether count more records fit the cache without taking the place of a cached one.
    bool CacheHasRoomFor(std::uint32_t count) const
    {
        return cacheCapacity_ - std::min(cache_.size(), cacheCapacity_) >= count;
    }
    std::uint32_t GetReadAheadCount() const { return readAheadCount_; }

    // Creation, open and close.
    void CreateHeader(std::uint16_t localeId, std::uint16_t sortOrderId, std::uint16_t userMajorVersion,
                      std::uint16_t userMinorVersion, bool encrypted, const ShortString& password,
                      const ShortString& description, std::uint32_t blobBlockSize, std::uint16_t fieldCount,
                      const TFieldDescriptor* descriptors);
    void Open() override;
    // The open of a verification or repair: also takes a version other than 5 and a record
    // size of 0, which RepairHeader reports and mends.
    void OpenForRepair();
    void Close() override;
    // A table that keeps its caches past its close: the open ends, the header and the
    // cached descriptors and records stay. ReopenKeepingCache opens the file again and answers whether its
    // change counter is still the kept one; when not, the caller drops the cache by Close.
    // The descriptor stays for that open while the file keeps the stamp (CloseKeepingDescriptor).
    // Kept unwritten with the stamp its open found (opened), a header without a change of its
    // own is the stored one while the file shows that stamp: the reopen reads no counter and
    // the caller's check of the stamp proves it.
    void CloseKeepingCache(const platform::win::FileStamp& stamp, bool opened);
    bool ReopenKeepingCache();
    void CheckHeader();
    void Empty();
    // The header check of a verification (verifyOnly) or repair: every finding is logged
    // through the cursor; repair also mends the header image and the descriptors (written
    // when the table closes) and cuts a partial record off the file. True when nothing was
    // found. Raises only the errors of the file layer.
    bool RepairHeader(TCursorServices& cursor, bool verifyOnly);
    // Set by RepairHeader when the field count or the descriptors cannot be trusted (a
    // count of 0, a zeroed descriptor): the layout is unknown and nothing may be read or
    // mended in it.
    bool LayoutUntrusted() const { return layoutUntrusted_; }
    // Set by a repair's RepairHeader that replaced an unusable language driver by language 0:
    // every index is to be built anew in that order.
    bool LanguageReset() const { return languageReset_; }

    // Remote tables: the header item and one descriptor item per field; the counters
    // (physical record count, last auto-increment value, last update).
    void ReadRemoteHeader();
    void ReadRemoteCounters();

    // Byte-range locks: one byte per record, and the write semaphore (retried).
    bool LockRecord(std::uint32_t n);
    bool UnlockRecord(std::uint32_t n);
    // One lock over the lock bytes of every record 1..MaxRecordCount, when ownLocks is the
    // number of record locks this table holds (no other user of the file object holds
    // one). Its unlock keeps those still held and the records of keep locked.
    bool LockAllRecordBytes(std::size_t ownLocks);
    bool UnlockAllRecordBytes(const std::vector<std::uint32_t>& keep);
    bool LockWrite();
    bool UnlockWrite();

    // Record sort (defined with the sort): rewrites the records in the order of the sort
    // fields, renumbered 1..n, optionally distinct, grouped and limited (limit < 0: none).
    void SortRecords(const TFieldDescriptor* sortFields, std::uint16_t count, std::int32_t limit,
                     TSortFilterCallback filter, bool filterEnabled, TSortFinishCallback finish,
                     bool finishEnabled, TSortStepCallback step, bool stepEnabled, void* caller, bool distinct,
                     bool caseInsensitive);
    void BuildSortKeys();
    void BuildSortKey(TRecord& record, std::uint8_t* key);
    int CompareSortKeys(const std::uint8_t* key1, const std::uint8_t* key2, bool withTail) const;
    void DropSortRecords();
    // Length of the sort keys of the running sort.
    std::size_t GetSortKeySize() const { return sortKeys_.KeySize(); }

    // Byte offset of record n (1-based) in the file.
    std::uint64_t RecordOffset(std::uint32_t n) const;
    std::uint64_t RecordsStart() const;

private:
    [[noreturn]] void RaiseError(EngineCode code) const;
    void OpenFile(bool forRepair);
    // Replaces the header image with one read from the file, clearing its header-changed flag.
    void TakeHeaderImage(const std::uint8_t* image);
    // Change counter + 1, engine version and time stamp, as a header write sets them.
    void CountHeaderWrite();
    TRecord* TakeCachedRecord(std::uint32_t n);
    std::size_t CacheLimit() const;
    void SizeRecordCache();
    bool ShortReadAccepted() const;
    int NextFreeIsSound(TCursorServices* cursor, const TRecord* placed);
    void WriteRun(const std::vector<TRecord*>& run, std::size_t first, std::size_t count);

    TTableServices* table_;
    TDataHeader header_;
    // Counted by DeferHeaderWrite, not yet written.
    bool headerUnwritten_ = false;
    bool descriptorsChanged_ = false;
    // The kept header is the stored one (CloseKeepingCache).
    bool keptHeaderStored_ = false;
    bool layoutUntrusted_ = false;
    bool languageReset_ = false;
    std::vector<TFieldDescriptor> descriptors_;
    // Set while descriptors are loaded: a header read then has to keep their layout.
    bool layoutLoaded_ = false;

    // Record cache: the cached records in slabs with their MRU chain; the pool of record
    // objects of their own (sort, callers' copies).
    TRecordSlabs cache_;
    std::size_t cacheCapacity_ = 0;
    TRecordStack pool_;
    std::uint32_t readAheadCount_ = 1;
    bool readAheadAnyOrder_ = false;
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> writeBuffer_;
    // File range of the run being loaded (length 0 when idle).
    std::uint64_t loadingStart_ = 0;
    std::uint64_t loadingLength_ = 0;
    std::uint32_t imageGeneration_ = 0;

    // State of a running sort.
    TSortKeyLayout sortKeys_;
    std::vector<std::unique_ptr<TRecord>> sortList_;
};

}  // namespace vellum
