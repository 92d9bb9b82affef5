#pragma once
// The query component of the removal run, as the form uses it: the database the statement
// runs against, the statement text and its execution. The program's own is the engine's
// query component (VellumRemovalQuery.h); tests wrap it to record the statements.

#include <memory>
#include <string>

namespace platform::db {
class TComponent;
}

namespace qmpurge {

class TRemovalQuery {
public:
    virtual ~TRemovalQuery() = default;

    // The folder (or database name) the statement runs against.
    virtual void SetDatabaseName(const std::string& name) = 0;
    // The row limit of a result; -1 none.
    virtual void SetMaxRowCount(int count) = 0;
    virtual void Close() = 0;
    // The statement text: emptied, and a line added.
    virtual void ClearSQL() = 0;
    virtual void AddSQL(const std::string& line) = 0;
    // Runs the statement; an engine failure raises.
    virtual void ExecSQL() = 0;
};

}  // namespace qmpurge
