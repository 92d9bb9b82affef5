#pragma once
// TDataSet: states, the ring of record buffers, open and close, navigation, editing,
// bookmarks, data events, search and filter plumbing and block reads. A concrete dataset
// implements the virtual contract at the end of the class. Used by one thread at a time.
//
// The ring: slots_ holds bufferCount_ + 1 zero-filled buffers of RecordBufferSize() bytes.
// Slots 0 .. recordCount_ - 1 (the window) hold consecutive records of the dataset's order;
// slot recordCount_ is the fetch slot. activeRecord_ is the active slot (0 for an empty
// window), currentRecord_ the slot whose record the cursor stands on (-1: not known). An empty
// window has both bof_ and eof_ set. What lies inside a buffer is the dataset's; the framework
// reads it only through GetBookmarkFlag, GetBookmarkData and GetFieldData.
//
// The members are implemented one concern per file: DataSetOpen, DataSetRing,
// DataSetNavigation, DataSetEditing, DataSetBookmarks, DataSetEvents, DataSetSearch,
// DataSetBlockRead.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/base/Component.h"
#include "platform/db/base/Stream.h"
#include "platform/db/fields/FieldDefs.h"
#include "platform/db/fields/Fields.h"
#include "platform/db/fields/Options.h"
#include "platform/db/values/Variant.h"

namespace platform::db {

class TDataSource;
class TBlobField;

enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsFilter, dsNewValue, dsOldValue,
    dsBlockRead, dsOpening
};

enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };

// One per buffer; the values are fixed.
enum TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

using TBookmark = std::vector<std::uint8_t>;
using TRecordBuffer = std::uint8_t*;
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner);
    // Concrete datasets call Close() in their own destructors (guarded); the base only frees.
    ~TDataSet() override;

    // ---- open and close ----
    void Open();
    void Close();
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    void SetActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return state_; }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    TFields& Fields() { return fields_; }
    TField* FindField(const std::string& name) const { return fields_.FindField(name); }
    TField& FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
    // Fields of a ";" list; "Field '%s' not found" for an unknown name.
    std::vector<TField*> GetFieldList(const std::string& names) const;
    virtual void InitFieldDefs();

    // ---- navigation ----
    void First();
    void Last();
    void Next();
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return recordCount_ == 0; }
    int RecNo() { return GetRecNo(); }
    void SetRecNo(int recNo) { SetRecNoValue(recNo); }
    int RecordCount() { return GetRecordCount(); }
    virtual bool IsSequenced() { return false; }
    void Resync(bool exact, bool center);
    void Refresh();
    void CursorPosChanged() { currentRecord_ = -1; }
    void UpdateCursorPos();

    // ---- editing ----
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void CheckBrowseMode();
    void UpdateRecord();
    bool Modified() const { return modified_; }
    bool CanModify() { return GetCanModify(); }

    // ---- bookmarks ----
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark) { (void)bookmark; return false; }
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) { (void)a; (void)b; return 0; }
    int BookmarkSize() const { return bookmarkSize_; }

    // ---- data events and controls ----
    virtual void DataEvent(TDataEvent event, TField* field = nullptr, int shift = 0);
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    int DataSourceCount() const { return static_cast<int>(dataSources_.size()); }
    TDataSource* DataSources(int index) const { return dataSources_.at(static_cast<std::size_t>(index)); }

    // ---- search and filter plumbing ----
    const std::string& Filter() const { return filterText_; }
    virtual void SetFilterText(const std::string& text) { filterText_ = text; }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value) { filtered_ = value; }
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }
    bool FindFirst() { return FindAndMark(true, true); }
    bool FindNext() { return FindAndMark(false, true); }
    bool FindPrior() { return FindAndMark(false, false); }
    bool FindLast() { return FindAndMark(true, false); }
    bool Found() const { return found_; }
    virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
    virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields);

    // ---- block reading ----
    int BlockReadSize() const { return blockReadSize_; }
    virtual void SetBlockReadSize(int size);

    // ---- what fields ask of the dataset ----
    // The field's stored form from the buffer of the current state; true when not NULL.
    virtual bool GetFieldData(const TField& field, void* buffer) = 0;
    // Writes the stored form (nullptr = NULL) into the buffer of the current state.
    virtual void SetFieldData(TField& field, const void* buffer) = 0;
    // The whole BLOB value of the field (by field number) of the current state's record.
    virtual std::int64_t GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes);
    virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
    virtual void CloseBlob(TField& field) { (void)field; }
    virtual Variant GetStateFieldValue(TDataSetState state, TField& field);
    virtual void SetStateFieldValue(TDataSetState state, TField& field, const Variant& value);
    virtual bool GetIsIndexField(const TField& field) { (void)field; return false; }
    virtual TDataSource* GetDataSource() { return nullptr; }
    virtual int CodePage() { return 1252; }
    virtual void DefChanged(TFieldDefs& defs) { (void)defs; }
    virtual void UpdateIndexDefs() {}
    // Whether source, its dataset, that dataset's GetDataSource() ... lead back to this dataset.
    bool IsLinkedTo(TDataSource* source);

    // ---- events ----
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
        BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
        AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord;

    // ---- for data sources and links ----
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    // Recomputes the wanted buffer count from the links of every data source.
    void UpdateBufferCount();
    int BufferCount() const { return bufferCount_; }
    int ActiveRecord() const { return activeRecord_; }
    int WindowCount() const { return recordCount_; }
    // Makes slot index the active one (a link reading one of its rows); answers the old one.
    int SwapActiveRecord(int index);
    TRecordBuffer ActiveBuffer() const;

