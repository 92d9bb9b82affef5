/*
 * Turns stored dates, times, timestamps, booleans and numbers into their ANSI text and back. The
 * Try readers do the parsing and answer false on bad text; the raising readers wrap them with an
 * error message, and most validators simply call them and drop the value. Timestamps are put
 * together from the date and time routines, so a change to either format also changes the
 * timestamp format. StrToStoredDateTime uses the same readers to replace a text by its stored form
 * within one buffer.
 */
#include "engine/storage/values/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/db/values/StoredDateTime.h"

namespace vellum {

namespace {

constexpr char InvalidDate[] = "'%s' is not a valid date";
constexpr char InvalidTime[] = "'%s' is not a valid time";
constexpr char InvalidDateTime[] = "'%s' is not a valid date and time";
constexpr char InvalidBoolean[] = "'%s' is not a valid boolean";

ShortString FromString(const std::string& text) { return ShortString(std::string_view(text)); }

void StoreLE(std::uint8_t* p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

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
    // The C++ remainder keeps the sign of the dividend, so a negative value needs one more day: -1
    // becomes the last millisecond, 23:59:59.999.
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
            // Written as a plain count of milliseconds, not as a decimal fraction: 5 ms gives
            // ".5", and TryStrToAnsiTime reads the digits after the point as the same count.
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


ShortString AnsiFloatToStr(double value) { return ShortString(platform::db::FloatToStr(value)); }
ShortString AnsiCurrencyToStr(Currency value) { return ShortString(platform::db::CurrToStr(value)); }
ShortString AnsiIntegerToStr(std::int64_t value) { return ShortString(platform::db::IntToStr(value)); }

// ---- readers without raising ----

bool TryStrToAnsiDate(std::string_view text, std::int32_t& date)
{
    // The result is set first, so it is 0 when the text is rejected early.
    date = 0;
    text = Trim(text);
    // The first two hyphens split the text: "2024-02-15" has them at 4 and 7, giving 2024, 02 and
    // 15. Any further hyphen stays in the day part.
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
    // Writing the bound as i + 1 < size keeps an empty text from wrapping around below zero. Only
    // the first marker is removed; a second one stays in the text to be parsed.
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        const char c = UpperAscii(rest[i]);
        if ((c == 'A' || c == 'P') && UpperAscii(rest[i + 1]) == 'M') {
            half = c == 'P' ? 1 : 0;
            rest.erase(i, 2);
            break;
        }
    }
    // Trimmed after the marker is gone, because "1:30 PM" leaves a blank behind. body points into
    // rest, so rest must not change from here on.
    std::string_view body = Trim(rest);
    const std::size_t colon1 = body.find(':');
    // Hours and minutes are required; seconds and milliseconds are optional and stay 0.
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
        // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes
        // 13.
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
    // These defaults stand in for the half that the text does not give: the base day for a time
    // alone, midnight for a date alone.
    std::int32_t date = DateDelta;
    std::int32_t time = 0;
    const std::size_t blank = text.find(' ');
    // The blank separates date and time only if no colon comes before it. "2024-02-15 13:30" is
    // split at 10, while in "1:30 PM" the colon comes first and the whole text is read as a time.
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
    // Both FALSE and an unreadable text leave 0; only the answer tells them apart.
    value = 0;
    if (SameTextAscii(text, "TRUE")) {
        value = 1;
        return true;
    }
    return SameTextAscii(text, "FALSE");
}

// ---- raising readers ----

std::int32_t StrToAnsiDate(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiDate, InvalidDate); }
std::int32_t StrToAnsiTime(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiTime, InvalidTime); }
double StrToAnsiDateTime(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiDateTime, InvalidDateTime); }
std::uint16_t StrToAnsiBoolean(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiBoolean, InvalidBoolean); }

