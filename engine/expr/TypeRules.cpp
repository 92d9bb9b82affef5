/*
 * Decides, from type and subtype codes alone, which operands an operator takes and what type,
 * subtype, size and scale its result gets. OperandTypesCompatible is the gate: it first asks
 * whether the left type takes part in the operator at all, then checks the right type against it.
 * SetBinaryResultType fills in a node through BinaryResultType and BinaryResultSubtype without
 * repeating the gate's checks, so the tables must stay in step: a pair of known types that the
 * gate accepts but the result table lacks would leave a node of type fldUnknown. Unary operators
 * and CAST have tables of their own, and no state is kept between calls.
 */
#include "engine/expr/TypeRules.h"

#include <algorithm>

#include "engine/expr/ExpToken.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// Relies on the comparison codes lying together from opEqual to opLessEqual; one placed outside
// that span would get no boolean result type from BinaryResultType.
bool IsComparison(std::uint8_t op) { return op >= opEqual && op <= opLessEqual; }

bool IsPlainBlob(std::uint8_t type, std::uint8_t subtype) { return type == fldBlob && subtype != fldstMemo; }

// Right operand rules of one operator for a left operand; NULL on the right is handled by
// the caller.
bool CompareRightAccepted(bool ordered, std::uint8_t lt, std::uint8_t ls, std::uint8_t rs, std::uint8_t rt)
{
    // Date and timestamp compare with each other in both directions, but a time compares only with
    // a time, so timestamp = time is refused.
    if (lt == fldDate || lt == fldTimestamp) return rt == fldDate || rt == fldTimestamp;
    if (IsStringLikeType(lt, ls)) return IsStringLikeType(rt, rs);
    // LeftAccepted lets every blob through, so a blob that is not a memo is stopped here. Blob =
    // blob is refused, while blob = NULL is accepted because the caller answers before this
    // function is reached.
    if (IsPlainBlob(lt, ls)) return false;
    // Booleans, like bytes further down, can be tested for equality but have no order.
    if (lt == fldBoolean) return !ordered && rt == fldBoolean;
    if (IsNumericType(lt)) return IsNumericType(rt);
    if (lt == fldBytes) return !ordered && rt == fldBytes;
    if (lt == fldTime) return rt == fldTime;
    return false;
}

// Whether the left type takes part in the operator at all (then NULL on the right is fine).
bool LeftAccepted(std::uint8_t op, std::uint8_t lt, std::uint8_t ls)
{
    switch (op) {
    case opEqual:
    case opNotEqual:
        return lt == fldDate || lt == fldTimestamp || lt == fldString || lt == fldBlob || lt == fldBoolean ||
               IsNumericType(lt) || lt == fldBytes || lt == fldTime;
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
        // Same list as for equality without booleans and bytes. The two lists must agree with the
        // ordered flag in CompareRightAccepted, or a comparison such as boolean < NULL would pass.
        return lt == fldDate || lt == fldTimestamp || lt == fldString || lt == fldBlob || IsNumericType(lt) ||
               lt == fldTime;
    case opAnd:
    case opOr:
        return lt == fldBoolean;
    case opAdd:
        return IsDateLikeType(lt) || lt == fldString || lt == fldBlob || IsNumericType(lt);
    case opSubtract:
        return lt == fldDate || IsNumericType(lt) || lt == fldTime || lt == fldTimestamp;
    case opMultiply:
    case opDivide:
        return IsNumericType(lt);
    default:
        (void)ls;
        // Codes without a rule above, the unary operators among them, are refused whatever the
        // operands are.
        return false;
    }
}

}  // namespace

bool IsNumericType(std::uint8_t type)
{
    return type == fldSmallInt || type == fldInteger || type == fldFloat || type == fldBcd || type == fldWord ||
           type == fldLargeInt;
}

bool IsIntegralType(std::uint8_t type)
{
    return type == fldSmallInt || type == fldInteger || type == fldWord || type == fldLargeInt;
}

