// The SQL text: assigning it and the change notification with its parameter parsing.

#include "engine/components/query/VellumQuery.h"

namespace vellum {

using namespace platform::db;

void TVellumQuery::SetSQL(const TStringList& lines)
{
    if (lines.Text() == sql_.Text()) return;
    CloseDataSet();
    sql_.BeginUpdate();
    try {
        sql_.Assign(lines);
    } catch (...) {
        sql_.EndUpdate();
        throw;
    }
    sql_.EndUpdate();
}

void TVellumQuery::QueryChanged()
{
    CloseDataSet();
    binaryData_.clear();
    if (paramCheck_) {
        TParams fresh;
        text_ = ParseSQL(sql_.Text(), &fresh);
        fresh.AssignValues(params_);
        params_ = std::move(fresh);
    } else {
        text_ = sql_.Text();
    }
    DataEvent(dePropertyChange);
}

}  // namespace vellum
