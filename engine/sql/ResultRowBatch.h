#pragma once
// Rows bound for a canned result table, appended in batches: one write lock and one
// take-back of the table's files per batch instead of per row; a walk builds its rows in the
// batch's slots, so a row is not copied on its way to the append. A table with BLOB fields
// takes each row as it comes (its BLOB buffers belong to the row buffer).
// A private result read only after the walk gathers the keys of its "Sys Deleted" index
// from its first batch of enough rows on and writes that index bottom-up at Finish (or when
// the batch goes), instead of one key insert per row; a result of fewer rows takes them in
// its one append. Its batches are larger than those of a table others may see.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum {

class TDataCursor;

class TResultRowBatch {
public:
    // gatherKeys: nothing reads the result before Finish.
    TResultRowBatch(TDataCursor& result, bool gatherKeys);
    ~TResultRowBatch();
    TResultRowBatch(const TResultRowBatch&) = delete;
    TResultRowBatch& operator=(const TResultRowBatch&) = delete;

    // Where the next row is built: the batch's next slot, or own (a record buffer of the
    // result) when rows go one by one. The slot holds what an earlier row left there.
    std::uint8_t* RowBuffer(std::uint8_t* own)
    {
        if (capacity_ == 1) return own;
        if (rows_.size() < (count_ + 1) * rowSize_) Grow();
        return rows_.data() + count_ * rowSize_;
    }
    // Takes the row built in the buffer RowBuffer gave; a full batch is appended.
    void Take(std::uint8_t* row)
    {
        if (capacity_ == 1) return TakeAlone(row);
        if (++count_ == capacity_) Flush();
    }
    // Takes a copy of the row (a record buffer of the result).
    void Add(std::uint8_t* row);
    // Appends the rows held.
    void Flush();
    // Appends the rows held and writes the gathered keys: the result can be read. Later rows
    // take their keys one by one.
    void Finish();
    // After a failure elsewhere: finishes, keeping that failure the one passed on.
    void FlushQuietly() noexcept;

private:
    void Grow();
    void TakeAlone(std::uint8_t* row);
    void StartGathering();
    void BuildKeys();

    TDataCursor& result_;
    std::size_t rowSize_;
    std::size_t capacity_ = 1;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> rows_;
    bool mayGather_ = false;
    bool gathering_ = false;
};

}  // namespace vellum
