// BLOB data: whole values for the BLOB fields, closing a field's BLOB, and the BLOB stream.

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/components/session/EngineException.h"
#include "engine/core/cursor/DataCursor.h"
#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"

namespace vellum {

using namespace platform::db;

namespace {

// States whose buffer holds a plain copy of a stored record, which a re-read may replace.
bool HoldsRecordCopy(TDataSetState state)
{
    return state == dsBrowse || state == dsBlockRead || state == dsFilter || state == dsOldValue;
}

}  // namespace

std::int64_t TVellumDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes)
{
    std::uint8_t* record = StateRecordBuffer();
    if (record == nullptr || !cursor_) return 0;
    std::uint32_t size = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            OpenFieldBlob(fieldNo, record, size);
            break;
        } catch (const EVellumEngineError& e) {
            // The record changed under the copy: re-read it once and try again.
            if (e.ErrorCode != VELLUM_KEYORRECDELETED || attempt > 1 || !HoldsRecordCopy(State())) throw;
        }
        cursor_->Refresh();
        std::string message;
        const EngineCode code = CatchRead([&] { return cursor_->GetCurrentRecord(record, false); }, message);
        if (code != 0) cursor_->CheckResult(code, message);
    }
    std::uint32_t read = 0;
    try {
        if (size > 0) {
            if (bytes.size() < size) bytes.resize(static_cast<std::size_t>(size) + size / 4);
            read = ReadFieldBlob(fieldNo, record, 0, size, bytes.data());
        }
    } catch (...) {
        try {
            CloseFieldBlob(fieldNo, record);
        } catch (...) {
        }
        throw;
    }
    CloseFieldBlob(fieldNo, record);
    return read;
}

void TVellumDataSet::CloseBlob(TField& field)
{
    std::uint8_t* active = ActiveBuffer();
    if (!cursor_ || active == nullptr) return;
    CloseFieldBlob(field.FieldNo(), active);
}

std::unique_ptr<TStream> TVellumDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode)
{
    // Integration: the components' BLOB stream (TVellumBlobStream over field and mode) is
    // handed out here; until it exists the framework's refusal stands.
    return TDataSet::CreateBlobStream(field, mode);
}

}  // namespace vellum
