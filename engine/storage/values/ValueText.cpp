#include "engine/storage/values/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/storage/values/StoredDateTime.h"
#include "platform/win/Exceptions.h"

namespace vellum {

namespace {

constexpr char InvalidDate[] = "'%s' is not a valid date";
constexpr char InvalidTime[] = "'%s' is not a valid time";
constexpr char InvalidDateTime[] = "'%s' is not a valid date and time";
constexpr char InvalidBoolean[] = "'%s' is not a valid boolean";
constexpr char InvalidFloat[] = "'%s' is not a valid floating point value";
constexpr char InvalidInteger[] = "'%s' is not a valid integer value";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

// A run of decimal digits of any length; values beyond 999,999,999 fail.
bool ParseUnsignedPart(std::string_view text, int& value)
{
    if (text.empty()) return false;
    long long v = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
        if (v > 999999999) return false;
    }
    value = static_cast<int>(v);
    return true;
}

ShortString FromString(const std::string& text) { return ShortString(std::string_view(text)); }

void AppendPadded(std::string& out, long long value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// The 64-bit integer reader: blanks around, an optional sign, decimal digits.
bool ParseInt64(std::string_view text, std::int64_t& value)
{
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

void StoreLE(std::uint8_t* p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

void RaiseConvertError(std::string_view format, std::string_view argument)
{
    std::string message;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            message.append(argument);
            ++i;
        } else {
            message += format[i];
        }
    }
    throw platform::EConvertError(message);
}

// ---- writers ----

ShortString AnsiDateToStr(std::int32_t date)
{
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);  // a day outside the calendar writes 0000-00-00
    std::string out;
    AppendPadded(out, year, 4);
    out += '-';
    AppendPadded(out, month, 2);
    out += '-';
    AppendPadded(out, day, 2);
    return FromString(out);
}

ShortString AnsiTimeToStr(std::int32_t time)
{
    // A value outside one day (damaged data) is written as its time of day.
    std::int64_t t = time % MSecsPerDay;
    if (t < 0) t += MSecsPerDay;
    const int msec = static_cast<int>(t % 1000);
    const int second = static_cast<int>(t / 1000 % 60);
    const int minute = static_cast<int>(t / 60000 % 60);
    const int hour = static_cast<int>(t / 3600000);
    std::string out;
    AppendPadded(out, hour, 2);
    out += ':';
    AppendPadded(out, minute, 2);
    if (second != 0) {
        out += ':';
        AppendPadded(out, second, 2);
        if (msec != 0) {
            out += '.';
            out += std::to_string(msec);
        }
    }
    return FromString(out);
}

ShortString AnsiDateTimeToStr(double timestamp)
{
    std::int32_t date = 0;
    std::int32_t time = 0;
    SplitStoredTimestamp(timestamp, date, time);
    ShortString out = AnsiDateToStr(date);
    out += ' ';
    out += AnsiTimeToStr(time).View();
    return out;
}

ShortString AnsiBooleanToStr(bool value) { return ShortString(value ? "True" : "False"); }

ShortString AnsiFloatToStr(double value)
{
    if (std::isnan(value)) return ShortString("NAN");
    if (std::isinf(value)) return ShortString(value > 0 ? "INF" : "-INF");
    if (value == 0) return ShortString("0");

    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (IsDigit(c)) digits += c;
    int exponent = 0;
    std::string_view exponentText = text.substr(e + 1);
    if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= integerDigits) {
                out += digits;
                out.append(integerDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, integerDigits);
                out += '.';
                out += digits.substr(integerDigits);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return FromString(out);
}

ShortString AnsiCurrencyToStr(Currency value)
{
    const bool negative = value < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        std::string digits;
        AppendPadded(digits, static_cast<long long>(fraction), 4);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    return FromString(out);
}

ShortString AnsiIntegerToStr(std::int64_t value) { return FromString(std::to_string(value)); }

// ---- readers without raising ----

bool TryStrToAnsiDate(std::string_view text, std::int32_t& date)
{
    date = 0;
    text = Trim(text);
    const std::size_t first = text.find('-');
    if (first == std::string_view::npos) return false;
    const std::size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    int year = 0, month = 0, day = 0;
    if (!ParseUnsignedPart(text.substr(0, first), year) ||
        !ParseUnsignedPart(text.substr(first + 1, second - first - 1), month) ||
        !ParseUnsignedPart(text.substr(second + 1), day))
        return false;
    return TryEncodeDate(year, month, day, date);
}

bool TryStrToAnsiTime(std::string_view text, std::int32_t& time)
{
    time = 0;
    // "AM" or "PM" anywhere, in any case, is removed and makes the hours 12-hour hours.
    std::string rest(text);
    int half = -1;  // 0 AM, 1 PM
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        const char c = UpperAscii(rest[i]);
        if ((c == 'A' || c == 'P') && UpperAscii(rest[i + 1]) == 'M') {
            half = c == 'P' ? 1 : 0;
            rest.erase(i, 2);
            break;
        }
    }
    std::string_view body = Trim(rest);
    const std::size_t colon1 = body.find(':');
    if (colon1 == std::string_view::npos) return false;
    const std::size_t colon2 = body.find(':', colon1 + 1);
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (!ParseUnsignedPart(body.substr(0, colon1), hour)) return false;
    if (colon2 == std::string_view::npos) {
        if (!ParseUnsignedPart(body.substr(colon1 + 1), minute)) return false;
    } else {
        if (!ParseUnsignedPart(body.substr(colon1 + 1, colon2 - colon1 - 1), minute)) return false;
        std::string_view secondsText = body.substr(colon2 + 1);
        const std::size_t point = secondsText.find('.');
        if (point == std::string_view::npos) {
            if (!ParseUnsignedPart(secondsText, second)) return false;
        } else if (!ParseUnsignedPart(secondsText.substr(0, point), second) ||
                   !ParseUnsignedPart(secondsText.substr(point + 1), msec)) {
            return false;
        }
    }
    if (half >= 0) {
        if (hour == 0 || hour > 12) return false;
        if (half == 0 && hour == 12) hour = 0;
        if (half == 1 && hour < 12) hour += 12;
    }
    return TryEncodeTime(hour, minute, second, msec, time);
}

