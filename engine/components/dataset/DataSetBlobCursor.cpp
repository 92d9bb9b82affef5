// The cursor's BLOB calls the dataset and its BLOB stream make. Each answers the cursor's
// result code and raises nothing; CheckFieldBlobResult raises a failing code with the names
// of the field, its table and database. Field numbers are the cursor's (the dataset's
// FieldNo), never the table's.

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/components/session/EngineException.h"
#include "engine/core/cursor/DataCursor.h"

namespace vellum {

EngineCode TVellumDataSet::OpenFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint8_t mode,
                                         std::uint32_t& size)
{
    // A BLOB opened for writing is released by the next post: the record buffer is read anew
    // then and would never close it.
    return cursor_->OpenBlob(fieldNo, recordBuffer, false, false, size, mode == 2, mode);
}

EngineCode TVellumDataSet::ReadFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t offset,
                                         std::uint32_t count, std::uint8_t* destination, std::uint32_t& countRead)
{
    return cursor_->ReadBlob(fieldNo, recordBuffer, false, countRead, count, destination, offset);
}

EngineCode TVellumDataSet::WriteFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t offset,
                                          std::uint32_t count, const std::uint8_t* source)
{
    return cursor_->WriteBlob(fieldNo, recordBuffer, false, count, source, offset);
}

EngineCode TVellumDataSet::TruncateFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t length)
{
    return cursor_->TruncateBlob(fieldNo, recordBuffer, false, length);
}

EngineCode TVellumDataSet::GetFieldBlobSize(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t& size)
{
    return cursor_->GetBlobSize(fieldNo, recordBuffer, false, size);
}

EngineCode TVellumDataSet::CloseFieldBlob(int fieldNo, std::uint8_t* recordBuffer)
{
    return cursor_->CloseBlob(fieldNo, recordBuffer, false, false);
}

void TVellumDataSet::CloseRecordBlobs(std::uint8_t* recordBuffer) { cursor_->CloseRecordBlobs(recordBuffer); }

void TVellumDataSet::CheckFieldBlobResult(EngineCode code, int fieldNo) const
{
    if (code == 0) return;
    TFieldDescriptor d;
    cursor_->GetFieldDescriptor(fieldNo, d);
    cursor_->CheckBlobResult(code, d.FieldName.View());
}

}  // namespace vellum
