/*
 * Gives the dataset components one shared wording for their exceptions; a text containing %s is a
 * format whose field name must be filled in before it is raised.
 */
#pragma once
// Fixed texts of the dataset components (raised as EDatabaseError).

#include "platform/win/Exceptions.h"

namespace vellum {

inline constexpr char SErrorCreatingTableHandle[] = "Error creating table handle.";
inline constexpr char SNotEditOrInsertMode[] = "Table is not in edit or insert mode.";
inline constexpr char SFieldNotInIndex[] = "Field %s is not in the current index.";
inline constexpr char SFieldCannotBeModified[] = "Field %s cannot be modified.";
inline constexpr char SOpenDatabase[] = "Cannot perform this operation on an open database.";

inline constexpr char SNoIndexFields[] = "No fields defined for the current index.";
inline constexpr char SFieldIndexOutOfRange[] = "Field index out of range.";
// GetIndexField fills in the field's name, or its number when no definition has it.
inline constexpr char SCannotAccessIndexField[] = "Cannot access index field %s.";
inline constexpr char SFieldNotFound[] = "Field '%s' not found";

}  // namespace vellum
