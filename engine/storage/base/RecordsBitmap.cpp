/*
 * Keeps one bit per record in 32-bit words, with records numbered from 1. The words from spanLow_
 * up to but not including spanHigh_ enclose all nonzero words, so counts, scans and clears can
 * skip the rest; whatever sets bits must widen this span. CountSetBefore remembers its last
 * answer, which single-bit changes adjust and bulk changes discard. Bits past recordCount_ may be
 * set, so counts and scans mask the last word. Used bitmaps go back to a locked stack of spares,
 * reached through an optional process-wide pool.
 */
#include "engine/storage/base/RecordsBitmap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "engine/storage/base/MemoryHelpers.h"

namespace vellum {

namespace {

// In bytes: one step holds 64 words, enough for 2048 records.
constexpr std::int64_t kBufferStep = 256;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;

// Bits lo..hi (0..31) of a word.
constexpr std::uint32_t BitRange(int lo, int hi)
{
    // Shifting a 32-bit value by 32 is undefined, so hi = 31 takes the full mask directly. For lo
    // = 2 and hi = 4 the result is 0x1F without its two low bits, 0x1C.
    const std::uint32_t upTo = hi >= 31 ? kAllOnes : ((1u << (hi + 1)) - 1u);
    return upTo & (kAllOnes << lo);
}

// The word must not be zero, for which this would answer -1.
constexpr int HighestBit(std::uint32_t w) { return 31 - std::countl_zero(w); }

std::int32_t AddWrapped(std::int32_t a, std::int64_t b)
{
    // Unsigned addition wraps around where signed addition would overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

TRecordsBitmap::~TRecordsBitmap()
{
    FreeMemAndNil(words_);
}

// Shrinking to a count above zero keeps the buffer and its bits, so records cut off this way show
// their old bits if the bitmap grows again. A count of zero frees the buffer.
void TRecordsBitmap::SetSize(std::int32_t recordCount)
{
    if (recordCount < 0) recordCount = 0;
    if (recordCount == recordCount_) return;
    // Rounds up to whole words: 33 records need (33 + 31) / 32 = 2. The sum is 64-bit because it
    // could overflow at the largest record counts.
    const std::int64_t words = (static_cast<std::int64_t>(recordCount) + 31) / 32;
    // A growing buffer at least doubles: a bitmap sized up with each batch of appended
    // records is not reallocated and copied for every few of them.
    std::int64_t bytes = words * 4;
    if (bytes > capacity_ && words_ != nullptr)
        bytes = std::max(bytes, std::min(capacity_ * 2, (static_cast<std::int64_t>(INT32_MAX) + 31) / 32 * 4));
    // The buffer first: when it cannot grow, the bitmap keeps its old size and stays usable.
    ResizeMemBlock(bytes, kBufferStep, words_, capacity_);
    // Without a buffer the span must be empty, or later clears would write through a null pointer.
    if (words_ == nullptr) spanLow_ = spanHigh_ = 0;
    ForgetCount();
    recordCount_ = recordCount;
    wordCount_ = static_cast<std::int32_t>(words);
    // The largest record count fills 2^26 words, or 2^31 bits, one more than a 32-bit signed
    // integer holds.
    bitCount_ = static_cast<std::int32_t>(std::min<std::int64_t>(words * 32, INT32_MAX));
}

bool TRecordsBitmap::GetBit(std::int32_t n) const
{
    if (n < 1 || n > recordCount_) return false;
    // Record 33 has i = 32, which is bit 0 of word 1.
    const std::uint32_t i = static_cast<std::uint32_t>(n - 1);
    return (words_[i >> 5] >> (i & 31)) & 1u;
}

void TRecordsBitmap::SetBit(std::int32_t n)
{
    if (n < 1 || n > recordCount_) return;
    const std::uint32_t i = static_cast<std::uint32_t>(n - 1);
    const std::uint32_t bit = 1u << (i & 31);
    // The remembered count changes only when the record lies in the counted part and its bit
    // really flips, so setting a bit twice counts once.
    if (n <= countedUpTo_ && (words_[i >> 5] & bit) == 0) ++countedSet_;
    words_[i >> 5] |= bit;
    Widen(i >> 5, (i >> 5) + 1);
}

void TRecordsBitmap::ClearBit(std::int32_t n)
{
    if (n < 1 || n > recordCount_) return;
    const std::uint32_t i = static_cast<std::uint32_t>(n - 1);
    const std::uint32_t bit = 1u << (i & 31);
    if (n <= countedUpTo_ && (words_[i >> 5] & bit) != 0) --countedSet_;
    // The span is not narrowed here; it may enclose zero words, but must not leave out a nonzero
    // one.
    words_[i >> 5] &= ~bit;
}

// Clamps the records to 1..recordCount_ and answers false when nothing remains, in which case
// range is not filled. It also discards the remembered count, so callers need not do so.
bool TRecordsBitmap::WordsOf(std::int32_t first, std::int32_t last, TWordRange& range)
{
    first = std::max(first, 1);
    last = std::min(last, recordCount_);
    if (first > last) return false;
    ForgetCount();
    const auto low = static_cast<std::uint32_t>(first - 1);
    const auto high = static_cast<std::uint32_t>(last - 1);
    // Records 30..70 give words 0 to 2, a low mask of bits 29..31 and a high mask of bits 0..5.
    range = {low >> 5, high >> 5, ~0u << (low & 31), ~0u >> (31 - (high & 31))};
    return true;
}

void TRecordsBitmap::SetRange(std::int32_t first, std::int32_t last)
{
    TWordRange range;
    if (!WordsOf(first, last, range)) return;
    const auto [lowWord, highWord, lowMask, highMask] = range;
    if (lowWord == highWord) {
        // Within one word both masks apply at once: records 3..5 leave bits 2..4.
        words_[lowWord] |= lowMask & highMask;
    } else {
        words_[lowWord] |= lowMask;
        for (std::uint32_t w = lowWord + 1; w < highWord; ++w) words_[w] = ~0u;
        words_[highWord] |= highMask;
    }
    Widen(lowWord, std::int64_t{highWord} + 1);
}

void TRecordsBitmap::ClearRange(std::int32_t first, std::int32_t last)
{
    TWordRange range;
    if (!WordsOf(first, last, range)) return;
    const auto [lowWord, highWord, lowMask, highMask] = range;
    if (lowWord == highWord) {
        words_[lowWord] &= ~(lowMask & highMask);
        return;
    }
    words_[lowWord] &= ~lowMask;
    // Whole words outside the span are zero already.
    const std::int64_t from = std::max<std::int64_t>(lowWord + 1, spanLow_);
    const std::int64_t to = std::min<std::int64_t>(highWord, spanHigh_);
    // The check matters because from can exceed to, and the difference would become a huge
    // unsigned length.
    if (from < to) std::memset(words_ + from, 0, static_cast<std::size_t>(to - from) * 4);
    words_[highWord] &= ~highMask;
}

void TRecordsBitmap::Widen(std::int64_t first, std::int64_t last)
{
    if (first >= last) return;
    // Equal bounds mean an empty span. It is replaced, not merged, since its leftover position
    // would stretch the new span for nothing.
    if (spanLow_ == spanHigh_) {
        spanLow_ = first;
        spanHigh_ = last;
        return;
    }
    spanLow_ = std::min(spanLow_, first);
    spanHigh_ = std::max(spanHigh_, last);
}

// Clears only the part inside the span and leaves the span's bounds alone; callers set those
// afterwards.
void TRecordsBitmap::ClearWords(std::int64_t first, std::int64_t last)
{
    ForgetCount();
    first = std::max(first, spanLow_);
    last = std::min(last, spanHigh_);
    if (first < last) std::memset(words_ + first, 0, static_cast<std::size_t>(last - first) * 4);
}

// Set records among 1..last (last within 1..N); the words outside low..high-1 are 0.
static std::int32_t CountUpTo(const std::uint32_t* words, std::int64_t last, std::int64_t low, std::int64_t high)
{
    const std::int64_t lastWord = (last - 1) >> 5;
    // The loops stop before the last word, which is always counted separately because it may be
    // only partly wanted. When it lies outside the span it is zero and adds nothing.
    const std::int64_t end = std::min(lastWord, high);
    std::int64_t count = 0;
    std::int64_t i = low;
    // Two words at a time over the whole words, then the part of the last one.
    for (; i + 1 < end; i += 2) {
        std::uint64_t pair;
        // The copy allows words + i to lie on a 4-byte boundary, where a direct 64-bit read might
        // be misaligned.
        std::memcpy(&pair, words + i, sizeof pair);
        // Sparse bitmaps are mostly zero words, the live records mostly full ones.
        if (pair == ~std::uint64_t{0})
            count += 64;
        else if (pair != 0)
            count += std::popcount(pair);
    }
    for (; i < end; ++i) count += std::popcount(words[i]);
    count += std::popcount(words[lastWord] & BitRange(0, static_cast<int>((last - 1) & 31)));
    return static_cast<std::int32_t>(count);
}

// Set records among first..last (1 <= first <= last <= N); the words outside low..high-1 are 0.
static std::int64_t CountBetween(const std::uint32_t* words, std::int64_t first, std::int64_t last, std::int64_t low,
                                 std::int64_t high)
{
    const std::int64_t firstWord = (first - 1) >> 5;
    const std::int64_t lastWord = (last - 1) >> 5;
    const std::uint32_t firstMask = BitRange(static_cast<int>((first - 1) & 31), 31);
    const std::uint32_t lastMask = BitRange(0, static_cast<int>((last - 1) & 31));
    // When both ends share a word, it must be counted once with both masks; the sum below would
    // count it twice.
    if (firstWord == lastWord) return std::popcount(words[firstWord] & firstMask & lastMask);
    std::int64_t count = std::popcount(words[firstWord] & firstMask) + std::popcount(words[lastWord] & lastMask);
    const std::int64_t end = std::min(lastWord, high);
    for (std::int64_t i = std::max(firstWord + 1, low); i < end; ++i) count += std::popcount(words[i]);
    return count;
}

std::int32_t TRecordsBitmap::CountSet() const
{
    return recordCount_ < 1 ? 0 : CountUpTo(words_, recordCount_, spanLow_, spanHigh_);
}

// Counts strictly before n, so n = 1 gives 0 and an n past the end gives the full count. After an
// answer covering records 1..1000, a call with n = 1011 counts only records 1001..1010 and adds
// them. Although the method is const, it updates the remembered count and its end.
std::int32_t TRecordsBitmap::CountSetBefore(std::int32_t n) const
{
    if (n < 2 || recordCount_ < 1) return 0;
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(n) - 1, recordCount_);
    const std::int64_t from = countedUpTo_;
    // From the last answer when it lies nearer than record 1.
    if (from < 0 || std::abs(last - from) >= last)
        countedSet_ = CountUpTo(words_, last, spanLow_, spanHigh_);
    else if (last > from)
        countedSet_ += CountBetween(words_, from + 1, last, spanLow_, spanHigh_);
    else if (last < from)
        countedSet_ -= CountBetween(words_, last + 1, from, spanLow_, spanHigh_);
    countedUpTo_ = last;
    return static_cast<std::int32_t>(countedSet_);
}

// Moves position to the k-th set record after it and adds the number of records passed to
// sequence. With fewer than k left it answers false, and position rests on the last set record
// found, or stays put if there was none. A k of 0 or less succeeds without moving.
bool TRecordsBitmap::SkipForward(std::int32_t& position, std::int32_t k, std::int32_t& sequence,
                                 std::int32_t* numberFound) const
{
    std::int64_t found = 0;
    bool reached = k <= 0;
    const std::int64_t start = std::max<std::int64_t>(position, 0) + 1;
    if (!reached && start <= recordCount_) {
        const std::int64_t lastWord = (static_cast<std::int64_t>(recordCount_) - 1) >> 5;
        const std::uint32_t tailMask = BitRange(0, static_cast<int>((recordCount_ - 1) & 31));
        std::int64_t wi = (start - 1) >> 5;
        std::uint32_t mask = BitRange(static_cast<int>((start - 1) & 31), 31);
        if (wi < spanLow_) {
            wi = spanLow_;
            // The start lay in an earlier word, so its mask must not hide bits of the span's first
            // word.
            mask = kAllOnes;
        }
        // With an empty span this ends before wi, and the loop does not run.
        const std::int64_t endWord = std::min(lastWord, spanHigh_ - 1);
        for (; wi <= endWord; ++wi, mask = kAllOnes) {
            std::uint32_t w = words_[wi] & mask;
            if (wi == lastWord) w &= tailMask;
            if (w == 0) continue;
            const int c = std::popcount(w);
            if (found + c < k) {
                found += c;
                // The whole word is passed over, but its highest record is noted in case no later
                // word has a set bit.
                position = static_cast<std::int32_t>(wi * 32 + HighestBit(w) + 1);
                continue;
            }
            // Each w & (w - 1) drops the lowest set bit. With k = 5 and 3 found already, one bit
            // is dropped and the next lowest is the target.
            for (std::int64_t skip = k - found - 1; skip > 0; --skip) w &= w - 1;
            position = static_cast<std::int32_t>(wi * 32 + std::countr_zero(w) + 1);
            found = k;
            reached = true;
            break;
        }
    }
    sequence = AddWrapped(sequence, found);
    if (numberFound != nullptr) *numberFound = static_cast<std::int32_t>(found);
    return reached;
}

// The mirror of SkipForward: it looks at records below position and lowers sequence. A position
// past the end starts from the last record, so bits beyond recordCount_ are not seen.
bool TRecordsBitmap::SkipBackward(std::int32_t& position, std::int32_t k, std::int32_t& sequence) const
{
    if (k <= 0) return true;
    std::int64_t found = 0;
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(position) - 1, recordCount_);
    if (end >= 1) {
        std::int64_t wi = (end - 1) >> 5;
        std::uint32_t mask = BitRange(0, static_cast<int>((end - 1) & 31));
        if (wi >= spanHigh_) {
            wi = spanHigh_ - 1;
            mask = kAllOnes;
        }
        for (; wi >= spanLow_; --wi, mask = kAllOnes) {
            std::uint32_t w = words_[wi] & mask;
            if (w == 0) continue;
            const int c = std::popcount(w);
            if (found + c < k) {
                found += c;
                position = static_cast<std::int32_t>(wi * 32 + std::countr_zero(w) + 1);
                continue;
            }
            // Drops the highest set bits, since the walk goes downward, until the target is the
            // highest one left.
            for (std::int64_t skip = k - found - 1; skip > 0; --skip) w &= ~(1u << HighestBit(w));
            position = static_cast<std::int32_t>(wi * 32 + HighestBit(w) + 1);
            sequence = AddWrapped(sequence, -static_cast<std::int64_t>(k));
            return true;
        }
    }
    sequence = AddWrapped(sequence, -found);
    return false;
}

// Only the words both bitmaps have are combined; own words beyond the other's word count keep
// their bits.
void TRecordsBitmap::AndWith(const TRecordsBitmap& other)
{
    ForgetCount();
    // Only this one's span can change: what lies outside the other's span becomes 0.
    const std::int64_t n = std::min(wordCount_, other.wordCount_);
    const std::int64_t low = spanLow_;
    const std::int64_t high = std::min(spanHigh_, n);
    if (low >= high) return;
    const std::int64_t first = std::max(low, other.spanLow_);
    const std::int64_t last = std::min(high, other.spanHigh_);
    const bool overlap = first < last;
    if (overlap) {
        for (std::int64_t i = first; i < last; ++i) words_[i] &= other.words_[i];
        // Own words outside the other's span meet zeros there. With spans 0..9 and 4..5, words
        // 0..3 and 6..9 are cleared and the new span is 4..5.
        std::memset(words_ + low, 0, static_cast<std::size_t>(first - low) * 4);
        std::memset(words_ + last, 0, static_cast<std::size_t>(high - last) * 4);
    } else {
        std::memset(words_ + low, 0, static_cast<std::size_t>(high - low) * 4);
    }
    if (spanHigh_ <= n) {
        spanLow_ = overlap ? first : 0;
        spanHigh_ = overlap ? last : 0;
    } else {
        // The words from n on are as they were.
        spanLow_ = overlap ? first : n;
    }
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other)
{
    ForgetCount();
    // Words of the other beyond this bitmap's word count are ignored; the bitmap does not grow.
    const std::int64_t n = std::min(wordCount_, other.wordCount_);
    const std::int64_t first = other.spanLow_;
    const std::int64_t last = std::min(other.spanHigh_, n);
    if (first >= last) return;
    for (std::int64_t i = first; i < last; ++i) words_[i] |= other.words_[i];
    Widen(first, last);
}

void TRecordsBitmap::Invert()
{
    ForgetCount();
    for (std::int32_t i = 0; i < wordCount_; ++i) words_[i] = ~words_[i];
    // Zero words outside the old span have become all ones, so the span must cover every word in
    // use. The last word's bits past recordCount_ are flipped too.
    Widen(0, wordCount_);
}

void TRecordsBitmap::ClearAll()
{
    ForgetCount();
    if (words_ != nullptr) ClearWords(spanLow_, spanHigh_);
    // The span is emptied after the clearing, which is limited to it; the other order would clear
    // nothing. The record count and buffer stay.
    spanLow_ = spanHigh_ = 0;
}

void TRecordsBitmap::SetAll()
{
    ForgetCount();
    if (words_ == nullptr) return;
    // Fills the whole buffer, not just the words in use, so the span is widened to the full
    // capacity.
    std::memset(words_, 0xFF, static_cast<std::size_t>(capacity_));
    Widen(0, CapacityWords());
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other)
{
    ForgetCount();
    if (&other == this) return;
    if (other.capacity_ > 0) {
        // The buffer grows to at least the other's capacity and is not shrunk when it is larger
        // already.
        ResizeMemBlock(other.capacity_, kBufferStep, words_, capacity_);
        // The other's buffer comes over whole; own words above it stay.
        const std::int64_t copied = other.CapacityWords();
        // If the old span ends within the copied words, keptLow is not below keptHigh and the
        // later Widen does nothing.
        const std::int64_t keptLow = std::max(spanLow_, copied);
        const std::int64_t keptHigh = spanHigh_;
        // Only the own words outside the other's span are cleared; those inside are copied.
        if (other.spanLow_ < other.spanHigh_) {
            ClearWords(0, std::min(other.spanLow_, copied));
            ClearWords(other.spanHigh_, copied);
        } else {
            ClearWords(0, copied);
        }
        if (other.spanLow_ < other.spanHigh_)
            std::memcpy(words_ + other.spanLow_, other.words_ + other.spanLow_,
                        static_cast<std::size_t>(other.spanHigh_ - other.spanLow_) * 4);
        // The old span is replaced only now, because ClearWords above still needed it to find the
        // words to clear.
        spanLow_ = other.spanLow_;
        spanHigh_ = other.spanHigh_;
        Widen(keptLow, keptHigh);
    }
    recordCount_ = other.recordCount_;
    bitCount_ = other.bitCount_;
    wordCount_ = other.wordCount_;
}

TRecordsBitmapStack::TRecordsBitmapStack()
{
    // Reserving room for all spares up front means that Release does not allocate while it holds
    // the lock.
    spares_.reserve(MaxSpares);
}

TRecordsBitmapStack::~TRecordsBitmapStack() = default;

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::Alloc()
{
    std::unique_ptr<TRecordsBitmap> bitmap;
    {
        TCriticalSectionGuard guard(lock_);
        if (!spares_.empty()) {
            bitmap = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    if (!bitmap) return std::make_unique<TRecordsBitmap>();
    // The clearing runs outside the lock, as the bitmap already belongs to this caller. A reused
    // bitmap keeps its former record count, so the caller must set the size it needs.
    bitmap->ClearAll();
    return bitmap;
}

void TRecordsBitmapStack::Release(std::unique_ptr<TRecordsBitmap>& bitmap)
{
    if (!bitmap) return;
    // Declared outside the locked block so that a bitmap too many is destroyed after the lock is
    // released.
    std::unique_ptr<TRecordsBitmap> surplus;
    {
        TCriticalSectionGuard guard(lock_);
        if (spares_.size() < MaxSpares)
            spares_.push_back(std::move(bitmap));
        else
            surplus = std::move(bitmap);
    }
    bitmap.reset();
}

std::size_t TRecordsBitmapStack::SpareCount()
{
    TCriticalSectionGuard guard(lock_);
    return spares_.size();
}

namespace {
std::unique_ptr<TRecordsBitmapStack> g_pool;
}  // namespace

// The stack locks its spares, but g_pool itself has no lock, so creating and freeing the pool must
// not overlap with its use by other threads.
void CreateRecordsBitmapPool()
{
    if (!g_pool) g_pool = std::make_unique<TRecordsBitmapStack>();
}

void FreeRecordsBitmapPool()
{
    // Destroys the spares only; bitmaps handed out belong to their holders and stay valid.
    g_pool.reset();
}

TRecordsBitmapStack* RecordsBitmapPool() { return g_pool.get(); }

std::unique_ptr<TRecordsBitmap> AllocRecordsBitmap()
{
    if (g_pool) return g_pool->Alloc();
    return std::make_unique<TRecordsBitmap>();
}

// Leaves the caller's pointer empty either way. Since ownership moves with the pointer, a bitmap
// allocated before the pool existed, or released after it is gone, is handled correctly.
void ReleaseRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap)
{
    if (g_pool)
        g_pool->Release(bitmap);
    else
        bitmap.reset();
}

}  // namespace vellum