bool TryStrToAnsiDateTime(std::string_view text, double& timestamp)
{
    timestamp = 0;
    text = Trim(text);
    std::int32_t date = DateDelta;
    std::int32_t time = 0;
    const std::size_t blank = text.find(' ');
    if (blank != std::string_view::npos && text.substr(0, blank).find(':') == std::string_view::npos) {
        if (!TryStrToAnsiDate(text.substr(0, blank), date) || !TryStrToAnsiTime(text.substr(blank + 1), time))
            return false;
    } else if (text.find(':') != std::string_view::npos) {
        // A time alone (also one written with AM or PM after a blank) is on 1899-12-30.
        if (!TryStrToAnsiTime(text, time)) return false;
    } else if (!TryStrToAnsiDate(text, date)) {
        return false;
    }
    timestamp = MakeStoredTimestamp(date, time);
    return true;
}

bool TryStrToAnsiBoolean(std::string_view text, std::uint16_t& value)
{
    value = 0;
    if (SameTextAscii(text, "TRUE")) {
        value = 1;
        return true;
    }
    return SameTextAscii(text, "FALSE");
}

bool TryStrToAnsiFloat(std::string_view text, double& value)
{
    value = 0;
    text = Trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
    }
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    double v = 0;
    auto result = std::from_chars(text.data(), end, v, std::chars_format::general);
    if (result.ptr != end) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double: it reads as the nearest double (0 or a denormal); too
        // large fails.
        long double wide = 0;
        result = std::from_chars(text.data(), end, wide, std::chars_format::general);
        if (result.ec != std::errc() || result.ptr != end || !(std::fabs(wide) < 1.0L)) return false;
        v = static_cast<double>(wide);
    } else if (result.ec != std::errc()) {
        return false;
    }
    value = v;
    return true;
}

