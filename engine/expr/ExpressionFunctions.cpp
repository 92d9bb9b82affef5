/*
 * Computes the value of a function call node for one record and writes it into a result node that
 * the caller supplies. EvaluateFunction picks a helper by the node's code; the helper evaluates
 * the arguments it needs through the general expression walk, holds each value node in a
 * TokenHolder so that it is given back on every exit, and fills the result. The result arrives
 * with the type, size and scale of the call; helpers with a fixed result type overwrite type and
 * size, while the others convert to the declared type through CastValue. SQL NULL is decided per
 * function: some pass it on, some read it as empty text or 0.
 */
#include "engine/expr/ExpressionFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "platform/db/values/Bcd.h"
#include "engine/storage/values/Calendar.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/base/EngineErrors.h"
#include "platform/db/values/Rounding.h"
#include "platform/db/values/StoredDateTime.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/values/ValueConversion.h"

namespace vellum {

namespace {

// Largest text a function builds; longer results would not fit a value buffer.
constexpr std::size_t kMaxResultText = static_cast<std::size_t>(INT32_MAX - 2 * ExpValueBufferStep);

// The returned node belongs to the caller, which is why each call is wrapped in a TokenHolder at
// once. A missing argument raises an engine error instead of counting as NULL, so optional
// arguments must be tested with GetArgument before coming here.
TExpToken* EvaluateArgument(const TExpToken* node, std::size_t i, const TEvaluationContext& ctx)
{
    const TExpToken* arg = node->GetArgument(i);
    if (arg == nullptr)
        RaiseEngineError(VELLUM_SQLPARSE, {}, {}, {}, {}, {}, {},
                         "Internal error: Missing argument of " + node->Text + " function");
    return EvaluateExpression(arg, ctx);
}

// A NULL value as the empty text; its pointer is never nil, so callees may copy from it.
std::string_view TextOrEmpty(const TExpToken* v) { return v->IsNull ? std::string_view("", 0) : TextValue(v); }

// A text result; an empty one is NULL.
void SetTextResult(TExpToken* result, std::string_view text)
{
    // Because of this rule a SUBSTRING, REPLACE or TRIM that leaves nothing yields NULL, not a
    // zero-length string.
    if (text.empty()) {
        SetValueSize(result, 1);
        SetNullValue(result);
        return;
    }
    SetTextValue(result, text.substr(0, std::min(text.size(), kMaxResultText)));
}

// With NULL read as 0, a NULL start position in SUBSTRING means the first character and a NULL
// length takes nothing.
std::int32_t Int32Argument(const TExpToken* v) { return v->IsNull ? 0 : static_cast<std::int32_t>(IntegralValue(v)); }

// Gives only this row's contribution to an aggregate; nothing is accumulated here. SUM, MIN, MAX
// and AVG hand over the argument cast to the result type, and COUNT hands over 1 or NULL.
void EvaluateAggregateRow(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    const TExpToken* arg = node->GetArgument(0);
    if (node->Code == fnCount) {
        // Each row counts once unless its value is NULL; COUNT(*) counts every row.
        bool counted = true;
        // A call with no argument counts the row just as the star column does, and neither case
        // evaluates anything.
        if (arg != nullptr && !(arg->Kind == ekColumn && arg->Name == std::string_view("*"))) {
            TokenHolder v(EvaluateExpression(arg, ctx));
            counted = v->IsNull == 0;
        }
        result->DataType = fldInteger;
        result->DataSize = 4;
        if (counted)
            SetInt32Value(result, 1);
        else
            SetNullValue(result);
        return;
    }
    TokenHolder v(EvaluateArgument(node, 0, ctx));
    CastValue(result, v.get());
}

// Positions are 1-based: on "abcdef", start 3 and length 2 become substr(2, 2), which is "cd". A
// start below 1 is raised to 1 without shortening the length, so start -1 with length 3 gives
// "abc". The text holder must outlive the views, since they point into its node.
void EvaluateSubstring(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder text(EvaluateArgument(node, 0, ctx));
    TokenHolder from(EvaluateArgument(node, 1, ctx));
    const std::string_view s = TextOrEmpty(text.get());
    const std::int64_t start = std::max<std::int64_t>(Int32Argument(from.get()), 1);
    std::int64_t length;
    if (node->GetArgument(2) != nullptr) {
        TokenHolder count(EvaluateArgument(node, 2, ctx));
        length = Int32Argument(count.get());
    } else {
        // Without a length the rest of the text is taken: for six characters and start 3 that is 6
        // - 3 + 1 = 4, "cdef".
        length = static_cast<std::int64_t>(s.size()) - start + 1;
    }
    // Handles a negative length argument and also a start beyond the end, where the line above
    // goes below zero: six characters and start 9 give -2.
    length = std::max<std::int64_t>(length, 0);
    std::string_view taken;
    // substr throws when its offset lies past the end, so such a start skips the call and leaves
    // the empty view, which turns into NULL.
    if (start <= static_cast<std::int64_t>(s.size()))
        taken = s.substr(static_cast<std::size_t>(start - 1),
                         static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(s.size()))));
    SetTextResult(result, std::string(taken));
}

