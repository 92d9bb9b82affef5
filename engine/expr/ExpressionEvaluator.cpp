/*
 * Computes the value of a typed expression tree for one record. Evaluation starts from the root
 * and splits three ways: chains of AND and OR, chains of other binary operators, and single nodes,
 * whose operands lead back into the same recursion. The tree itself is only read; a result is
 * written into a copy of its node, which a TokenHolder owns until it is handed to the caller. The
 * evaluation context travels down unchanged and supplies the record, the column callbacks and the
 * collation. Arithmetic that has no result, such as a division by zero, gives NULL, while a
 * missing operand raises an error.
 */
#include "engine/expr/ExpressionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionFunctions.h"
#include "engine/expr/ExpressionPredicates.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/expr/TypeRules.h"
#include "platform/db/values/Bcd.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/base/EngineErrors.h"
#include "platform/db/values/StoredDateTime.h"

namespace vellum {

namespace {

using Int128 = __int128;

// A currency count is the amount times 10000. The limits are held in 128 bits so that a result can
// be tested before it is narrowed to 64 bits.
constexpr Int128 kCurrencyMin = INT64_MIN;
constexpr Int128 kCurrencyMax = INT64_MAX;

bool IsStringLike(const TValueView& v) { return IsStringLikeType(v.DataType, v.SubType); }
bool IsStringLike(const TExpToken* v) { return IsStringLikeType(v->DataType, v->SubType); }

// Compares instead of subtracting, so values at the far ends of the range cannot overflow.
int Sign(Int128 a, Int128 b) { return a < b ? -1 : (a > b ? 1 : 0); }
// With a NaN on either side neither test holds, so the answer is 0.
int Sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A value as a double: floats and timestamps as stored, BCD from its currency count,
// everything else through its integral value.
double AsDouble(const TValueView& v)
{
    switch (v.DataType) {
    case fldFloat:
    case fldTimestamp:
        return FloatValue(v);
    case fldBcd:
        return CurrencyToFloat(CurrencyValue(v));
    default:
        return static_cast<double>(IntegralValue(v));
    }
}

double AsDouble(const TExpToken* v) { return AsDouble(ValueViewOf(v)); }

int CompareTexts(const TValueView& l, const TValueView& r, std::uint16_t localeId, std::uint16_t sortId)
{
    // A NULL string is compared as the empty string.
    const std::string_view a = l.IsNull ? std::string_view() : TextValue(l);
    const std::string_view b = r.IsNull ? std::string_view() : TextValue(r);
    // A text as long as its buffer leaves no room for the closing zero byte, and the compare gets
    // bare pointers without lengths.
    if (a.size() == static_cast<std::size_t>(l.Capacity) || b.size() == static_cast<std::size_t>(r.Capacity)) {
        // An unterminated value: compare copies that end in a zero byte.
        const std::string ca(a), cb(b);
        return CompareLocaleText(localeId, sortId, ca.c_str(), false, 0, cb.c_str());
    }
    // An empty view may carry a null pointer, so a literal stands in for it.
    return CompareLocaleText(localeId, sortId, a.empty() ? "" : a.data(), false, 0, b.empty() ? "" : b.data());
}

// Orders two non-NULL values of compatible types: -1, 0, 1. Pairs without an order compare
// unequal.
int CompareValues(const TValueView& l, const TValueView& r, std::uint16_t localeId, std::uint16_t sortId)
{
    // The order of the tests matters. Two integral values are compared exactly before the float
    // branch could turn them into doubles, which lose digits above 2^53, and BCD pairs are settled
    // before the general float case.
    const std::uint8_t lt = l.DataType, rt = r.DataType;
    if (IsStringLike(l) && IsStringLike(r)) return CompareTexts(l, r, localeId, sortId);
    if (IsIntegralType(lt) && IsIntegralType(rt)) return Sign(Int128{IntegralValue(l)}, Int128{IntegralValue(r)});
    if (lt == fldBcd || rt == fldBcd) {
        // The answer 1 for a pair without an order makes <>, > and >= hold and =, < and <= fail.
        if (!IsNumericType(lt) || !IsNumericType(rt)) return 1;
        // Against a float both sides are brought to currency counts as doubles: BCD 1.5 is the
        // count 15000, and float 1.5 becomes 15000.0.
        if (lt == fldFloat || rt == fldFloat) {
            auto scaled = [](const TValueView& v) {
                return v.DataType == fldBcd ? static_cast<double>(CurrencyValue(v)) : FloatValue(v) * 10000.0;
            };
            return Sign(scaled(l), scaled(r));
        }
        // Against an integral value or another BCD the compare stays exact: 2.5 and 3 become 25000
        // and 30000. A 64-bit integer times 10000 needs the 128 bits.
        auto count = [](const TValueView& v) {
            return v.DataType == fldBcd ? Int128{CurrencyValue(v)} : Int128{IntegralValue(v)} * 10000;
        };
        return Sign(count(l), count(r));
    }
    if ((lt == fldFloat && IsNumericType(rt)) || (rt == fldFloat && IsNumericType(lt)))
        return Sign(AsDouble(l), AsDouble(r));
    if ((lt == fldDate && rt == fldDate) || (lt == fldTime && rt == fldTime))
        return Sign(Int128{IntegralValue(l)}, Int128{IntegralValue(r)});
    // A date stands for the first moment of its day, so date 2 is less than a timestamp of 2 *
    // MSecsPerDay + 1. Two dates were already compared as integers above.
    if ((lt == fldDate || lt == fldTimestamp) && (rt == fldDate || rt == fldTimestamp)) {
        auto stamp = [](const TValueView& v) {
            return v.DataType == fldDate ? static_cast<double>(IntegralValue(v)) * MSecsPerDay : FloatValue(v);
        };
        return Sign(stamp(l), stamp(r));
    }
    // Both sides are reduced to 0 or 1 first, since different non-zero values all mean true.
    if (lt == fldBoolean && rt == fldBoolean) return Sign(Int128{BooleanValue(l) != 0}, Int128{BooleanValue(r) != 0});
    if (lt == fldBytes && rt == fldBytes) {
        // The left value's size decides how many bytes are compared. It is held to the smaller of
        // the two buffers so that neither is read past its end, and a negative size counts as 0.
        std::int32_t n = std::clamp(l.DataSize, 0, std::min(l.Capacity, r.Capacity));
        int c = std::memcmp(l.Bytes, r.Bytes, static_cast<std::size_t>(n));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return 1;
}

// Turns the three-way result of a compare into the truth of one operator. A code not listed is
// treated as <=.
bool ComparisonHolds(std::uint8_t code, int c)
{
    switch (code) {
    case opEqual: return c == 0;
    case opNotEqual: return c != 0;
    case opGreater: return c > 0;
    case opLess: return c < 0;
    case opGreaterEqual: return c >= 0;
    default: return c <= 0;  // <=
    }
}

// Currency count rounded from a 128-bit quotient, ties to even; false when it leaves the
// currency range or the divisor is 0.
bool DivideRounded(Int128 numerator, Int128 divisor, Currency& out)
{
    if (divisor == 0) return false;
    // The sign moves to the numerator, because the tie test below compares the remainder's
    // magnitude with a positive divisor.
    if (divisor < 0) {
        numerator = -numerator;
        divisor = -divisor;
    }
    // Division truncates toward zero and the remainder takes the numerator's sign, so rounding
    // moves away from zero. 25 / 10 gives 2 with remainder 5, a tie on an even quotient, and stays
    // 2; 35 / 10 goes from 3 to 4, and -35 / 10 from -3 to -4.
    Int128 q = numerator / divisor;
    Int128 rem = numerator % divisor;
    if (rem != 0) {
        Int128 twice = (rem < 0 ? -rem : rem) * 2;
        if (twice > divisor || (twice == divisor && (q % 2) != 0)) q += rem < 0 ? -1 : 1;
    }
    // The range is tested while the quotient is still 128 bits wide; after the cast an overflow
    // could no longer be seen.
    if (q < kCurrencyMin || q > kCurrencyMax) return false;
    out = static_cast<Currency>(q);
    return true;
}

// BCD arithmetic on currency counts; an integral operand enters as its plain value.
void EvaluateCurrency(std::uint8_t code, const TExpToken* l, const TExpToken* r, TExpToken* result)
{
    // At least one operand must be BCD: the last branch of the division takes the right one to be
    // a count whenever the left one is not.
    const bool lb = l->DataType == fldBcd, rb = r->DataType == fldBcd;
    const Int128 a = lb ? Int128{CurrencyValue(l)} : Int128{IntegralValue(l)};
    const Int128 b = rb ? Int128{CurrencyValue(r)} : Int128{IntegralValue(r)};
    Currency value = 0;
    bool ok = false;
    switch (code) {
    case opAdd:
        // An integral operand is scaled to a count first. Dividing by 1 changes nothing and is
        // there for the range check.
        ok = DivideRounded((lb ? a : a * 10000) + (rb ? b : b * 10000), 1, value);
        break;
    case opSubtract:
        ok = DivideRounded((lb ? a : a * 10000) - (rb ? b : b * 10000), 1, value);
        break;
    case opMultiply:
        // Two counts multiplied carry the factor 10000 twice, so one is divided out: 1.5 * 2.5 is
        // 15000 * 25000 / 10000 = 37500, that is 3.75. With one integral operand the product is
        // already a count.
        ok = lb && rb ? DivideRounded(a * b, 10000, value) : DivideRounded(a * b, 1, value);
        break;
    case opDivide:
        // Dividing two counts cancels the factor, so it is put back beforehand: 1 / 3 is 10000 *
        // 10000 / 30000, rounded to 3333. A count divided by an integer needs no scaling. An
        // integer divided by a count needs the factor twice: 1 / 4 is 100000000 / 40000 = 2500,
        // that is 0.25.
        if (lb && rb)
            ok = DivideRounded(a * 10000, b, value);
        else if (lb)
            ok = DivideRounded(a, b, value);
        else
            ok = DivideRounded(a * 100000000, b, value);
        break;
    default:
        break;
    }
    // A zero divisor, a result outside the currency range and an operator without a case all end
    // as NULL.
    if (!ok) {
        SetNullValue(result);
        return;
    }
    SetCurrencyValue(result, value, result->Scale);
}

void EvaluateFloat(std::uint8_t code, double a, double b, TExpToken* result)
{
    double v;
    switch (code) {
    case opAdd: v = a + b; break;
    case opSubtract: v = a - b; break;
    case opMultiply: v = a * b; break;
    default:
        // Division by zero gives NULL here, not an infinity or NaN; -0.0 compares equal to 0.0 and
        // is caught as well.
        if (b == 0.0) {
            SetNullValue(result);
            return;
        }
        v = a / b;
        break;
    }
    SetFloatValue(result, v);
}

// Integer arithmetic that wraps: done on unsigned values of the result's width.
void EvaluateIntegral(std::uint8_t code, std::int64_t a, std::int64_t b, TExpToken* result)
{
    // Signed overflow is undefined in C++, unsigned overflow wraps. The low 32 bits of a sum,
    // difference or product depend only on the low 32 bits of the operands, so cutting the 64-bit
    // result gives true 32-bit wrapping: 2147483647 + 1 becomes -2147483648.
    const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
    std::uint64_t v;
    switch (code) {
    case opAdd: v = ua + ub; break;
    case opSubtract: v = ua - ub; break;
    default: v = ua * ub; break;
    }
    if (result->DataType == fldLargeInt)
        SetInt64Value(result, static_cast<std::int64_t>(v));
    else
        SetInt32Value(result, static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
}

// This and the next two helpers go through unsigned types, so that day counts and date numbers
// wrap instead of overflowing a signed type.
std::int32_t Low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }
std::int32_t Add32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t Sub32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// n days later (or earlier for a negative n) on a timestamp.
void ShiftTimestamp(const TExpToken* stamp, std::int32_t days, TExpToken* result)
{
    std::int32_t date, time;
    // Only the date part moves and the time of day is kept. A stored value that cannot be split
    // gives NULL.
    if (!SplitStoredTimestamp(FloatValue(stamp), date, time)) {
        SetNullValue(result);
        return;
    }
    SetFloatValue(result, MakeStoredTimestamp(Add32(date, days), time));
}

// Expects two non-NULL operands with at least one date, time or timestamp among them;
// EvaluateArithmetic has sorted out the rest. An integer counts days on a date or timestamp, and
// units of the stored time value on a time. Any code other than addition is carried out as
// subtraction.
void EvaluateDateArithmetic(std::uint8_t code, const TExpToken* l, const TExpToken* r, TExpToken* result)
{
    const std::uint8_t lt = l->DataType, rt = r->DataType;
    if (code == opAdd) {
        // One side is integral, the other a date, time or timestamp.
        const TExpToken* dated = IsIntegralType(lt) ? r : l;
        const std::int32_t n = Low32(IntegralValue(IsIntegralType(lt) ? l : r));
        if (dated->DataType == fldTimestamp)
            ShiftTimestamp(dated, n, result);
        else
            SetInt32Value(result, Add32(static_cast<std::int32_t>(IntegralValue(dated)), n));
        return;
    }
    // Subtraction with a date-like left operand.
    if (IsIntegralType(rt)) {
        const std::int32_t n = Low32(IntegralValue(r));
        if (lt == fldTimestamp)
            ShiftTimestamp(l, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(n)), result);
        else
            SetInt32Value(result, Sub32(static_cast<std::int32_t>(IntegralValue(l)), n));
        return;
    }
    // The difference of two timestamps keeps the stored unit. With a date or time on the right,
    // only the matching part of the timestamp takes part.
    if (lt == fldTimestamp) {
        if (rt == fldTimestamp) {
            SetFloatValue(result, FloatValue(l) - FloatValue(r));
            return;
        }
        std::int32_t date, time;
        if (!SplitStoredTimestamp(FloatValue(l), date, time)) {
            SetNullValue(result);
            return;
        }
        // For a timestamp with date 10 and time 500, subtracting date 7 gives 3, and subtracting
        // time 200 gives 300.
        const auto other = static_cast<std::int32_t>(IntegralValue(r));
        SetInt32Value(result, Sub32(rt == fldDate ? date : time, other));
        return;
    }
    // date - date, time - time
    SetInt32Value(result, Sub32(static_cast<std::int32_t>(IntegralValue(l)), static_cast<std::int32_t>(IntegralValue(r))));
}

// A NULL side adds nothing, so 'a' + NULL is 'a'.
void Concatenate(const TExpToken* l, const TExpToken* r, TExpToken* result)
{
    std::string text(l->IsNull ? std::string_view() : TextValue(l));
    text += r->IsNull ? std::string_view() : TextValue(r);
    SetTextValue(result, text);
}

// Picks the arithmetic by operand types, and the first match wins. The result's type must be set
// before the call, because it is read here and in EvaluateIntegral.
void EvaluateArithmetic(std::uint8_t code, const TExpToken* l, const TExpToken* r, TExpToken* result)
{
    const std::uint8_t lt = l->DataType, rt = r->DataType;
    // This has to come before the NULL test, or one NULL string would make the whole concatenation
    // NULL.
    if (code == opAdd && IsStringLike(l) && IsStringLike(r)) {
        Concatenate(l, r, result);
        return;
    }
    if (l->IsNull || r->IsNull || result->DataType == fldUnknown) {
        SetNullValue(result);
        return;
    }
    // Takes the string and BLOB pairs that did not both count as string-like above; for these a
    // NULL side has already made the result NULL.
    if (code == opAdd && (lt == fldString || lt == fldBlob) && (rt == fldString || rt == fldBlob)) {
        Concatenate(l, r, result);
        return;
    }
    if (IsDateLikeType(lt) || IsDateLikeType(rt)) {
        EvaluateDateArithmetic(code, l, r, result);
        return;
    }
    // Float is tested before BCD: a BCD value mixed with a float is computed in doubles, while one
    // mixed with an integer stays exact.
    if (lt == fldFloat || rt == fldFloat) {
        EvaluateFloat(code, AsDouble(l), AsDouble(r), result);
        return;
    }
    if (lt == fldBcd || rt == fldBcd) {
        EvaluateCurrency(code, l, r, result);
        return;
    }
    if (IsIntegralType(lt) && IsIntegralType(rt)) {
        // Integer division does not truncate: 7 / 2 gives the float 3.5, and a zero divisor gives
        // NULL.
        if (code == opDivide) {
            const std::int64_t b = IntegralValue(r);
            if (b == 0)
                SetNullValue(result);
            else
                SetFloatValue(result, static_cast<double>(IntegralValue(l)) / static_cast<double>(b));
            return;
        }
        EvaluateIntegral(code, IntegralValue(l), IntegralValue(r), result);
        return;
    }
    SetNullValue(result);
}

// A list kept in the caller's frame until it outgrows it: walking the chain of an ordinary
// expression takes no heap per record.
template <typename T, std::size_t N = 16>
class ChainList {
public:
    void push_back(const T& value)
    {
        if (size_ < N)
            local_[size_] = value;
        else
            spill_.push_back(value);
        ++size_;
    }
    std::size_t size() const { return size_; }
    // With N at 16, element 16 is the first one in spill_. Elements are returned by value because
    // a std::vector<bool> packs its bits and has no element to refer to.
    T operator[](std::size_t i) const { return i < N ? local_[i] : spill_[i - N]; }
    // The list must not be empty.
    T back() const { return (*this)[size_ - 1]; }

private:
    T local_[N] = {};
    std::vector<T> spill_;
    std::size_t size_ = 0;
};

TExpToken* Evaluate(const TExpToken* node, const TEvaluationContext& ctx);

// Values of children go back to the pool when they are done with, also on errors.
TExpToken* EvaluateChild(const TExpToken* child, const TEvaluationContext& ctx, const TExpToken* owner)
{
    // A null child means the tree lacks an operand, and the message names the operator that misses
    // it. The raise must not return, since Evaluate reads the node at once.
    if (child == nullptr)
        RaiseEngineError(VELLUM_SQLPARSE, {}, {}, {}, {}, {}, {},
                         "Internal error: Missing operand of '" + (owner != nullptr ? owner->Text : std::string()) +
                             "'");
    return Evaluate(child, ctx);
}

void EvaluateColumn(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    // The callback receives the copy of the column node and fills in the value for the current
    // record.
    if (ctx.ColumnValue != nullptr) {
        ctx.ColumnValue(ctx.Services, ctx.Record, result);
        return;
    }
    // Without a column callback, a column that was bound from a string constant can still be
    // evaluated as that constant; any other column is an error.
    if (node->FromConstant) {
        // The text of the constant it came from, typed as that constant again.
        result->DataType = node->SavedDataType;
        result->SubType = node->SavedSubType;
        result->DataSize = node->SavedDataSize;
        result->Scale = node->SavedScale;
        return;
    }
    std::string message = "Internal error: Column '" + node->Name.Str() + "' specified illegally";
    RaiseEngineError(VELLUM_SQLPARSE, {}, {}, {}, {}, {}, {}, message);
}

// A node's result starts as a copy of the node without its arguments.
TExpToken* NewResult(const TExpToken* node)
{
    // The holder gives the copy back if anything fails before it is released.
    TokenHolder result(AllocExpTokenCopy(*node));
    result->Arguments.clear();
    return result.release();
}

// Every result is a constant (a column for a sub-select operand) without links.
void MarkResult(const TExpToken* node, TExpToken* r)
{
    // Clearing the links keeps a finished value from pointing into the expression tree.
    r->Kind = node->Kind == ekSubSelect ? ekColumn : ekConstant;
    r->Left = nullptr;
    r->Right = nullptr;
    r->Third = nullptr;
    r->Arguments.clear();
}

// Ownership passes to the caller and the holder is left empty. Until this point the holder returns
// the node to the pool when an error is thrown.
TExpToken* Finish(const TExpToken* node, TokenHolder& result)
{
    MarkResult(node, result.get());
    return result.release();
}

bool IsConnective(const TExpToken* node)
{
    return node->Kind == ekBinary && (node->Code == opAnd || node->Code == opOr);
}

// Leaves AND and OR out, so a chain of operators ends where a connective begins and each kind gets
// its own walk.
bool IsChainedOperator(const TExpToken* node)
{
    return (node->Kind == ekBinary && !IsConnective(node)) || node->Kind == ekPartialCompare;
}

// The value of an operand: a constant is read where it stands (its copy would be the same
// value); anything else is evaluated into a node the holder gives back.
const TExpToken* OperandValue(const TExpToken* child, const TEvaluationContext& ctx, const TExpToken* owner,
                              TokenHolder& holder)
{
    // The returned node belongs either to the tree or to the holder, so the caller must keep the
    // holder alive, and not reset it, while the value is in use.
    if (child != nullptr && child->Kind == ekConstant) return child;
    holder.reset(EvaluateChild(child, ctx, owner));
    return holder.get();
}

// The value of a comparison operand: a column the context shows in place is read where it
// lies in the record (the value its node copy would hold); anything else as OperandValue.
TValueView OperandView(const TExpToken* child, const TEvaluationContext& ctx, const TExpToken* owner,
                       TokenHolder& holder)
{
    TValueView view;
    // The direct view needs both callbacks to be set. When ColumnView declines by returning false,
    // the column takes the ordinary way through a node. The view may point into the holder's node,
    // so the holder must outlive it.
    if (child != nullptr && child->Kind == ekColumn && ctx.ColumnValue != nullptr && ctx.ColumnView != nullptr &&
        ctx.ColumnView(ctx.Services, ctx.Record, child, view))
        return view;
    return ValueViewOf(OperandValue(child, ctx, owner, holder));
}

// The truth of an operand of AND or OR and its null flag. A comparison yields its truth
// without a result node of its own (the node it would give holds exactly that value).
bool ConditionValue(const TExpToken* node, const TEvaluationContext& ctx, const TExpToken* owner,
                    std::uint8_t& isNull)
{
    // The range test relies on the comparison codes being consecutive from opEqual to opLessEqual.
    // EvaluateComparisonValue gives a plain truth value even for NULL operands, hence the null
    // flag of 0.
    if (node != nullptr && node->Kind == ekBinary && node->Code >= opEqual && node->Code <= opLessEqual &&
        node->Left != nullptr) {
        TokenHolder leftHolder, rightHolder;
        const TValueView left = OperandView(node->Left, ctx, node, leftHolder);
        const TValueView right = OperandView(node->Right, ctx, node, rightHolder);
        isNull = 0;
        return EvaluateComparisonValue(node->Code, left, right, ctx.LocaleId, ctx.SortId);
    }
    TokenHolder holder;
    const TExpToken* v = OperandValue(node, ctx, owner, holder);
    isNull = v->IsNull;
    return BooleanValue(v) != 0;
}

// A left-deep chain of AND and OR: each right operand is evaluated first and the rest of the
// chain below it is skipped when it decides. Walked with a list, not recursion; only the
// chain's own result takes a node.
TExpToken* EvaluateConnectives(const TExpToken* node, const TEvaluationContext& ctx)
{
    // The spine runs from the top node down its left links, and rights[i] belongs to spine[i]. A
    // node whose right operand decides ends the walk without an entry in rights.
    ChainList<const TExpToken*> spine;
    ChainList<bool> rights;  // right operands that did not decide their node
    bool value = false;
    std::uint8_t isNull = 0;
    for (const TExpToken* n = node;;) {
        spine.push_back(n);
        std::uint8_t rightNull = 0;
        const bool rightTrue = ConditionValue(n->Right, ctx, n, rightNull);
        // True decides an OR and false decides an AND; this one comparison covers both.
        if (rightTrue == (n->Code == opOr)) {
            value = rightTrue;
            if (n == node) isNull = rightNull;  // the right value itself becomes the result
            break;
        }
        rights.push_back(rightTrue);
        if (n->Left != nullptr && IsConnective(n->Left)) {
            n = n->Left;
            continue;
        }
        // The leftmost operand counts by its truth alone; its null flag does not reach the result.
        std::uint8_t leftNull = 0;
        const bool leftTrue = ConditionValue(n->Left, ctx, n, leftNull);
        value = n->Code == opAnd ? leftTrue && rightTrue : leftTrue || rightTrue;
        break;
    }
    // The value of the lowest visited node is known, so folding starts one above it and goes up to
    // the top. For (a AND b) OR c with a and b true and c false, the AND gives true and the OR
    // then joins true with false.
    for (std::size_t i = spine.size() - 1; i-- > 0;)
        value = spine[i]->Code == opAnd ? value && rights[i] : value || rights[i];
    TokenHolder r(NewResult(node));
    r->DataType = fldBoolean;
    r->DataSize = 2;
    SetBooleanValue(r.get(), value);
    // Non-zero only when the top node's right operand decided the result and was NULL. It is set
    // after the value so that storing the value cannot overrule it.
    r->IsNull = isNull;
    return Finish(node, r);
}

// A left-deep chain of other binary operators (a + b + c ...), evaluated bottom-up.
TExpToken* EvaluateOperators(const TExpToken* node, const TEvaluationContext& ctx)
{
    // For a + b + c the spine holds the outer sum, then a + b, and the walk stops at a. The loop
    // then runs backwards: a + b first, then + c. Long chains therefore do not deepen the
    // recursion; nested right operands do.
    ChainList<const TExpToken*> spine;
    const TExpToken* n = node;
    while (n != nullptr && IsChainedOperator(n)) {
        spine.push_back(n);
        n = n->Left;
    }
    TokenHolder value;
    // The spine is never empty here, because Evaluate calls this only for a chained operator. A
    // missing leftmost operand raises an error naming the lowest operator.
    const TExpToken* left = OperandValue(n, ctx, spine.back(), value);
    for (std::size_t i = spine.size(); i-- > 0;) {
        const TExpToken* op = spine[i];
        TokenHolder r(NewResult(op));
        TokenHolder rightHolder;
        const TExpToken* right = OperandValue(op->Right, ctx, op, rightHolder);
        // A partial compare whose left value is not a string or BLOB is evaluated as the ordinary
        // comparison with the same code.
        if (op->Kind == ekPartialCompare && (left->DataType == fldString || left->DataType == fldBlob)) {
            EvaluatePartialCompare(op->Code, op->PartialLength, op->CaseInsensitive != 0, ctx.LocaleId, ctx.SortId,
                                   r.get(), right, left);
        } else {
            // The type comes from the values just computed and must be set first, because
            // arithmetic chooses its result width by it.
            if (op->Kind == ekBinary) SetBinaryResultType(r.get(), left, right);
            EvaluateBinaryOperator(op->Code, left, right, ctx.LocaleId, ctx.SortId, r.get());
        }
        // Storing the new value releases the previous one, which left may still point to, so this
        // must follow the computation, and left is set again right after.
        value.reset(Finish(op, r));
        left = value.get();
    }
    // At least one operator has run, so this is a computed node and not the borrowed constant the
    // chain may have begun with.
    return value.release();
}

// Writes the value of a node other than a connective or a chained operator into its copy.
void EvaluateNodeInto(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* r)
{
    // The target must already be a copy of the node, since the kinds without a case leave it as it
    // is.
    switch (node->Kind) {
    case ekUnary: {
        TokenHolder operand(EvaluateChild(node->Left, ctx, node));
        EvaluateUnaryOperator(node->Code, operand.get(), r);
        break;
    }
    case ekColumn:
        EvaluateColumn(node, ctx, r);
        break;
    case ekFunction:
        EvaluateFunction(node, ctx, r);
        break;
    case ekPredicate:
        EvaluatePredicate(node, ctx, r);
        break;
    default:
        break;  // constants, parameters and sub-selects are their own copies
    }
}

TExpToken* Evaluate(const TExpToken* node, const TEvaluationContext& ctx)
{
    // The two chain walks build their own result nodes; any other kind is computed in one copy of
    // the node.
    if (IsConnective(node)) return EvaluateConnectives(node, ctx);
    if (IsChainedOperator(node)) return EvaluateOperators(node, ctx);
    TokenHolder result(NewResult(node));
    EvaluateNodeInto(node, ctx, result.get());
    return Finish(node, result);
}

}  // namespace

// The result may be a constant inside the tree, so the caller must not change or release it and
// must keep the holder while using it.
const TExpToken* EvaluateOperand(const TExpToken* node, const TEvaluationContext& context, TokenHolder& holder)
{
    return OperandValue(node, context, nullptr, holder);
}

bool EvaluateCondition(const TExpToken* node, const TEvaluationContext& context)
{
    // A condition holds only when it is true and not NULL. A missing node goes this way to raise
    // the usual error; a comparison goes the other way and needs no result node.
    if (node == nullptr || IsConnective(node)) {
        TokenHolder result(EvaluateExpression(node, context));
        return result->IsNull == 0 && BooleanValue(result.get()) != 0;
    }
    std::uint8_t isNull = 0;
    const bool value = ConditionValue(node, context, nullptr, isNull);
    return isNull == 0 && value;
}

TExpToken* EvaluateExpression(const TExpToken* node, const TEvaluationContext& context)
{
    // The caller owns the returned node. A null node is passed on to EvaluateChild, which raises
    // the missing operand error with an empty name.
    return node != nullptr ? Evaluate(node, context) : EvaluateChild(node, context, nullptr);
}

void EvaluateExpressionInto(const TExpToken* node, const TEvaluationContext& context, TExpToken* result)
{
    // Chains produce a node of their own, which is copied over. Other kinds are computed directly
    // in the caller's node and save that step.
    if (node == nullptr || IsConnective(node) || IsChainedOperator(node)) {
        TokenHolder fresh(EvaluateExpression(node, context));
        result->MakeCopyOf(*fresh.get());
        return;
    }
    result->MakeCopyOf(*node);
    result->Arguments.clear();
    EvaluateNodeInto(node, context, result);
    // The links are cleared last, once the value has been written.
    MarkResult(node, result);
}

// Bundles separate arguments into a context; ColumnView is not set and keeps its default.
TExpToken* EvaluateExpression(const TExpToken* node, const std::uint8_t* record, TEvaluationServices* context,
                              std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue)
{
    TEvaluationContext ctx;
    ctx.Record = record;
    ctx.Services = context;
    ctx.LocaleId = localeId;
    ctx.SortId = sortId;
    ctx.ColumnValue = columnValue;
    return EvaluateExpression(node, ctx);
}

void EvaluateUnaryOperator(std::uint8_t code, const TExpToken* operand, TExpToken* result)
{
    switch (code) {
    case opIsNull:
    case opIsNotNull:
        result->DataType = fldBoolean;
        result->DataSize = 2;
        // IS NULL and IS NOT NULL share one test: the operand's null state must match what the
        // operator asks for.
        SetBooleanValue(result, (operand->IsNull != 0) == (code == opIsNull));
        return;
    case opNot:
        result->DataType = fldBoolean;
        result->DataSize = 2;
        // NOT looks at the operand's truth value and does not consult its null flag.
        SetBooleanValue(result, BooleanValue(operand) == 0);
        return;
    default:
        break;
    }
    result->DataType = operand->DataType;
    result->SubType = operand->SubType;
    // Numbers, dates and times fit any buffer; a damaged operand's size must not pass on.
    result->DataSize = std::clamp(operand->DataSize, 0, result->ValueCapacity());
    result->Scale = operand->Scale;
    if (operand->IsNull || operand->DataType == fldUnknown) {
        SetNullValue(result);
        return;
    }
    // Plus keeps the value. A BCD is stored again with its scale; other types are copied byte by
    // byte, limited to the smaller buffer, which leaves the null flag to be cleared by hand.
    if (code == opUnaryPlus) {
        if (operand->DataType == fldBcd)
            SetCurrencyValue(result, CurrencyValue(operand), operand->Scale);
        else
            std::memcpy(result->Value(), operand->Value(),
                        static_cast<std::size_t>(std::min(operand->ValueCapacity(), result->ValueCapacity())));
        result->IsNull = 0;
        return;
    }
    if (code != opNegate) return;
    switch (operand->DataType) {
    case fldSmallInt:
    case fldInteger:
    case fldDate:
    case fldTime:
    case fldLargeInt:
    case fldWord:
        // Negation wraps: the smallest value of a width stays itself.
        SetIntegralValue(result, static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(IntegralValue(operand))));
        break;
    case fldFloat:
    case fldTimestamp:
        SetFloatValue(result, -FloatValue(operand));
        break;
    case fldBcd: {
        const Currency c = CurrencyValue(operand);
        // The smallest count has no positive counterpart in 64 bits, so it becomes NULL, unlike
        // integers, which wrap.
        if (c == INT64_MIN)
            SetNullValue(result);
        else
            SetCurrencyValue(result, -c, operand->Scale);
        break;
    }
    default:
        SetNullValue(result);
        break;
    }
}

