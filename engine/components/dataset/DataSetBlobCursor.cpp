// The cursor's BLOB calls the dataset makes. The cursor's BLOB access (OpenBlob, ReadBlob,
// CloseBlob, CloseRecordBlobs) is not part of TDataCursor yet: until it is, opening a BLOB
// raises the engine's "not a BLOB" error, so a BLOB value is never reported empty when it
// could not be read, and no BLOB is ever open in a record buffer.

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/components/session/EngineException.h"
#include "engine/core/cursor/DataCursor.h"

namespace vellum {

void TVellumDataSet::OpenFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t& size)
{
    (void)recordBuffer;
    size = 0;
    // Integration: TDataCursor::OpenBlob (read mode) of field fieldNo in recordBuffer.
    TFieldDescriptor d;
    cursor_->GetFieldDescriptor(fieldNo, d);
    cursor_->CheckBlobResult(VELLUM_NOTABLOB, d.FieldName.View());
}

std::uint32_t TVellumDataSet::ReadFieldBlob(int fieldNo, std::uint8_t* recordBuffer, std::uint32_t offset,
                                            std::uint32_t count, std::uint8_t* destination)
{
    (void)fieldNo;
    (void)recordBuffer;
    (void)offset;
    (void)count;
    (void)destination;
    // Integration: TDataCursor::ReadBlob; no BLOB is open before it exists.
    return 0;
}

void TVellumDataSet::CloseFieldBlob(int fieldNo, std::uint8_t* recordBuffer)
{
    (void)fieldNo;
    (void)recordBuffer;
    // Integration: TDataCursor::CloseBlob; no BLOB is open before it exists.
}

void TVellumDataSet::CloseRecordBlobs(std::uint8_t* recordBuffer)
{
    (void)recordBuffer;
    // Integration: TDataCursor::CloseRecordBlobs; no BLOB is open before it exists.
}

}  // namespace vellum
