/*
 * Keeps a data file's cached records in slabs and names them by slot number in its index, free
 * list and chain of uses. SetLayout must come first, since it fixes the stride and slab size by
 * which slots turn into addresses. Add takes an entry from the free list or the fresh run and
 * enters it in the index and the chain; Remove undoes this and frees the entry. A record's links
 * serve the chain while it is cached and the free list afterwards.
 */
#include "engine/storage/tables/RecordSlabs.h"

#include <cstring>
#include <new>

namespace vellum {

namespace {

constexpr std::size_t SlabTargetBytes = 64 * 1024;
constexpr std::uint32_t MaxPerSlabShift = 12;  // 4096 entries: indexes fit 16 bits
constexpr std::size_t SlabHeaderBytes = 16;
constexpr std::size_t MinIndexSize = 16;
constexpr std::uint32_t FibonacciMultiplier = 2654435769u;

std::uint32_t StrideFor(std::uint16_t recordSize)
{
    // A record size of 10 takes (10 + 3) / 4 * 4 = 12 bytes behind the TRecord.
    return static_cast<std::uint32_t>(sizeof(TRecord) + (static_cast<std::size_t>(recordSize) + 3) / 4 * 4);
}

// Load factor at most 1/2: a pass through the file looks up every record it loads as a
// miss first, and a miss walks the probe run to its end.
bool IndexTooFull(std::size_t count, std::size_t size)
{
    // Half full is still allowed: 16 entries hold 8 records, and the ninth makes Add double the
    // table. Size 0 is too full for one record, which is how the first table gets made.
    return count * 2 > size;
}

}  // namespace

void TRecordSlabs::SetLayout(TDataFile* dataFile, std::uint16_t recordSize)
{
    // The stride test tells a layout never set from one that matches the initial values.
    if (dataFile == dataFile_ && recordSize == recordSize_ && stride_ != 0) return;
    Clear();
    dataFile_ = dataFile;
    recordSize_ = recordSize;
    stride_ = StrideFor(recordSize);
    perSlabShift_ = 0;
    // Finds the largest power of two of entries that fits the target. A stride of 200 gives shift
    // 8: 16 + 200 * 256 = 51216 fits, while 512 entries do not. A stride too large for two entries
    // leaves one per slab.
    while (perSlabShift_ < MaxPerSlabShift &&
           SlabHeaderBytes + (static_cast<std::size_t>(stride_) << (perSlabShift_ + 1)) <= SlabTargetBytes)
        ++perSlabShift_;
}

TRecord* TRecordSlabs::At(std::uint32_t slot) const
{
    if (slot == 0) return nullptr;
    const std::uint32_t s = slot - 1;
    std::byte* slab = slabs_[s >> perSlabShift_].get();
    const std::uint32_t entry = s & ((1u << perSlabShift_) - 1);
    return std::launder(reinterpret_cast<TRecord*>(slab + SlabHeaderBytes + static_cast<std::size_t>(entry) * stride_));
}

const TRecordSlabs::TSlabHeader* TRecordSlabs::HeaderOf(const TRecord& record)
{
    const auto* entry = reinterpret_cast<const std::byte*>(&record);
    // Steps back from the entry to its slab's start using only the record's own index and size, so
    // the record must lie in a slab.
    const std::byte* slab = entry - static_cast<std::size_t>(record.index_) * StrideFor(record.recordSize_) - SlabHeaderBytes;
    return std::launder(reinterpret_cast<const TSlabHeader*>(slab));
}

TDataFile* TRecordSlabs::DataFileOf(const TRecord& record)
{
    return HeaderOf(record)->DataFile;
}

std::uint32_t TRecordSlabs::SlotOf(const TRecord* record) const
{
    // Inverse of At: with shift 8, entry 5 of slab 2 is slot 2 * 256 + 5 + 1 = 518.
    return (HeaderOf(*record)->Number << perSlabShift_) + record->index_ + 1u;
}

void TRecordSlabs::AddSlab()
{
    // The number of a released slab is taken again before the list grows.
    std::uint32_t number = 0;
    while (number < slabs_.size() && slabs_[number] != nullptr) ++number;
    if (number == slabs_.size()) {
        slabs_.emplace_back();
        live_.push_back(0);
    }
    const std::uint32_t perSlab = 1u << perSlabShift_;
    slabs_[number].reset(new std::byte[SlabHeaderBytes + static_cast<std::size_t>(perSlab) * stride_]);
    new (slabs_[number].get()) TSlabHeader{dataFile_, number, stride_};
    live_[number] = 0;
    // Its entries are made as they are first taken, lower ones first.
    freshSlot_ = (number << perSlabShift_) + 1u;
    freshEnd_ = freshSlot_ + perSlab;
}

TRecord* TRecordSlabs::Find(std::uint32_t n) const
{
    if (index_.empty() || n == 0) return nullptr;
    const std::size_t mask = index_.size() - 1;
    // Ends because the load limit leaves empty entries in the table.
    for (std::size_t i = Home(n);; i = (i + 1) & mask) {
        const TIndexEntry& entry = index_[i];
        if (entry.Slot == 0) return nullptr;
        if (entry.Number == n) return At(entry.Slot);
    }
}

TRecord* TRecordSlabs::Add(std::uint32_t n)
{
    if (n == 0 || Find(n) != nullptr) return nullptr;
    std::uint32_t slot = freeSlot_;
    if (slot != 0) {
        // A free entry's first link names the next free slot.
        freeSlot_ = At(slot)->links_[0];
    } else {
        if (freshSlot_ == 0) AddSlab();
        slot = freshSlot_++;
        if (freshSlot_ == freshEnd_) freshSlot_ = freshEnd_ = 0;
    }
    const auto index = static_cast<std::uint16_t>((slot - 1) & ((1u << perSlabShift_) - 1));
    std::byte* at = slabs_[(slot - 1) >> perSlabShift_].get() + SlabHeaderBytes + static_cast<std::size_t>(index) * stride_;
    TRecord* record = new (at) TRecord(index, recordSize_);
    // A reused entry still holds the bytes of its former record.
    std::memset(record->GetBuffer(), 0, recordSize_);
    record->recordNumber_ = n;
    // Must come before IndexInsert, which needs a table with an empty entry to stop at.
    if (IndexTooFull(count_ + 1, index_.size())) ResizeIndex(std::max(MinIndexSize, index_.size() * 2));
    IndexInsert(slot, n);
    LinkNewest(record, slot);
    ++live_[(slot - 1) >> perSlabShift_];
    ++count_;
    return record;
}

bool TRecordSlabs::Remove(TRecord* record)
{
    if (record == nullptr || record->own_ || record->recordNumber_ == 0) return false;
    const std::uint32_t slot = SlotOf(record);
    // The index entry goes first: if none is found, the chain and the counts are still untouched.
    if (At(slot) != record || !IndexErase(record->recordNumber_, slot)) return false;
    Unlink(record, slot);
    // Number 0 marks the entry as free, both for Compact and for a second Remove.
    record->recordNumber_ = 0;
    record->pinCount_ = 0;
    record->dirty_ = false;
    record->links_[0] = freeSlot_;
    freeSlot_ = slot;
    --live_[(slot - 1) >> perSlabShift_];
    --count_;
    return true;
}

void TRecordSlabs::Clear()
{
    // Swapping with empty vectors gives their memory back; the layout stays, so Add can go on at
    // once.
    std::vector<std::unique_ptr<std::byte[]>>().swap(slabs_);
    std::vector<std::uint32_t>().swap(live_);
    std::vector<TIndexEntry>().swap(index_);
    indexShift_ = 32;
    freeSlot_ = 0;
    freshSlot_ = 0;
    freshEnd_ = 0;
    count_ = 0;
    newest_ = 0;
    oldest_ = 0;
    heldEnd_ = 0;
}

void TRecordSlabs::Compact()
{
    if (count_ == 0) {
        Clear();
        return;
    }
    bool released = false;
    for (std::size_t k = 0; k < slabs_.size(); ++k)
        if (slabs_[k] != nullptr && live_[k] == 0) {
            slabs_[k].reset();
            released = true;
            // The fresh run lay in the released slab, so the next Add must not take from it.
            if (freshSlot_ != 0 && ((freshSlot_ - 1) >> perSlabShift_) == k) freshSlot_ = freshEnd_ = 0;
        }
    // Only trailing slabs leave the list. A gap in the middle stays null, because the slots of
    // later slabs contain their slab numbers.
    while (!slabs_.empty() && slabs_.back() == nullptr) {
        slabs_.pop_back();
        live_.pop_back();
    }
    if (released) {
        // The free list ran through the released slabs: rebuild it from the free entries left.
        freeSlot_ = 0;
        const std::uint32_t perSlab = 1u << perSlabShift_;
        // Walking backwards and pushing in front leaves the lowest free slot at the head.
        for (std::size_t k = slabs_.size(); k-- > 0;) {
            if (slabs_[k] == nullptr) continue;
            for (std::uint32_t i = perSlab; i-- > 0;) {
                const std::uint32_t slot = (static_cast<std::uint32_t>(k) << perSlabShift_) + i + 1u;
                // Entries never taken yet stay with the fresh run.
                if (slot >= freshSlot_ && slot < freshEnd_) continue;
                TRecord* entry = At(slot);
                if (entry->recordNumber_ != 0) continue;
                entry->links_[0] = freeSlot_;
                freeSlot_ = slot;
            }
        }
    }
    std::size_t size = MinIndexSize;
    while (IndexTooFull(count_, size)) size *= 2;
    // Shrinks only when the table is at least four times the size needed, so a few more records do
    // not make it grow again. 100 records need 256 entries, so a table of 512 stays and one of
    // 1024 shrinks.
    if (size * 2 < index_.size()) ResizeIndex(size);
}

// The chain of uses.

void TRecordSlabs::Unlink(TRecord* record, std::uint32_t slot)
{
    const std::uint32_t older = record->links_[0];
    const std::uint32_t newer = record->links_[1];
    if (older != 0) At(older)->links_[1] = newer;
    if (newer != 0) At(newer)->links_[0] = older;
    if (newest_ == slot) newest_ = older;
    if (oldest_ == slot) oldest_ = newer;
    // The run lies at the oldest end, so the older neighbour is its new end, or 0 when the run is
    // gone.
    if (heldEnd_ == slot) heldEnd_ = older;
    record->links_[0] = 0;
    record->links_[1] = 0;
}

void TRecordSlabs::LinkNewest(TRecord* record, std::uint32_t slot)
{
    record->links_[0] = newest_;
    record->links_[1] = 0;
    if (newest_ != 0) At(newest_)->links_[1] = slot;
    newest_ = slot;
    if (oldest_ == 0) oldest_ = slot;
}

void TRecordSlabs::LinkAfter(TRecord* record, std::uint32_t slot, std::uint32_t older)
{
    // With older 0 the record goes in at the oldest end, in front of the present oldest.
    const std::uint32_t newer = older != 0 ? At(older)->links_[1] : oldest_;
    record->links_[0] = older;
    record->links_[1] = newer;
    if (older != 0) At(older)->links_[1] = slot;
    else oldest_ = slot;
    if (newer != 0) At(newer)->links_[0] = slot;
    else newest_ = slot;
}

void TRecordSlabs::Hold(TRecord* record)
{
    const std::uint32_t slot = SlotOf(record);
    // A record just behind the run is already in place, so moving the end over it is enough.
    // Otherwise Unlink may itself change heldEnd_, which is why it is read again for LinkAfter.
    if (record->links_[0] != heldEnd_) {
        Unlink(record, slot);
        LinkAfter(record, slot, heldEnd_);
    }
    heldEnd_ = slot;
}

void TRecordSlabs::MoveToNewest(TRecord* record)
{
    const std::uint32_t slot = SlotOf(record);
    if (newest_ == slot) return;
    Unlink(record, slot);
    LinkNewest(record, slot);
}

// The table of slots by record number.

std::size_t TRecordSlabs::Home(std::uint32_t n) const
{
    // The product wraps at 32 bits and its top bits choose the entry: with 16 entries (shift 28),
    // number 1 goes to 9 and number 2 to 3.
    return static_cast<std::size_t>((n * FibonacciMultiplier) >> indexShift_);
}

void TRecordSlabs::IndexInsert(std::uint32_t slot, std::uint32_t n)
{
    const std::size_t mask = index_.size() - 1;
    std::size_t i = Home(n);
    while (index_[i].Slot != 0) i = (i + 1) & mask;
    index_[i] = TIndexEntry{slot, n};
}

bool TRecordSlabs::IndexErase(std::uint32_t n, std::uint32_t slot)
{
    if (index_.empty()) return false;
    const std::size_t mask = index_.size() - 1;
    std::size_t i = Home(n);
    while (index_[i].Slot != slot) {
        if (index_[i].Slot == 0) return false;
        i = (i + 1) & mask;
    }
    // Backward shift: later entries of the probe run move up into the hole.
    for (std::size_t j = (i + 1) & mask; index_[j].Slot != 0; j = (j + 1) & mask) {
        const std::size_t home = Home(index_[j].Number);
        // An entry stays if its home lies behind the hole, going round the table's end. With the
        // hole at 14 and an entry at 1, home 15 stays, but home 13 must move or Find would stop at
        // the hole.
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        index_[i] = index_[j];
        i = j;
    }
    index_[i] = TIndexEntry{0, 0};
    return true;
}

void TRecordSlabs::ResizeIndex(std::size_t size)
{
    std::vector<TIndexEntry> old(size, TIndexEntry{0, 0});
    old.swap(index_);
    indexShift_ = 32;
    // The size must be a power of two: 64 halves six times and gives shift 26.
    for (std::size_t s = size; s > 1; s >>= 1) --indexShift_;
    for (const TIndexEntry& entry : old)
        if (entry.Slot != 0) IndexInsert(entry.Slot, entry.Number);
}

}  // namespace vellum