bool EvaluateComparisonValue(std::uint8_t code, const TExpToken* left, const TExpToken* right, std::uint16_t localeId,
                             std::uint16_t sortId)
{
    return EvaluateComparisonValue(code, ValueViewOf(left), ValueViewOf(right), localeId, sortId);
}

bool EvaluateComparisonValue(std::uint8_t code, const TValueView& left, const TValueView& right, std::uint16_t localeId,
                             std::uint16_t sortId)
{
    const bool ln = left.IsNull != 0, rn = right.IsNull != 0;
    if (code == opEqual || code == opNotEqual) {
        // NULL equals NULL and differs from any value, and the answer is never NULL itself. So a
        // NULL string = '' is false, although the ordering operators below find both <= and >=
        // true for that pair.
        if (ln || rn) return (ln && rn) == (code == opEqual);
        return ComparisonHolds(code, CompareValues(left, right, localeId, sortId));
    }
    // A NULL string is compared as the empty string.
    if (IsStringLike(left) && IsStringLike(right)) return ComparisonHolds(code, CompareTexts(left, right, localeId, sortId));
    // Two NULLs compare their zero bytes: equal.
    if (ln || rn) return ln && rn && (code == opGreaterEqual || code == opLessEqual);
    return ComparisonHolds(code, CompareValues(left, right, localeId, sortId));
}

