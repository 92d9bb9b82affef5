#pragma once
// TVellumBlobStream: the stream a dataset hands out for a BLOB field (CreateBlobStream). It
// reads and writes the field's value in the record buffer of the dataset's state through the
// cursor's BLOB calls; the value lives in the cursor's BLOB buffer and reaches the BLOB file
// when the record is posted.
//
// Positions are the engine's signed 32-bit offsets: a seek outside 0..2147483647, or a write or
// truncation whose end would pass it, raises EStreamError before any engine call. A position
// at or past the end is allowed: a read there gives 0 bytes, a write grows the value with a
// zero-filled gap. Engine failures raise EVellumEngineError naming this field, its table and
// database. A write-mode stream starts with an empty value.
//
// The stream refers to its field and dataset and must not outlive the record it was made on;
// it is used by the dataset's thread only. Its destructor raises nothing: a failure to close
// the BLOB or to signal the field change goes to the error display.

#include <cstdint>

#include "platform/db/base/Stream.h"

namespace platform::db {
class TBlobField;
}

namespace vellum {

class TVellumDataSet;

class TVellumBlobStream : public platform::db::TStream {
public:
    // Raises "Field %s cannot be modified." for a write mode on a read-only field and "Table is
    // not in edit or insert mode." for a write mode outside edit and insert. A state without a
    // record buffer leaves the stream unopened: reads and writes then move nothing.
    TVellumBlobStream(platform::db::TBlobField& field, platform::db::TBlobStreamMode mode);
    // A written stream marks the field modified, then signals a field change; the BLOB is
    // closed unless the field keeps it open for the rest of the edit.
    ~TVellumBlobStream() override;

    TVellumBlobStream(const TVellumBlobStream&) = delete;
    TVellumBlobStream& operator=(const TVellumBlobStream&) = delete;

    // Up to count bytes from the position; 0 at or past the end.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Writes count bytes at the position; answers count.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, platform::db::TSeekOrigin origin) override;
    std::int64_t Size() override { return GetSize(); }
    // Cuts (or grows, zero-filled) the value at the position.
    void Truncate();
    // The value's size in bytes; 0 when unopened.
    std::int64_t GetSize();

private:
    // Opens the BLOB (mode 1 read, 2 read and write) unless the field holds it open already.
    void Open(platform::db::TBlobStreamMode mode);
    void Close() noexcept;

    platform::db::TBlobField& field_;
    TVellumDataSet& dataSet_;
    std::uint8_t* buffer_ = nullptr;
    int fieldNo_ = 0;
    bool opened_ = false;
    bool written_ = false;
    std::int32_t position_ = 0;
};

}  // namespace vellum
