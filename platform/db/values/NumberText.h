#pragma once
// Float, currency and integer texts, independent of the process locale: writers, readers
// (raising platform::EConvertError) and non-raising Try forms.
//
//   float      general form, 15 significant digits, "." as decimal point ("1E20", "1.5E-7")
//   currency   "." as decimal point, at most 4 decimals

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/values/ValueTypes.h"

namespace platform::db {
inline namespace values {

std::string FloatToStr(double value);
std::string CurrToStr(Currency value);
std::string IntToStr(std::int64_t value);

double StrToAnsiFloat(std::string_view text);        // "'%s' is not a valid floating point value"
Currency StrToAnsiCurrency(std::string_view text);   // same message as floats
std::int32_t StrToAnsiInteger(std::string_view text);   // "'%s' is not a valid integer value"
std::int64_t StrToAnsiLargeInt(std::string_view text);  // same message

bool TryStrToAnsiFloat(std::string_view text, double& value);
bool TryStrToAnsiCurrency(std::string_view text, Currency& value);
bool TryStrToAnsiInteger(std::string_view text, std::int32_t& value);
bool TryStrToAnsiLargeInt(std::string_view text, std::int64_t& value);

}  // namespace values
}  // namespace platform::db
