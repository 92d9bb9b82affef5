#pragma once
// Rows bound for a canned result table, appended in batches: one write lock and one
// take-back of the table's files per batch instead of per row. A table with BLOB fields
// takes each row as it comes (its BLOB buffers belong to the row buffer).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum {

class TDataCursor;

class TResultRowBatch {
public:
    explicit TResultRowBatch(TDataCursor& result);
    TResultRowBatch(const TResultRowBatch&) = delete;
    TResultRowBatch& operator=(const TResultRowBatch&) = delete;

    // Takes the row (a record buffer of the result); a full batch is appended.
    void Add(std::uint8_t* row);
    // Appends the rows held.
    void Flush();
    // After a failure elsewhere: appends the rows held, keeping that failure the one passed on.
    void FlushQuietly() noexcept;

private:
    TDataCursor& result_;
    std::size_t rowSize_;
    std::size_t capacity_;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> rows_;
};

}  // namespace vellum
