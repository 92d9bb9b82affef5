// Edit, Insert, Append, Post, Cancel, Delete and the browse-mode check.

#include <algorithm>
#include <cstring>

#include "platform/db/base/DbErrors.h"
#include "platform/db/dataset/DataSet.h"

namespace platform::db {

void TDataSet::InitRecord(TRecordBuffer buffer)
{
    std::memset(buffer, 0, static_cast<std::size_t>(slotSize_));
    InternalInitRecord(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    if (!GetCanModify()) throw platform::EDatabaseError(SDataSetReadOnly);
    DoBeforeEdit();
    UpdateCursorPos();
    InternalEdit();
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoAfterEdit();
}

void TDataSet::Insert()
{
    CheckBrowseMode();
    if (!GetCanModify()) throw platform::EDatabaseError(SDataSetReadOnly);
    DoBeforeInsert();
    DoBeforeScroll();
    UpdateCursorPos();
    const bool wasEmpty = recordCount_ == 0;
    // The fetch slot moves to the active place; a full window loses its last slot.
    std::rotate(slots_.begin() + activeRecord_, slots_.begin() + recordCount_, slots_.begin() + recordCount_ + 1);
    TRecordBuffer buffer = Slot(activeRecord_);
    InitRecord(buffer);
    if (wasEmpty) SetBookmarkFlag(buffer, bfBOF);
    if (recordCount_ < bufferCount_) ++recordCount_;
    BeginNewRecord();
}

void TDataSet::Append()
{
    CheckBrowseMode();
    if (!GetCanModify()) throw platform::EDatabaseError(SDataSetReadOnly);
    DoBeforeInsert();
    DoBeforeScroll();
    ClearBuffers();
    TRecordBuffer buffer = Slot(0);
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    // The cursor stands after the last record, so a cancel returns to the end.
    InternalLast();
    BeginNewRecord();
}

void TDataSet::BeginNewRecord()
{
    CursorPosChanged();
    InternalInsert();
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        // The new slot leaves the window; the cursor still stands on the record that was active
        // (after an append: after the last one).
        SetState(dsBrowse);
        Resync(false, false);
        throw;
    }
    modified_ = false;
    DataEvent(deDataSetChange);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Post()
{
    UpdateRecord();
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    InternalPost();  // a failure leaves the state and the buffer as they were
    SetState(dsBrowse);
    Resync(false, false);
    DoAfterPost();
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deCheckBrowseMode);
    DoBeforeCancel();
    if (state_ == dsEdit) UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(false, false);
    DoAfterCancel();
}

void TDataSet::Delete()
{
    CheckActive();
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0) throw platform::EDatabaseError(SDataSetEmpty);
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    DoBeforeScroll();
    UpdateCursorPos();
    InternalDelete();
    SetState(dsBrowse);
    Resync(false, false);
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey: Post(); break;
    default: break;
    }
}

void TDataSet::UpdateRecord()
{
    CheckEditing();
    DataEvent(deUpdateRecord);
}

}  // namespace platform::db