protected:
    // ---- the virtual contract ----
    virtual bool IsCursorOpen() = 0;
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual int RecordBufferSize() = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) { (void)buffer; }
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void DoOnNewRecord() { if (OnNewRecord) OnNewRecord(*this); }
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalPost() {}
    virtual void InternalCancel() {}
    virtual void InternalDelete() {}
    virtual void InternalRefresh() {}
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual void SetRecNoValue(int recNo) { (void)recNo; }
    virtual bool GetCanModify() { return false; }
    virtual bool FindRecord(bool restart, bool forward) { (void)restart; (void)forward; return false; }
    virtual void BlockReadNext() { MoveBy(1); }

    virtual void DoBeforeOpen() { Notify(BeforeOpen); }
    virtual void DoAfterOpen() { Notify(AfterOpen); }
    virtual void DoBeforeClose() { Notify(BeforeClose); }
    virtual void DoAfterClose() { Notify(AfterClose); }
    virtual void DoBeforeInsert() { Notify(BeforeInsert); }
    virtual void DoAfterInsert() { Notify(AfterInsert); }
    virtual void DoBeforeEdit() { Notify(BeforeEdit); }
    virtual void DoAfterEdit() { Notify(AfterEdit); }
    virtual void DoBeforePost() { Notify(BeforePost); }
    virtual void DoAfterPost() { Notify(AfterPost); }
    virtual void DoBeforeCancel() { Notify(BeforeCancel); }
    virtual void DoAfterCancel() { Notify(AfterCancel); }
    virtual void DoBeforeDelete() { Notify(BeforeDelete); }
    virtual void DoAfterDelete() { Notify(AfterDelete); }
    virtual void DoBeforeScroll() { Notify(BeforeScroll); }
    virtual void DoAfterScroll() { Notify(AfterScroll); }
    virtual void DoBeforeRefresh() { Notify(BeforeRefresh); }
    virtual void DoAfterRefresh() { Notify(AfterRefresh); }

    // ---- for concrete datasets ----
    void SetState(TDataSetState state);
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState old);
    void CreateFields();
    void DestroyFields();
    void SetBookmarkSize(int size) { bookmarkSize_ = size; }
    void SetEof() { eof_ = true; }
    void SetModified(bool value) { modified_ = value; }
    TRecordBuffer TempBuffer() const { return tempBuffer_.get(); }
    TRecordBuffer Slot(int index) const { return slots_[static_cast<std::size_t>(index)].get(); }
    int CurrentRecord() const { return currentRecord_; }
    void CheckActive() const;
    void CheckInactive() const;
    // Raises the framework's error of an operation that needs editing.
    void CheckEditing() const;

private:
    friend class TFieldDefs;

    void Notify(const TDataSetNotifyEvent& handler) { if (handler) handler(*this); }
    bool FindAndMark(bool restart, bool forward);
    // The common end of Insert and Append, once the new buffer is in the window.
    void BeginNewRecord();

    // The ring (DataSetRing.cpp).
    void AllocateBuffers();
    void FreeBuffers();
    void ResizeBuffers(int count);
    void ClearBuffers();
    void SetCurrentRecord(int index);
    bool FetchNext();
    bool FetchPrior();
    // The first record fetched into an empty window.
    void StartWindow();
    void ReadFirstWindow();
    void ApplyPendingBufferCount();
    void SetBufferCount(int count);

    // Events to the links (DataSetEvents.cpp).
    void SendEvent(TDataEvent event, TField* field, int shift);

    TDataSetState state_ = dsInactive;
    TFieldDefs fieldDefs_;
    TFields fields_;
    std::vector<TDataSource*> dataSources_;

    std::vector<std::unique_ptr<std::uint8_t[]>> slots_;
    std::unique_ptr<std::uint8_t[]> tempBuffer_;
    int slotSize_ = 0;
    int bufferCount_ = 1;
    int pendingBufferCount_ = 0;  // a change that waits for the next Post or Cancel
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    int bookmarkSize_ = 0;
    bool modified_ = false;

    int disableCount_ = 0;
    bool activeWhenDisabled_ = false;  // an open or close meanwhile sends the state change
    bool heldLayoutChange_ = false;
    bool heldDataChange_ = false;
    int tempStateDepth_ = 0;

    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_;
    TFilterRecordEvent onFilterRecord_;
    bool found_ = false;
    int blockReadSize_ = 0;
};

}  // namespace platform::db
