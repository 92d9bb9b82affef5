#pragma once
// The records a data file keeps in its cache: record objects and their bytes side by side in
// slabs (one allocation for many records), found by record number through an open-addressing
// table of slot numbers, and chained from the newest to the oldest use.
//
// The oldest end of the chain may hold a run of records a victim search set aside as held
// (dirty until the next write-back): later searches start behind that run, so a long
// transaction's changed records are passed once, not on every search.
//
// The table of numbers holds each record's number beside its slot: a search and a resize
// touch the table only, not the slabs.
//
// Slab layout: a header (data file, slab number, record size) and then `PerSlab` entries,
// each a TRecord followed by its record bytes (rounded up to 4). Slot numbers start at 1
// (0 = none): slot s is entry (s - 1) % PerSlab of slab (s - 1) / PerSlab. The entries of the
// newest slab are made when first taken; free entries (record number 0) wait on a free list
// for the next record; slabs without records go at Compact, all of them at Clear.
// Used by one data file; no lock of its own (REQUIRES: the data file's external
// synchronization).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/storage/tables/Record.h"

namespace vellum {

class TRecordSlabs {
public:
    TRecordSlabs() = default;
    TRecordSlabs(const TRecordSlabs&) = delete;
    TRecordSlabs& operator=(const TRecordSlabs&) = delete;

    // Records of this size for this data file from here on; clears the cache when the size differs.
    void SetLayout(TDataFile* dataFile, std::uint16_t recordSize);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The cached record numbered n, or none.
    TRecord* Find(std::uint32_t n) const;
    // Calls visit(record) for each cached record numbered first .. first + count - 1, in no
    // set order; visit reads the records and changes nothing of the cache.
    template <class TVisit>
    void VisitRange(std::uint32_t first, std::uint32_t count, TVisit&& visit) const;
    // A new cached record numbered n at the newest end of the chain, unpinned, clean and
    // zero-filled; none when n is cached already.
    TRecord* Add(std::uint32_t n);
    // Takes the record out of the cache; its entry is reused. False when it is not cached.
    bool Remove(TRecord* record);
    // Every record goes, and the memory with it.
    void Clear();
    // Gives back the slabs that hold no record any more and shrinks the table of numbers.
    void Compact();

    // The chain of uses: newest and oldest ends, and the neighbours of a cached record.
    TRecord* Newest() const { return At(newest_); }
    TRecord* Oldest() const { return At(oldest_); }
    TRecord* Older(const TRecord* record) const { return At(record->links_[0]); }
    TRecord* Newer(const TRecord* record) const { return At(record->links_[1]); }
    void MoveToNewest(TRecord* record);

    // The oldest record that is not set aside as held, or none.
    TRecord* OldestUnheld() const { return heldEnd_ != 0 ? Newer(At(heldEnd_)) : Oldest(); }
    // Sets the record aside: it joins the held run at the oldest end.
    void Hold(TRecord* record);
    // The held run is forgotten (after a write-back its records may be clean again).
    void ReleaseHeld() { heldEnd_ = 0; }

    // The data file of a cached record (from its slab's header).
    static TDataFile* DataFileOf(const TRecord& record);

private:
    static constexpr std::size_t SlabHeaderBytes = 16;

    struct TSlabHeader {
        TDataFile* DataFile;
        std::uint32_t Number;
        std::uint32_t Stride;
    };

    TRecord* At(std::uint32_t slot) const
    {
        if (slot == 0) return nullptr;
        const std::uint32_t s = slot - 1;
        std::byte* slab = slabs_[s >> perSlabShift_].get();
        const std::uint32_t entry = s & ((1u << perSlabShift_) - 1);
        return std::launder(reinterpret_cast<TRecord*>(slab + SlabHeaderBytes + static_cast<std::size_t>(entry) * stride_));
    }
    std::uint32_t SlotOf(const TRecord* record) const;
    static const TSlabHeader* HeaderOf(const TRecord& record);
    void AddSlab();
    void Unlink(TRecord* record, std::uint32_t slot);
    void LinkNewest(TRecord* record, std::uint32_t slot);
    void LinkAfter(TRecord* record, std::uint32_t slot, std::uint32_t older);

