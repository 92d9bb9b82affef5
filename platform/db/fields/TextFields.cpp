/*
 * Converts string, boolean and byte fields between stored bytes and the typed accessors. A string
 * field parses its text on every typed read and formats to text on every typed write, so its own
 * SetAsString does all the storing. Boolean and byte fields handle their buffers directly. Empty
 * text clears a field to null, and a null reads as an empty string or false.
 */
#include <algorithm>
#include <cstring>

#include "platform/db/fields/FieldClasses.h"
#include "platform/db/fields/StoredBytes.h"
#include "platform/db/values/DisplayText.h"
#include "platform/db/values/NumberText.h"
#include "platform/db/values/TextScan.h"

namespace platform::db {

namespace {

constexpr char InvalidBoolean[] = "'%s' is not a valid boolean";
constexpr char InvalidDateTime[] = "'%s' is not a valid date and time";

// Reads only the words true and false, with outer blanks removed. On failure value is already set
// to false, so callers must test the result and not the value.
bool ReadBoolean(std::string_view text, bool& value)
{
    const std::string_view t = Trim(text);
    if (SameTextAscii(t, "TRUE")) {
        value = true;
        return true;
    }
    value = false;
    return SameTextAscii(t, "FALSE");
}

}  // namespace

// ---- strings: every AsX through the text ----

std::string TStringField::GetAsString() const
{
    std::vector<std::uint8_t> scratch;
    if (!ReadStored(scratch)) return std::string();
    const auto* p = reinterpret_cast<const char*>(scratch.data());
    // The length is bounded by Size(), since a value that fills the field need not have a
    // terminator; a shorter one ends at its first zero byte.
    return std::string(p, strnlen(p, static_cast<std::size_t>(Size())));
}

void TStringField::SetAsString(const std::string& value)
{
    // Only truly empty text clears the field; blanks are stored as they are, unlike in the numeric
    // fields.
    if (value.empty()) {
        Clear();
        return;
    }
    std::vector<std::uint8_t> b(static_cast<std::size_t>(DataSize()), 0);
    // Text beyond Size() bytes is cut without an error: "ABCDE" in a field of size 3 is stored as
    // "ABC". The zeroed buffer pads shorter text.
    std::memcpy(b.data(), value.data(), std::min(value.size(), static_cast<std::size_t>(Size())));
    SetData(b.data());
}

std::int64_t TStringField::GetAsLargeInt() const { return StrToAnsiLargeInt(GetAsString()); }
double TStringField::GetAsFloat() const { return StrToAnsiFloat(GetAsString()); }
values::Currency TStringField::GetAsCurrency() const { return StrToAnsiCurrency(GetAsString()); }

bool TStringField::GetAsBoolean() const
{
    const std::string text = GetAsString();
    bool value = false;
    if (!ReadBoolean(text, value)) RaiseConvertError(InvalidBoolean, text);
    return value;
}

values::TDateTime TStringField::GetAsDateTime() const
{
    const std::string text = GetAsString();
    values::TDateTime value = 0;
    if (!TryStrToDateTimeValue(text, value)) RaiseConvertError(InvalidDateTime, text);
    return value;
}

void TStringField::SetAsLargeInt(std::int64_t value) { SetAsString(IntToStr(value)); }
void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }
void TStringField::SetAsCurrency(values::Currency value) { SetAsString(CurrToStr(value)); }
// ReadBoolean accepts both words, so GetAsBoolean can read back what is written here.
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "True" : "False"); }
void TStringField::SetAsDateTime(values::TDateTime value) { SetAsString(DateTimeValueToStr(value)); }

// ---- booleans ----

bool TBooleanField::GetAsBoolean() const
{
    std::uint8_t b[2] = {};
    if (!GetData(b)) return false;
    // Any non-zero 16-bit value counts as true, although SetAsBoolean writes only 1.
    return LoadStored<std::uint16_t>(b) != 0;
}

void TBooleanField::SetAsBoolean(bool value)
{
    std::uint8_t b[2];
    StoreStored(b, static_cast<std::uint16_t>(value ? 1 : 0));
    SetData(b);
}

void TBooleanField::SetAsString(const std::string& value)
{
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    bool v = false;
    // Text that is neither word raises before anything is stored, so the old value stays.
    if (!ReadBoolean(value, v)) RaiseConvertError(InvalidBoolean, value);
    SetAsBoolean(v);
}

// ---- bytes ----

std::string TBytesField::GetAsString() const
{
    std::vector<std::uint8_t> scratch;
    if (!ReadStored(scratch)) return std::string();
    // Zero bytes are kept, where a string field would stop at the first one.
    return std::string(scratch.begin(), scratch.end());
}

std::string TBytesField::GetText(bool display) const { return display ? "(Bytes)" : GetAsString(); }

void TBytesField::SetAsString(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    std::vector<std::uint8_t> b(static_cast<std::size_t>(DataSize()), 0);
    // Longer input is cut at DataSize(); shorter input leaves the zeros of the buffer as padding.
    std::memcpy(b.data(), value.data(), std::min(value.size(), b.size()));
    SetData(b.data());
}

}  // namespace platform::db
