#pragma once
// TMemTable: a dataset over rows in memory. Field definitions first, then Open; rows live
// while the table is open (closing empties it). No indexes, filters, ranges or searches.
//
// Record buffer layout:
//   per field   1 has-value byte, then the field's stored form (a BLOB field: a 4-byte index
//               into the value store, 0 = NULL)
//   +0          bookmark flag (1 byte)
//   +1          the row's serial number, the bookmark (4 bytes)
//   +5          the row's place when read, a hint for positioning (4 bytes)
//
// The cursor is a place: -1 before the first row, the row count after the last. A posted
// insert goes before the row the cursor stood on (at the end when appended) and the cursor
// stands on it; a delete leaves the cursor on the following row.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/dataset/DataSet.h"
#include "platform/db/memory/RowStore.h"

namespace platform::db {

class TMemTable : public TDataSet {
public:
    explicit TMemTable(TComponent* owner);
    ~TMemTable() override;

    bool GetFieldData(const TField& field, void* buffer) override;
    void SetFieldData(TField& field, const void* buffer) override;
    std::int64_t GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes) override;
    std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
    bool BookmarkValid(const TBookmark& bookmark) override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
    bool IsSequenced() override { return true; }

    // For the BLOB stream: stores a value and puts its index into the field of the current record.
    void StoreBlobValue(TField& field, std::string value);

protected:
    bool IsCursorOpen() override { return open_; }
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override {}
    int RecordBufferSize() override { return recordSize_ + TrailerSize; }
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    void InternalFirst() override { place_ = -1; }
    void InternalLast() override { place_ = static_cast<int>(rows_.size()); }
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) override;
    void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalPost() override;
    void InternalCancel() override { oldValues_.clear(); }
    void InternalDelete() override;
    int GetRecordCount() override { return Active() ? static_cast<int>(rows_.size()) : -1; }
    int GetRecNo() override;
    void SetRecNoValue(int recNo) override;
    bool GetCanModify() override { return open_; }

private:
    static constexpr int TrailerSize = 9;
    struct Row {
        std::vector<std::uint8_t> data;
        std::uint32_t serial;
    };

    // The buffer the fields of the current state read; nullptr when there is none.
    std::uint8_t* StateBuffer();
    int FieldOffset(const TField& field) const;
    int StoredSize(const TField& field) const { return field.IsBlob() ? 4 : field.DataSize(); }
    std::uint32_t BufferSerial(const std::uint8_t* buffer) const;
    // The place of the row with the serial, trying the hint first; -1 when gone.
    int FindPlace(std::uint32_t serial, int hint) const;

    bool open_ = false;
    int recordSize_ = 0;
    std::vector<int> offsets_;  // by field index
    TRowStore<Row> rows_;
    std::vector<std::string> blobs_;  // the value store; index 0 is NULL
    std::uint32_t nextSerial_ = 1;
    int place_ = -1;
    int insertPlace_ = 0;
    int editPlace_ = -1;
    std::vector<std::uint8_t> oldValues_;
};

}  // namespace platform::db
