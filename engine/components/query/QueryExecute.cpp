// ExecSQL, PrepareAndExecute and the progress bridge.

#include "engine/components/query/QueryMessages.h"
#include "engine/components/query/QueryParamBlock.h"
#include "engine/components/query/VellumQuery.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/EngineErrors.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/fields/Field.h"
#include "platform/win/Exceptions.h"

namespace vellum {

using namespace platform::db;

// The owner is the query that PrepareAndExecute registered. The abort flag is handed on by
// reference, so what the handler sets reaches the statement.
void TVellumQuery::ProgressBridge(void* owner, TQueryStatement*, int percent, bool& abort)
{
    auto* query = static_cast<TVellumQuery*>(owner);
    if (query->OnQueryProgress) query->OnQueryProgress(*query, static_cast<std::int16_t>(percent), abort);
}

void TVellumQuery::ExecSQL()
{
    CheckInactive();
    SetDBFlag(dbfOpened, true);
    try {
        TDataCursor* cursor = PrepareAndExecute();
        if (statement_ && statement_->Kind == skSelect) {
            // The select has already run. Open() gets to CreateCursor, which takes this cursor
            // instead of executing the statement a second time.
            openingFromExecute_ = true;
            executeCursor_ = cursor;
            try {
                Open();
            } catch (...) {
                // Cleared on failure too, or a later Open would pick up this old cursor instead of
                // executing.
                openingFromExecute_ = false;
                executeCursor_ = nullptr;
                throw;
            }
            openingFromExecute_ = false;
            executeCursor_ = nullptr;
        } else {
            // Without a result set there is no open dataset to hold the database for.
            SetDBFlag(dbfOpened, false);
        }
    } catch (...) {
        GuardedCall([this] { SetDBFlag(dbfOpened, false); });
        throw;
    }
}

void TVellumQuery::SetParamsFromMaster()
{
    TDataSet* master = dataLink_.DataSet();
    if (master == nullptr) return;
    master->FieldDefs().Update();
    for (int i = 0; i < params_.Count(); ++i) {
        TParam& param = params_[i];
        // A bound parameter keeps its own value; only the others follow the master.
        if (param.Bound()) continue;
        TField* field = master->FindField(param.Name());
        if (field == nullptr) continue;
        param.SetDataType(field->DataType());
        param.SetValue(field->Value());
        // Left unbound so that the next execution reads the master again instead of skipping this
        // parameter.
        param.SetBound(false);
    }
}

TDataCursor* TVellumQuery::PrepareAndExecute()
{
    if (sql_.Count() == 0) throw platform::EDatabaseError(SNoSQLStatement);
    try {
        PrepareStatement();
        // Has to happen before the block below is built, because the block takes the values from
        // params_ in its constructor.
        if (DataSource() != nullptr) SetParamsFromMaster();
        TDataCursor* cursor = nullptr;
        {
            // Descriptors, buffer and BLOB values live for this execution only.
            const TQueryParamBlock block(params_);
            statement_->SetProgressCallback(this, &TVellumQuery::ProgressBridge);
            statement_->Execute(cursor, block.Count(), static_cast<bool>(OnQueryProgress), block.Buffer(),
                                block.Descriptors());
        }
        // From here on GetCanModify answers false.
        if (cursor != nullptr && cursor->IsReadOnly()) readOnly_ = true;
        rowsAffected_ = statement_->RowsAffected;
        executionTime_ = statement_->ExecutionTime;
        return cursor;
    } catch (const EVellumEngineError& e) {
        // The next execution parses the text again.
        if (e.ErrorCode == VELLUM_SQLPARSE) {
            // PrepareStatement returns at once while statement_ is set, so the failed statement
            // must go. After other errors it stays prepared for another run.
            FreeStatement();
            GuardedCall([this] { SetDBFlag(dbfPrepared, false); });
        }
        throw;
    }
}

}  // namespace vellum