bool IsDateLikeType(std::uint8_t type) { return type == fldDate || type == fldTime || type == fldTimestamp; }

// A blob counts as text only with the memo subtype, so the subtype has to be passed along with the
// type wherever text is told from binary data.
bool IsStringLikeType(std::uint8_t type, std::uint8_t subtype)
{
    return type == fldString || (type == fldBlob && subtype == fldstMemo);
}

// The right subtype comes before the right type in the parameters. All five are bytes, so swapped
// arguments would compile without a word.
bool OperandTypesCompatible(std::uint8_t op, std::uint8_t lt, std::uint8_t ls, std::uint8_t rs, std::uint8_t rt)
{
    // The test is one-sided: NULL = 5 is refused, while 5 = NULL passes here and is accepted by
    // the next line.
    if (lt == fldUnknown || !LeftAccepted(op, lt, ls)) return false;
    if (rt == fldUnknown) return true;
    switch (op) {
    case opEqual:
    case opNotEqual:
        return CompareRightAccepted(false, lt, ls, rs, rt);
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
        return CompareRightAccepted(true, lt, ls, rs, rt);
    case opAnd:
    case opOr:
        return rt == fldBoolean;
    case opAdd:
        if (IsDateLikeType(lt)) return IsIntegralType(rt);
        if (IsStringLikeType(lt, ls)) return IsStringLikeType(rt, rs);
        if (IsPlainBlob(lt, ls)) return false;
        // Only an integral number may stand before a date, time or timestamp: integer + date is
        // accepted, float + date falls to the next line and is refused.
        if (IsIntegralType(lt)) return rt == fldDate || IsNumericType(rt) || rt == fldTime || rt == fldTimestamp;
        return IsNumericType(rt);  // float or BCD
    case opSubtract:
        // A timestamp may not be subtracted from a date, though a date may be subtracted from a
        // timestamp; BinaryResultType has the same gap.
        if (lt == fldDate) return rt == fldDate || IsIntegralType(rt);
        if (IsNumericType(lt)) return IsNumericType(rt);
        if (lt == fldTime) return rt == fldTime || IsIntegralType(rt);
        return rt == fldDate || rt == fldTime || rt == fldTimestamp || IsIntegralType(rt);  // timestamp
    // LeftAccepted has already limited the left side to numeric types, so the right type alone
    // decides here.
    default:  // * and /
        return IsNumericType(rt);
    }
}