bool TryStrToAnsiCurrency(std::string_view text, Currency& value)
{
    value = 0;
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Significant digits and the power of ten of the last one.
    std::string digits;
    long long scale = 0;
    bool anyDigit = false;
    bool point = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            anyDigit = true;
            if (!(digits.empty() && c == '0')) digits += c;
            if (point) --scale;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return false;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return false;
        std::string_view exponentText = text.substr(i + 1);
        bool negativeExponent = false;
        if (!exponentText.empty() && (exponentText.front() == '+' || exponentText.front() == '-')) {
            negativeExponent = exponentText.front() == '-';
            exponentText.remove_prefix(1);
        }
        if (exponentText.empty()) return false;
        long long exponent = 0;
        for (char c : exponentText) {
            if (!IsDigit(c)) return false;
            if (exponent < 100000) exponent = exponent * 10 + (c - '0');  // saturates
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    scale += 4;  // ten-thousandths

    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    std::uint64_t magnitude = 0;
    // Digits that stay: all of them when scale >= 0, else all but the last -scale.
    const long long keep = static_cast<long long>(digits.size()) + (scale < 0 ? scale : 0);
    for (long long k = 0; k < keep; ++k) {
        const auto digit = static_cast<std::uint64_t>(digits[static_cast<std::size_t>(k)] - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (scale > 0 && magnitude != 0) {
        for (long long k = 0; k < scale; ++k) {
            if (magnitude > limit / 10) return false;
            magnitude *= 10;
        }
    }
    // The first cut digit rounds half away from zero.
    if (scale < 0 && keep >= 0 && keep < static_cast<long long>(digits.size()) &&
        digits[static_cast<std::size_t>(keep)] >= '5') {
        if (magnitude >= limit) return false;
        ++magnitude;
    }
    value = negative ? static_cast<Currency>(0 - magnitude) : static_cast<Currency>(magnitude);
    return true;
}

bool TryStrToAnsiInteger(std::string_view text, std::int32_t& value)
{
    value = 0;
    std::int64_t v = 0;
    if (!ParseInt64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool TryStrToAnsiLargeInt(std::string_view text, std::int64_t& value)
{
    value = 0;
    return ParseInt64(text, value);
}

// ---- raising readers ----

namespace {

// The value of a non-raising reader, or the conversion error with the reader's message.
template <typename T>
T ReadOrRaise(std::string_view text, bool (*tryRead)(std::string_view, T&), std::string_view message)
{
    T value{};
    if (!tryRead(text, value)) RaiseConvertError(message, text);
    return value;
}

}  // namespace

std::int32_t StrToAnsiDate(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiDate, InvalidDate); }
std::int32_t StrToAnsiTime(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiTime, InvalidTime); }
double StrToAnsiDateTime(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiDateTime, InvalidDateTime); }
std::uint16_t StrToAnsiBoolean(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiBoolean, InvalidBoolean); }
double StrToAnsiFloat(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiFloat, InvalidFloat); }
Currency StrToAnsiCurrency(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiCurrency, InvalidFloat); }
std::int32_t StrToAnsiInteger(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiInteger, InvalidInteger); }
std::int64_t StrToAnsiLargeInt(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiLargeInt, InvalidInteger); }

TDateTime StrToAnsiDateTimeValue(std::string_view text)
{
    return StoredTimestampToDateTime(StrToAnsiDateTime(text));
}

ShortString AnsiDateTimeValueToStr(TDateTime value)
{
    double timestamp = 0;
    TryDateTimeToStoredTimestamp(value, timestamp);
    return AnsiDateTimeToStr(timestamp);
}

// ---- validators ----

bool IsValidWordText(std::string_view text)
{
    std::int64_t v = 0;
    return ParseInt64(text, v) && v >= 0 && v <= 65535;
}

