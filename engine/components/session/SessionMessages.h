/*
 * A text with %s has one slot, filled through FormatMessage as GetSession does with an unknown
 * name; one without a slot, such as SSessionNameMissing, is thrown as it stands. Being inline,
 * each text is a single object shared by all including files.
 */
#pragma once
// Fixed texts of the session component and the session list (raised as EDatabaseError).

#include "platform/win/Exceptions.h"

namespace vellum {

inline constexpr char SInvalidSessionName[] = "Session name %s is not valid.";
inline constexpr char SSessionNameMissing[] = "Session name is missing.";
inline constexpr char SDuplicateSessionName[] = "Session name %s already exists.";
inline constexpr char SSessionActive[] = "Cannot perform this operation on an active session.";
inline constexpr char SAutoSessionActive[] = "Cannot perform this operation on the active auto-session.";
inline constexpr char SAutoSessionExclusive[] = "The active auto-session can be the only active session.";
inline constexpr char SAutoSessionExists[] = "This auto-session already exists.";
inline constexpr char SNameTooLong[] = "Name or path longer than 255 characters: %s";

}  // namespace vellum
