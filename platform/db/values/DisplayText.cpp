/*
 * Turns stored days, times and timestamps into fixed display texts and reads such texts back.
 * Writers answer an empty string for a value outside the valid range. The Try readers clear their
 * result, cut the text into parts and leave the range check to the encoders of StoredDateTime.
 * Timestamps are split so that the date and time forms can be reused, and the platform's date-time
 * value goes through the timestamp, except for a time read alone.
 */
#include "platform/db/values/DisplayText.h"

#include "platform/db/values/StoredDateTime.h"
#include "platform/db/values/TextScan.h"

namespace platform::db {
inline namespace values {

namespace {

constexpr char InvalidDate[] = "'%s' is not a valid date";
constexpr char InvalidTime[] = "'%s' is not a valid time";
constexpr char InvalidDateTime[] = "'%s' is not a valid date and time";

// The day of a valid timestamp, else false.
bool SplitValidTimestamp(double timestamp, std::int32_t& day, std::int32_t& msecs)
{
    // The split rounds to whole milliseconds before the day is checked, so a value less than half
    // a millisecond before midnight counts as the following day, even at the end of the range.
    return SplitStoredTimestamp(timestamp, day, msecs) && IsValidStoredDate(day);
}

}  // namespace

bool IsValidStoredDate(std::int32_t day) { return day >= MinDateDay && day <= MaxDateDay; }
// The upper bound is excluded: 86,400,000 would be midnight of the next day, which belongs in the
// day number.
bool IsValidStoredTime(std::int32_t msecs) { return msecs >= 0 && msecs < MSecsPerDay; }

bool IsValidStoredTimestamp(double timestamp)
{
    std::int32_t day = 0, msecs = 0;
    return SplitValidTimestamp(timestamp, day, msecs);
}

std::string DateToStr(std::int32_t day)
{
    int year = 0, month = 0, dayOfMonth = 0;
    if (!DecodeDate(day, year, month, dayOfMonth)) return std::string();
    std::string out = std::to_string(month);
    out += '/';
    out += std::to_string(dayOfMonth);
    out += '/';
    AppendPadded(out, year, 4);
    return out;
}

std::string TimeToStr(std::int32_t msecs)
{
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (!DecodeTime(msecs, hour, minute, second, msec)) return std::string();
    // Hours 0 and 12 both show as 12 and differ only in the suffix: 0 gives 12 AM, 12 gives 12 PM
    // and 13 gives 1 PM.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    std::string out = std::to_string(hour12);
    out += ':';
    AppendPadded(out, minute, 2);
    out += ':';
    AppendPadded(out, second, 2);
    out += hour < 12 ? " AM" : " PM";
    return out;
}

std::string DateTimeToStr(double timestamp)
{
    std::int32_t day = 0, msecs = 0;
    if (!SplitValidTimestamp(timestamp, day, msecs)) return std::string();
    std::string out = DateToStr(day);
    // Midnight is left out of the text; TryStrToDateTime restores it by reading a date alone with
    // time 0.
    if (msecs != 0) {
        out += ' ';
        out += TimeToStr(msecs);
    }
    return out;
}

bool TryStrToDate(std::string_view text, std::int32_t& day)
{
    day = 0;
    std::string_view parts[3];
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // The third part has no closing slash and takes the rest of the text; the start computed
        // after it wraps around but is not used again.
        const std::size_t slash = i < 2 ? text.find('/', start) : std::string_view::npos;
        if (i < 2 && slash == std::string_view::npos) return false;
        parts[i] = Trim(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        start = slash + 1;
    }
    int month = 0, dayOfMonth = 0, year = 0;
    if (!ParseUnsignedPart(parts[0], month) || !ParseUnsignedPart(parts[1], dayOfMonth) ||
        !ParseUnsignedPart(parts[2], year))
        return false;
    // The written length decides, not the number: 49 becomes 2049 and 50 becomes 1950, while 0049
    // stays the year 49.
    if (parts[2].size() <= 2) year += year < 50 ? 2000 : 1900;
    return TryEncodeDate(year, month, dayOfMonth, day);
}

bool TryStrToTime(std::string_view text, std::int32_t& msecs)
{
    msecs = 0;
    text = Trim(text);
    int half = -1;  // 0 AM, 1 PM
    if (text.size() >= 2) {
        const char a = UpperAscii(text[text.size() - 2]);
        // The suffix has to come off before the text is cut at the colons, or it would end up in
        // the last number.
        if ((a == 'A' || a == 'P') && UpperAscii(text.back()) == 'M') {
            half = a == 'P' ? 1 : 0;
            text = Trim(text.substr(0, text.size() - 2));
        }
    }
    const std::size_t colon1 = text.find(':');
    if (colon1 == std::string_view::npos) return false;
    const std::size_t colon2 = text.find(':', colon1 + 1);
    int hour = 0, minute = 0, second = 0;
    if (!ParseUnsignedPart(Trim(text.substr(0, colon1)), hour)) return false;
    if (colon2 == std::string_view::npos) {
        if (!ParseUnsignedPart(Trim(text.substr(colon1 + 1)), minute)) return false;
    } else if (!ParseUnsignedPart(Trim(text.substr(colon1 + 1, colon2 - colon1 - 1)), minute) ||
               !ParseUnsignedPart(Trim(text.substr(colon2 + 1)), second)) {
        return false;
    }
    if (half >= 0) {
        // A 12-hour time has hours 1 to 12. Turning 12 into 0 before PM adds its 12 hours reads
        // 12:30 AM as 0:30 and 12:30 PM as 12:30.
        if (hour == 0 || hour > 12) return false;
        if (hour == 12) hour = 0;
        if (half == 1) hour += 12;
    }
    return TryEncodeTime(hour, minute, second, 0, msecs);
}

bool TryStrToDateTime(std::string_view text, double& timestamp)
{
    timestamp = 0;
    text = Trim(text);
    std::int32_t day = 0, msecs = 0;
    // Only the first blank separates, so the blank before AM or PM stays in the time part.
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        if (!TryStrToDate(text, day)) return false;
    } else if (!TryStrToDate(text.substr(0, blank), day) || !TryStrToTime(text.substr(blank + 1), msecs)) {
        return false;
    }
    timestamp = MakeStoredTimestamp(day, msecs);
    return true;
}

std::int32_t StrToDate(std::string_view text) { return ReadOrRaise(text, TryStrToDate, InvalidDate); }
std::int32_t StrToTime(std::string_view text) { return ReadOrRaise(text, TryStrToTime, InvalidTime); }
double StrToDateTime(std::string_view text) { return ReadOrRaise(text, TryStrToDateTime, InvalidDateTime); }

std::string DateTimeValueToStr(TDateTime value)
{
    double timestamp = 0;
    if (!TryDateTimeToStoredTimestamp(value, timestamp)) return std::string();
    return DateTimeToStr(timestamp);
}

bool TryStrToDateTimeValue(std::string_view text, TDateTime& value)
{
    value = 0;
    double timestamp = 0;
    if (!TryStrToDateTime(text, timestamp)) {
        // A time alone is a time of day 0 (30 December 1899).
        std::int32_t msecs = 0;
        if (!TryStrToTime(text, msecs)) return false;
        // For example, 6:00 PM is 64,800,000 ms and gives 0.75.
        value = StoredTimeToDateTime(msecs);
        return true;
    }
    value = StoredTimestampToDateTime(timestamp);
    return true;
}

}  // namespace values
}  // namespace platform::db
