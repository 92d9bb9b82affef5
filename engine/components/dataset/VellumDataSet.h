#pragma once
// TVellumDataSet: adapts one engine TDataCursor to the platform dataset framework: record
// buffers, navigation, edits, bookmarks, BLOB data and block reads. All data stays in the
// engine's record-buffer format; the dataset never converts a value itself. The table and
// query components derive from TVellumDBDataSet and supply the cursor (CreateCursor).
//
// Record buffer layout (one per framework buffer):
//   +0                         the engine record (record size bytes)
//   +record size               the calculated area (calcFieldsSize_ bytes; 0 here)
//   +calc end                  record info: record number (signed 32-bit, -1 for a new
//                              record), bookmark flag (1 byte), 3 spare bytes
//   +calc end + 8              the bookmark (bookmark size bytes)
// A calculated field occupies a flag byte (1 = has a value) and its data at its offset within
// the calculated area.
//
// Key buffers: six, each an 8-byte header followed by one engine record; the key operations
// own their layout and use.
//
// The routines live in one file per concern:
//   VellumDataSet.cpp          construction, destruction, the properties, the code page
//   DataSetOpen.cpp            open, close, field and index definitions
//   DataSetRecordBuffers.cpp   buffer layout, record info, bookmark flag and data, state buffer
//   DataSetCursorBridge.cpp    GetRecord, the window fills, navigation, counts, record numbers
//   DataSetEditing.cpp         edit, insert, post, cancel, delete
//   DataSetFieldAccess.cpp     GetFieldData, SetFieldData, the state values
//   DataSetBookmarks.cpp       bookmark positioning and comparison
//   DataSetBlobs.cpp           GetBlobFieldData, CloseBlob, CreateBlobStream
//   DataSetBlobCursor.cpp      the cursor's BLOB calls
//   DataSetBlockRead.cpp       SetBlockReadSize, BlockReadNext
//   DataSetKeys.cpp            the key buffers, index fields, the key state's Post and Cancel
//   DataSetRanges.cpp          SetLinkRanges, ApplyCursorRange, ResetCursorRange
//   DataSetFilters.cpp         the expression and callback filters and their setters
//   DataSetSearch.cpp          FindRecord, Locate, Lookup
//
// Dataset operations call the engine cursor directly, without the session lock. A dataset and
// its cursor are used from one thread at a time.

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/EngineErrors.h"
#include "platform/db/dataset/DataSet.h"

namespace vellum {

class TDataCursor;

// Offsets inside the 8-byte record info behind the calculated area.
namespace record_info_offset {
constexpr int RecordNumber = 0;
constexpr int BookmarkFlag = 4;
}  // namespace record_info_offset
constexpr int RecordInfoSize = 8;
constexpr int KeyBufferCount = 6;
constexpr int KeyBufferHeaderSize = 8;
constexpr int MaxDataSetIndexFields = 16;

// The six key buffers, in order.
enum TKeyIndex : int {
    kiLookup = 0,
    kiRangeStart = 1,
    kiRangeEnd = 2,
    kiCurRangeStart = 3,
    kiCurRangeEnd = 4,
    kiSave = 5,
};
// The key buffer header: modified flag byte, then the field count (32-bit) at offset 4.
namespace key_header_offset {
constexpr int Modified = 0;
constexpr int FieldCount = 4;
}  // namespace key_header_offset

// What the dataset keeps of the cursor's current index; all zero for a query result.
struct TDataSetIndexInfo {
    bool CaseInsensitive = false;
    int KeySize = 0;
    int FieldCount = 0;
    std::array<std::uint16_t, MaxDataSetIndexFields> FieldNumbers{};
};

// The block-read buffer: capacity records, count of them read, the current one and the
// running total.
struct TBlockReadBuffer {
    std::vector<std::uint8_t> Bytes;
    int Capacity = 0;
    int Count = 0;
    int Index = 0;
    std::int64_t Total = 0;
};

class TVellumDataSet : public platform::db::TDataSet {
public:
    explicit TVellumDataSet(platform::db::TComponent* owner);
    // Closes (a failure goes to the error display).
    ~TVellumDataSet() override;

    // ---- properties ----
    bool AutoDisplayLabels() const { return autoDisplayLabels_; }
    // Applies the descriptors' descriptions at once when the dataset is open.
    void SetAutoDisplayLabels(bool value);
    bool CopyOnAppend() const { return copyOnAppend_; }
    void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }
    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

    // ---- state ----
    // The open cursor, none while closed. Belongs to the dataset.
    TDataCursor* Handle() const { return cursor_.get(); }
    int RecordSize() const { return recordSize_; }
    const TDataSetIndexInfo& IndexInfo() const { return indexInfo_; }

