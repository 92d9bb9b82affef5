#pragma once
// The frame of INSERT ... SELECT, UPDATE and DELETE: the statement's own transaction on the
// target's directory when the application has none, and its interval commits.

#include <cstdint>

namespace vellum {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TDataSession;

// Rows per interval commit by default: the smaller of the data cache's record limit and
// twice its bytes over the record size, at least 1.
std::int32_t DefaultCommitInterval(const TDataSession& session, std::uint32_t recordSize);

class TDataChangeTransaction {
public:
    // Starts the statement's own transaction unless the directory is in one.
    TDataChangeTransaction(TDataQuery& query, TDataDirectory& directory, TDataCursor& target);
    // Rolls the statement's own transaction back when Finish was not reached.
    ~TDataChangeTransaction();
    TDataChangeTransaction(const TDataChangeTransaction&) = delete;
    TDataChangeTransaction& operator=(const TDataChangeTransaction&) = delete;

    // After each counted row: an interval commit when the count is a multiple of the interval.
    void RowCounted(std::int32_t rowCount);
    // Whether RowCounted commits after the row count.
    bool CommitsAt(std::int32_t rowCount) const { return intervalCommits_ && rowCount % interval_ == 0; }
    // The final commit of the statement's own transaction.
    void Finish();

    bool OwnTransaction() const { return own_; }
    std::int32_t Interval() const { return interval_; }

private:
    TDataDirectory& directory_;
    TDataCursor& target_;
    bool flush_;
    bool own_ = false;
    bool intervalCommits_ = false;
    std::int32_t interval_ = 0;
    bool finished_ = false;
};

// While it lives, the target's record changes keep no take-back of their index pages: a
// failure rolls the statement's own transaction back, the interval's changes with it.
class TChangesTakenBackAsOne {
public:
    TChangesTakenBackAsOne(TDataCursor& cursor, bool active);
    ~TChangesTakenBackAsOne();
    TChangesTakenBackAsOne(const TChangesTakenBackAsOne&) = delete;
    TChangesTakenBackAsOne& operator=(const TChangesTakenBackAsOne&) = delete;

private:
    TDataCursor& cursor_;
    bool active_;
};

}  // namespace vellum
