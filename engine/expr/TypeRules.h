#pragma once
// Type rules of the expression language: which operand types an operator accepts, the type,
// subtype, size and scale of its result, and which conversions CAST allows.

#include <cstdint>

namespace vellum {

class TExpToken;

// Whether a binary operator accepts the pair. A left operand of type 0 (the NULL keyword) is
// never accepted; a right one is wherever the left type takes part in the operator.
bool OperandTypesCompatible(std::uint8_t op, std::uint8_t leftType, std::uint8_t leftSubtype,
                            std::uint8_t rightSubtype, std::uint8_t rightType);

// Result type of a binary operator; 0 when the pair has none.
std::uint8_t BinaryResultType(std::uint8_t op, std::uint8_t leftType, std::uint8_t rightType);

// Result subtype of a binary operator (money and memo propagation).
std::uint8_t BinaryResultSubtype(std::uint8_t op, std::uint8_t leftType, std::uint8_t leftSubtype,
                                 std::uint8_t rightSubtype, std::uint8_t rightType);

// Sets the node's type, subtype, size and scale from its two operands.
void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right);

bool UnaryOperandAllowed(std::uint8_t op, std::uint8_t type);
std::uint8_t UnaryResultType(std::uint8_t op, std::uint8_t type);
std::uint8_t UnaryResultSubtype(std::uint8_t op, std::uint8_t type, std::uint8_t subtype);

// Whether CAST may convert a value of the source type into the target type.
bool CastAllowed(std::uint8_t targetType, std::uint8_t sourceType);

// Type groups the rules are written in.
bool IsNumericType(std::uint8_t type);
bool IsIntegralType(std::uint8_t type);
bool IsDateLikeType(std::uint8_t type);
bool IsStringLikeType(std::uint8_t type, std::uint8_t subtype);

}  // namespace vellum
