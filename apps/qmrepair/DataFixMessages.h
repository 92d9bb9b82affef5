#pragma once
// The texts of the date fix and the ACORD log rebuild.

namespace qmrepair {

inline constexpr char kInvalidRecordsFixed[] = "OK, finished repairing invalid records.";
// Followed, per table, by CR LF, the lower-cased path, ": " and the error's message.
inline constexpr char kTablesNotChecked[] = "These tables could not be checked for invalid dates:";
inline constexpr char kAcordLogUpdated[] = "OK, ACORD log has been updated";
// "Checking " + the form table's file name + " for ACORD Log records."
inline constexpr char kCheckingPrefix[] = "Checking ";
inline constexpr char kCheckingSuffix[] = " for ACORD Log records.";

}  // namespace qmrepair