void EvaluateBinaryOperator(std::uint8_t code, const TExpToken* left, const TExpToken* right, std::uint16_t localeId,
                            std::uint16_t sortId, TExpToken* result)
{
    if (code >= opEqual && code <= opLessEqual) {
        result->DataType = fldBoolean;
        result->DataSize = 2;
        SetBooleanValue(result, EvaluateComparisonValue(code, left, right, localeId, sortId));
        return;
    }
    if (code == opAnd || code == opOr) {
        // Both operands are already evaluated here, so nothing is skipped; skipping happens in
        // EvaluateConnectives.
        const bool a = BooleanValue(left) != 0, b = BooleanValue(right) != 0;
        result->DataType = fldBoolean;
        result->DataSize = 2;
        SetBooleanValue(result, code == opAnd ? a && b : a || b);
        return;
    }
    // Unlike the branches above, arithmetic does not set the result type itself; the caller must
    // have done so, or an unknown type yields NULL.
    EvaluateArithmetic(code, left, right, result);
}

// Mind the parameter order: the right operand comes before the left one.
void EvaluatePartialCompare(std::uint8_t code, std::int32_t partialLength, bool caseInsensitive,
                            std::uint16_t localeId, std::uint16_t sortId, TExpToken* result, const TExpToken* right,
                            const TExpToken* left)
{
    const bool ln = left->IsNull != 0, rn = right->IsNull != 0;
    bool equal;
    if (ln || rn || left->DataType == fldUnknown || right->DataType == fldUnknown) {
        // Two NULLs are equal; a NULL or untyped operand is otherwise unequal to the other side.
        equal = ln && rn;
    } else if (IsStringLike(left) && IsStringLike(right)) {
        const std::string a(TextValue(left)), b(TextValue(right));
        // Past the shorter text the compare is decided, so it never reads further.
        std::size_t length = 0;
        // Length 0 compares whole texts. For length 5, 'ab' and 'abcdef' are compared over min(5,
        // 2 + 1) = 3 characters, where the end of the first meets 'c' and they differ; for length
        // 2 they are equal.
        if (partialLength > 0)
            length = std::min(static_cast<std::size_t>(partialLength), std::min(a.size(), b.size()) + 1);
        equal = CompareLocaleText(localeId, sortId, a.c_str(), caseInsensitive, length, b.c_str()) == 0;
    } else {
        equal = CompareValues(ValueViewOf(left), ValueViewOf(right), localeId, sortId) == 0;
    }
    result->DataType = fldBoolean;
    result->DataSize = 2;
    // Any code other than opEqual gives the opposite answer.
    SetBooleanValue(result, equal == (code == opEqual));
}

}  // namespace vellum
