// Field values in the record buffer of the state: reading, writing and the state values.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/components/dataset/DataSetMessages.h"
#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "platform/db/base/FormatMessage.h"

namespace vellum {

using namespace platform::db;

namespace {

// A value of any physical size (at most 255 bytes).
using TFieldValue = std::array<std::uint8_t, 256>;

std::size_t FieldBytes(const TField& field)
{
    return std::min<std::size_t>(static_cast<std::size_t>(field.DataSize()), sizeof(TFieldValue));
}

}  // namespace

bool TVellumDataSet::GetFieldData(const TField& field, void* buffer)
{
    const std::uint8_t* record = StateRecordBuffer();
    if (record == nullptr || !cursor_) return false;
    bool blank = true;
    if (buffer == nullptr) {
        cursor_->GetFieldValue(field.FieldNo(), record, blank, nullptr);
        return !blank;
    }
    // The cursor writes the physical size; a BLOB field's value is its 8-byte reference.
    TFieldValue value{};
    cursor_->GetFieldValue(field.FieldNo(), record, blank, value.data());
    if (!blank) std::memcpy(buffer, value.data(), FieldBytes(field));
    return !blank;
}

void TVellumDataSet::SetFieldData(TField& field, const void* buffer)
{
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsFilter && state != dsNewValue)
        throw platform::EDatabaseError(SNotEditOrInsertMode);
    if (state == dsSetKey && !GetIsIndexField(field))
        throw platform::EDatabaseError(FormatMessage(SFieldNotInIndex, {field.FieldName()}));
    if (field.ReadOnly() && state != dsSetKey && state != dsFilter)
        throw platform::EDatabaseError(FormatMessage(SFieldCannotBeModified, {field.FieldName()}));
    std::uint8_t* record = StateRecordBuffer();
    if (record == nullptr) throw platform::EDatabaseError(SNotEditOrInsertMode);
    if (buffer == nullptr) {
        cursor_->PutFieldValue(field.FieldNo(), record, false, false, nullptr);
    } else {
        // The cursor reads the physical size: the field's bytes padded with zeros.
        TFieldValue value{};
        std::memcpy(value.data(), buffer, FieldBytes(field));
        cursor_->PutFieldValue(field.FieldNo(), record, false, false, value.data());
    }
    if (state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, &field);
}

void TVellumDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value)
{
    if (state == dsOldValue) throw platform::EDatabaseError(FormatMessage(SFieldCannotBeModified, {field.FieldName()}));
    TDataSet::SetStateFieldValue(state, field, value);
}

}  // namespace vellum