    // Open-addressing table of slots by record number (slot 0 = empty), linear probing.
    struct TIndexEntry {
        std::uint32_t Slot;
        std::uint32_t Number;
    };
    std::size_t Home(std::uint32_t n) const;
    void IndexInsert(std::uint32_t slot, std::uint32_t n);
    bool IndexErase(std::uint32_t n, std::uint32_t slot);
    void ResizeIndex(std::size_t size);

    TDataFile* dataFile_ = nullptr;
    std::uint16_t recordSize_ = 0;
    std::uint32_t stride_ = 0;
    std::uint32_t perSlabShift_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> slabs_;  // released ones are null
    std::vector<std::uint32_t> live_;                   // records per slab
    std::uint32_t freeSlot_ = 0;                        // head of the free entries
    std::uint32_t freshSlot_ = 0;                       // next entry never taken (0: none)
    std::uint32_t freshEnd_ = 0;                        // behind the last of them
    std::size_t count_ = 0;
    std::uint32_t newest_ = 0;
    std::uint32_t oldest_ = 0;
    std::uint32_t heldEnd_ = 0;  // the newest record of the held run (0: no run)
    std::vector<TIndexEntry> index_;
    std::uint32_t indexShift_ = 32;
    std::uint32_t groupShift_ = 0;  // low bits of a number kept in its home
};

template <class TVisit>
void TRecordSlabs::VisitRange(std::uint32_t first, std::uint32_t count, TVisit&& visit) const
{
    if (count_ == 0 || count == 0 || index_.empty()) return;
    auto within = [&](std::uint32_t n) { return n - first < count; };
    if (count_ < count) {
        for (const TRecord* r = Oldest(); r != nullptr; r = Newer(r))
            if (within(r->recordNumber_)) visit(r);
        return;
    }
    if (groupShift_ == 0) {
        for (std::uint32_t i = 0; i < count; ++i)
            if (const TRecord* r = Find(first + i)) visit(r);
        return;
    }
    // The entries of a group's numbers lie in the probe run from the group's home through the
    // first empty entry at or past its last home: one or two cache lines per group, no
    // probe per number. The records found lie anywhere in the slabs: a batch of them is
    // fetched at once before it is visited, so that their loads overlap.
    constexpr std::size_t BatchSize = 32;
    std::array<const TRecord*, BatchSize> batch;
    std::size_t batched = 0;
    auto visitBatch = [&] {
        for (std::size_t b = 0; b < batched; ++b) visit(batch[b]);
        batched = 0;
    };
    const std::size_t mask = index_.size() - 1;
    const std::uint32_t groupSize = 1u << groupShift_;
    const std::uint64_t end = std::uint64_t{first} + count;
    // The groups' homes are spread over the table: those ahead are fetched while one is read.
    constexpr std::uint64_t HomesAhead = 8;
    const std::uint64_t firstGroup = first >> groupShift_;
    const std::uint64_t endGroup = ((end - 1) >> groupShift_) + 1;
    for (std::uint64_t g = firstGroup; g < std::min(endGroup, firstGroup + HomesAhead); ++g)
        __builtin_prefetch(&index_[Home(static_cast<std::uint32_t>(g << groupShift_))]);
    for (std::uint64_t g = firstGroup; g < endGroup; ++g) {
        if (g + HomesAhead < endGroup)
            __builtin_prefetch(&index_[Home(static_cast<std::uint32_t>((g + HomesAhead) << groupShift_))]);
        std::size_t i = Home(static_cast<std::uint32_t>(g << groupShift_));
        for (std::size_t k = 0; k < index_.size(); ++k, i = (i + 1) & mask) {
            const TIndexEntry& entry = index_[i];
            if (entry.Slot == 0) {
                if (k + 1 >= groupSize) break;
                continue;
            }
            if ((entry.Number >> groupShift_) != g || !within(entry.Number)) continue;
            const TRecord* record = At(entry.Slot);
            const auto* bytes = reinterpret_cast<const char*>(record);
            __builtin_prefetch(bytes);
            __builtin_prefetch(bytes + stride_ - 1);
            batch[batched++] = record;
            if (batched == BatchSize) visitBatch();
        }
    }
    visitBatch();
}

}  // namespace vellum
