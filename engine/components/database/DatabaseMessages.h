/*
 * Holds the texts the database methods raise for a wrong connection state, bad or duplicate names
 * and a wrong transaction state.
 */
#pragma once
// Fixed texts of the database component (raised as EDatabaseError).

#include "platform/win/Exceptions.h"

namespace vellum {

inline constexpr char SDatabaseClosed[] = "Cannot perform this operation on a closed database.";
inline constexpr char SDatabaseOpen[] = "Cannot perform this operation on an open database.";
inline constexpr char SDatabaseNameMissing[] = "Database name is missing.";
// The %s takes the one argument given to FormatMessage, a database name; texts without it are
// thrown as they stand.
inline constexpr char SDuplicateDatabaseName[] = "Database name %s already exists.";
inline constexpr char SInvalidDatabaseName[] = "Database name %s is not valid.";
inline constexpr char SInTransaction[] = "Database %s already has an active transaction.";
inline constexpr char SNotInTransaction[] = "Database %s has no active transaction.";

}  // namespace vellum
