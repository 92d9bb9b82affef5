#pragma once
// The texts qmrepair shows. A carriage return (and CR LF) is one line break on screen.

namespace qmrepair {

inline constexpr char kAlreadyRunning[] = "Repair Compact Data Files is already running.";
inline constexpr char kFilesMissing[] = "Files missing.  Nothing to repair";
inline constexpr char kDatabaseInUse[] =
    "The database is in use!  Make sure Quillmark is closed and try again.\r"
    "If you are sharing a database with other users, the users should close as well.";
inline constexpr char kDataFilesMissing[] =
    "The data files are missing.  Use the Database Configuration\r\n"
    "Utility to set the database directory and try again.";
inline constexpr char kFinished[] = "Finished Repairing Data Files.";
inline constexpr char kDataPath[] = "Data Path: ";

}  // namespace qmrepair