// Works on types only and knows nothing of subtypes, so a memo and any other blob look alike here.
// A right operand of unknown type gives fldUnknown for arithmetic, but still fldBoolean for
// comparisons, AND and OR.
std::uint8_t BinaryResultType(std::uint8_t op, std::uint8_t lt, std::uint8_t rt)
{
    if (IsComparison(op) || op == opAnd || op == opOr) return fldBoolean;
    const bool smallLeft = lt == fldSmallInt || lt == fldInteger || lt == fldWord;
    const bool smallRight = rt == fldSmallInt || rt == fldInteger || rt == fldWord;
    switch (op) {
    case opAdd:
        if (lt == fldString) return rt == fldString ? fldString : rt == fldBlob ? fldBlob : fldUnknown;
        if (lt == fldBlob) return rt == fldString || rt == fldBlob ? fldBlob : fldUnknown;
        if (lt == fldDate) return IsIntegralType(rt) ? fldDate : fldUnknown;
        if (smallLeft || lt == fldLargeInt) {
            // With an integral left operand the right type wins: integer + date is a date,
            // smallint + BCD is a BCD.
            if (rt == fldDate || rt == fldFloat || rt == fldBcd || rt == fldTime || rt == fldTimestamp) return rt;
            if (rt == fldLargeInt) return fldLargeInt;
            // Small types are widened: smallint + smallint is an integer, and a largeint on either
            // side makes the result a largeint.
            if (smallRight) return lt == fldLargeInt ? fldLargeInt : fldInteger;
            return fldUnknown;
        }
        if (lt == fldFloat) return IsNumericType(rt) ? fldFloat : fldUnknown;
        // Float wins over BCD in either order, and BCD wins over the integral types.
        if (lt == fldBcd) return rt == fldFloat ? fldFloat : IsIntegralType(rt) || rt == fldBcd ? fldBcd : fldUnknown;
        if (lt == fldTime || lt == fldTimestamp) return IsIntegralType(rt) ? lt : fldUnknown;
        return fldUnknown;
    case opSubtract:
        if (lt == fldDate) return rt == fldDate ? fldInteger : IsIntegralType(rt) ? fldDate : fldUnknown;
        if (lt == fldTime) return rt == fldTime ? fldInteger : IsIntegralType(rt) ? fldTime : fldUnknown;
        if (lt == fldTimestamp) {
            if (rt == fldDate || rt == fldTime) return fldInteger;
            if (rt == fldTimestamp) return fldFloat;
            return IsIntegralType(rt) ? fldTimestamp : fldUnknown;
        }
        // Numeric subtraction has the same result types as multiplication, so the date and time
        // cases must all have returned before this point.
        [[fallthrough]];
    case opMultiply:
        if (smallLeft || lt == fldLargeInt) {
            if (rt == fldFloat || rt == fldBcd || rt == fldLargeInt) return rt;
            if (smallRight) return lt == fldLargeInt ? fldLargeInt : fldInteger;
            return fldUnknown;
        }
        if (lt == fldFloat) return IsNumericType(rt) ? fldFloat : fldUnknown;
        if (lt == fldBcd) return rt == fldFloat ? fldFloat : IsIntegralType(rt) || rt == fldBcd ? fldBcd : fldUnknown;
        return fldUnknown;
    case opDivide:
        // Two integral operands divide to a float, so integer / integer is not an integer type; a
        // BCD divisor makes the result a BCD.
        if (IsIntegralType(lt)) return IsIntegralType(rt) || rt == fldFloat ? fldFloat : rt == fldBcd ? fldBcd : fldUnknown;
        if (lt == fldFloat) return IsNumericType(rt) ? fldFloat : fldUnknown;
        if (lt == fldBcd) return rt == fldFloat ? fldFloat : IsIntegralType(rt) || rt == fldBcd ? fldBcd : fldUnknown;
        return fldUnknown;
    default:
        return fldUnknown;
    }
}

std::uint8_t BinaryResultSubtype(std::uint8_t op, std::uint8_t lt, std::uint8_t ls, std::uint8_t rs, std::uint8_t rt)
{
    if (op == opAdd && ((lt == fldString && rt == fldBlob) || lt == fldBlob)) return fldstMemo;
    if (op == opAdd || op == opMultiply) {
        // For + and * money may come from either side, but from the right only when the left has
        // no subtype of its own.
        if ((ls == fldstMoney && IsNumericType(rt)) || (ls == 0 && rs == fldstMoney)) return fldstMoney;
        return 0;
    }
    // For - and / only the left operand passes money on: money / integer stays money, while an
    // integer divided by money gets subtype 0.
    if (op == opSubtract || op == opDivide) return ls == fldstMoney && IsNumericType(rt) ? fldstMoney : 0;
    return 0;
}