    // ---- the framework's operations ----
    bool GetFieldData(const platform::db::TField& field, void* buffer) override;
    void SetFieldData(platform::db::TField& field, const void* buffer) override;
    std::int64_t GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes) override;
    std::unique_ptr<platform::db::TStream> CreateBlobStream(platform::db::TField& field,
                                                            platform::db::TBlobStreamMode mode) override;
    void CloseBlob(platform::db::TField& field) override;
    void SetStateFieldValue(platform::db::TDataSetState state, platform::db::TField& field,
                            const platform::db::Variant& value) override;
    bool BookmarkValid(const platform::db::TBookmark& bookmark) override;
    // Negative, 0 or positive: the sign of the cursor's comparison; (b, none) -1, (none, b) 1,
    // (none, none) 0.
    int CompareBookmarks(const platform::db::TBookmark& a, const platform::db::TBookmark& b) override;
    bool IsSequenced() override;
    // The code page of the table's language.
    int CodePage() override;
    void SetBlockReadSize(int size) override;

    // ---- keys, ranges, filters and search ----
    // The whole key buffer (header and record), none while closed.
    std::uint8_t* GetKeyBuffer(int keyIndex);
    // The field of the i-th index field; "Field index out of range." outside the index.
    platform::db::TField* GetIndexField(int i);
    int IndexFieldCount() const { return indexInfo_.FieldCount; }
    bool GetIsIndexField(const platform::db::TField& field) override;
    // Ends a key edit: Post keeps the key buffer, Cancel restores the saved one.
    void Post() override;
    void Cancel() override;
    void SetFilterText(const std::string& text) override;
    void SetFilterOptions(platform::db::TFilterOptions options) override;
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(platform::db::TFilterRecordEvent handler) override;
    bool Locate(const std::string& keyFields, const platform::db::Variant& keyValues,
                platform::db::TLocateOptions options) override;
    platform::db::Variant Lookup(const std::string& keyFields, const platform::db::Variant& keyValues,
                                 const std::string& resultFields) override;

protected:
    // ---- new virtual operations, in slot order ----
    // The cursor to open, not yet open or already open; none raises "Error creating table handle.".
    virtual std::unique_ptr<TDataCursor> CreateCursor() { return nullptr; }
    // Closes and frees the cursor (a query keeps a statement's own cursor by overriding it).
    virtual void DestroyCursor();
    virtual void FreeLookupCursor() {}
    // A cursor whose index fits the field list; none here.
    virtual TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive)
    {
        (void)keyFields;
        (void)caseInsensitive;
        return nullptr;
    }
    virtual void InitCursorIndex() {}
    virtual void SetDisplayLabels();
    virtual void SetFieldOrigins();

    // ---- filters (made, activated and forgotten by the filter operations) ----
    // From Filter and OnFilterRecord at open; activated when Filtered is set.
    virtual void CreateFilters();
    virtual void FreeFilters();
    // Whether any filter is active on the engine cursor.
    virtual bool CursorFiltered();

    // ---- keys and ranges (DataSetKeys.cpp, DataSetRanges.cpp) ----
    // In the temporary key state: clears the key buffer and assigns values to index fields
    // 0 .. values.size() - 1.
    void SetKeyFields(int keyIndex, const std::vector<platform::db::Variant>& values);
    // Enters the key state on a key buffer (saved first; cleared when asked).
    void SetKeyBuffer(int keyIndex, bool clear);
    // The master fields' values into the range start (and end) as the index fields' values.
    void SetLinkRanges(const std::vector<platform::db::TField*>& masterFields);
    // False when the range buffers equal the current ones.
    bool ApplyCursorRange();
    // False when no range was in force.
    bool ResetCursorRange();
    bool KeyModified(int keyIndex);
    std::int32_t KeyFieldCount(int keyIndex);
    // Whether either range key buffer is in use.
    bool RangeInForce();
    bool FindRecord(bool restart, bool forward) override;
    // Whether the callback filter is active (a clone would not honour it).
    bool CallbackFilterActive() const { return callbackFilter_ != nullptr && Filtered(); }

    // ---- the cursor's BLOB calls (DataSetBlobCursor.cpp) ----
    // Opens the field's BLOB of the record buffer for reading and gives its size.
    virtual void OpenFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t& size);
    // Reads count bytes from offset of the open BLOB; answers the bytes read.
    virtual std::uint32_t ReadFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t offset,
                                        std::uint32_t count, std::uint8_t* destination);
    virtual void CloseFieldBlob(int fieldNo, std::uint8_t* recordBuffer);
    // Closes every BLOB still open in the record buffer.
    virtual void CloseRecordBlobs(std::uint8_t* recordBuffer);

    // ---- the framework's contract ----
    bool IsCursorOpen() override { return cursor_ != nullptr; }
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    void DoBeforeClose() override;
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    int RecordBufferSize() override;
    platform::db::TGetResult GetRecord(platform::db::TRecordBuffer buffer, platform::db::TGetMode mode,
                                       bool doCheck) override;
    int GetNextRecords() override;
    int GetPriorRecords() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(platform::db::TRecordBuffer buffer) override;
    void InternalGotoBookmark(const platform::db::TBookmark& bookmark) override;
    platform::db::TBookmarkFlag GetBookmarkFlag(platform::db::TRecordBuffer buffer) override;
    void SetBookmarkFlag(platform::db::TRecordBuffer buffer, platform::db::TBookmarkFlag flag) override;
    void GetBookmarkData(platform::db::TRecordBuffer buffer, std::uint8_t* data) override;
    void SetBookmarkData(platform::db::TRecordBuffer buffer, const std::uint8_t* data) override;
    void InternalInitRecord(platform::db::TRecordBuffer buffer) override;
    void InitRecord(platform::db::TRecordBuffer buffer) override;
    void DoOnNewRecord() override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    int GetRecordCount() override;
    int GetRecNo() override;
    void SetRecNoValue(int recNo) override;
    bool GetCanModify() override { return canModify_; }
    void BlockReadNext() override;

    // ---- for the derived components ----
    // Reads the index info of the cursor's current index (after an index change too).
    void ReadIndexInfo();
    // Zero-fills the calculated area of a buffer.
    void ClearCalcFields(platform::db::TRecordBuffer buffer);
    // The record buffer the fields of the current state read; none when there is none.
    std::uint8_t* StateRecordBuffer();
    std::int32_t RecordNumberOf(const std::uint8_t* buffer) const;
    void SetRecordNumberOf(std::uint8_t* buffer, std::int32_t recordNumber) const;
    // The record part of a key buffer.
    std::uint8_t* KeyBufferRecord(int index);
    // Hands the cursor to the caller (a query that keeps it) and forgets it.
    std::unique_ptr<TDataCursor> ReleaseCursor() { return std::move(cursor_); }

    // The key buffer the key state edits, and the record a filter callback tests.
    int currentKeyBuffer_ = 0;
    std::uint8_t* filterRecord_ = nullptr;
    std::vector<std::uint8_t> oldValues_;