// Argument order is the searched part, its replacement, then the text to work on. A NULL
// replacement acts as empty text and so deletes the matches.
void EvaluateReplace(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder search(EvaluateArgument(node, 0, ctx));
    TokenHolder replacement(EvaluateArgument(node, 1, ctx));
    TokenHolder text(EvaluateArgument(node, 2, ctx));
    const std::string_view oldPart = TextOrEmpty(search.get());
    const std::string_view newPart = TextOrEmpty(replacement.get());
    const std::string_view s = TextOrEmpty(text.get());
    // The length is worked out before anything is built, so an oversized result costs no memory.
    // It gives NULL here, whereas SetTextResult would cut the text.
    if (ReplacedLength(oldPart, newPart, s) > kMaxResultText) {
        SetNullValue(result);
        return;
    }
    std::string out;
    StrReplaceAll(oldPart, newPart, s, out);
    SetTextResult(result, out);
}

// The result is never NULL: a NULL text gives 0, and a NULL search part is passed on as empty
// text.
void EvaluateSearch(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder search(EvaluateArgument(node, 0, ctx));
    TokenHolder text(EvaluateArgument(node, 1, ctx));
    std::int32_t n = 0;
    if (!text->IsNull) {
        const std::string_view part = TextOrEmpty(search.get());
        n = node->Code == fnPos ? StrPosition(part, TextValue(text.get())) : StrOccurrences(part, TextValue(text.get()));
    }
    result->DataType = fldInteger;
    result->DataSize = 4;
    SetInt32Value(result, n);
}

void EvaluateTrim(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    const TExpToken* trim = node->GetArgument(0);
    // The trim character is read straight from the argument node without evaluating it, so that
    // argument must be a constant holding its value. Only its first byte counts, and a missing
    // argument means a space.
    const char c = trim != nullptr ? static_cast<char>(trim->Value()[0]) : ' ';
    TokenHolder text(EvaluateArgument(node, 1, ctx));
    std::string s(TextOrEmpty(text.get()));
    if (node->Code == fnTrimLeading)
        TrimCharLeft(s, c);
    else if (node->Code == fnTrimTrailing)
        TrimCharRight(s, c);
    else
        TrimChar(s, c);
    SetTextResult(result, s);
}

// Day number and milliseconds of the day of a date, time or timestamp value; a time past
// midnight runs into the next day.
bool SplitDateTime(const TExpToken* v, std::int32_t& day, std::int32_t& ms)
{
    switch (v->DataType) {
    case fldDate:
        day = static_cast<std::int32_t>(IntegralValue(v));
        ms = 0;
        return true;
    case fldTime: {
        const std::int64_t t = IntegralValue(v);
        std::int64_t days = t / MSecsPerDay, rest = t % MSecsPerDay;
        // C++ division truncates toward zero, so a negative time leaves a negative remainder. A
        // time of -1000 gives days 0 and rest -1000; the correction makes it MSecsPerDay - 1000 on
        // day -1, keeping the milliseconds within one day.
        if (rest < 0) {
            rest += MSecsPerDay;
            --days;
        }
        // A bare time has no date, so DateDelta serves as its day zero: a time of MSecsPerDay + 5
        // becomes day DateDelta + 1 with 5 milliseconds.
        day = static_cast<std::int32_t>(DateDelta + days);
        ms = static_cast<std::int32_t>(rest);
        return true;
    }
    case fldTimestamp:
        return SplitStoredTimestamp(FloatValue(v), day, ms);
    default:
        return false;
    }
}