// Takes the operator from the node's own Code, which must be set before the call; both operands
// need their final type, size and scale.
void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right)
{
    const std::uint8_t op = node->Code;
    node->DataType = BinaryResultType(op, left->DataType, right->DataType);
    node->SubType = BinaryResultSubtype(op, left->DataType, left->SubType, right->SubType, right->DataType);
    const bool textLeft = left->DataType == fldString || left->DataType == fldBlob;
    const bool textRight = right->DataType == fldString || right->DataType == fldBlob;
    if (op == opAdd && textLeft && textRight) {
        // The two terminating zero bytes become one.
        std::int64_t size = std::int64_t{left->DataSize} + right->DataSize - 1;
        // Summed in 64 bits so that two large sizes cannot overflow. Sizes 4 (three characters and
        // the zero) and 3 give 4 + 3 - 1 = 6; two sizes of 0 give -1, which is raised to 0.
        node->DataSize = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, INT32_MAX));
        node->Scale = 0;
        return;
    }
    switch (node->DataType) {
    case fldString:
        node->DataSize = std::max(left->DataSize, right->DataSize);
        break;
    case fldDate:
    case fldInteger:
    case fldTime:
        node->DataSize = 4;
        break;
    case fldBlob:
    case fldFloat:
    case fldTimestamp:
    case fldLargeInt:
        node->DataSize = 8;
        break;
    case fldBoolean:
    case fldSmallInt:
    case fldWord:
        node->DataSize = 2;
        break;
    case fldBcd:
        node->DataSize = static_cast<std::int32_t>(BcdRecordSize);
        // The larger number of decimals is kept for every operator, multiplication included:
        // scales 2 and 4 give 4. The return skips the reset of the scale at the end.
        node->Scale = std::max(left->Scale, right->Scale);
        return;
    default:
        // Reached when the right operand is NULL in arithmetic, for instance. The type and subtype
        // have already been overwritten by then.
        return;  // no result type: size and scale stay
    }
    node->Scale = 0;
}

bool UnaryOperandAllowed(std::uint8_t op, std::uint8_t type)
{
    switch (op) {
    case opIsNull:
    case opIsNotNull:
    case opNot:
        return type == fldBoolean;
    case opNegate:
        // Unlike unary plus, negation leaves out the word type: the result keeps the operand's
        // type, and an unsigned word has no room for a sign. An unknown type is accepted, so a
        // NULL operand passes.
        return type == fldUnknown || type == fldDate || type == fldSmallInt || type == fldInteger || type == fldFloat ||
               type == fldBcd || type == fldTime || type == fldTimestamp || type == fldLargeInt;
    case opUnaryPlus:
        return type == fldUnknown || type == fldDate || type == fldTime || type == fldTimestamp || IsNumericType(type);
    default:
        return false;
    }
}

std::uint8_t UnaryResultType(std::uint8_t op, std::uint8_t type)
{
    if (op == opIsNull || op == opIsNotNull || op == opNot) return fldBoolean;
    return type;
}

std::uint8_t UnaryResultSubtype(std::uint8_t op, std::uint8_t /*type*/, std::uint8_t subtype)
{
    if (op == opIsNull || op == opIsNotNull || op == opNot) return 0;
    return subtype;
}

// Judges the pair of types, not the value: a text that holds no date still passes for a date
// target.
bool CastAllowed(std::uint8_t target, std::uint8_t source)
{
    // A NULL may be cast to anything, so this comes before the target is looked at.
    if (source == fldUnknown) return true;
    // Strings and byte strings can become any target listed below. Blobs are not among them, so a
    // blob casts only to the string, blob and bytes targets.
    const bool raw = source == fldString || source == fldBytes || source == fldVarBytes;
    switch (target) {
    case fldString:
    case fldBlob:
    case fldBytes:
    case fldVarBytes:
        return true;
    case fldDate:
        return raw || source == fldDate || source == fldTimestamp;
    case fldTime:
        return raw || source == fldTime || source == fldTimestamp;
    case fldTimestamp:
        return raw || IsDateLikeType(source);
    case fldBoolean:
        // Float is the one numeric type that does not cast to boolean.
        return raw || source == fldBoolean || source == fldSmallInt || source == fldInteger || source == fldBcd ||
               source == fldWord || source == fldLargeInt;
    case fldSmallInt:
    case fldWord:
        // Of the numeric targets only these two, which are two bytes wide like a boolean, accept
        // one.
        return raw || source == fldBoolean || IsNumericType(source);
    case fldInteger:
    case fldFloat:
    case fldBcd:
    case fldLargeInt:
        return raw || IsNumericType(source);
    default:
        return false;
    }
}

}  // namespace vellum
