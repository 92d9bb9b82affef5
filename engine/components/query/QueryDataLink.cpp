// TVellumQueryDataLink and the master refresh.

#include "engine/components/query/VellumQuery.h"

namespace vellum {

using namespace platform::db;

TDataSet* TVellumQueryDataLink::GetDetailDataSet() { return &query_; }

void TVellumQueryDataLink::ActiveChanged()
{
    // A master that has just closed also leads here; RefreshParams then finds it inactive and
    // leaves the detail open as it is.
    if (query_.Active()) query_.RefreshParams();
}

void TVellumQueryDataLink::RecordChanged(TField* field)
{
    // A null field stands for a change of the whole record; a change to a single field does not
    // rerun the query.
    if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TVellumQueryDataLink::CheckBrowseMode()
{
    if (query_.Active()) query_.CheckBrowseMode();
}

void TVellumQuery::RefreshParams()
{
    DisableControls();
    try {
        TDataSet* master = dataLink_.DataSet();
        if (master != nullptr && master->Active() && master->State() != dsSetKey) {
            // Open executes the query again, and PrepareAndExecute fetches the master's current
            // values on the way.
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

}  // namespace vellum