void EvaluateExtract(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder v(EvaluateArgument(node, 0, ctx));
    result->DataType = fldInteger;
    result->DataSize = 4;
    std::int32_t day = 0, ms = 0;
    // A value that is no date, time or timestamp, or a timestamp that cannot be split, ends as
    // NULL in the same way as a NULL argument, without an error.
    if (v->IsNull || !SplitDateTime(v.get(), day, ms)) {
        SetNullValue(result);
        return;
    }
    int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(day, year, month, dayOfMonth);
    DecodeTime(ms, hour, minute, second, msec);
    std::int32_t part = 0;
    switch (node->Code) {
    case fnExtractYear: part = year; break;
    case fnExtractMonth: part = month; break;
    case fnExtractWeek: part = IsoWeekOfYearOfDay(day); break;
    case fnExtractDay: part = dayOfMonth; break;
    case fnExtractDayOfWeek: part = IsoDayOfWeekOfDay(day); break;
    case fnExtractDayOfYear: part = DayOfYearOfDay(day); break;
    case fnExtractHour: part = hour; break;
    case fnExtractMinute: part = minute; break;
    // Seconds are the fallback, so a new extract code placed inside the range tested by
    // EvaluateFunction needs its own case here, or it will return seconds.
    default: part = second; break;
    }
    SetInt32Value(result, part);
}

// Only the argument that is chosen gets evaluated, so an error or a costly expression in the other
// branch has no effect. COALESCE goes from left to right and stops at the first value that is not
// NULL.
void EvaluateValueChoice(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    std::size_t chosen;
    if (node->Code == fnCoalesce) {
        for (std::size_t i = 0; i < node->ArgumentCount(); ++i) {
            TokenHolder v(EvaluateArgument(node, i, ctx));
            if (!v->IsNull) {
                CastValue(result, v.get());
                return;
            }
        }
        SetNullValue(result);
        return;
    }
    {
        // The inner scope gives the tested value back before the chosen branch is evaluated.
        TokenHolder first(EvaluateArgument(node, 0, ctx));
        if (node->Code == fnIf)
            chosen = BooleanValue(first.get()) != 0 ? 1 : 2;
        else
            chosen = first->IsNull ? 1 : 2;
    }
    // The call has three arguments for fnIfNull too: argument 1 is returned when argument 0 is
    // NULL, and argument 2 otherwise. The tested value itself is not returned.
    TokenHolder v(EvaluateArgument(node, chosen, ctx));
    CastValue(result, v.get());
}

void EvaluateAbs(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder v(EvaluateArgument(node, 0, ctx));
    if (v->IsNull) {
        SetNullValue(result);
        return;
    }
    // The result takes the operand's type, not the one declared for the call, because the setters
    // below are chosen by that type.
    result->DataType = v->DataType;
    switch (v->DataType) {
    case fldSmallInt:
    case fldInteger:
    case fldLargeInt: {
        // The smallest value of a width stays itself.
        const std::int64_t x = IntegralValue(v.get());
        // Negation runs in unsigned arithmetic, where it wraps, because negating the smallest
        // 64-bit value as a signed number is undefined behaviour. For -5 it computes 0 - (2^64 -
        // 5) = 5.
        SetIntegralValue(result, x < 0 ? static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(x)) : x);
        break;
    }
    case fldWord:
        SetUInt16Value(result, static_cast<std::uint16_t>(IntegralValue(v.get())));
        break;
    case fldFloat:
        SetFloatValue(result, std::fabs(FloatValue(v.get())));
        break;
    case fldBcd: {
        const Currency c = CurrencyValue(v.get());
        // The smallest 64-bit value has no positive counterpart. Unlike the integer case above,
        // which keeps the value, this one yields NULL.
        if (c == INT64_MIN)
            SetNullValue(result);
        else
            SetCurrencyValue(result, c < 0 ? -c : c, result->Scale);
        break;
    }
    default:
        SetNullValue(result);
        break;
    }
}

// Rounds only BCD and floating-point values; an operand of another type, integers included, gives
// NULL.
void EvaluateRound(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder v(EvaluateArgument(node, 0, ctx));
    if (v->IsNull) {
        SetNullValue(result);
        return;
    }
    int places = 0;
    // The number of places is read from the argument node as a raw 32-bit integer and not
    // evaluated, so the node must be a constant of that width. If it is missing, 0 places apply; a
    // value of -2 is also raised to 0.
    if (const TExpToken* p = node->GetArgument(1)) {
        std::int32_t n;
        std::memcpy(&n, p->Value(), sizeof n);
        places = std::clamp(n, 0, 255);
    }
    if (v->DataType == fldBcd)
        SetCurrencyValue(result, RoundCurrency(places, CurrencyValue(v.get())), result->Scale);
    else if (v->DataType == fldFloat)
        SetFloatValue(result, RoundFloat(places, FloatValue(v.get())));
    else
        SetNullValue(result);
}

