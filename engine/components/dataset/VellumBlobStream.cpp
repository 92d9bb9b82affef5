/*
 * Gives a dataset's BLOB field a seekable stream over the value in the record buffer. The
 * constructor picks the buffer of the current state and opens the BLOB there. Reads, writes and
 * truncations then pass position_ to the dataset's BLOB calls and check the engine code that comes
 * back. A successful write or truncation sets written_, from which the destructor decides whether
 * to mark the field modified and signal the change.
 */
#include "engine/components/dataset/VellumBlobStream.h"

#include <algorithm>
#include <limits>

#include "engine/components/dataset/DataSetMessages.h"
#include "engine/components/dataset/VellumDataSet.h"
#include "platform/db/base/DbErrors.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/fields/FieldClasses.h"

namespace vellum {

using namespace platform::db;

namespace {

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();
constexpr char SBlobPositionRange[] = "BLOB stream position out of range";

// States whose buffer is a copy the field does not edit: a BLOB opened there never stays open.
bool IsCopyState(TDataSetState state) { return state == dsFilter || state == dsOldValue; }

}  // namespace

TVellumBlobStream::TVellumBlobStream(TBlobField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(static_cast<TVellumDataSet&>(field.DataSet())), fieldNo_(field.FieldNo())
{
    buffer_ = dataSet_.Handle() != nullptr ? dataSet_.StateRecordBuffer() : nullptr;
    // With no cursor or no buffer opened_ stays false, and the other methods test it before they
    // touch buffer_.
    if (buffer_ == nullptr) return;
    Open(mode);
    if (mode != bmWrite) return;
    try {
        Truncate();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the BLOB has to be closed
        // here.
        Close();
        throw;
    }
}

void TVellumBlobStream::Open(TBlobStreamMode mode)
{
    // Opened earlier in this edit: the field's BLOB is still open in the buffer.
    if (!IsCopyState(dataSet_.State()) && field_.Modified()) {
        opened_ = true;
        return;
    }
    std::uint8_t openMode = 1;
    if (mode != bmRead) {
        if (field_.ReadOnly()) throw platform::EDatabaseError(FormatMessage(SFieldCannotBeModified, {field_.FieldName()}));
        if (dataSet_.State() != dsEdit && dataSet_.State() != dsInsert)
            throw platform::EDatabaseError(SNotEditOrInsertMode);
        openMode = 2;
    }
    std::uint32_t size = 0;
    dataSet_.OpenStateBlob(fieldNo_, buffer_, openMode, size);
    opened_ = true;
}

TVellumBlobStream::~TVellumBlobStream()
{
    if (!opened_) return;
    // Marked first: a failure below never loses what was written.
    if (written_) field_.SetModified(true);
    // An unmodified field, or a copy state, gives its BLOB back now. Otherwise it stays open, and
    // Open of the next stream in this edit relies on Modified() to find it so.
    if (IsCopyState(dataSet_.State()) || !field_.Modified()) Close();
    // Comes last, so handlers already see the field as modified; guarded, because an exception
    // leaving a destructor ends the program.
    if (written_) GuardedCall([this] { dataSet_.DataEvent(deFieldChange, &field_); });
}

void TVellumBlobStream::Close() noexcept
{
    GuardedCall([this] { dataSet_.CheckFieldBlobResult(dataSet_.CloseFieldBlob(fieldNo_, buffer_), fieldNo_); });
}

std::int64_t TVellumBlobStream::Read(void* buffer, std::int64_t count)
{
    if (!opened_ || count <= 0) return 0;
    // Clamped before the cast: a count of 5,000,000,000 asks for 2,147,483,647 bytes instead of
    // wrapping to 705,032,704.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(count, MaxPosition));
    std::uint32_t read = 0;
    const EngineCode code = dataSet_.ReadFieldBlob(fieldNo_, buffer_, static_cast<std::uint32_t>(position_), wanted,
                                                   static_cast<std::uint8_t*>(buffer), read);
    // 9998: an offset past the end, as a server may answer it; nothing is read.
    if (code == VELLUM_INVALIDBLOBOFFSET) return 0;
    // End of BLOB is a short read, not a failure: the bytes that did arrive are still counted
    // below.
    if (code != VELLUM_ENDOFBLOB) dataSet_.CheckFieldBlobResult(code, fieldNo_);
    read = std::min(read, wanted);
    position_ = static_cast<std::int32_t>(std::min<std::int64_t>(position_ + static_cast<std::int64_t>(read), MaxPosition));
    return read;
}

std::int64_t TVellumBlobStream::Write(const void* buffer, std::int64_t count)
{
    if (!opened_ || count <= 0) return 0;
    // Subtracting avoids an overflow in the sum: at position 2,147,483,000 a count of 647 passes
    // and 648 raises.
    if (count > MaxPosition - position_) throw EStreamError(SBlobPositionRange);
    dataSet_.CheckFieldBlobResult(dataSet_.WriteFieldBlob(fieldNo_, buffer_, static_cast<std::uint32_t>(position_),
                                                          static_cast<std::uint32_t>(count),
                                                          static_cast<const std::uint8_t*>(buffer)),
                                  fieldNo_);
    // Reached only when the engine accepted the write; a failure leaves position_ and written_ as
    // they were.
    position_ += static_cast<std::int32_t>(count);
    written_ = true;
    return count;
}

std::int64_t TVellumBlobStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    if (origin == soCurrent) base = position_;
    if (origin == soEnd) base = GetSize();
    // base lies in 0..2^31 - 1, so a target past the range is caught before it overflows.
    if (offset < -base) throw EStreamError(SStreamPosition);
    if (offset > MaxPosition - base) throw EStreamError(SBlobPositionRange);
    // Assigned after both checks, so a refused seek keeps the old position. With a size of 10,
    // soEnd and -10 give 0, while -11 raises.
    position_ = static_cast<std::int32_t>(base + offset);
    return position_;
}

void TVellumBlobStream::Truncate()
{
    if (!opened_) return;
    dataSet_.CheckFieldBlobResult(
        dataSet_.TruncateFieldBlob(fieldNo_, buffer_, static_cast<std::uint32_t>(position_)), fieldNo_);
    // Counts as a write, so a write-mode stream that receives no data still marks the field
    // modified.
    written_ = true;
}

std::int64_t TVellumBlobStream::GetSize()
{
    if (!opened_) return 0;
    std::uint32_t size = 0;
    dataSet_.CheckFieldBlobResult(dataSet_.GetFieldBlobSize(fieldNo_, buffer_, size), fieldNo_);
    return size;
}

}  // namespace vellum
