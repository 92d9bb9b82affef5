/*
 * Converts numeric fields between their stored bytes and the integer, float, currency, text and
 * variant forms. Each family has one central pair of accessors that touches the record buffer:
 * GetAsLargeInt and SetAsLargeInt for integers, GetAsFloat and SetAsFloat for floats,
 * GetAsCurrency and SetAsCurrency for BCD. The other conversions go through that pair, so range
 * checks and null handling sit there. A null reads as zero, and blank text assigned to a field
 * clears it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/fields/FieldClasses.h"
#include "platform/db/fields/StoredBytes.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/NumberText.h"
#include "platform/db/values/Rounding.h"
#include "platform/db/values/TextScan.h"

namespace platform::db {

// ---- integers ----

TIntegerFamilyField::TIntegerFamilyField(TDataSet& dataSet, TFieldType type, const std::string& name, int size,
                                         int fieldNo, bool required, int bytes, bool isSigned, std::int64_t minValue,
                                         std::int64_t maxValue)
    : TField(dataSet, type, name, size, fieldNo, required), bytes_(bytes), signed_(isSigned), min_(minValue),
      max_(maxValue)
{
}

// The last four arguments give the stored width in bytes, the signedness and the limits that
// SetAsLargeInt enforces; the integer constructors below differ mainly in these.
TSmallintField::TSmallintField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required)
    : TIntegerFamilyField(dataSet, ftSmallint, name, 0, fieldNo, required, 2, true, INT16_MIN, INT16_MAX)
{
}

TIntegerField::TIntegerField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required, TFieldType type)
    : TIntegerFamilyField(dataSet, type, name, 0, fieldNo, required, 4, true, INT32_MIN, INT32_MAX)
{
}

TAutoIncField::TAutoIncField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required)
    : TIntegerField(dataSet, name, fieldNo, required, ftAutoInc)
{
}

// The unsigned two-byte case: isSigned must be false here, or a stored 65535 would read back as
// -1.
TWordField::TWordField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required)
    : TIntegerFamilyField(dataSet, ftWord, name, 0, fieldNo, required, 2, false, 0, UINT16_MAX)
{
}

TLargeintField::TLargeintField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required)
    : TIntegerFamilyField(dataSet, ftLargeint, name, 0, fieldNo, required, 8, true, INT64_MIN, INT64_MAX)
{
}

std::int64_t TIntegerFamilyField::GetAsLargeInt() const
{
    // Eight bytes hold the widest type of the family; bytes_ decides how many of them are
    // interpreted.
    std::uint8_t b[8] = {};
    if (!GetData(b)) return 0;
    switch (bytes_) {
    case 2: return signed_ ? LoadStored<std::int16_t>(b) : LoadStored<std::uint16_t>(b);
    case 4: return LoadStored<std::int32_t>(b);
    default: return LoadStored<std::int64_t>(b);
    }
}

std::string TIntegerFamilyField::GetAsString() const { return IntToStr(GetAsLargeInt()); }

values::Currency TIntegerFamilyField::GetAsCurrency() const
{
    values::Currency c = 0;
    // Currency counts ten-thousandths, so a large 64-bit integer may not fit: 10^15 would need
    // 10^19, above the int64 limit of about 9.22 * 10^18.
    if (!TryLargeIntToCurrency(GetAsLargeInt(), c)) RaiseRangeError(GetAsString());
    return c;
}

Variant TIntegerFamilyField::GetAsVariant() const
{
    const std::int64_t v = GetAsLargeInt();
    // Only the eight-byte type needs a 64-bit variant; the narrower ranges, 0..65535 included, fit
    // an int.
    return bytes_ == 8 ? Variant(v) : Variant(static_cast<int>(v));
}

void TIntegerFamilyField::SetAsLargeInt(std::int64_t value)
{
    // The check must come before the narrowing casts below, which would wrap without notice: 40000
    // stored as a smallint would become -25536.
    if (value < min_ || value > max_) RaiseRangeError(IntToStr(value));
    std::uint8_t b[8] = {};
    switch (bytes_) {
    case 2:
        if (signed_)
            StoreStored(b, static_cast<std::int16_t>(value));
        else
            StoreStored(b, static_cast<std::uint16_t>(value));
        break;
    case 4: StoreStored(b, static_cast<std::int32_t>(value)); break;
    default: StoreStored(b, value); break;
    }
    SetData(b);
}

void TIntegerFamilyField::SetAsString(const std::string& value)
{
    // Blank text means null here, so it never reaches the parser.
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    SetAsLargeInt(StrToAnsiLargeInt(value));
}

void TIntegerFamilyField::SetAsFloat(double value)
{
    // Truncated toward zero; NaN, infinities and values outside the type's range are range errors.
    const double t = std::trunc(value);
    // INT64_MAX has no exact double and rounds up to 2^63, so the upper bound is tested as t >=
    // 2^63 and the plain max_ comparison is left to the narrower types. The checks precede the
    // cast because converting a double outside the int64 range is undefined. For a smallint
    // 32767.9 truncates to 32767 and passes, while 32768.0 raises.
    if (!std::isfinite(value) || t < static_cast<double>(min_) || t >= -static_cast<double>(INT64_MIN) ||
        (max_ != INT64_MAX && t > static_cast<double>(max_)))
        RaiseRangeError(FloatToStr(value));
    SetAsLargeInt(static_cast<std::int64_t>(t));
}

// Integer division drops the fraction toward zero: 2.99 is held as 29900 and gives 2.
void TIntegerFamilyField::SetAsCurrency(values::Currency value) { SetAsLargeInt(value / values::CurrencyScale); }

// ---- floats ----

double TFloatField::GetAsFloat() const
{
    std::uint8_t b[8] = {};
    if (!GetData(b)) return 0;
    return LoadStored<double>(b);
}

std::string TFloatField::GetAsString() const { return FloatToStr(GetAsFloat()); }

std::int64_t TFloatField::GetAsLargeInt() const
{
    const double v = GetAsFloat();
    // Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3, unlike SetAsFloat of the
    // integer fields, which truncates.
    const double r = std::round(v);
    // The lower bound -2^63 is itself a valid int64, but 2^63 is not, hence < on one side and >=
    // on the other.
    if (!std::isfinite(v) || r < -9223372036854775808.0 || r >= 9223372036854775808.0) RaiseRangeError(FloatToStr(v));
    return static_cast<std::int64_t>(r);
}

values::Currency TFloatField::GetAsCurrency() const
{
    values::Currency c = 0;
    if (!TryFloatToCurrency(GetAsFloat(), c)) RaiseRangeError(GetAsString());
    return c;
}

void TFloatField::SetAsFloat(double value)
{
    std::uint8_t b[8];
    StoreStored(b, value);
    SetData(b);
}

void TFloatField::SetAsCurrency(values::Currency value) { SetAsFloat(CurrencyToFloat(value)); }

void TFloatField::SetAsString(const std::string& value)
{
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    SetAsFloat(StrToAnsiFloat(value));
}

std::string TCurrencyField::GetText(bool display) const
{
    // Text that is not for display keeps the full value; only the display form is cut to two
    // decimals.
    if (!display) return GetAsString();
    values::Currency c = 0;
    // A value too large for Currency is shown as plain float text instead of raising an error.
    if (!TryFloatToCurrency(GetAsFloat(), c)) return GetAsString();
    // Hundredths, rounded half away from zero.
    const std::int64_t cents = c / 100 + (c % 100 >= 50 ? 1 : (c % 100 <= -50 ? -1 : 0));
    // The sign comes from the rounded cents, so -0.0012, held as -12, gives 0 cents and shows
    // "0.00" without a minus.
    const bool negative = cents < 0;
    // Splitting the unsigned magnitude keeps / and % free of signs: -12350 rounds to -124 cents,
    // magnitude 124, and shows "-1.24".
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 100);
    out += '.';
    // Padding to two digits keeps the leading zero, so 105 cents shows "1.05" and not "1.5".
    AppendPadded(out, static_cast<long long>(magnitude % 100), 2);
    return out;
}

// ---- BCD ----

int TBCDField::DataSize() const { return static_cast<int>(values::BcdRecordSize); }

values::Currency TBCDField::GetAsCurrency() const
{
    std::uint8_t b[values::BcdRecordSize] = {};
    if (!GetData(b)) return 0;
    const TBcd bcd = LoadBcd(b);
    values::Currency c = 0;
    // A record with precision 0 counts as zero and skips the conversion.
    if (bcd.Precision == 0) return 0;
    if (!TryBcdToCurrency(bcd, c)) {
        std::string hex;
        static constexpr char digits[] = "0123456789ABCDEF";
        // The error shows the whole stored record in hex, high half of each byte first, so 0x1F is
        // written "1F".
        for (std::uint8_t byte : b) {
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        RaiseInvalidStored(hex, "BCD number");
    }
    return c;
}

// These readers all start from GetAsCurrency, so they see at most four decimals and share its
// error for a bad record.
std::string TBCDField::GetAsString() const { return CurrToStr(GetAsCurrency()); }
std::int64_t TBCDField::GetAsLargeInt() const { return CurrencyToWhole(GetAsCurrency()); }
double TBCDField::GetAsFloat() const { return CurrencyToFloat(GetAsCurrency()); }

void TBCDField::SetAsCurrency(values::Currency value)
{
    std::uint8_t b[values::BcdRecordSize] = {};
    // Size() is limited to 0..32 before it is passed on: 40 becomes 32 and a negative size becomes
    // 0.
    StoreBcd(CurrencyToBcd(std::clamp(Size(), 0, 32), value), b);
    SetData(b);
}

void TBCDField::SetAsLargeInt(std::int64_t value)
{
    values::Currency c = 0;
    // The limit is that of Currency, so an integer that fits int64 can still raise here.
    if (!TryLargeIntToCurrency(value, c)) RaiseRangeError(IntToStr(value));
    SetAsCurrency(c);
}

void TBCDField::SetAsFloat(double value)
{
    values::Currency c = 0;
    if (!TryFloatToCurrency(value, c)) RaiseRangeError(FloatToStr(value));
    SetAsCurrency(c);
}

void TBCDField::SetAsString(const std::string& value)
{
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    SetAsCurrency(StrToAnsiCurrency(value));
}

}  // namespace platform::db