void EvaluateTextSearch(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder search(EvaluateArgument(node, 0, ctx));
    TokenHolder column(EvaluateArgument(node, 1, ctx));
    const std::string_view s = TextOrEmpty(search.get());
    const std::string_view field = TextOrEmpty(column.get());
    void* table = column->TableObject;
    // The table and field number come from the evaluated column value. If that value has no table,
    // or the context has no services, the search gives false and the count gives 0, not NULL.
    const bool asked = ctx.Services != nullptr && table != nullptr;
    const auto searchLength = static_cast<std::int32_t>(s.size());
    const auto fieldLength = static_cast<std::int32_t>(field.size());
    if (node->Code == fnTextSearch) {
        const bool found = asked && ctx.Services->TextSearch(table, column->FieldNo, s.data(), searchLength,
                                                             field.data(), fieldLength);
        result->DataType = fldBoolean;
        result->DataSize = 2;
        SetBooleanValue(result, found);
    } else {
        const std::int32_t n =
            asked ? ctx.Services->TextOccurs(table, column->FieldNo, s.data(), searchLength, field.data(), fieldLength)
                  : 0;
        result->DataType = fldInteger;
        result->DataSize = 4;
        SetInt32Value(result, n);
    }
}

// CAST of an integer, largeint or BCD to a boolean: false for 0, true for anything else, as
// for a smallint. False for other source types, which the field conversion handles; a BCD
// that cannot be read gives NULL.
bool CastNumberToBoolean(TExpToken* result, const TExpToken* source)
{
    bool value = false;
    switch (source->DataType) {
    case fldInteger:
    case fldLargeInt:
        value = IntegralValue(source) != 0;
        break;
    case fldBcd: {
        Currency c = 0;
        if (!TryBcdToCurrency(LoadBcd(source->Value()), c)) {
            SetNullValue(result);
            // The return value tells whether the cast was dealt with, not the boolean itself.
            // Returning true keeps CastValue from running the general conversion over the NULL
            // just set.
            return true;
        }
        value = c != 0;
        break;
    }
    default:
        return false;
    }
    SetBooleanValue(result, value);
    result->IsNull = 0;
    return true;
}

}  // namespace

// Converts a value to the type, size and scale already set in the result. The routes are tried in
// order: NULL, blobs, text to text, numbers to boolean, then the general field conversion. Source
// and result must be different nodes, because the result's buffer is resized and cleared before
// the source is read.
void CastValue(TExpToken* result, const TExpToken* source)
{
    if (source->IsNull) {
        SetValueSize(result, result->DataSize);
        SetNullValue(result);
        return;
    }
    // The size is limited to the buffer really present, so the copies below cannot read past the
    // source even if its declared size is larger.
    const std::int32_t sourceSize = std::clamp(source->DataSize, 0, source->ValueCapacity());
    if (source->DataType == fldBlob || result->DataType == fldBlob) {
        if (result->DataType == fldString) {
            // Cut to the declared size, ending in a zero byte.
            const std::int32_t size = std::clamp(result->DataSize, 1, sourceSize + 1);
            SetValueSize(result, size);
            std::memcpy(result->Value(), source->Value(), static_cast<std::size_t>(std::min(sourceSize, size)));
            result->Value()[size - 1] = 0;
        } else if (result->DataType == fldBytes || result->DataType == fldVarBytes) {
            // Cut to the declared size.
            const std::int32_t size = std::clamp(result->DataSize, 0, static_cast<std::int32_t>(ValueBufferSize));
            SetValueSize(result, size);
            // Clearing first pads a short source: 3 bytes cast to a declared size of 8 end in five
            // zero bytes.
            std::memset(result->Value(), 0, static_cast<std::size_t>(size));
            std::memcpy(result->Value(), source->Value(), static_cast<std::size_t>(std::min(sourceSize, size)));
        } else {
            // Remaining blob casts copy the bytes unconverted, and the result takes the source's
            // size instead of the declared one.
            SetValueSize(result, sourceSize);
            std::memcpy(result->Value(), source->Value(), static_cast<std::size_t>(sourceSize));
        }
        result->IsNull = 0;
        return;
    }
    // The buffer always holds the declared size, so that readers going by the size stay inside it.
    SetValueSize(result, result->DataSize);
    if (source->DataType == fldString && result->DataType == fldString) {
        // Text to text is cut to the declared length only, also past the conversion buffer
        // (a computed text may be longer than a stored one).
        const std::string_view text = TextValue(source);
        // The declared size includes the ending zero, so a size of 11 keeps at most 10 characters.
        // The clearing below supplies that zero.
        const std::size_t keep = result->DataSize > 0
                                     ? std::min(text.size(), static_cast<std::size_t>(result->DataSize - 1))
                                     : 0;
        std::memset(result->Value(), 0, static_cast<std::size_t>(result->ValueCapacity()));
        std::memcpy(result->Value(), text.data(), keep);
        result->IsNull = 0;
        return;
    }
    if (result->DataType == fldBoolean && CastNumberToBoolean(result, source)) return;
    // ConvertFieldValue works in place, reading the source from this buffer and leaving the
    // converted value there, so it gets a local copy and the source node stays unchanged. The
    // buffer must be at least ValueBufferSize long, since that many bytes are copied back
    // afterwards.
    std::uint8_t buffer[ExpValueBufferStep] = {};
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(sourceSize), ValueBufferSize));
    std::memcpy(buffer, source->Value(), static_cast<std::size_t>(n));
    const int toSize = std::clamp(result->DataSize, 0, static_cast<int>(ValueBufferSize));
    // A value that cannot be converted becomes NULL; no error is raised here.
    if (!ConvertFieldValue(source->DataType, n, buffer, result->Scale, toSize, result->DataType)) {
        SetNullValue(result);
        return;
    }
    std::memcpy(result->Value(), buffer, ValueBufferSize);
    // The conversion may have filled the whole size, so the last byte is forced to zero: at size
    // 11, byte 10 ends the text.
    if (result->DataType == fldString && toSize > 0) result->Value()[toSize - 1] = 0;
    result->IsNull = 0;
}

