// Construction, destruction, the properties and the dataset overrides of the query.

#include "engine/components/query/VellumQuery.h"

#include "engine/components/table/TableMessages.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/sql/QueryStatement.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/fields/Field.h"
#include "platform/win/Exceptions.h"

namespace vellum {

using namespace platform::db;

TVellumQuery::TVellumQuery(TComponent* owner) : TVellumDBDataSet(owner), dataLink_(*this)
{
    // Runs on changes to the list itself, so text edited line by line is parsed like text assigned
    // through SetSQL.
    sql_.OnChange = [this] { QueryChanged(); };
}

TVellumQuery::~TVellumQuery()
{
    // Closing comes before unpreparing, because SetPrepared checks that the query is inactive.
    GuardedCall([this] { Close(); });
    GuardedCall([this] { Unprepare(); });
    // The handler captures this query and must not run while the members are being destroyed.
    sql_.OnChange = nullptr;
}

void TVellumQuery::SetDataSource(TDataSource* source)
{
    // A query that followed itself through its master would refresh without end. Null is let
    // through and detaches the master.
    if (source != nullptr && IsLinkedTo(source)) throw platform::EDatabaseError(SCircularDataLink);
    dataLink_.SetDataSource(source);
}

void TVellumQuery::SetRequestLive(bool value)
{
    if (value == requestLive_) return;
    CheckInactive();
    // The statement receives the setting only when it is prepared, so the present one has to go.
    Unprepare();
    requestLive_ = value;
}

void TVellumQuery::SetMaxRowCount(std::int32_t value)
{
    maxRowCount_ = value;
    // Unlike RequestLive, the limit is also passed to a statement that is already prepared.
    if (statement_) statement_->SetMaxRowCount(value);
}

void TVellumQuery::SetReadOnly(bool value)
{
    CheckInactive();
    readOnly_ = value;
}

void TVellumQuery::CloseDataSet()
{
    Close();
    Unprepare();
}

void TVellumQuery::SetDBFlag(int flag, bool value)
{
    // The statement goes before the database is let go.
    if (!value && DBFlag(flag) && statement_) {
        bool last = true;
        for (int other = 0; other < DataSetUseFlagCount; ++other)
            if (other != flag && DBFlag(other)) last = false;
        if (last) FreeStatement();
    }
    TVellumDBDataSet::SetDBFlag(flag, value);
}

bool TVellumQuery::GetCanModify() { return TVellumDBDataSet::GetCanModify() && !readOnly_; }

void TVellumQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields)
{
    masterFields.clear();
    detailFields.clear();
    TDataSet* master = dataLink_.DataSet();
    if (master == nullptr) return;
    for (int i = 0; i < params_.Count(); ++i) {
        // Links go by name: a parameter matches the master field that carries its name, and
        // parameters without such a field are left out.
        TField* field = master->FindField(params_[i].Name());
        if (field == nullptr) continue;
        masterFields.push_back(field);
        if (TField* own = FindField(params_[i].Name())) detailFields.push_back(own);
    }
}

std::unique_ptr<TDataCursor> TVellumQuery::CreateCursor()
{
    // Opened by ExecSQL, the query takes the cursor that execution already produced; a plain Open
    // executes here.
    TDataCursor* cursor = openingFromExecute_ ? executeCursor_ : PrepareAndExecute();
    // The unique_ptr only suits the base class's signature. The query does not own the cursor, so
    // DestroyCursor must release it instead of letting it be deleted.
    return std::unique_ptr<TDataCursor>(cursor);
}

void TVellumQuery::DestroyCursor()
{
    // The statement's (or its source table's) cursor: never freed here.
    static_cast<void>(ReleaseCursor().release());
}

}  // namespace vellum
