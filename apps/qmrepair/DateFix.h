#pragma once
// The date fix of "Fix Duplicate Key Error": every table of the data folder is opened
// exclusively and scanned, and every date that cannot be read is cleared (set to NULL).
// Nothing else is written: a record without an unreadable date is never put in edit.
//
// A database error inside one table ends the work on that table (what was posted stays) and
// the run goes on; the tables left are named in a warning box before the closing box. Any
// other exception ends the run; it reaches the error display after the form's reset.

#include <string>
#include <utility>
#include <vector>

namespace vellum {
class TVellumTable;
}

namespace platform::db {
class TField;
}

namespace qmrepair {

class TMainForm;

// Whether a date field holds a value that cannot be read: its edit text raises the conversion
// error, or that text does not read back as a date. A NULL can be read.
bool DateUnreadable(const platform::db::TField& field);

// Clears every unreadable date of the open table. Every record is looked at at least once,
// also when clearing a date moves the record in the order of the table's index.
void ClearUnreadableDates(vellum::TVellumTable& table);

class TDateFix {
public:
    explicit TDateFix(TMainForm& form) : form_(form) {}
    void Run();

private:
    // The tables that could not be checked: the lower-cased path and the error's message.
    using TLeftTables = std::vector<std::pair<std::string, std::string>>;

    void FixTables(vellum::TVellumTable& table, const std::vector<std::string>& names, TLeftTables& left);
    void ShowLeftTables(const TLeftTables& left);

    TMainForm& form_;
};

}  // namespace qmrepair
