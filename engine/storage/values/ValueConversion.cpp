/*
 * Converts a stored field value in place, from the bytes of one field type to those of another.
 * The source is copied out of the shared buffer, the buffer is cleared, and Convert picks a branch
 * by source type that reads through TSource and writes through TTarget. Text goes through the
 * readers and writers of ValueText, and decimal values pass through Currency on the way to or from
 * BCD. A branch that has no conversion or cannot read its value answers false, and the caller then
 * gets a zeroed buffer.
 */
#include "engine/storage/values/ValueConversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/db/values/Bcd.h"
#include "platform/db/values/StoredDateTime.h"
#include "engine/storage/values/ValueText.h"

namespace vellum {

namespace {

constexpr int BufferSize = static_cast<int>(ValueBufferSize);

// Goes from the highest byte down, so the result does not depend on the byte order of the machine:
// the bytes 34 12 give 0x12, then 0x1234.
std::uint64_t LoadLE(const std::uint8_t* p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Only the low bytes are written; higher ones are dropped. A negative number keeps its two's
// complement form: -2 in two bytes is FE FF.
void StoreLE(std::uint8_t* p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// The stored source value, copied out before the buffer is cleared.
struct TSource {
    std::uint8_t bytes[ValueBufferSize];
    // The length of the source value in bytes, already limited to the size of the array by
    // ConvertFieldValue.
    int size;

    std::int64_t Signed(int width) const
    {
        // LoadLE fills the upper bytes with zeros, so the cast to the stored width is what
        // restores the sign: FE FF at width 2 loads as 65534 and becomes -2.
        const std::uint64_t v = LoadLE(bytes, width);
        switch (width) {
        case 2: return static_cast<std::int16_t>(v);
        case 4: return static_cast<std::int32_t>(v);
        default: return static_cast<std::int64_t>(v);
        }
    }
    std::uint64_t Unsigned(int width) const { return LoadLE(bytes, width); }
    double Float() const { return std::bit_cast<double>(LoadLE(bytes, 8)); }
    std::string_view Text() const
    {
        // The text ends at the first zero or after size bytes, so a string that fills its field
        // without a terminator is still read within bounds.
        return {reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size))};
    }
};

// Writes the result into the buffer that the caller has already cleared, so bytes a method does
// not touch stay zero. Text and Raw are limited by the target size; the numeric methods write the
// fixed width of their type. The buffer is borrowed, not owned.
class TTarget {
public:
    TTarget(std::uint8_t* buffer, int size, int decimals) : buffer_(buffer), size_(size), decimals_(decimals) {}

    // At most size - 1 characters and always a terminating zero.
    void Text(std::string_view text)
    {
        if (size_ <= 0) return;
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size_ - 1));
        std::memcpy(buffer_, text.data(), n);
        buffer_[n] = 0;
    }
    void Raw(const std::uint8_t* bytes, int fromSize)
    {
        const int n = std::min(fromSize, size_);
        if (n > 0) std::memcpy(buffer_, bytes, static_cast<std::size_t>(n));
    }
    // An integer value for an integer-like target type, cut to the target's width.
    void Integer(FieldType type, std::int64_t value)
    {
        // For example, 70000 written to a two-byte word keeps its low 16 bits, 4464.
        StoreLE(buffer_, static_cast<std::uint64_t>(value), WidthOf(type));
    }
    void Float(double value) { StoreLE(buffer_, std::bit_cast<std::uint64_t>(value), 8); }
    void Money(Currency value)
    {
        // The number of decimals of the target column matters only here, where the BCD record is
        // built.
        std::uint8_t bytes[BcdRecordSize];
        StoreBcd(CurrencyToBcd(decimals_, value), bytes);
        std::memcpy(buffer_, bytes, BcdRecordSize);
    }

    static int WidthOf(FieldType type)
    {
        // A boolean is stored in two bytes like the short integers; dates and times are 32-bit
        // integers. Types not named here, such as fldLargeInt, take eight bytes.
        switch (type) {
        case fldSmallInt:
        case fldWord:
        case fldBoolean: return 2;
        case fldInteger:
        case fldDate:
        case fldTime: return 4;
        default: return 8;
        }
    }

private:
    std::uint8_t* buffer_;
    int size_;
    int decimals_;
};

bool IsIntegerTarget(FieldType type)
{
    // fldBoolean is left out on purpose of the callers: FromNumber refuses it, and only the
    // two-byte integer types convert to it, in a branch of their own in Convert.
    return type == fldSmallInt || type == fldInteger || type == fldWord || type == fldLargeInt;
}

bool IsRawTarget(FieldType type) { return type == fldBytes || type == fldVarBytes; }

// Source types whose stored form copies raw into bytes and varbytes.
bool HasRawForm(FieldType type)
{
    switch (type) {
    case fldString:
    case fldDate:
    case fldBoolean:
    case fldSmallInt:
    case fldInteger:
    case fldFloat:
    case fldBcd:
    case fldBytes:
    case fldVarBytes:
    case fldTime:
    case fldTimestamp:
    case fldWord:
    case fldLargeInt: return true;
    default: return false;
    }
}