private:
    int CalcAreaOffset() const { return recordSize_; }
    int RecordInfoOffset() const { return recordSize_ + calcFieldsSize_; }
    int BookmarkOffset() const { return RecordInfoOffset() + RecordInfoSize; }
    // The engine bookmark of a framework bookmark; false when its size is not the cursor's.
    bool ToEngineBookmark(const platform::db::TBookmark& bookmark, std::uint8_t* engine) const;
    // Runs a record read, catching any failure into its engine code and message.
    template <class Read>
    EngineCode CatchRead(Read&& read, std::string& message);
    // Puts the cursor on the record a buffer holds (by its key, or its number in record
    // order); false when it is gone.
    bool PositionOnRecord(const std::uint8_t* record);
    // Reads the stored record a buffer holds into it again; 8708 when it is gone.
    void RereadRecord(std::uint8_t* record);
    void EndBlockRead();
    // The filters: making them, (de)activating both, replacing one.
    TFilter* MakeExpressionFilter(const std::string& text, platform::db::TFilterOptions options);
    TFilter* MakeCallbackFilter();
    void ActivateFilters();
    void DeactivateFilters();
    static bool FilterRecordCallback(void* data, TDataCursor* cursor, const std::uint8_t* recordBuffer,
                                     std::int32_t recordNumber);
    // The shared search of Locate and Lookup; the record found is in the temporary buffer.
    bool LocateRecord(const std::string& keyFields, const platform::db::Variant& keyValues,
                      platform::db::TLocateOptions options, bool synchronise);
    bool LocateByFilter(const std::vector<platform::db::TField*>& fields,
                        const std::vector<platform::db::Variant>& values, platform::db::TLocateOptions options);

    std::unique_ptr<TDataCursor> cursor_;
    int recordSize_ = 0;
    int calcFieldsSize_ = 0;
    int bookmarkSize_ = 0;
    bool canModify_ = false;
    TDataSetIndexInfo indexInfo_;
    std::array<std::vector<std::uint8_t>, KeyBufferCount> keyBuffers_;
    TBlockReadBuffer block_;
    std::int32_t readAhead_ = 1;
    TFilter* exprFilter_ = nullptr;
    TFilter* callbackFilter_ = nullptr;

    bool autoDisplayLabels_ = false;
    bool copyOnAppend_ = false;
    bool autoCalcFields_ = true;
};

template <class Read>
EngineCode TVellumDataSet::CatchRead(Read&& read, std::string& message)
{
    try {
        return read();
    } catch (const std::exception& e) {
        message = e.what();
        const EngineCode code = EngineErrorCodeOf(e);
        return code != 0 ? code : VELLUM_OSUNKNOWN;
    } catch (...) {
        message.clear();
        return VELLUM_OSUNKNOWN;
    }
}

}  // namespace vellum
