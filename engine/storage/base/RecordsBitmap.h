#pragma once
// A set of record numbers 1..N, one bit per record, and the process pool of spare bitmaps.
// Record n is bit (n - 1) mod 32 of word (n - 1) div 32, bit 0 the least significant.
// Numbers outside 1..N are ignored by GetBit, SetBit and ClearBit.
//
// The bitmap keeps the span of words that may hold set bits (every word outside it is 0), so
// clearing, counting, walking and combining a sparse bitmap touch that span only.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/base/CriticalSection.h"

namespace vellum {

class TRecordsBitmap {
public:
    TRecordsBitmap() = default;
    virtual ~TRecordsBitmap();
    TRecordsBitmap(const TRecordsBitmap&) = delete;
    TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

    // Sets N; existing bits are kept (callers clear or fill after sizing); a growing buffer
    // at least doubles, its new bytes 0; 0 frees the buffer.
    void SetSize(std::int32_t recordCount);

    std::int32_t RecordCount() const { return recordCount_; }
    std::int32_t BitCount() const { return bitCount_; }
    std::int32_t WordCount() const { return wordCount_; }
    std::int64_t Capacity() const { return capacity_; }
    const std::uint32_t* Words() const { return words_; }
    // How many words the span of words that may hold set bits covers, and its first word.
    std::int64_t SpanWordCount() const { return spanHigh_ - spanLow_; }
    std::int64_t SpanFirstWord() const { return spanLow_; }

    bool GetBit(std::int32_t n) const;
    void SetBit(std::int32_t n);
    void ClearBit(std::int32_t n);
    // The records first..last that lie within 1..N, word by word; nothing when first > last.
    void SetRange(std::int32_t first, std::int32_t last);
    void ClearRange(std::int32_t first, std::int32_t last);

    // Set records among 1..N.
    std::int32_t CountSet() const;
    // Set records among 1..n-1 (the 0-based place of record n within the set). The last
    // answer is kept and kept current by SetBit and ClearBit, so that the next count near it
    // costs the distance, not the whole span; const, yet not for concurrent calls.
    std::int32_t CountSetBefore(std::int32_t n) const;

    // Walks position+1..N; each set record passed becomes the position and adds 1 to the
    // sequence number; true once k were passed. On false the position stays on the last
    // set record passed. numberFound (optional) receives how many were passed.
    bool SkipForward(std::int32_t& position, std::int32_t k, std::int32_t& sequence,
                     std::int32_t* numberFound = nullptr) const;
    // The same towards record 1 over position-1..1, the sequence number falling by 1 each.
    bool SkipBackward(std::int32_t& position, std::int32_t k, std::int32_t& sequence) const;

    // Word by word over the smaller of the two word counts.
    void AndWith(const TRecordsBitmap& other);
    void OrWith(const TRecordsBitmap& other);
    // Complements every word (the tail bits above N as well).
    void Invert();
    // Fill the whole buffer (its capacity).
    void ClearAll();
    void SetAll();
    // Takes the other's N and its whole buffer.
    void Assign(const TRecordsBitmap& other);

private:
    std::int64_t CapacityWords() const { return capacity_ / 4; }
    // Zeroes the words first..last-1 (clamped to the span).
    void ClearWords(std::int64_t first, std::int64_t last);
    void Widen(std::int64_t first, std::int64_t last);
    // The words of records first..last (cut to the bitmap) and the masks of their bits in
    // the first and the last word; false when none is left. Forgets the count.
    struct TWordRange {
        std::uint32_t LowWord = 0, HighWord = 0, LowMask = 0, HighMask = 0;
    };
    bool WordsOf(std::int32_t first, std::int32_t last, TWordRange& range);
    void ForgetCount() const { countedUpTo_ = -1; }

    std::uint32_t* words_ = nullptr;
    std::int64_t capacity_ = 0;  // bytes
    // Words spanLow_..spanHigh_-1 may hold set bits; empty when equal.
    std::int64_t spanLow_ = 0;
    std::int64_t spanHigh_ = 0;
    std::int32_t recordCount_ = 0;
    std::int32_t bitCount_ = 0;
    std::int32_t wordCount_ = 0;
    // CountSetBefore's last answer: countedSet_ set records among 1..countedUpTo_ (-1: none).
    mutable std::int64_t countedUpTo_ = -1;
    mutable std::int64_t countedSet_ = 0;
};

// The pool of spare bitmaps: at most 64 are kept.
class TRecordsBitmapStack {
public:
    static constexpr std::size_t MaxSpares = 64;

    TRecordsBitmapStack();
    virtual ~TRecordsBitmapStack();
    TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
    TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

    // The most recently returned spare, cleared (it keeps its N and capacity), or a new
    // empty bitmap.
    std::unique_ptr<TRecordsBitmap> Alloc();
    // Keeps the bitmap as a spare, or frees it when 64 are kept already; empties the reference.
    void Release(std::unique_ptr<TRecordsBitmap>& bitmap);
    std::size_t SpareCount();

private:
    TCriticalSection lock_;
    std::vector<std::unique_ptr<TRecordsBitmap>> spares_;
};

// The process pool, made and freed with the engine's globals.
void CreateRecordsBitmapPool();
void FreeRecordsBitmapPool();
TRecordsBitmapStack* RecordsBitmapPool();

// From the process pool (a new bitmap while there is no pool).
std::unique_ptr<TRecordsBitmap> AllocRecordsBitmap();
// Back to the process pool (freed while there is no pool); nothing for an empty reference.
void ReleaseRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap);

}  // namespace vellum
