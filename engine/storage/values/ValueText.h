#pragma once
// The engine's own text forms of values, independent of the process locale: writers,
// readers (raising the platform's conversion error), non-raising Try forms, the validators,
// IsValidFieldText and StrToStoredDateTime. The float, currency and integer readers are the
// platform's (platform/db/values/NumberText.h).
//
//   date       yyyy-mm-dd
//   time       hh:mm[:ss[.ms]] (seconds only when not 0, milliseconds only when both not 0)
//   timestamp  date, one blank, time
//   boolean    True / False
//   float      general form, 15 significant digits, "." as decimal point ("1E20", "1.5E-7")
//   currency   "." as decimal point, at most 4 decimals

#include <cstdint>
#include <string_view>

#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/base/ShortString.h"
#include "platform/db/values/NumberText.h"
#include "platform/db/values/TextScan.h"

namespace vellum {

// Writers on stored forms (the number writers as ShortStrings of the platform's texts).
ShortString AnsiDateToStr(std::int32_t date);
ShortString AnsiTimeToStr(std::int32_t time);
ShortString AnsiDateTimeToStr(double timestamp);
ShortString AnsiBooleanToStr(bool value);
ShortString AnsiFloatToStr(double value);
ShortString AnsiCurrencyToStr(Currency value);
ShortString AnsiIntegerToStr(std::int64_t value);

// Readers: stored forms out, EConvertError on a text they do not accept.
std::int32_t StrToAnsiDate(std::string_view text);   // "'%s' is not a valid date"
std::int32_t StrToAnsiTime(std::string_view text);   // "'%s' is not a valid time"
double StrToAnsiDateTime(std::string_view text);     // "'%s' is not a valid date and time"
std::uint16_t StrToAnsiBoolean(std::string_view text);  // 1 or 0; "'%s' is not a valid boolean"

// The same readers without raising.
bool TryStrToAnsiDate(std::string_view text, std::int32_t& date);
bool TryStrToAnsiTime(std::string_view text, std::int32_t& time);
bool TryStrToAnsiDateTime(std::string_view text, double& timestamp);
bool TryStrToAnsiBoolean(std::string_view text, std::uint16_t& value);

// Platform date-time forms of the date readers and writers.
TDateTime StrToAnsiDateTimeValue(std::string_view text);
ShortString AnsiDateTimeValueToStr(TDateTime value);

// Validators: true when the reader of the type accepts the text.
bool IsValidWordText(std::string_view text);      // 0..65535
bool IsValidIntegerText(std::string_view text);   // 32-bit
bool IsValidSmallIntText(std::string_view text);  // -32768..32767
bool IsValidLargeIntText(std::string_view text);  // 64-bit
bool IsValidBooleanText(std::string_view text);
bool IsValidFloatText(std::string_view text);
bool IsValidBcdText(std::string_view text);
bool IsValidDateText(std::string_view text);
bool IsValidDateTimeText(std::string_view text);
bool IsValidTimeText(std::string_view text);

// For the default, minimum and maximum texts of field descriptors: empty texts, the
// CURRENT_* keywords of the date and time types and valid values are accepted.
bool IsValidFieldText(std::string_view text, FieldType type);

// Converts the zero-terminated text in the buffer (at least 8 bytes) into the stored form of
// a date, time or timestamp. An unreadable text stores the value of date-time 0 and answers
// false. Other types: the buffer is left alone, true.
bool StrToStoredDateTime(std::uint8_t* buffer, std::size_t bufferSize, FieldType type);
// The same on a value buffer of ValueBufferSize bytes.
bool StrToStoredDateTime(std::uint8_t* buffer, FieldType type);

}  // namespace vellum