TDateTime StrToAnsiDateTimeValue(std::string_view text)
{
    // The text is read into the stored timestamp first, so both forms accept exactly the same
    // texts.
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
    // Reading 64 bits and then testing the range refuses "65536" instead of cutting it to two
    // bytes.
    return TryStrToAnsiLargeInt(text, v) && v >= 0 && v <= 65535;
}

bool IsValidIntegerText(std::string_view text)
{
    std::int32_t v = 0;
    return TryStrToAnsiInteger(text, v);
}

bool IsValidSmallIntText(std::string_view text)
{
    std::int64_t v = 0;
    // The signed two-byte range is tested on the wider value, for the same reason as in
    // IsValidWordText.
    return TryStrToAnsiLargeInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidLargeIntText(std::string_view text)
{
    std::int64_t v = 0;
    return TryStrToAnsiLargeInt(text, v);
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
    // An empty text is accepted for every type, although the date, time and boolean readers reject
    // it, so a caller must deal with it before converting.
    if (type == fldString || type == fldBytes || type == fldVarBytes || text.empty()) return true;
    switch (type) {
    // The CURRENT_ words are known only to this check. TryStrToAnsiDate, TryStrToAnsiTime and
    // TryStrToAnsiDateTime answer false for them, so true here does not mean that the text can be
    // converted as it stands.
    case fldDate: return SameTextAscii(text, "CURRENT_DATE") || IsValidDateText(text);
    case fldTime: return SameTextAscii(text, "CURRENT_TIME") || IsValidTimeText(text);
    case fldTimestamp:
        // A timestamp column takes a date, a time or both, and any of the three words.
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
    // Types without a text check, such as BLOBs, count as valid.
    default: return true;
    }
}

// Replaces the zero-terminated text in the buffer by its stored date, time or timestamp. Other
// types answer true and leave the buffer alone; a buffer too small for the stored value answers
// false, also unchanged.
bool StrToStoredDateTime(std::uint8_t* buffer, std::size_t bufferSize, FieldType type)
{
    if (type != fldDate && type != fldTime && type != fldTimestamp) return true;
    const std::size_t storedSize = type == fldTimestamp ? 8 : 4;
    if (bufferSize < storedSize) return false;
    // The scan is bounded by the buffer, so a text without a terminator is cut there. The text is
    // copied because the value is written over the same bytes.
    const std::size_t length = strnlen(reinterpret_cast<const char*>(buffer), bufferSize);
    const std::string text(reinterpret_cast<const char*>(buffer), length);
    bool ok = false;
    std::uint64_t stored = 0;
    if (type == fldDate) {
        std::int32_t date = 0;
        ok = TryStrToAnsiDate(text, date);
        // An unreadable date is stored as the base day, and below an unreadable time as midnight
        // and a timestamp as both; the false answer is the only sign of it.
        stored = static_cast<std::uint32_t>(ok ? date : DateDelta);
    } else if (type == fldTime) {
        std::int32_t time = 0;
        ok = TryStrToAnsiTime(text, time);
        stored = static_cast<std::uint32_t>(ok ? time : 0);
    } else {
        double timestamp = 0;
        ok = TryStrToAnsiDateTime(text, timestamp);
        if (!ok) timestamp = MakeStoredTimestamp(DateDelta, 0);
        // Copies the bits of the double unchanged, so that StoreLE can write them as an integer.
        std::memcpy(&stored, &timestamp, sizeof stored);
    }
    // The text's bytes beyond the stored value are cleared.
    std::memset(buffer, 0, std::min(bufferSize, std::max(length + 1, storedSize)));
    // For the date "2024-02-15", 10 characters and the terminator are cleared, then the first 4
    // bytes receive the day number.
    StoreLE(buffer, stored, static_cast<int>(storedSize));
    return ok;
}

// For buffers of at least ValueBufferSize bytes; a smaller one must use the overload that takes
// its size.
bool StrToStoredDateTime(std::uint8_t* buffer, FieldType type)
{
    return StrToStoredDateTime(buffer, ValueBufferSize, type);
}

}  // namespace vellum