// Float truncated toward zero into 64 bits; false for NaN, infinities and values beyond.
bool TruncateFloat(double value, std::int64_t& result)
{
    // The range is tested before the cast because casting a double that does not fit is undefined
    // in C++. The upper bound is 2^63 and excluded, since the largest 64-bit integer is one less.
    // -2.9 gives -2.
    if (!std::isfinite(value)) return false;
    const double t = std::trunc(value);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return false;
    result = static_cast<std::int64_t>(t);
    return true;
}

// A decimal number in the source type.
bool FromNumber(const TSource&, std::int64_t value, FieldType toType, TTarget& target)
{
    // Shared by all integer sources once their value is widened to 64 bits. Target types not
    // listed, such as dates and booleans, are refused.
    if (toType == fldString) {
        target.Text(AnsiIntegerToStr(value).View());
    } else if (toType == fldFloat) {
        target.Float(static_cast<double>(value));
    } else if (toType == fldBcd) {
        Currency c = 0;
        // Currency holds a scaled number, so a large integer may not fit and the step can fail.
        if (!TryLargeIntToCurrency(value, c)) return false;
        target.Money(c);
    } else if (IsIntegerTarget(toType)) {
        target.Integer(toType, value);
    } else {
        return false;
    }
    return true;
}

bool FromString(const TSource& source, FieldType toType, TTarget& target)
{
    // Each branch reads into a local variable and touches the target only after the reader has
    // succeeded.
    const std::string_view text = source.Text();
    switch (toType) {
    case fldDate: {
        std::int32_t date = 0;
        if (!TryStrToAnsiDate(text, date)) return false;
        target.Integer(fldDate, date);
        return true;
    }
    case fldTime: {
        std::int32_t time = 0;
        if (!TryStrToAnsiTime(text, time)) return false;
        target.Integer(fldTime, time);
        return true;
    }
    case fldTimestamp: {
        double timestamp = 0;
        if (!TryStrToAnsiDateTime(text, timestamp)) return false;
        target.Float(timestamp);
        return true;
    }
    case fldBoolean: {
        std::uint16_t value = 0;
        if (!TryStrToAnsiBoolean(text, value)) return false;
        target.Integer(fldBoolean, value);
        return true;
    }
    case fldSmallInt:
    case fldInteger:
    case fldWord: {
        // The three types share the 32-bit reader; Integer then stores the width that belongs to
        // toType.
        std::int32_t value = 0;
        if (!TryStrToAnsiInteger(text, value)) return false;
        target.Integer(toType, value);
        return true;
    }
    case fldLargeInt: {
        std::int64_t value = 0;
        if (!TryStrToAnsiLargeInt(text, value)) return false;
        target.Integer(toType, value);
        return true;
    }
    case fldFloat: {
        double value = 0;
        if (!TryStrToAnsiFloat(text, value)) return false;
        target.Float(value);
        return true;
    }
    case fldBcd: {
        Currency value = 0;
        if (!TryStrToAnsiCurrency(text, value)) return false;
        target.Money(value);
        return true;
    }
    case fldBytes:
    case fldVarBytes: target.Raw(source.bytes, source.size); return true;
    default: return false;
    }
}

