#pragma once
// The database a rewrite (optimize, restructure) builds its new table in, the second cursor
// on that table, and the swap of the finished table with the old one.
//
// Owns the second cursor; holds one use of the target database, given back at the end.
// Used by one thread, inside one maintenance operation of the source cursor.

#include <cstdint>
#include <memory>

#include "engine/core/cursor/DataCursor.h"

namespace vellum {

class TRewriteTarget {
public:
    // Opens the target database of the source cursor's session: "Memory" for an in-memory
    // table, else the session's private folder.
    explicit TRewriteTarget(TDataCursor& source);
    // Closes the second cursor, deletes a temporary table a failure left behind (in the
    // private folder or, after the first step of the swap, in the table's folder), frees the
    // cursor and gives the database back. Never raises.
    ~TRewriteTarget();
    TRewriteTarget(const TRewriteTarget&) = delete;
    TRewriteTarget& operator=(const TRewriteTarget&) = delete;

    // The second cursor, named with a free temporary table name of the target database,
    // exclusive, with the source's in-memory flag; closed.
    TDataCursor& Cursor() { return *cursor_; }
    // Marks the temporary table as being made: the destructor deletes what exists of it
    // unless it was swapped in. Called before the table is created.
    void TableCreated() { created_ = true; }
    // Drops the new table (both cursors stay closed); the old table stays as it was.
    void Discard();
    // Puts the new table (closed) in place of the source's table (closed): moved into the
    // table's folder, the old table put aside, the new one renamed into place, then the old
    // one deleted (noBackup) or renamed to its backup files. Raises the directory's codes.
    void SwapInto(TDataCursor& source, bool noBackup);

private:
    [[noreturn]] void Raise(TDataCursor& cursor, int answer) const;

    TDataSession* session_;
    TDataDirectory* directory_ = nullptr;
    std::unique_ptr<TDataCursor> cursor_;
    bool inMemory_;
    bool created_ = false;
    // After the move into the table's folder: the name the new table has there.
    TDataDirectory* home_ = nullptr;
    ShortString homeTemp_;
};

// Percent progress of a rewrite or an index build: percent = done / total x 100 with the
// fraction cut off, reported when it has grown by the session's step since the last report.
class TPercentProgress {
public:
    TPercentProgress(TDataCursor& cursor, TCallbackEntry<TPercentCallback> entry, bool enabled);
    void Step(std::int64_t done, std::int64_t total);
    // 100 unless already reported.
    void Finish();
    bool Reported() const { return last_ > 0; }

private:
    TDataCursor& cursor_;
    TCallbackEntry<TPercentCallback> entry_;
    bool enabled_;
    int step_;
    int last_ = 0;
};

}  // namespace vellum
