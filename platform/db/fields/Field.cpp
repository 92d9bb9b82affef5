/*
 * Holds the behaviour shared by the field classes and passes data access on to the owning dataset.
 * A typed read first asks IsNull and calls the class's reader only when there is a value; a
 * conversion that a class does not override ends in RaiseTypeMismatch. Stored bytes move through
 * GetData and SetData, which hand the field itself to the dataset. Setters that affect layout
 * notify the dataset only on a real change and while it is active.
 */
#include "platform/db/fields/Field.h"

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/dataset/DataSet.h"

namespace platform::db {

int DefaultDisplayWidth(TFieldType type, int size)
{
    switch (type) {
    case ftString:
    case ftFixedChar: return size;
    case ftSmallint: return 6;
    case ftWord: return 5;
    case ftInteger:
    case ftAutoInc: return 10;
    case ftLargeint: return 15;
    case ftFloat:
    case ftCurrency:
    case ftBCD: return 15;
    case ftDate: return 10;
    case ftTime: return 11;
    case ftDateTime: return 22;
    case ftBoolean: return 5;
    default: return 10;
    }
}

TField::TField(TDataSet& dataSet, TFieldType type, const std::string& name, int size, int fieldNo, bool required)
    : dataSet_(dataSet), dataType_(type), fieldName_(name), size_(size), fieldNo_(fieldNo), required_(required),
      displayWidth_(DefaultDisplayWidth(type, size))
{
}

void TField::SetVisible(bool value)
{
    if (visible_ == value) return;
    visible_ = value;
    if (dataSet_.Active()) dataSet_.DataEvent(deLayoutChange);
}

void TField::SetDisplayLabel(const std::string& value)
{
    if (displayLabel_ == value) return;
    displayLabel_ = value;
    if (dataSet_.Active()) dataSet_.DataEvent(deLayoutChange);
}

void TField::SetDisplayWidth(int value)
{
    if (displayWidth_ == value) return;
    displayWidth_ = value;
    if (dataSet_.Active()) dataSet_.DataEvent(deLayoutChange);
}

bool TField::IsIndexField() const { return dataSet_.GetIsIndexField(*this); }
bool TField::CanModify() const { return !readOnly_ && dataSet_.CanModify(); }

bool TField::GetData(void* buffer) const { return dataSet_.GetFieldData(*this, buffer); }
void TField::SetData(const void* buffer) { dataSet_.SetFieldData(*this, buffer); }

bool TField::IsNull() const
{
    // Just the result of GetData matters here, so the bytes go to a stack buffer when they fit: a
    // 34-byte BCD does, and so does a string field up to Size 39, as its zero byte makes 40.
    std::uint8_t small[40];
    if (DataSize() <= static_cast<int>(sizeof small)) return !GetData(small);
    std::vector<std::uint8_t> scratch;
    return !ReadStored(scratch);
}

void TField::Clear() { SetData(nullptr); }

bool TField::ReadStored(std::vector<std::uint8_t>& scratch) const
{
    scratch.assign(static_cast<std::size_t>(DataSize()), 0);
    return GetData(scratch.data());
}

Variant TField::Value() const { return IsNull() ? Variant::Null() : GetAsVariant(); }

void TField::SetValue(const Variant& value)
{
    // The variant's kind picks the setter, and the field's class then converts or refuses: an
    // Integer goes to SetAsLargeInt, which TStringField overrides, while a TBooleanField raises a
    // type mismatch.
    switch (value.Type()) {
    case TVarType::Unassigned:
    case TVarType::Null: Clear(); return;
    case TVarType::Boolean: SetAsBoolean(value.AsBoolean()); return;
    case TVarType::Integer:
    case TVarType::LargeInt: SetAsLargeInt(value.AsLargeInt()); return;
    case TVarType::Float: SetAsFloat(value.AsFloat()); return;
    case TVarType::Currency: SetAsCurrency(value.AsCurrency()); return;
    case TVarType::DateTime: SetAsDateTime(value.AsDateTime()); return;
    case TVarType::String:
    case TVarType::Bytes: SetAsString(value.AsString()); return;
    case TVarType::Array: RaiseTypeMismatch();
    }
}

std::int32_t TField::AsInteger() const
{
    const std::int64_t v = AsLargeInt();
    // The range is checked before the cast, so 2147483648 raises instead of wrapping to a negative
    // number; NULL arrives here as 0.
    if (v < INT32_MIN || v > INT32_MAX) RaiseRangeError(std::to_string(v));
    return static_cast<std::int32_t>(v);
}

void TField::SetText(const std::string& text)
{
    // The class's SetAsString never sees "" from here, so empty text means NULL for string fields
    // as well.
    if (text.empty())
        Clear();
    else
        SetAsString(text);
}

// Asks the dataset for the value under another state; the const_cast is needed because
// GetStateFieldValue takes a non-const field.
Variant TField::OldValue() const { return dataSet_.GetStateFieldValue(dsOldValue, const_cast<TField&>(*this)); }
Variant TField::NewValue() const { return dataSet_.GetStateFieldValue(dsNewValue, const_cast<TField&>(*this)); }

// These defaults let a class override just the conversions it has; RaiseTypeMismatch is
// [[noreturn]], so no return value is needed.
std::string TField::GetAsString() const { RaiseTypeMismatch(); }
std::int64_t TField::GetAsLargeInt() const { RaiseTypeMismatch(); }
double TField::GetAsFloat() const { RaiseTypeMismatch(); }
values::Currency TField::GetAsCurrency() const { RaiseTypeMismatch(); }
bool TField::GetAsBoolean() const { RaiseTypeMismatch(); }
values::TDateTime TField::GetAsDateTime() const { RaiseTypeMismatch(); }

void TField::SetAsString(const std::string&) { RaiseTypeMismatch(); }
void TField::SetAsLargeInt(std::int64_t) { RaiseTypeMismatch(); }
void TField::SetAsFloat(double) { RaiseTypeMismatch(); }
void TField::SetAsCurrency(values::Currency) { RaiseTypeMismatch(); }
void TField::SetAsBoolean(bool) { RaiseTypeMismatch(); }
void TField::SetAsDateTime(values::TDateTime) { RaiseTypeMismatch(); }

void TField::RaiseTypeMismatch() const
{
    throw platform::EDatabaseError(FormatMessage(SFieldTypeMismatch, {fieldName_}));
}

void TField::RaiseRangeError(const std::string& valueText) const
{
    throw platform::EDatabaseError(FormatMessage(SFieldRangeError, {valueText, fieldName_}));
}

void TField::RaiseInvalidStored(const std::string& valueText, const char* kind) const
{
    std::string format = "Stored value %s of field %s is not a valid ";
    format += kind;
    throw platform::EConvertError(FormatMessage(format, {valueText, fieldName_}));
}

}  // namespace platform::db
