// Block reading; BLOB and state-value defaults.

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/dataset/DataSet.h"

namespace platform::db {

// Switches a browsing dataset into and out of dsBlockRead, gives BLOB access defaults that raise a
// field type mismatch, and reads or writes a field as another state sees it by swapping state_
// around the call.
void TDataSet::SetBlockReadSize(int size)
{
    if (size < 0) size = 0;
    if (size == blockReadSize_) return;
    blockReadSize_ = size;
    // A closed dataset only keeps the number, and going from 10 to 20 while block reading changes
    // no state either.
    if (!Active()) return;
    if (size > 0 && state_ == dsBrowse) {
        SetState(dsBlockRead);
    } else if (size == 0 && state_ == dsBlockRead) {
        SetState(dsBrowse);
        CursorPosChanged();
        Resync(false, false);
    }
}

std::int64_t TDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>&)
{
    TField* field = fields_.FieldByNumber(fieldNo);
    throw platform::EDatabaseError(FormatMessage(SFieldTypeMismatch, {field ? field->FieldName() : std::string()}));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode)
{
    throw platform::EDatabaseError(FormatMessage(SFieldTypeMismatch, {field.FieldName()}));
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField& field)
{
    // Until RestoreState lowers the depth again, DataEvent sends nothing to the data sources, so
    // the normal and the throwing path must both restore.
    const TDataSetState old = SetTempState(state);
    try {
        Variant value = field.Value();
        RestoreState(old);
        return value;
    } catch (...) {
        RestoreState(old);
        throw;
    }
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value)
{
    const TDataSetState old = SetTempState(state);
    try {
        field.SetValue(value);
        RestoreState(old);
    } catch (...) {
        RestoreState(old);
        throw;
    }
}

}  // namespace platform::db