bool IsValidIntegerText(std::string_view text)
{
    std::int32_t v = 0;
    return TryStrToAnsiInteger(text, v);
}

bool IsValidSmallIntText(std::string_view text)
{
    std::int64_t v = 0;
    return ParseInt64(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidLargeIntText(std::string_view text)
{
    std::int64_t v = 0;
    return ParseInt64(text, v);
}

bool IsValidBooleanText(std::string_view text)
{
    std::uint16_t v = 0;
    return TryStrToAnsiBoolean(text, v);
}

bool IsValidFloatText(std::string_view text)
{
    double v = 0;
    return TryStrToAnsiFloat(text, v);
}

bool IsValidBcdText(std::string_view text)
{
    Currency v = 0;
    return TryStrToAnsiCurrency(text, v);
}

bool IsValidDateText(std::string_view text)
{
    std::int32_t v = 0;
    return TryStrToAnsiDate(text, v);
}

bool IsValidDateTimeText(std::string_view text)
{
    double v = 0;
    return TryStrToAnsiDateTime(text, v);
}

bool IsValidTimeText(std::string_view text)
{
    std::int32_t v = 0;
    return TryStrToAnsiTime(text, v);
}

bool IsValidFieldText(std::string_view text, FieldType type)
{
    if (type == fldString || type == fldBytes || type == fldVarBytes || text.empty()) return true;
    switch (type) {
    case fldDate: return SameTextAscii(text, "CURRENT_DATE") || IsValidDateText(text);
    case fldTime: return SameTextAscii(text, "CURRENT_TIME") || IsValidTimeText(text);
    case fldTimestamp:
        return SameTextAscii(text, "CURRENT_TIMESTAMP") || SameTextAscii(text, "CURRENT_DATE") ||
               SameTextAscii(text, "CURRENT_TIME") || IsValidDateText(text) || IsValidDateTimeText(text) ||
               IsValidTimeText(text);
    case fldBoolean: return IsValidBooleanText(text);
    case fldSmallInt: return IsValidSmallIntText(text);
    case fldInteger: return IsValidIntegerText(text);
    case fldFloat: return IsValidFloatText(text);
    case fldBcd: return IsValidBcdText(text);
    case fldWord: return IsValidWordText(text);
    case fldLargeInt: return IsValidLargeIntText(text);
    default: return true;
    }
}

bool StrToStoredDateTime(std::uint8_t* buffer, std::size_t bufferSize, FieldType type)
{
    if (type != fldDate && type != fldTime && type != fldTimestamp) return true;
    const std::size_t storedSize = type == fldTimestamp ? 8 : 4;
    if (bufferSize < storedSize) return false;
    const std::size_t length = strnlen(reinterpret_cast<const char*>(buffer), bufferSize);
    const std::string text(reinterpret_cast<const char*>(buffer), length);
    bool ok = false;
    std::uint64_t stored = 0;
    if (type == fldDate) {
        std::int32_t date = 0;
        ok = TryStrToAnsiDate(text, date);
        stored = static_cast<std::uint32_t>(ok ? date : DateDelta);
    } else if (type == fldTime) {
        std::int32_t time = 0;
        ok = TryStrToAnsiTime(text, time);
        stored = static_cast<std::uint32_t>(ok ? time : 0);
    } else {
        double timestamp = 0;
        ok = TryStrToAnsiDateTime(text, timestamp);
        if (!ok) timestamp = MakeStoredTimestamp(DateDelta, 0);
        std::memcpy(&stored, &timestamp, sizeof stored);
    }
    // The text's bytes beyond the stored value are cleared.
    std::memset(buffer, 0, std::min(bufferSize, std::max(length + 1, storedSize)));
    StoreLE(buffer, stored, static_cast<int>(storedSize));
    return ok;
}

bool StrToStoredDateTime(std::uint8_t* buffer, FieldType type)
{
    return StrToStoredDateTime(buffer, ValueBufferSize, type);
}

}  // namespace vellum
