// The statement's own transaction of a data change, its commit interval and the progress of
// its row loop.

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
}

TDataChangeTransaction::~TDataChangeTransaction()
{
    if (!own_ || finished_ || !directory_.InTransaction()) return;
    try {
        directory_.RollbackTransaction(false);
    } catch (...) {
        // The error that ends the statement is the one that leaves.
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
    if (own_) directory_.CommitTransaction(true, flush_, false);
}

TDataChangeProgress::TDataChangeProgress(TDataQuery& query, std::int32_t total)
    : query_(query), total_(total), step_(std::max<int>(query.ProgressStep(), 1))
{
}

bool TDataChangeProgress::Row(std::int32_t n)
{
    if (total_ <= 0) return false;
    const int percent = static_cast<int>(static_cast<std::int64_t>(n) * 100 / total_);
    if (percent < last_ + step_) return false;
    last_ = percent;
    bool abort = false;
    query_.ReportProgress(percent, abort);
    return abort;
}

void TDataChangeProgress::Finish()
{
    if (last_ == 100) return;
    last_ = 100;
    bool abort = false;
    query_.ReportProgress(100, abort);
}

}  // namespace vellum
