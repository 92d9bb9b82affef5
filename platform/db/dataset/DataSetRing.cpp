// The ring of record buffers and its primitives.

#include <algorithm>
#include <cstring>

#include "platform/db/base/DbErrors.h"
#include "platform/db/dataset/DataSet.h"

namespace platform::db {

namespace {

std::unique_ptr<std::uint8_t[]> NewBuffer(int size)
{
    // A negative int would turn into a huge size_t, so zero or less gives one byte; make_unique
    // fills the buffer with zeros.
    return std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size > 0 ? size : 1));
}

}  // namespace

void TDataSet::AllocateBuffers()
{
    slotSize_ = RecordBufferSize();
    slots_.clear();
    // One slot more than the window holds, so a fetch has a free place even when the window is
    // full: bufferCount_ 10 makes 11 slots.
    for (int i = 0; i <= bufferCount_; ++i) slots_.push_back(NewBuffer(slotSize_));
    tempBuffer_ = NewBuffer(slotSize_);
    ClearBuffers();
}

void TDataSet::FreeBuffers()
{
    slots_.clear();
    tempBuffer_.reset();
    slotSize_ = 0;
}

// Clamps the counters and moves no records: cut to 3 with recordCount_ 8 and activeRecord_ 6, it
// leaves 4 slots, recordCount_ 3 and activeRecord_ 2. The callers here go on to refetch the window
// around the cursor.
void TDataSet::ResizeBuffers(int count)
{
    bufferCount_ = count;
    pendingBufferCount_ = 0;
    if (slots_.empty()) return;  // closed: stored only
    while (static_cast<int>(slots_.size()) > count + 1) slots_.pop_back();
    while (static_cast<int>(slots_.size()) < count + 1) slots_.push_back(NewBuffer(slotSize_));
    recordCount_ = std::min(recordCount_, count);
    activeRecord_ = std::min(activeRecord_, std::max(0, recordCount_ - 1));
    currentRecord_ = -1;
}

void TDataSet::ClearBuffers()
{
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

TRecordBuffer TDataSet::ActiveBuffer() const
{
    if (slots_.empty() || recordCount_ == 0) return nullptr;
    return slots_[static_cast<std::size_t>(activeRecord_)].get();
}

int TDataSet::SwapActiveRecord(int index)
{
    const int old = activeRecord_;
    if (index >= 0 && index < std::max(recordCount_, 1)) activeRecord_ = index;
    return old;
}

void TDataSet::SetCurrentRecord(int index)
{
    // currentRecord_ is the slot the cursor stands on, -1 when unknown, so a repeated request
    // costs no move.
    if (currentRecord_ == index) return;
    TRecordBuffer buffer = Slot(index);
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
    }
    currentRecord_ = index;
}

void TDataSet::UpdateCursorPos()
{
    if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

void TDataSet::StartWindow()
{
    recordCount_ = 1;
    activeRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

// Reads on from the last window record into the spare slot. With bufferCount_ 3 and A B C loaded,
// D lands in slot 3 and the rotation gives B C D with A's buffer spare. activeRecord_ keeps its
// number and so names the following record.
bool TDataSet::FetchNext()
{
    if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
    if (GetRecord(Slot(recordCount_), gmNext, true) != grOK) {
        currentRecord_ = -1;
        return false;
    }
    if (recordCount_ == 0) {
        StartWindow();
    } else if (recordCount_ == bufferCount_) {
        // Slot 0 becomes the fetch slot; the fetched record is the last window slot.
        std::rotate(slots_.begin(), slots_.begin() + 1, slots_.begin() + bufferCount_ + 1);
    } else {
        ++recordCount_;
    }
    currentRecord_ = recordCount_ - 1;
    return true;
}

bool TDataSet::FetchPrior()
{
    if (recordCount_ > 0) SetCurrentRecord(0);
    if (GetRecord(Slot(recordCount_), gmPrior, true) != grOK) {
        currentRecord_ = -1;
        return false;
    }
    if (recordCount_ == 0) {
        StartWindow();
    } else {
        // The fetched slot moves to the front; a full window loses its last slot to the fetch place.
        std::rotate(slots_.begin(), slots_.begin() + recordCount_, slots_.begin() + recordCount_ + 1);
        // While the window grows, the active record has moved up one slot and activeRecord_
        // follows it: B C with 0 active becomes A B C with 1. In a full window the number stays
        // and names the record before.
        if (recordCount_ < bufferCount_) {
            ++recordCount_;
            ++activeRecord_;
        }
    }
    currentRecord_ = 0;
    return true;
}

int TDataSet::GetNextRecords()
{
    int count = 0;
    while (recordCount_ < bufferCount_ && FetchNext()) ++count;
    return count;
}

int TDataSet::GetPriorRecords()
{
    int count = 0;
    while (recordCount_ < bufferCount_ && FetchPrior()) ++count;
    return count;
}

void TDataSet::ReadFirstWindow()
{
    ClearBuffers();
    InternalFirst();
    if (FetchNext()) GetNextRecords();
    // StartWindow has cleared bof_ during the first fetch, so it is set again here; eof_ stays
    // true only when nothing was read.
    bof_ = true;
}

void TDataSet::Resync(bool exact, bool center)
{
    if (pendingBufferCount_ > 0 && state_ != dsEdit && state_ != dsInsert) ResizeBuffers(pendingBufferCount_);
    TRecordBuffer fetch = Slot(recordCount_);
    if (exact) {
        CursorPosChanged();
        if (GetRecord(fetch, gmCurrent, true) != grOK) throw platform::EDatabaseError(SRecordNotFound);
    } else if (GetRecord(fetch, gmCurrent, false) != grOK && GetRecord(fetch, gmNext, false) != grOK &&
               GetRecord(fetch, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // Records wanted above the fetched one: 4 when centring in 10 slots, otherwise as many as keep
    // the active row where it was.
    const int before = center ? (bufferCount_ - 1) / 2 : std::min(activeRecord_, bufferCount_ - 1);
    std::swap(slots_[0], slots_[static_cast<std::size_t>(recordCount_)]);
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
    try {
        for (int i = 0; i < before && FetchPrior(); ++i) {
        }
        GetNextRecords();
        // If the data ended before the window was full, the remaining slots are filled from above,
        // and FetchPrior moves activeRecord_ along.
        GetPriorRecords();
    } catch (...) {
        // The old window is already gone at this point, so listeners are told even when a fetch
        // throws.
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

void TDataSet::SetBufferCount(int count)
{
    if (count < 1) count = 1;
    // A pending count stands for the current one: with 10 in use and 20 pending, asking for 20
    // changes nothing and asking for 10 withdraws the pending resize.
    const int wanted = pendingBufferCount_ > 0 ? pendingBufferCount_ : bufferCount_;
    if (count == wanted) return;
    if (!Active() || slots_.empty()) {
        bufferCount_ = count;
        pendingBufferCount_ = 0;
        return;
    }
    if (state_ == dsEdit || state_ == dsInsert) {
        // Applied by the Resync of the next Post or Cancel: an unposted buffer is never dropped.
        pendingBufferCount_ = count == bufferCount_ ? 0 : count;
        return;
    }
    // Places the cursor on the active record while its buffer, which the move reads, still exists.
    UpdateCursorPos();
    ResizeBuffers(count);
    Resync(false, false);
}

}  // namespace platform::db
