// BLOB data: whole values for the BLOB fields, closing a field's BLOB, and the BLOB stream.

#include "engine/components/dataset/VellumBlobStream.h"
#include "engine/components/dataset/VellumDataSet.h"
#include "engine/components/session/EngineException.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/fields/FieldClasses.h"

namespace vellum {

using namespace platform::db;

namespace {

// States whose buffer holds a plain copy of a stored record, which a re-read may replace.
bool HoldsRecordCopy(TDataSetState state)
{
    return state == dsBrowse || state == dsBlockRead || state == dsFilter || state == dsOldValue;
}

}  // namespace

bool TVellumDataSet::PositionOnRecord(const std::uint8_t* record)
{
    vellum::TBookmark key{};
    if (cursor_->UsesRecordNumberOrder())
        PutI32(key.data(), cursor_->GetRecordPrefixNumber(record));
    else
        cursor_->BuildIndexKey(record, key.data());
    return cursor_->SetToBookmark(key.data(), false, false);
}

void TVellumDataSet::RereadRecord(std::uint8_t* record)
{
    // A filter callback runs on the cursor's current record; every other buffer may hold a
    // record the cursor does not stand on (a window of a grid, a block).
    const bool blockRead = State() == dsBlockRead;
    vellum::TBookmark saved{};
    if (State() != dsFilter) {
        cursor_->GetBookmark(saved.data());
        CursorPosChanged();
        if (!PositionOnRecord(record)) cursor_->CheckResult(VELLUM_KEYORRECDELETED, "");
    }
    std::string message;
    const EngineCode code = CatchRead([&] { return cursor_->GetCurrentRecord(record, false); }, message);
    // The next block starts where the last one ended.
    if (blockRead) cursor_->SetToBookmark(saved.data(), false, false);
    if (code != 0) cursor_->CheckResult(code, message);
}

void TVellumDataSet::OpenStateBlob(int fieldNo, std::uint8_t* record, std::uint8_t mode, std::uint32_t& size)
{
    EngineCode code = OpenFieldBlob(fieldNo, record, mode, size);
    // The value was rewritten since the buffer was read: a plain copy of the record is read
    // again once (never a buffer with unposted edits).
    if (code == VELLUM_KEYORRECDELETED && HoldsRecordCopy(State())) {
        cursor_->Refresh();
        RereadRecord(record);
        code = OpenFieldBlob(fieldNo, record, mode, size);
    }
    CheckFieldBlobResult(code, fieldNo);
}

std::int64_t TVellumDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes)
{
    std::uint8_t* record = StateRecordBuffer();
    if (record == nullptr || !cursor_) return 0;
    std::uint32_t size = 0;
    OpenStateBlob(fieldNo, record, 1, size);
    std::uint32_t read = 0;
    EngineCode code = 0;
    if (size > 0) {
        try {
            if (bytes.size() < size) bytes.resize(static_cast<std::size_t>(size) + size / 4);
        } catch (...) {
            CloseFieldBlob(fieldNo, record);
            throw;
        }
        code = ReadFieldBlob(fieldNo, record, 0, size, bytes.data(), read);
        if (code == VELLUM_ENDOFBLOB) code = 0;
    }
    const EngineCode closed = CloseFieldBlob(fieldNo, record);
    CheckFieldBlobResult(code != 0 ? code : closed, fieldNo);
    return read;
}

void TVellumDataSet::CloseBlob(TField& field)
{
    std::uint8_t* active = ActiveBuffer();
    if (!cursor_ || active == nullptr) return;
    CheckFieldBlobResult(CloseFieldBlob(field.FieldNo(), active), field.FieldNo());
}

std::unique_ptr<TStream> TVellumDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode)
{
    auto* blob = dynamic_cast<TBlobField*>(&field);
    if (blob == nullptr) return TDataSet::CreateBlobStream(field, mode);
    return std::make_unique<TVellumBlobStream>(*blob, mode);
}

}  // namespace vellum
