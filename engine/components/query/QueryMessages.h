#pragma once
// Fixed texts of the query component (raised as EDatabaseError).

namespace vellum {

inline constexpr char SNoSQLStatement[] = "No SQL statement available";
inline constexpr char SNoParameterValue[] = "No value for parameter '%s'";
inline constexpr char SParamValuesTooLarge[] = "Parameter values exceed 65535 bytes";
inline constexpr char SParamTooLong[] = "Value of parameter '%s' is longer than 255 bytes";
inline constexpr char STooManyParams[] = "More than 1024 parameters";
inline constexpr char SBadParamData[] = "Parameter data is damaged";

}  // namespace vellum
