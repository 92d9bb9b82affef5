#pragma once
// One record of a data file, as the record cache holds it or as an object of its own, and
// the pool that keeps free record objects of their own.
//
// A cached record lives in a slab of its file's cache (TRecordSlabs): the object and the
// record bytes right behind it, so that a cached record costs no allocation of its own. It
// stays valid while it is cached; it must not be kept across TDataFile.DropCachedRecords.
// A record object of its own (the public constructor, TDataFile.PopRecordObject) owns its
// buffer and a sort-key buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vellum {

class TDataFile;
class TRecordSlabs;

// Record prefix: state byte, own number or next free record, record identifier.
constexpr std::size_t RecordStateOffset = 0;
constexpr std::size_t RecordNumberOffset = 1;
constexpr std::size_t RecordIdOffset = 5;
constexpr std::size_t RecordFieldsOffset = 9;

constexpr std::uint8_t RecordActive = 0;
constexpr std::uint8_t RecordDeleted = 1;

class TRecord {
public:
    // A record object of its own, sized for the data file (none: size 0).
    explicit TRecord(TDataFile* dataFile = nullptr);
    ~TRecord();

    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;

    TDataFile* GetDataFile() const;
    // A cached record keeps the data file of its cache.
    void SetDataFile(TDataFile* dataFile);

    // Zeroes the record, writes its number at +1 and, when asked, the data file's next
    // auto-increment value at +5. Clears dirty.
    void ClearBuffer(bool withAutoInc);
    // Takes a stored record image (unscrambled when the table is encrypted); an active
    // record gets its own number at +1. Clears dirty.
    void LoadFromBuffer(const std::uint8_t* source);
    // The same for an image outside a record object: record n of size bytes.
    static void FinishLoadedImage(std::uint8_t* image, std::size_t size, std::uint32_t n, bool encrypted);
    // Writes the stored image (scrambled when the table is encrypted). Clears dirty.
    void SaveToBuffer(std::uint8_t* target);

    std::uint8_t GetRecordState() const;
    void SetRecordState(std::uint8_t state);
    // Next deleted record of the chain; 0 for an active record.
    std::int32_t GetNextFree() const;
    void SetNextFree(std::int32_t next);
    std::int32_t GetAutoIncValue() const;
    void SetAutoIncValue(std::int32_t value);

    std::uint32_t GetRecordNumber() const { return recordNumber_; }
    // An active record also gets the number at +1. Does not mark dirty. The cache finds a
    // cached record by the number it was fetched with: only the data file renumbers those.
    void SetRecordNumber(std::uint32_t number);
    std::size_t GetRecordSize() const { return own_ ? Own()->RecordSize : recordSize_; }
    // Grows the buffer (in 64-byte steps, zero-filled, never shrunk). A cached record keeps
    // the record size of its file.
    void SetRecordSize(std::size_t size);

    // Copies data file, dirty flag, record number and the shorter of both buffers; a cached
    // record keeps its data file and number.
    void Assign(const TRecord& source);
    // As Assign from a clean record n of the data file whose size bytes are image.
    void AssignImage(TDataFile* dataFile, std::uint32_t n, const std::uint8_t* image, std::size_t size);
    // Byte-equal over the record size.
    bool Matches(const std::uint8_t* buffer) const;
    // Takes the field bytes (from +9 on) of a record image. Marks dirty.
    void AssignFields(const std::uint8_t* buffer);

    // A cached record's bytes follow the object in its slab.
    std::uint8_t* GetBuffer() { return own_ ? Own()->Buffer.data() : reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* GetBuffer() const
    {
        return own_ ? Own()->Buffer.data() : reinterpret_cast<const std::uint8_t*>(this + 1);
    }

    // The sort-key buffer of a record object of its own; a cached record has none (null,
    // size 0): the sort builds the keys of cached records into buffers of its own.
    std::uint8_t* GetSortKey();
    std::size_t GetSortKeySize() const;
    void SetSortKeySize(std::size_t size);

    bool IsDirty() const { return dirty_; }
    std::uint16_t GetPinCount() const { return pinCount_; }
    void Pin() { ++pinCount_; }
    void Unpin() { if (pinCount_ > 0) --pinCount_; }
    void ClearPins() { pinCount_ = 0; }
    // Whether the record lives in a record cache.
    bool IsCached() const { return !own_; }

private:
    friend class TDataFile;
    friend class TRecordSlabs;

    // Buffer, data file and sort key of a record object of its own.
    struct TOwnStorage {
        TDataFile* DataFile = nullptr;
        std::size_t RecordSize = 0;
        std::vector<std::uint8_t> Buffer;
        std::vector<std::uint8_t> SortKey;
    };
    // A cached record: entry `index` of its slab, holding `recordSize` bytes behind it.
    TRecord(std::uint16_t index, std::uint16_t recordSize);

    TOwnStorage* Own() const
    {
        TOwnStorage* own = nullptr;
        std::memcpy(&own, links_, sizeof own);
        return own;
    }
    std::int32_t ReadInt32(std::size_t offset) const;
    void WriteInt32(std::size_t offset, std::int32_t value);

    std::uint32_t recordNumber_ = 0;
    // Cached: the older and newer neighbours in the MRU chain (slot numbers, 0 = none); a
    // free slab entry keeps the next free entry in the first. Own: the storage pointer.
    std::uint32_t links_[2] = {0, 0};
    std::uint16_t pinCount_ = 0;
    std::uint16_t index_ = 0;       // cached: entry in the slab
    std::uint16_t recordSize_ = 0;  // cached: the file's record size
    bool dirty_ = false;
    bool own_ = true;
};

// Pool of free record objects of their own.
class TRecordStack {
public:
    static constexpr std::size_t Capacity = 64;

    // A pooled object, or none when the pool is empty.
    std::unique_ptr<TRecord> Pop();
    // Keeps the object for reuse; a full pool frees it.
    void Push(std::unique_ptr<TRecord> record);
    void Clear() { records_.clear(); }
    std::size_t Count() const { return records_.size(); }

private:
    std::vector<std::unique_ptr<TRecord>> records_;
};

}  // namespace vellum