// The result must come in with the call's type, size and scale, since CastValue and the BCD
// setters read them. A code without a case gives NULL.
void EvaluateFunction(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    switch (node->Code) {
    case fnSum:
    case fnRunSum:
    case fnCount:
    case fnMin:
    case fnMax:
    case fnAvg:
        EvaluateAggregateRow(node, ctx, result);
        break;
    case fnUpper:
    case fnLower: {
        TokenHolder v(EvaluateArgument(node, 0, ctx));
        if (v->IsNull) {
            SetNullValue(result);
            break;
        }
        SetTextValue(result, TextValue(v.get()));
        // The case is changed in the result's own copy, leaving the argument's node alone. Only a
        // pointer is passed on, so the text has to end in a zero byte.
        char* text = reinterpret_cast<char*>(result->Value());
        if (node->Code == fnUpper)
            UpperCaseLocale(ctx.LocaleId, ctx.SortId, text);
        else
            LowerCaseLocale(ctx.LocaleId, ctx.SortId, text);
        break;
    }
    case fnSubstring:
        EvaluateSubstring(node, ctx, result);
        break;
    case fnReplace:
        EvaluateReplace(node, ctx, result);
        break;
    case fnPos:
    case fnOccurs:
        EvaluateSearch(node, ctx, result);
        break;
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
        EvaluateTrim(node, ctx, result);
        break;
    // A NULL text has a NULL length, whereas fnPos and fnOccurs return 0 for one.
    case fnLength: {
        TokenHolder v(EvaluateArgument(node, 0, ctx));
        result->DataType = fldInteger;
        result->DataSize = 4;
        if (v->IsNull)
            SetNullValue(result);
        else
            SetInt32Value(result, static_cast<std::int32_t>(TextValue(v.get()).size()));
        break;
    }
    case fnCast: {
        TokenHolder v(EvaluateArgument(node, 0, ctx));
        CastValue(result, v.get());
        break;
    }
    case fnIf:
    case fnCoalesce:
    case fnIfNull:
        EvaluateValueChoice(node, ctx, result);
        break;
    case fnAbs:
        EvaluateAbs(node, ctx, result);
        break;
    case fnRound:
        EvaluateRound(node, ctx, result);
        break;
    case fnTextSearch:
    case fnTextOccurs:
        EvaluateTextSearch(node, ctx, result);
        break;
    case fnLastAutoInc:
    case fnIdentCurrent: {
        // The table is taken from the call node itself and no argument is evaluated. Without
        // services or a table the value is 0.
        const std::int32_t n = ctx.Services != nullptr && node->TableObject != nullptr
                                   ? ctx.Services->GetLastAutoIncValue(node->TableObject)
                                   : 0;
        result->DataType = fldInteger;
        result->DataSize = 4;
        SetInt32Value(result, n);
        break;
    }
    default:
        // The extract codes are matched as a range, so they must stay contiguous, with
        // fnExtractYear first and fnExtractSecond last.
        if (node->Code >= fnExtractYear && node->Code <= fnExtractSecond)
            EvaluateExtract(node, ctx, result);
        else
            SetNullValue(result);
        break;
    }
    // A result that keeps the call's size (a NULL one) gets a buffer of that size.
    if (result->DataSize > result->ValueCapacity()) SetValueSize(result, result->DataSize);
}

}  // namespace vellum
