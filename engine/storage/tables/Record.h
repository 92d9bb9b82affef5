#pragma once
// One cached record of a data file, and the pool that keeps free record objects.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vellum {

class TDataFile;

// Record prefix: state byte, own number or next free record, record identifier.
constexpr std::size_t RecordStateOffset = 0;
constexpr std::size_t RecordNumberOffset = 1;
constexpr std::size_t RecordIdOffset = 5;
constexpr std::size_t RecordFieldsOffset = 9;

constexpr std::uint8_t RecordActive = 0;
constexpr std::uint8_t RecordDeleted = 1;

class TRecord {
public:
    explicit TRecord(TDataFile* dataFile = nullptr);
    virtual ~TRecord() = default;

    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;

    TDataFile* GetDataFile() const { return dataFile_; }
    void SetDataFile(TDataFile* dataFile) { dataFile_ = dataFile; }

    // Zeroes the record, writes its number at +1 and, when asked, the data file's next
    // auto-increment value at +5. Clears dirty.
    void ClearBuffer(bool withAutoInc);
    // Takes a stored record image (unscrambled when the table is encrypted); an active
    // record gets its own number at +1. Clears dirty.
    void LoadFromBuffer(const std::uint8_t* source);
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
    // An active record also gets the number at +1. Does not mark dirty.
    void SetRecordNumber(std::uint32_t number);
    std::size_t GetRecordSize() const { return recordSize_; }
    // Grows the buffer (in 64-byte steps, zero-filled, never shrunk).
    void SetRecordSize(std::size_t size);

    // Copies data file, dirty flag, record number and the shorter of both buffers.
    void Assign(const TRecord& source);
    // Byte-equal over the record size.
    bool Matches(const std::uint8_t* buffer) const;
    // Takes the field bytes (from +9 on) of a record image. Marks dirty.
    void AssignFields(const std::uint8_t* buffer);

    std::uint8_t* GetBuffer() { return buffer_.data(); }
    const std::uint8_t* GetBuffer() const { return buffer_.data(); }

    std::uint8_t* GetSortKey() { return sortKey_.data(); }
    std::size_t GetSortKeySize() const { return sortKey_.size(); }
    void SetSortKeySize(std::size_t size);

    bool IsDirty() const { return dirty_; }
    std::uint16_t GetPinCount() const { return pinCount_; }
    void Pin() { ++pinCount_; }
    void Unpin() { if (pinCount_ > 0) --pinCount_; }
    void ClearPins() { pinCount_ = 0; }

    // Links of the data file's most-recently-used chain.
    TRecord* Older = nullptr;
    TRecord* Newer = nullptr;

private:
    friend class TDataFile;

    std::int32_t ReadInt32(std::size_t offset) const;
    void WriteInt32(std::size_t offset, std::int32_t value);

    TDataFile* dataFile_ = nullptr;
    bool dirty_ = false;
    std::uint16_t pinCount_ = 0;
    std::uint32_t recordNumber_ = 0;
    std::size_t recordSize_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> sortKey_;
};

// The cached records of a data file, owned and found by record number in constant time.
// Iteration is in no particular order: callers that need number order sort what they take.
class TRecordList {
    using Map = std::unordered_map<std::uint32_t, std::unique_ptr<TRecord>>;

public:
    template <class Base, class Value>
    class Iterator {
    public:
        using value_type = std::unique_ptr<TRecord>;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        explicit Iterator(Base it) : it_(it) {}
        Value& operator*() const { return it_->second; }
        Value* operator->() const { return &it_->second; }
        Iterator& operator++()
        {
            ++it_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return it_ == other.it_; }

    private:
        Base it_{};
    };
    using iterator = Iterator<Map::iterator, std::unique_ptr<TRecord>>;
    using const_iterator = Iterator<Map::const_iterator, const std::unique_ptr<TRecord>>;

    iterator begin() { return iterator(records_.begin()); }
    iterator end() { return iterator(records_.end()); }
    const_iterator begin() const { return const_iterator(records_.begin()); }
    const_iterator end() const { return const_iterator(records_.end()); }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    void clear() { records_.clear(); }

    // The record numbered n, or none.
    TRecord* Find(std::uint32_t n) const
    {
        auto it = records_.find(n);
        return it == records_.end() ? nullptr : it->second.get();
    }
    // False (and the record kept by the caller) when the number is taken.
    bool Insert(std::unique_ptr<TRecord>& record)
    {
        auto [it, inserted] = records_.try_emplace(record->GetRecordNumber());
        if (inserted) it->second = std::move(record);
        return inserted;
    }
    // Takes the record out; none when the list does not hold it under its number.
    std::unique_ptr<TRecord> Remove(const TRecord* record)
    {
        auto it = records_.find(record->GetRecordNumber());
        if (it == records_.end() || it->second.get() != record) return nullptr;
        std::unique_ptr<TRecord> owned = std::move(it->second);
        records_.erase(it);
        return owned;
    }

private:
    Map records_;
};

// Pool of free record objects.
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
