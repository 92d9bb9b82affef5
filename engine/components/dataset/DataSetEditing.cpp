// Edit, insert, post, cancel and delete on the engine cursor.

#include <cstring>

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/components/session/EngineException.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"

namespace vellum {

using namespace platform::db;

void TVellumDataSet::InternalEdit()
{
    std::uint8_t* active = ActiveBuffer();
    std::string message;
    const EngineCode code = CatchRead([&] { return cursor_->GetCurrentRecord(active, true); }, message);
    if (code != 0) cursor_->CheckResult(code, message);
    std::memcpy(oldValues_.data(), active, static_cast<std::size_t>(recordSize_));
}

void TVellumDataSet::DoOnNewRecord()
{
    std::uint8_t* active = ActiveBuffer();
    if (copyOnAppend_) {
        const EngineCode code = cursor_->CloneCurrentRecord(active);
        // No current record (an empty view): the new record keeps its defaults.
        if (code != 0 && code != VELLUM_NOCURRREC) cursor_->CheckResult(code, "");
        std::memcpy(oldValues_.data(), active, static_cast<std::size_t>(recordSize_));
    } else {
        cursor_->ClearRecordBuffer(oldValues_.data());
    }
    TDataSet::DoOnNewRecord();
}

void TVellumDataSet::InternalPost()
{
    std::uint8_t* active = ActiveBuffer();
    if (State() == dsEdit)
        cursor_->ModifyRecord(active, true, true);
    else if (State() == dsInsert)
        cursor_->AppendRecord(active, true);
}

void TVellumDataSet::InternalCancel()
{
    if (State() == dsEdit) cursor_->CancelRecord();
    // An older server keeps the record's BLOBs itself: it frees them all.
    if (cursor_->IsRemote() && cursor_->GetServerVersion() < TCursorRemote::LocalBlobVersion)
        cursor_->FreeBlobBuffers(true, false);
    else
        CloseRecordBlobs(ActiveBuffer());
}

void TVellumDataSet::InternalDelete() { cursor_->DeleteRecord(ActiveBuffer(), true); }

}  // namespace vellum
