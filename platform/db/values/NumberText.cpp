/*
 * Converts floats, currency amounts and integers to text and back with "." as the decimal point.
 * Floats go through to_chars and from_chars, with the digits laid out here; currency is computed
 * purely in 64-bit integers counting ten-thousandths, so no binary rounding enters. The Try
 * readers set their result to 0 first, accept blanks around the number and fail on leftover
 * characters or overflow. The raising readers run the same Try functions, so both kinds accept the
 * same texts.
 */
#include "platform/db/values/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/db/values/TextScan.h"

namespace platform::db {
inline namespace values {

namespace {

constexpr char InvalidFloat[] = "'%s' is not a valid floating point value";
constexpr char InvalidInteger[] = "'%s' is not a valid integer value";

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
    // The negative side reaches one further than the positive, so the lowest 64-bit value can be
    // read too.
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests magnitude * 10 + digit <= limit without computing a product that could wrap. With
        // the positive limit, 922337203685477580 may still take a 7 but not an 8.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // Negating while still unsigned is defined even for 9223372036854775808, which has no positive
    // signed counterpart.
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

// ---- writers ----

std::string FloatToStr(double value)
{
    if (std::isnan(value)) return std::string("NAN");
    if (std::isinf(value)) return std::string(value > 0 ? "INF" : "-INF");
    // Negative zero compares equal to 0 as well, so it is written without a sign.
    if (value == 0) return std::string("0");

    char buffer[64];
    // One digit before the point and 14 after it make 15 significant digits. 1234.5 gives
    // 1.23450000000000e+03, which is taken apart into the digits 12345 and the exponent 3.
    // Rounding happens here, so the exponent already includes a carry: 999999999999999.9 becomes
    // 1E15.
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
    // from_chars does not accept a leading plus sign, which to_chars writes for exponents from 0
    // up.
    if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // Exponents -5 to 14 are written without E: 1e-5 gives 0.00001 and 1e14 gives a 1 with 14
    // zeros, while 1e15 gives 1E15.
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
            // Trailing zeros were stripped above, so whole numbers get them back here: 1200 has
            // the digits 12 and exponent 3, and two zeros are appended.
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
    return out;
}

std::string CurrToStr(Currency value)
{
    const bool negative = value < 0;
    // The magnitude is formed unsigned because the lowest currency value cannot be negated as a
    // signed number.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    // Padding to four digits keeps the zeros after the point: 500 ten-thousandths become 0500 and
    // then 0.05. The fraction is not 0 here, so stripping zeros stops before the text is empty.
    if (fraction != 0) {
        std::string digits;
        AppendPadded(digits, static_cast<long long>(fraction), 4);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    return out;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

// ---- readers without raising ----

bool TryStrToAnsiFloat(std::string_view text, double& value)
{
    value = 0;
    text = Trim(text);
    if (!text.empty() && text.front() == '+') {
        // from_chars takes a minus sign but no plus, so the plus is removed here. The check for a
        // second sign keeps "+-5" from being read as -5.
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
    }
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    double v = 0;
    auto result = std::from_chars(text.data(), end, v, std::chars_format::general);
    // The whole text must be consumed. An out-of-range number also passes this test, since
    // from_chars still moves past its characters, and is sorted out below.
    if (result.ptr != end) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double: it reads as the nearest double (0 or a denormal); too
        // large fails.
        long double wide = 0;
        result = std::from_chars(text.data(), end, wide, std::chars_format::general);
        // Where long double is wider than double, 1E400 fits it as well, so the size test tells a
        // number too small for a double from one too large.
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
            // Leading zeros are not stored, but those after the point still lower the scale: 0.05
            // gives the digit 5 with scale -2.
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
            // Further digits are still checked but no longer counted, so the exponent stays at
            // 999,999 or below and cannot overflow.
            if (exponent < 100000) exponent = exponent * 10 + (c - '0');  // saturates
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    // From here magnitude * 10^scale is the stored value: 12.5 has the digits 125 and scale 3,
    // giving 125000. A negative scale means digits to cut: 1.23456 has scale -1, keeps 12345 and
    // rounds up to 12346.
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
    // Zero is skipped because it would never reach the overflow exit and would run through a huge
    // exponent step by step; other values leave after a few steps.
    if (scale > 0 && magnitude != 0) {
        for (long long k = 0; k < scale; ++k) {
            if (magnitude > limit / 10) return false;
            magnitude *= 10;
        }
    }
    // The first cut digit rounds half away from zero.
    if (scale < 0 && keep >= 0 && keep < static_cast<long long>(digits.size()) &&
        digits[static_cast<std::size_t>(keep)] >= '5') {
        // Rounding up may be what crosses the limit, so it needs its own check.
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
    // Reading in 64 bits first lets 2147483648 be rejected instead of wrapping to a negative
    // number.
    if (!ParseInt64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool TryStrToAnsiLargeInt(std::string_view text, std::int64_t& value)
{
    // ParseInt64 leaves its output untouched on failure, so the 0 is set here.
    value = 0;
    return ParseInt64(text, value);
}

// ---- raising readers ----

double StrToAnsiFloat(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiFloat, InvalidFloat); }
Currency StrToAnsiCurrency(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiCurrency, InvalidFloat); }
std::int32_t StrToAnsiInteger(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiInteger, InvalidInteger); }
std::int64_t StrToAnsiLargeInt(std::string_view text) { return ReadOrRaise(text, TryStrToAnsiLargeInt, InvalidInteger); }

}  // namespace values
}  // namespace platform::db
