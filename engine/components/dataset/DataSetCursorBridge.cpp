// Reading records into the framework's buffers, the window fills, navigation, record counts
// and record numbers.

#include <cstring>
#include <exception>

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/components/session/EngineException.h"
#include "engine/core/cursor/DataCursor.h"

namespace vellum {

using namespace platform::db;

// Moves the cursor by mode and reads the record into the buffer. Running past either end is an
// ordinary answer, grBOF or grEOF; other failing codes raise only when doCheck is set and
// otherwise come back as grError.
TGetResult TVellumDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck)
{
    if (!cursor_) return grError;
    std::string message;
    const EngineCode code = CatchRead(
        [&]() -> EngineCode {
            switch (mode) {
            case gmCurrent: return cursor_->GetCurrentRecord(buffer, false);
            case gmNext: return cursor_->GetNextRecord(buffer);
            case gmPrior: return cursor_->GetPriorRecord(buffer);
            }
            return VELLUM_OSUNKNOWN;
        },
        message);
    switch (code) {
    case 0: {
        // The record's number and bookmark travel with its buffer, so GetRecNo and
        // InternalSetToRecord can work from a buffer after the cursor has moved on to other
        // records.
        SetRecordNumberOf(buffer, cursor_->GetRecordNumber());
        SetBookmarkFlag(buffer, bfCurrent);
        ClearCalcFields(buffer);
        vellum::TBookmark bookmark{};
        cursor_->GetBookmark(bookmark.data());
        SetBookmarkData(buffer, bookmark.data());
        return grOK;
    }
    case VELLUM_BOF: return grBOF;
    case VELLUM_EOF: return grEOF;
    default:
        if (doCheck) cursor_->CheckResult(code, message);
        return grError;
    }
}

int TVellumDataSet::GetNextRecords()
{
    // For the length of one window fill the cursor reads ahead as many records as the window has
    // buffers. The former count is put back on the normal and the failing path, or later single
    // reads would keep the window's count.
    const std::int32_t readAhead = cursor_->GetReadAheadCount();
    cursor_->SetReadAheadCount(BufferCount());
    try {
        const int read = TDataSet::GetNextRecords();
        cursor_->SetReadAheadCount(readAhead);
        return read;
    } catch (...) {
        cursor_->SetReadAheadCount(readAhead);
        throw;
    }
}

int TVellumDataSet::GetPriorRecords()
{
    const std::int32_t readAhead = cursor_->GetReadAheadCount();
    cursor_->SetReadAheadCount(BufferCount());
    try {
        const int read = TDataSet::GetPriorRecords();
        cursor_->SetReadAheadCount(readAhead);
        return read;
    } catch (...) {
        cursor_->SetReadAheadCount(readAhead);
        throw;
    }
}

void TVellumDataSet::InternalFirst() { cursor_->SetToBegin(); }

void TVellumDataSet::InternalLast() { cursor_->SetToEnd(); }

void TVellumDataSet::InternalSetToRecord(TRecordBuffer buffer)
{
    // Only bookmarkSize_ bytes are stored in the buffer; the rest of the key stays zero.
    vellum::TBookmark bookmark{};
    std::memcpy(bookmark.data(), buffer + BookmarkOffset(), static_cast<std::size_t>(bookmarkSize_));
    cursor_->SetToBookmark(bookmark.data(), false, false);
}

void TVellumDataSet::InternalRefresh() { cursor_->Refresh(); }

int TVellumDataSet::GetRecordCount()
{
    if (!cursor_) return -1;
    return cursor_->GetRecordCount();
}

// The number comes from the active buffer and not from the cursor, which may stand on another
// record of the window. The answer is -1 without a cursor, a buffer or any record.
int TVellumDataSet::GetRecNo()
{
    const std::uint8_t* active = ActiveBuffer();
    if (!cursor_ || active == nullptr || IsEmpty()) return -1;
    return RecordNumberOf(active);
}

// When the cursor finds the number, Resync rebuilds the window around the new record. When it does
// not, UpdateCursorPos takes the cursor back to the active record. The scroll events fire in both
// cases, but not when recNo is already current.
void TVellumDataSet::SetRecNoValue(int recNo)
{
    CheckBrowseMode();
    if (recNo == GetRecNo()) return;
    DoBeforeScroll();
    if (cursor_->SetToRecordNumber(recNo))
        Resync(true, true);
    else
        UpdateCursorPos();
    DoAfterScroll();
}

// An active filter makes the dataset unsequenced, whether or not it is one of the dataset's own
// two.
bool TVellumDataSet::IsSequenced()
{
    if (!cursor_ || CursorFiltered()) return false;
    return true;
}

}  // namespace vellum