bool Convert(FieldType fromType, const TSource& source, FieldType toType, TTarget& target)
{
    // Comes before the switch, so a raw target receives the stored bytes and not a text form: an
    // integer into fldBytes gives its four little-endian bytes, cut to the target size.
    if (IsRawTarget(toType) && HasRawForm(fromType)) {
        target.Raw(source.bytes, source.size);
        return true;
    }
    switch (fromType) {
    case fldString: return FromString(source, toType, target);

    case fldDate: {
        const auto date = static_cast<std::int32_t>(source.Signed(4));
        // A date alone becomes midnight of that day.
        if (toType == fldString) target.Text(AnsiDateToStr(date).View());
        else if (toType == fldTimestamp) target.Float(MakeStoredTimestamp(date, 0));
        else return false;
        return true;
    }

    case fldBoolean: {
        // The stored number is normalized first, so the targets below work with one form of true.
        const std::uint16_t value = NormalizeBoolean(static_cast<std::uint16_t>(source.Unsigned(2)));
        if (toType == fldString) target.Text(AnsiBooleanToStr(value != 0).View());
        else if (IsIntegerTarget(toType)) target.Integer(toType, value);
        else if (toType == fldBcd) target.Money(value * CurrencyScale);
        else return false;
        return true;
    }

    case fldSmallInt:
    case fldWord: {
        // The same two bytes mean different numbers: FF FF is -1 as fldSmallInt and 65535 as
        // fldWord.
        const std::int64_t value = fromType == fldSmallInt ? source.Signed(2) : static_cast<std::int64_t>(source.Unsigned(2));
        if (toType == fldBoolean) {
            target.Integer(fldBoolean, NormalizeBoolean(static_cast<std::uint16_t>(source.Unsigned(2))));
            return true;
        }
        return FromNumber(source, value, toType, target);
    }

    case fldInteger:
    case fldLargeInt: {
        const std::int64_t value = source.Signed(fromType == fldInteger ? 4 : 8);
        return FromNumber(source, value, toType, target);
    }

    case fldFloat: {
        const double value = source.Float();
        if (toType == fldString) {
            target.Text(AnsiFloatToStr(value).View());
        } else if (IsIntegerTarget(toType)) {
            // The fraction is dropped, not rounded, and a value outside 64 bits, an infinity or
            // NaN fails here.
            std::int64_t truncated = 0;
            if (!TruncateFloat(value, truncated)) return false;
            target.Integer(toType, truncated);
        } else if (toType == fldBcd) {
            Currency c = 0;
            if (!TryFloatToCurrency(value, c)) return false;
            target.Money(c);
        } else {
            return false;
        }
        return true;
    }

    case fldBcd: {
        Currency c = 0;
        if (!TryBcdToCurrency(LoadBcd(source.bytes), c)) return false;
        if (toType == fldString) target.Text(AnsiCurrencyToStr(c).View());
        else if (IsIntegerTarget(toType)) target.Integer(toType, c / CurrencyScale);
        else if (toType == fldFloat) target.Float(CurrencyToFloat(c));
        else return false;
        return true;
    }

    case fldBytes:
    case fldVarBytes:
        if (toType == fldString) {
            // The whole source size is passed on, zeros included. Text cuts it to the target and
            // adds the terminator, so whoever reads the result as a string stops at the first
            // zero.
            target.Text(std::string_view(reinterpret_cast<const char*>(source.bytes), static_cast<std::size_t>(source.size)));
            return true;
        }
        if (toType == fldBlob || toType == fldType13 || toType == fldType14) return false;
        // Other targets get the bytes as they are, without any interpretation as a number or date.
        target.Raw(source.bytes, source.size);
        return true;

    case fldTime: {
        const auto time = static_cast<std::int32_t>(source.Signed(4));
        if (toType == fldString) target.Text(AnsiTimeToStr(time).View());
        else if (toType == fldTimestamp) target.Float(MakeStoredTimestamp(DateDelta, time));
        else return false;
        return true;
    }

    case fldTimestamp: {
        const double timestamp = source.Float();
        if (toType == fldString) {
            target.Text(AnsiDateTimeToStr(timestamp).View());
            return true;
        }
        std::int32_t date = 0;
        std::int32_t time = 0;
        // The target type is checked first, so the split is done only when one of its halves is
        // wanted.
        if (toType != fldDate && toType != fldTime) return false;
        if (!SplitStoredTimestamp(timestamp, date, time)) return false;
        target.Integer(toType, toType == fldDate ? date : time);
        return true;
    }

    case fldType13:
    case fldType14: return false;

    // The buffer was cleared beforehand, so the answer is true with a value of zeros.
    default: return true;  // BLOB and unknown codes: nothing is converted
    }
}

}  // namespace

bool ConvertFieldValue(FieldType fromType, int fromSize, std::uint8_t* buffer, int toDecimals, int toSize,
                       FieldType toType)
{
    // The clamped sizes are what keep the copies and the text scan below inside ValueBufferSize.
    fromSize = std::clamp(fromSize, 0, BufferSize);
    toSize = std::clamp(toSize, 0, BufferSize);

    // Without a change of type only strings and bytes are cut to the new size; other values stay
    // untouched.
    if (fromType == toType) {
        if (fromType == fldString) {
            const std::size_t length = strnlen(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(BufferSize));
            // One byte is kept for the terminator: "abcdef" with toSize 4 keeps 3 characters,
            // "abc". A toSize of 0 leaves an empty string.
            const std::size_t keep = toSize > 0 ? std::min(length, static_cast<std::size_t>(toSize - 1)) : 0;
            std::memset(buffer + keep, 0, ValueBufferSize - keep);
        } else if (fromType == fldBytes || fromType == fldVarBytes) {
            const int keep = std::min(fromSize, toSize);
            std::memset(buffer + keep, 0, ValueBufferSize - static_cast<std::size_t>(keep));
        }
        return true;
    }

    // Source and target share the buffer, so the copy must be taken before the clearing.
    TSource source;
    std::memcpy(source.bytes, buffer, ValueBufferSize);
    source.size = fromSize;
    std::memset(buffer, 0, ValueBufferSize);
    TTarget target(buffer, toSize, toDecimals);
    if (Convert(fromType, source, toType, target)) return true;
    // Keeps the promise of a zero value on failure whatever a branch may have written before it
    // gave up.
    std::memset(buffer, 0, ValueBufferSize);
    return false;
}

}  // namespace vellum
