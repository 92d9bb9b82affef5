#include "engine/expr/TypeRules.h"

namespace vellum {

namespace {

// Field type codes and subtypes the rules name.
constexpr std::uint8_t tNull = 0;
constexpr std::uint8_t tString = 1;
constexpr std::uint8_t tDate = 2;
constexpr std::uint8_t tBlob = 3;
constexpr std::uint8_t tBoolean = 4;
constexpr std::uint8_t tSmallInt = 5;
constexpr std::uint8_t tInteger = 6;
constexpr std::uint8_t tFloat = 7;
constexpr std::uint8_t tBcd = 8;
constexpr std::uint8_t tBytes = 9;
constexpr std::uint8_t tTime = 10;
constexpr std::uint8_t tTimestamp = 11;
constexpr std::uint8_t tWord = 12;
constexpr std::uint8_t tVarBytes = 15;
constexpr std::uint8_t tLargeInt = 18;

constexpr std::uint8_t sMoney = 21;
constexpr std::uint8_t sMemo = 22;

// Operator codes.
constexpr std::uint8_t opIsNull = 1;
constexpr std::uint8_t opIsNotNull = 2;
constexpr std::uint8_t opEqual = 3;
constexpr std::uint8_t opNotEqual = 4;
constexpr std::uint8_t opLessEqual = 8;
constexpr std::uint8_t opNot = 9;
constexpr std::uint8_t opAnd = 10;
constexpr std::uint8_t opOr = 11;
constexpr std::uint8_t opMinus = 15;
constexpr std::uint8_t opPlus = 16;
constexpr std::uint8_t opAdd = 17;
constexpr std::uint8_t opSubtract = 18;
constexpr std::uint8_t opMultiply = 19;
constexpr std::uint8_t opDivide = 20;

bool IsComparison(std::uint8_t op) { return op >= opEqual && op <= opLessEqual; }

bool IsPlainBlob(std::uint8_t type, std::uint8_t subtype) { return type == tBlob && subtype != sMemo; }

// Right operand rules of one operator for a left operand; NULL on the right is handled by
// the caller.
bool CompareRightAccepted(bool ordered, std::uint8_t lt, std::uint8_t ls, std::uint8_t rs, std::uint8_t rt)
{
    if (lt == tDate || lt == tTimestamp) return rt == tDate || rt == tTimestamp;
    if (IsStringLikeType(lt, ls)) return IsStringLikeType(rt, rs);
    if (IsPlainBlob(lt, ls)) return false;
    if (lt == tBoolean) return !ordered && rt == tBoolean;
    if (IsNumericType(lt)) return IsNumericType(rt);
    if (lt == tBytes) return !ordered && rt == tBytes;
    if (lt == tTime) return rt == tTime;
    return false;
}

// Whether the left type takes part in the operator at all (then NULL on the right is fine).
bool LeftAccepted(std::uint8_t op, std::uint8_t lt, std::uint8_t ls)
{
    switch (op) {
    case opEqual:
    case opNotEqual:
        return lt == tDate || lt == tTimestamp || lt == tString || lt == tBlob || lt == tBoolean ||
               IsNumericType(lt) || lt == tBytes || lt == tTime;
    case 5:
    case 6:
    case 7:
    case opLessEqual:
        return lt == tDate || lt == tTimestamp || lt == tString || lt == tBlob || IsNumericType(lt) ||
               lt == tTime;
    case opAnd:
    case opOr:
        return lt == tBoolean;
    case opAdd:
        return IsDateLikeType(lt) || lt == tString || lt == tBlob || IsNumericType(lt);
    case opSubtract:
        return lt == tDate || IsNumericType(lt) || lt == tTime || lt == tTimestamp;
    case opMultiply:
    case opDivide:
        return IsNumericType(lt);
    default:
        (void)ls;
        return false;
    }
}

}  // namespace

bool IsNumericType(std::uint8_t type)
{
    return type == tSmallInt || type == tInteger || type == tFloat || type == tBcd || type == tWord ||
           type == tLargeInt;
}

bool IsIntegralType(std::uint8_t type)
{
    return type == tSmallInt || type == tInteger || type == tWord || type == tLargeInt;
}

bool IsDateLikeType(std::uint8_t type) { return type == tDate || type == tTime || type == tTimestamp; }

bool IsStringLikeType(std::uint8_t type, std::uint8_t subtype)
{
    return type == tString || (type == tBlob && subtype == sMemo);
}

bool OperandTypesCompatible(std::uint8_t op, std::uint8_t lt, std::uint8_t ls, std::uint8_t rs, std::uint8_t rt)
{
    if (lt == tNull || !LeftAccepted(op, lt, ls)) return false;
    if (rt == tNull) return true;
    switch (op) {
    case opEqual:
    case opNotEqual:
        return CompareRightAccepted(false, lt, ls, rs, rt);
    case 5:
    case 6:
    case 7:
    case opLessEqual:
        return CompareRightAccepted(true, lt, ls, rs, rt);
    case opAnd:
    case opOr:
        return rt == tBoolean;
    case opAdd:
        if (IsDateLikeType(lt)) return IsIntegralType(rt);
        if (IsStringLikeType(lt, ls)) return IsStringLikeType(rt, rs);
        if (IsPlainBlob(lt, ls)) return false;
        if (IsIntegralType(lt)) return rt == tDate || IsNumericType(rt) || rt == tTime || rt == tTimestamp;
        return IsNumericType(rt);  // float or BCD
    case opSubtract:
        if (lt == tDate) return rt == tDate || IsIntegralType(rt);
        if (IsNumericType(lt)) return IsNumericType(rt);
        if (lt == tTime) return rt == tTime || IsIntegralType(rt);
        return rt == tDate || rt == tTime || rt == tTimestamp || IsIntegralType(rt);  // timestamp
    default:  // * and /
        return IsNumericType(rt);
    }
}

std::uint8_t BinaryResultType(std::uint8_t op, std::uint8_t lt, std::uint8_t rt)
{
    if (IsComparison(op) || op == opAnd || op == opOr) return tBoolean;
    const bool smallLeft = lt == tSmallInt || lt == tInteger || lt == tWord;
    const bool smallRight = rt == tSmallInt || rt == tInteger || rt == tWord;
    switch (op) {
    case opAdd:
        if (lt == tString) return rt == tString ? tString : rt == tBlob ? tBlob : tNull;
        if (lt == tBlob) return rt == tString || rt == tBlob ? tBlob : tNull;
        if (lt == tDate) return IsIntegralType(rt) ? tDate : tNull;
        if (smallLeft || lt == tLargeInt) {
            if (rt == tDate || rt == tFloat || rt == tBcd || rt == tTime || rt == tTimestamp) return rt;
            if (rt == tLargeInt) return tLargeInt;
            if (smallRight) return lt == tLargeInt ? tLargeInt : tInteger;
            return tNull;
        }
        if (lt == tFloat) return IsNumericType(rt) ? tFloat : tNull;
        if (lt == tBcd) return rt == tFloat ? tFloat : IsIntegralType(rt) || rt == tBcd ? tBcd : tNull;
        if (lt == tTime || lt == tTimestamp) return IsIntegralType(rt) ? lt : tNull;
        return tNull;
    case opSubtract:
        if (lt == tDate) return rt == tDate ? tInteger : IsIntegralType(rt) ? tDate : tNull;
        if (lt == tTime) return rt == tTime ? tInteger : IsIntegralType(rt) ? tTime : tNull;
        if (lt == tTimestamp) {
            if (rt == tDate || rt == tTime) return tInteger;
            if (rt == tTimestamp) return tFloat;
            return IsIntegralType(rt) ? tTimestamp : tNull;
        }
        [[fallthrough]];
    case opMultiply:
        if (smallLeft || lt == tLargeInt) {
            if (rt == tFloat || rt == tBcd || rt == tLargeInt) return rt;
            if (smallRight) return lt == tLargeInt ? tLargeInt : tInteger;
            return tNull;
        }
        if (lt == tFloat) return IsNumericType(rt) ? tFloat : tNull;
        if (lt == tBcd) return rt == tFloat ? tFloat : IsIntegralType(rt) || rt == tBcd ? tBcd : tNull;
        return tNull;
    case opDivide:
        if (IsIntegralType(lt)) return IsIntegralType(rt) || rt == tFloat ? tFloat : rt == tBcd ? tBcd : tNull;
        if (lt == tFloat) return IsNumericType(rt) ? tFloat : tNull;
        if (lt == tBcd) return rt == tFloat ? tFloat : IsIntegralType(rt) || rt == tBcd ? tBcd : tNull;
        return tNull;
    default:
        return tNull;
    }
}

std::uint8_t BinaryResultSubtype(std::uint8_t op, std::uint8_t lt, std::uint8_t ls, std::uint8_t rs, std::uint8_t rt)
{
    if (op == opAdd && ((lt == tString && rt == tBlob) || lt == tBlob)) return sMemo;
    if (op == opAdd || op == opMultiply) {
        if ((ls == sMoney && IsNumericType(rt)) || (ls == 0 && rs == sMoney)) return sMoney;
        return 0;
    }
    if (op == opSubtract || op == opDivide) return ls == sMoney && IsNumericType(rt) ? sMoney : 0;
    return 0;
}

bool UnaryOperandAllowed(std::uint8_t op, std::uint8_t type)
{
    switch (op) {
    case opIsNull:
    case opIsNotNull:
    case opNot:
        return type == tBoolean;
    case opMinus:
        return type == tNull || type == tDate || type == tSmallInt || type == tInteger || type == tFloat ||
               type == tBcd || type == tTime || type == tTimestamp || type == tLargeInt;
    case opPlus:
        return type == tNull || type == tDate || type == tTime || type == tTimestamp || IsNumericType(type);
    default:
        return false;
    }
}

std::uint8_t UnaryResultType(std::uint8_t op, std::uint8_t type)
{
    if (op == opIsNull || op == opIsNotNull || op == opNot) return tBoolean;
    return type;
}

std::uint8_t UnaryResultSubtype(std::uint8_t op, std::uint8_t /*type*/, std::uint8_t subtype)
{
    if (op == opIsNull || op == opIsNotNull || op == opNot) return 0;
    return subtype;
}

bool CastAllowed(std::uint8_t target, std::uint8_t source)
{
    if (source == tNull) return true;
    const bool raw = source == tString || source == tBytes || source == tVarBytes;
    switch (target) {
    case tString:
    case tBlob:
    case tBytes:
    case tVarBytes:
        return true;
    case tDate:
        return raw || source == tDate || source == tTimestamp;
    case tTime:
        return raw || source == tTime || source == tTimestamp;
    case tTimestamp:
        return raw || IsDateLikeType(source);
    case tBoolean:
        return raw || source == tBoolean || source == tSmallInt || source == tInteger || source == tBcd ||
               source == tWord || source == tLargeInt;
    case tSmallInt:
    case tWord:
        return raw || source == tBoolean || IsNumericType(source);
    case tInteger:
    case tFloat:
    case tBcd:
    case tLargeInt:
        return raw || IsNumericType(source);
    default:
        return false;
    }
}

}  // namespace vellum
