/*
 * Holds the fixed texts as inline constants, so that the sources including it share one definition
 * of each.
 */
#pragma once
// The texts of the table editor and its sign-in.

namespace qmrepair {

inline constexpr char kApplicationCancelled[] = "Application Cancelled";
inline constexpr char kInvalidUserName[] = "Invalid user name - Please try again";
inline constexpr char kInvalidPassword[] = "Invalid password - Please try again";
inline constexpr char kNotAdministrator[] = "You must sign in as Administrator to edit data tables.";
inline constexpr char kOpenTableTitle[] = "Open Quillmark Data Table";
// The part before the bar is the label the user sees, the part after it the file pattern.
inline constexpr char kOpenTableFilter[] = "Quillmark Data Tables|*.dat";
inline constexpr char kEditorCaption[] = "Edit Quillmark Data Table";

}  // namespace qmrepair
