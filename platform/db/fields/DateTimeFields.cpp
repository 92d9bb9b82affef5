/*
 * Converts date, time and timestamp columns between their stored numbers, text and date-time
 * values. One class serves all three by switching on DataType: day and millisecond counts are
 * 32-bit integers, timestamps are doubles. Readers pass through CheckedStored, which raises on an
 * invalid number before any conversion; writers build the stored form in a local buffer and hand
 * it to SetData.
 */
#include <cmath>

#include "platform/db/fields/FieldClasses.h"
#include "platform/db/fields/StoredBytes.h"
#include "platform/db/values/DisplayText.h"
#include "platform/db/values/NumberText.h"
#include "platform/db/values/StoredDateTime.h"
#include "platform/db/values/TextScan.h"

namespace platform::db {

TDateTimeField::TDateTimeField(TDataSet& dataSet, const std::string& name, int fieldNo, bool required, TFieldType type)
    : TField(dataSet, type, name, 0, fieldNo, required)
{
}

int TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

double TDateTimeField::CheckedStored() const
{
    // Eight zeroed bytes fit the widest type; a date or time uses only the first four.
    std::uint8_t b[8] = {};
    GetData(b);
    switch (DataType()) {
    case ftDate: {
        const auto day = LoadStored<std::int32_t>(b);
        if (!IsValidStoredDate(day)) RaiseInvalidStored(IntToStr(day), "date");
        // A double holds each 32-bit integer exactly, so the readers can cast back without loss.
        return day;
    }
    case ftTime: {
        const auto msecs = LoadStored<std::int32_t>(b);
        if (!IsValidStoredTime(msecs)) RaiseInvalidStored(IntToStr(msecs), "time");
        return msecs;
    }
    default: {
        const auto timestamp = LoadStored<double>(b);
        if (!IsValidStoredTimestamp(timestamp)) RaiseInvalidStored(FloatToStr(timestamp), "date and time");
        return timestamp;
    }
    }
}

std::string TDateTimeField::GetAsString() const
{
    const double stored = CheckedStored();
    switch (DataType()) {
    case ftDate: return DateToStr(static_cast<std::int32_t>(stored));
    case ftTime: return TimeToStr(static_cast<std::int32_t>(stored));
    default: return DateTimeToStr(stored);
    }
}

values::TDateTime TDateTimeField::GetAsDateTime() const
{
    const double stored = CheckedStored();
    switch (DataType()) {
    case ftDate: return StoredDateToDateTime(static_cast<std::int32_t>(stored));
    case ftTime: return StoredTimeToDateTime(static_cast<std::int32_t>(stored));
    default: return StoredTimestampToDateTime(stored);
    }
}

void TDateTimeField::SetAsDateTime(values::TDateTime value)
{
    double timestamp = 0;
    std::int32_t day = 0, msecs = 0;
    // A time field skips the day check, as it keeps only the milliseconds. With the layout in
    // Field.h, day 2 at one second past midnight is timestamp 172,801,000, split into day 2 and
    // 1,000 ms.
    if (!TryDateTimeToStoredTimestamp(value, timestamp) || !SplitStoredTimestamp(timestamp, day, msecs) ||
        (DataType() != ftTime && !IsValidStoredDate(day)))
        RaiseRangeError(FloatToStr(value));
    std::uint8_t b[8] = {};
    switch (DataType()) {
    case ftDate: StoreStored(b, day); break;
    case ftTime: StoreStored(b, msecs); break;
    default: StoreStored(b, timestamp); break;
    }
    SetData(b);
}

void TDateTimeField::SetAsString(const std::string& value)
{
    // Blank text clears too, so SetText with spaces gives NULL rather than a parse error.
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    std::uint8_t b[8] = {};
    switch (DataType()) {
    case ftDate: StoreStored(b, StrToDate(value)); break;
    case ftTime: StoreStored(b, StrToTime(value)); break;
    default: StoreStored(b, StrToDateTime(value)); break;
    }
    SetData(b);
}

}  // namespace platform::db
