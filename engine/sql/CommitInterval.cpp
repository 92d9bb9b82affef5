// The statement's own transaction of a data change and its commit interval.

#include "engine/sql/DataChangeTransaction.h"

#include <algorithm>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/sql/DataQuery.h"

namespace vellum {

std::int32_t DefaultCommitInterval(const TDataSession& session, std::uint32_t recordSize)
{
    const std::uint64_t byBytes = recordSize > 0 ? 2ull * session.DataCacheBytes / recordSize : session.DataCacheRecordLimit;
    const std::uint64_t interval = std::min<std::uint64_t>(session.DataCacheRecordLimit, byBytes);
    return static_cast<std::int32_t>(std::clamp<std::uint64_t>(interval, 1, INT32_MAX));
}

TDataChangeTransaction::TDataChangeTransaction(TDataQuery& query, TDataDirectory& directory, TDataCursor& target)
    : directory_(directory), target_(target), flush_(query.CommitFlush)
{
    // COMMIT INTERVAL 0 asks for no interval commits.
    if (query.CommitIntervalGiven) {
        interval_ = query.CommitInterval;
        intervalCommits_ = interval_ > 0;
    }
    if (directory_.InTransaction()) return;
    if (!query.CommitIntervalGiven) {
        interval_ = DefaultCommitInterval(*directory_.GetSession(), target_.GetRecordSize());
        intervalCommits_ = true;
    }
    directory_.StartTransaction(false);
    own_ = true;
    // The rows of an interval change under one write lock: the interval commit gives it back.
    target_.KeepWriteLockInTransaction(true);
}

TDataChangeTransaction::~TDataChangeTransaction()
{
    if (!own_) return;
    if (!finished_ && directory_.InTransaction()) {
        try {
            directory_.RollbackTransaction(false);
        } catch (...) {
            // The error that ends the statement is the one that leaves.
        }
    }
    try {
        target_.KeepWriteLockInTransaction(false);
    } catch (...) {
    }
}

void TDataChangeTransaction::RowCounted(std::int32_t rowCount)
{
    if (!intervalCommits_ || rowCount % interval_ != 0) return;
    directory_.CommitTransaction(false, flush_, false);
    target_.SaveChangeCounts();
}

void TDataChangeTransaction::Finish()
{
    finished_ = true;
    if (!own_) return;
    directory_.CommitTransaction(true, flush_, false);
    target_.KeepWriteLockInTransaction(false);
}

TChangesTakenBackAsOne::TChangesTakenBackAsOne(TDataCursor& cursor, bool active) : cursor_(cursor), active_(active)
{
    if (active_) cursor_.TakeChangesBackAsOne(true);
}

TChangesTakenBackAsOne::~TChangesTakenBackAsOne()
{
    if (active_) cursor_.TakeChangesBackAsOne(false);
}

}  // namespace vellum
