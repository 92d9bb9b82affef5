#pragma once
// Fixed texts of the table component (raised as EDatabaseError).

namespace vellum {

inline constexpr char SMissingTableName[] = "Missing table name.";
inline constexpr char SCircularDataLink[] = "Circular data links are not allowed.";
inline constexpr char SNoIndexForFields[] = "No index for fields %s";
inline constexpr char SIndexTooManyFields[] = "Index %s has more than 16 fields";
inline constexpr char STableNameTooLong[] = "Table name %s is longer than 255 characters";
inline constexpr char SOpenDataSet[] = "Cannot perform this operation on an open dataset";

}  // namespace vellum
