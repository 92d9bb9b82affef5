// TIndexBuilder: keys gathered and sorted (in memory or in run files), then the leaves and
// each interior level of the tree written left to right.

#include "engine/storage/tables/IndexBuilder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <queue>
#include <utility>

#include "engine/storage/base/ShortCopy.h"
#include "engine/storage/tables/IndexPage.h"
#include "engine/storage/tables/IndexTree.h"
#include "engine/storage/tables/KeyComparer.h"
#include "engine/storage/tables/RecordSort.h"

namespace vellum {

namespace {

// Entries sorted at a time before the sorted slices are merged: 1 MB of them.
constexpr std::size_t IndexBuildSliceBytes = std::size_t{1} << 20;
// Ranges of more entries are sorted by their prefixes' bytes instead of by comparison.
constexpr std::ptrdiff_t RadixSortMinimum = 256;
// Entries ahead whose buffered images a walk in sorted order fetches into the cache while
// it reads the current one: that walk meets the buffer in no order of its own.
constexpr std::size_t SortedWalkLookahead = 16;

// The first eight bytes of a key big-endian, zeros past its end: keys in a byte order
// compare as these do where they differ.
std::uint64_t KeyPrefix(const std::uint8_t* key, std::size_t keySize)
{
    std::uint64_t prefix = 0;
    if (keySize >= 4) {
        // A buffered entry holds its record number after the key: eight bytes are there.
        std::memcpy(&prefix, key, 8);
        if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
        return keySize >= 8 ? prefix : prefix & ~(~std::uint64_t{0} >> (8 * keySize));
    }
    for (std::size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < keySize ? key[i] : 0);
    return prefix;
}

std::int32_t LoadRecord(const std::uint8_t* p)
{
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The entries one level hands to the level above: per page its first key, its number and
// the records under it.
struct TLevelList {
    int KeySize = 0;
    std::vector<std::uint8_t> Keys;
    std::vector<std::int32_t> Pages;
    std::vector<std::int64_t> Counts;

    std::size_t Size() const { return Pages.size(); }
    const std::uint8_t* Key(std::size_t i) const { return Keys.data() + i * static_cast<std::size_t>(KeySize); }
    void Push(const std::uint8_t* key, std::int32_t page, std::int64_t count)
    {
        Keys.insert(Keys.end(), key, key + KeySize);
        Pages.push_back(page);
        Counts.push_back(count);
    }
};

// Writes the pages of one level left to right; at most the page being filled and the one
// before it stay pinned.
class TLevelWriter {
public:
    TLevelWriter(TIndexCursor& cursor, bool leaf, TLevelList& parent, std::vector<std::int32_t>& allocated)
        : cursor_(cursor), leaf_(leaf), parent_(parent), allocated_(allocated)
    {
    }
    ~TLevelWriter()
    {
        if (previous_ != nullptr) cursor_.UnpinPage(previous_);
        if (current_ != nullptr) cursor_.UnpinPage(current_);
    }
    TLevelWriter(const TLevelWriter&) = delete;
    TLevelWriter& operator=(const TLevelWriter&) = delete;

    // Leaf entries straight from the build's images in key order (each the key followed by
    // its record number in native order, together stride bytes), a page's worth at a time;
    // lastRecord follows the record whose entry goes in.
    void AddLeafRun(const std::uint8_t* images, std::size_t n, std::size_t stride, std::int32_t& lastRecord)
    {
        for (std::size_t i = 0; i < n;) {
            const std::uint8_t* image = images + i * stride;
            lastRecord = LoadRecord(image + stride - 4);
            if (current_ == nullptr) current_ = NewPage();
            if (current_->IsCompressed()) {
                Add(image, lastRecord, 1);
                ++i;
                continue;
            }
            if (current_->GetKeyCount() >= current_->GetCapacity()) NextPage();
            const std::size_t room = static_cast<std::size_t>(current_->GetCapacity() - current_->GetKeyCount());
            const std::size_t take = std::min(room, n - i);
            current_->AppendEntries(image, static_cast<int>(take), stride);
            i += take;
            lastRecord = LoadRecord(images + i * stride - 4);
        }
    }

    void Add(const std::uint8_t* key, std::int32_t pointer, std::int64_t count)
    {
        if (current_ == nullptr) current_ = NewPage();
        if (!current_->IsCompressed()) {
            if (current_->GetKeyCount() >= current_->GetCapacity()) NextPage();
            Append(key, pointer, count);
            return;
        }
        Append(key, pointer, count);
        if (!current_->IsOverflowing()) return;
        // A compressed leaf is full when its packed body is: the entry opens the next one.
        if (current_->GetKeyCount() < 2) current_->RaiseCorrupt();
        current_->RemoveEntries(current_->GetKeyCount(), 1);
        current_->CalcCompression();
        NextPage();
        Append(key, pointer, count);
        if (current_->IsOverflowing()) current_->RaiseCorrupt();
    }

    // Closes the level; answers its page count (0 without entries). A single page is the
    // root.
    std::size_t Finish()
    {
        if (current_ == nullptr) return 0;
        if (previous_ != nullptr && !current_->IsCompressed() &&
            current_->GetKeyCount() < current_->GetCapacity() / 2) {
            // The last page takes entries from the full one before it.
            current_->BalanceWithLeft(*previous_);
            parent_.Counts.back() = previous_->GetRecordCount();
        }
        if (pages_ == 0) {
            current_->SetPageType(leaf_ ? ptRootLeaf : ptRootInterior);
            current_->CalcCompression();
        }
        Close(*current_);
        return pages_;
    }

private:
    TPage* NewPage()
    {
        TPage* page = cursor_.AllocPage();
        allocated_.push_back(page->GetPageNumber());
        page->SetPageType(leaf_ ? ptLeaf : ptInterior);
        return page;
    }

    void Append(const std::uint8_t* key, std::int32_t pointer, std::int64_t count)
    {
        int at = current_->GetKeyCount();
        current_->InsertEntry(key, at);
        current_->SetEntryPointer(at, pointer);
        if (!leaf_) current_->SetEntryRecordCount(at, ClampCount(count));
        current_->CompressAfterInsert(at);
    }

    void Close(TPage& page)
    {
        parent_.Push(page.GetKey(1), page.GetPageNumber(), page.GetRecordCount());
        ++pages_;
    }

    void NextPage()
    {
        Close(*current_);
        if (previous_ != nullptr) cursor_.UnpinPage(previous_);
        previous_ = current_;
        current_ = nullptr;
        current_ = NewPage();
        current_->SetPrevPage(previous_->GetPageNumber());
        previous_->SetNextPage(current_->GetPageNumber());
    }

    TIndexCursor& cursor_;
    bool leaf_;
    TLevelList& parent_;
    std::vector<std::int32_t>& allocated_;
    TPage* previous_ = nullptr;
    TPage* current_ = nullptr;
    std::size_t pages_ = 0;
};

}  // namespace

TIndexBuilder::TIndexBuilder(TIndexCursor& cursor, int keySize, std::string_view runDirectory, bool inMemory,
                             std::size_t memoryBytes)
    : cursor_(cursor), keySize_(keySize), runDirectory_(runDirectory), inMemory_(inMemory)
{
    // The order vector takes an entry per key beside the key and its record number.
    bufferEntries_ = std::max<std::size_t>(1, memoryBytes / (EntrySize() + sizeof(TSortEntry)));
}

TIndexBuilder::~TIndexBuilder() = default;

void TIndexBuilder::Reserve(std::size_t keys)
{
    const std::size_t entries = std::min(keys, bufferEntries_);
    try {
        if (entries * EntrySize() > bufferSize_) GrowBuffer(entries * EntrySize());
    } catch (const std::bad_alloc&) {
        // Without the room the buffer grows as the keys come.
    }
}

void TIndexBuilder::MakeRoom()
{
    const std::size_t size = EntrySize();
    if (used_ >= bufferEntries_ * size) SpillRun();
    // The buffer doubles up to its bound, from a few keys (a build of one key clears no
    // more); the spilled runs leave it at its size.
    if (used_ + size > bufferSize_)
        GrowBuffer(std::min(std::max(bufferSize_ * 2, size * 64), bufferEntries_ * size));
}

void TIndexBuilder::GrowBuffer(std::size_t bytes)
{
    if (bytes <= bufferSize_) return;
    void* grown = std::realloc(buffer_.get(), bytes);
    if (grown == nullptr) throw std::bad_alloc();
    (void)buffer_.release();
    buffer_.reset(static_cast<std::uint8_t*>(grown));
    bufferSize_ = bytes;
}

void TIndexBuilder::Add(const std::uint8_t* key, std::int32_t record)
{
    const std::size_t size = EntrySize();
    if (used_ + size > bufferSize_) MakeRoom();
    CopyShort(buffer_.get() + used_, key, static_cast<std::size_t>(keySize_));
    std::memcpy(buffer_.get() + used_ + keySize_, &record, 4);
    used_ += size;
    sorted_ = false;
    ++count_;
}

void TIndexBuilder::AddRun(const std::uint8_t* keys, std::size_t stride, std::int32_t firstRecord, std::size_t n)
{
    const std::size_t size = EntrySize();
    const auto keySize = static_cast<std::size_t>(keySize_);
    std::int32_t record = firstRecord;
    for (std::size_t i = 0; i < n;) {
        if (used_ + size > bufferSize_) MakeRoom();
        // As many as the buffer holds without a check between them.
        const std::size_t take = std::min(n - i, (bufferSize_ - used_) / size);
        std::uint8_t* at = buffer_.get() + used_;
        for (std::size_t j = 0; j < take; ++j, ++record, at += size, keys += stride) {
            CopyShort(at, keys, keySize);
            std::memcpy(at + keySize, &record, 4);
        }
        used_ += take * size;
        count_ += take;
        sorted_ = false;
        i += take;
    }
}

void TIndexBuilder::Withdraw(const std::uint8_t* key)
{
    withdrawn_.emplace(key, key + keySize_);
}

void TIndexBuilder::Restore(const std::uint8_t* key)
{
    const auto it = withdrawn_.find(std::vector<std::uint8_t>(key, key + keySize_));
    if (it != withdrawn_.end()) withdrawn_.erase(it);
}

void TIndexBuilder::TakeBack(const std::uint8_t* key, std::int32_t record)
{
    std::vector<std::uint8_t> image(key, key + keySize_);
    image.resize(EntrySize());
    std::memcpy(image.data() + keySize_, &record, 4);
    takenBack_.insert(std::move(image));
}

bool TIndexBuilder::BufferInOrder(bool& ascending) const
{
    const std::size_t n = used_ / EntrySize();
    TKeyComparer& cmp = cursor_.GetKeyComparer();
    const TKeyByteOrder byteOrder = cmp.GetByteOrder();
    const std::size_t size = EntrySize();
    const std::size_t keySize = static_cast<std::size_t>(keySize_);
    ascending = true;
    if (n < 2) return true;
    const std::uint8_t* key = buffer_.get();
    if (byteOrder == TKeyByteOrder::None) {
        for (std::size_t i = 1; i < n; ++i, key += size) {
            const int c = cmp.CompareKeys(key, key + size, keySize_);
            if (c > 0) return false;
            if (c == 0) ascending = false;
        }
        return true;
    }
    // Under a byte order by the first eight bytes, the rest only where those are equal.
    const bool descending = byteOrder == TKeyByteOrder::Descending;
    if (keySize <= 8) {
        // The prefixes decide alone; inverted, a descending order is an ascending one.
        const std::uint64_t flip = descending ? ~std::uint64_t{0} : 0;
        std::uint64_t previous = KeyPrefix(key, keySize) ^ flip;
        bool distinct = true;
        for (std::size_t i = 1; i < n; ++i) {
            key += size;
            const std::uint64_t prefix = KeyPrefix(key, keySize) ^ flip;
            if (prefix < previous) return false;
            distinct &= prefix != previous;
            previous = prefix;
        }
        ascending = distinct;
        return true;
    }
    std::uint64_t next = KeyPrefix(key, keySize);
    for (std::size_t i = 1; i < n; ++i, key += size) {
        const std::uint64_t prefix = next;
        next = KeyPrefix(key + size, keySize);
        int c = prefix < next ? -1 : prefix > next ? 1 : 0;
        if (c == 0 && keySize > 8) c = std::memcmp(key + 8, key + size + 8, keySize - 8);
        if (descending ? c < 0 : c > 0) return false;
        if (c == 0) ascending = false;
    }
    return true;
}

void TIndexBuilder::SortBuffer()
{
    const std::size_t n = used_ / EntrySize();
    // Keys that came in their order (a copy in key order, identifiers in record order) stay
    // where they are: one look at each neighbour, and the walks read the buffer in its order.
    order_.clear();
    inOrder_ = BufferInOrder(ascending_);
    if (inOrder_) {
        sorted_ = true;
        return;
    }
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = {0, static_cast<std::uint32_t>(i)};
    const TKeyByteOrder byteOrder = cursor_.GetKeyComparer().GetByteOrder();
    if (byteOrder == TKeyByteOrder::None)
        SortByComparison();
    else
        SortByBytes(order_.data(), order_.data() + n, 0, byteOrder == TKeyByteOrder::Descending);
    scratch_ = {};
    sorted_ = true;
}

void TIndexBuilder::SortByComparison()
{
    const std::size_t n = order_.size();
    TKeyComparer& cmp = cursor_.GetKeyComparer();
    const std::uint8_t* base = buffer_.get();
    const std::size_t size = EntrySize();
    // Entries are added in record order: equal keys stay in it.
    auto before = [&](const TSortEntry& a, const TSortEntry& b) {
        const int c = cmp.CompareKeys(base + a.Entry * size, base + b.Entry * size, keySize_);
        return c < 0 || (c == 0 && a.Entry < b.Entry);
    };
    // Slices of the buffer small enough to stay in the processor's cache are sorted one by
    // one, then merged.
    const std::size_t slice = std::max<std::size_t>(2, IndexBuildSliceBytes / size);
    if (n <= slice) {
        std::sort(order_.begin(), order_.end(), before);
        return;
    }
    struct TSlice {
        std::size_t At, End;
    };
    std::vector<TSlice> slices;
    for (std::size_t from = 0; from < n; from += slice) {
        const std::size_t to = std::min(n, from + slice);
        std::sort(order_.begin() + static_cast<std::ptrdiff_t>(from), order_.begin() + static_cast<std::ptrdiff_t>(to),
                  before);
        slices.push_back({from, to});
    }
    auto later = [&](const TSlice& x, const TSlice& y) { return before(order_[y.At], order_[x.At]); };
    std::priority_queue<TSlice, std::vector<TSlice>, decltype(later)> heap(later, std::move(slices));
    std::vector<TSortEntry> merged;
    merged.reserve(n);
    while (!heap.empty()) {
        TSlice top = heap.top();
        heap.pop();
        merged.push_back(order_[top.At]);
        if (++top.At < top.End) heap.push(top);
    }
    order_ = std::move(merged);
}

void TIndexBuilder::SortByBytes(TSortEntry* first, TSortEntry* last, std::size_t depth, bool descending)
{
    // The range holds keys equal in their first depth bytes, in ascending entry order.
    const std::size_t keySize = static_cast<std::size_t>(keySize_);
    const std::uint8_t* base = buffer_.get();
    const std::size_t size = EntrySize();
    if (last - first < 2 || depth >= keySize) return;
    // The bytes every key of the range shares decide nothing.
    const std::uint8_t* lead = base + first->Entry * size;
    std::size_t shared = keySize - depth;
    for (const TSortEntry* e = first + 1; e != last && shared > 0; ++e) {
        if (last - e > static_cast<std::ptrdiff_t>(SortedWalkLookahead))
            __builtin_prefetch(base + e[SortedWalkLookahead].Entry * size + depth);
        const std::uint8_t* key = base + e->Entry * size;
        std::size_t i = 0;
        while (i < shared && key[depth + i] == lead[depth + i]) ++i;
        shared = i;
    }
    depth += shared;
    if (depth >= keySize) return;
    // Eight bytes big-endian, zeros past the key's end (every key has them), inverted for
    // a descending order; equal prefixes keep the entry order.
    const std::size_t width = std::min<std::size_t>(8, keySize - depth);
    const std::uint64_t flip = descending ? ~std::uint64_t{0} : 0;
    for (TSortEntry* e = first; e != last; ++e) {
        if (last - e > static_cast<std::ptrdiff_t>(SortedWalkLookahead))
            __builtin_prefetch(base + e[SortedWalkLookahead].Entry * size + depth);
        const std::uint8_t* key = base + e->Entry * size + depth;
        std::uint64_t prefix = 0;
        for (std::size_t i = 0; i < width; ++i) prefix = prefix << 8 | key[i];
        e->Prefix = (prefix << (8 * (8 - width)) ^ flip);
    }
    // Keys that come in order (records added in key order) stay as they are.
    auto byPrefix = [](const TSortEntry& a, const TSortEntry& b) { return a.Prefix < b.Prefix; };
    if (!std::is_sorted(first, last, byPrefix)) {
        if (last - first > RadixSortMinimum)
            SortByPrefix(first, last);
        else
            std::sort(first, last, [](const TSortEntry& a, const TSortEntry& b) {
                return a.Prefix < b.Prefix || (a.Prefix == b.Prefix && a.Entry < b.Entry);
            });
    }
    if (depth + width >= keySize) return;
    for (TSortEntry* group = first; group != last;) {
        TSortEntry* end = group + 1;
        while (end != last && end->Prefix == group->Prefix) ++end;
        SortByBytes(group, end, depth + width, descending);
        group = end;
    }
}

void TIndexBuilder::SortByPrefix(TSortEntry* first, TSortEntry* last)
{
    // A stable sort a byte at a time from the lowest: the range's ascending entry order
    // stays within equal prefixes. Bytes every prefix shares take no pass.
    const auto n = static_cast<std::size_t>(last - first);
    std::vector<std::array<std::size_t, 256>> counts(8);
    for (auto& c : counts) c.fill(0);
    for (const TSortEntry* e = first; e != last; ++e)
        for (std::size_t b = 0; b < 8; ++b) ++counts[b][e->Prefix >> (8 * b) & 0xFF];
    scratch_.resize(n);
    TSortEntry* from = first;
    TSortEntry* to = scratch_.data();
    for (std::size_t b = 0; b < 8; ++b) {
        std::array<std::size_t, 256>& c = counts[b];
        if (std::find(c.begin(), c.end(), n) != c.end()) continue;
        std::size_t at = 0;
        for (std::size_t& count : c) at += std::exchange(count, at);
        for (const TSortEntry* e = from; e != from + n; ++e) to[c[e->Prefix >> (8 * b) & 0xFF]++] = *e;
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
}

void TIndexBuilder::SpillRun()
{
    if (used_ == 0) return;
    SortBuffer();
    auto run = std::make_unique<TSortRunFile>(EntrySize());
    run->Create(runDirectory_.View(), inMemory_);
    // Written through a staging buffer of SortRunBytes.
    const std::size_t size = EntrySize();
    const std::size_t chunk = std::max<std::size_t>(1, SortRunBytes / size);
    if (inOrder_) {
        const std::size_t n = used_ / size;
        for (std::size_t from = 0; from < n; from += chunk)
            run->Append(buffer_.get() + from * size, static_cast<std::uint32_t>(std::min(chunk, n - from)));
    }
    std::vector<std::uint8_t> staging(std::min(chunk, order_.size()) * size);
    for (std::size_t from = 0; from < order_.size(); from += chunk) {
        const std::size_t to = std::min(order_.size(), from + chunk);
        for (std::size_t i = from; i < to; ++i) {
            if (i + SortedWalkLookahead < order_.size())
                __builtin_prefetch(buffer_.get() + order_[i + SortedWalkLookahead].Entry * size);
            std::memcpy(staging.data() + (i - from) * size, buffer_.get() + order_[i].Entry * size, size);
        }
        run->Append(staging.data(), static_cast<std::uint32_t>(to - from));
    }
    run->Close();
    runs_.push_back(std::move(run));
    used_ = 0;
    order_.clear();
    sorted_ = false;
    inOrder_ = false;
}

namespace {

// Merges sorted runs of key images in key order, equal keys in record order.
class TKeyRunMerge {
public:
    TKeyRunMerge(TKeyComparer& cmp, int keySize, std::size_t memoryBytes)
        : cmp_(cmp), keySize_(keySize), memoryBytes_(memoryBytes)
    {
    }

    template <class Sink>
    void Merge(std::vector<std::unique_ptr<TSortRunFile>>& runs, std::size_t from, std::size_t to, Sink&& sink)
    {
        if (from >= to) return;
        const std::size_t size = static_cast<std::size_t>(keySize_) + 4;
        const auto bufferRecords =
            static_cast<std::uint32_t>(std::max<std::size_t>(1, memoryBytes_ / size / (to - from)));
        struct TSource {
            TSortRunFile* Run;
            const std::uint8_t* Image;
        };
        std::vector<TSource> sources;
        sources.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) {
            runs[i]->Rewind(bufferRecords);
            sources.push_back({runs[i].get(), nullptr});
        }
        auto later = [&](const TSource* a, const TSource* b) {
            const int c = cmp_.CompareKeys(a->Image, b->Image, keySize_);
            if (c != 0) return c > 0;
            return LoadRecord(a->Image + keySize_) > LoadRecord(b->Image + keySize_);
        };
        std::priority_queue<TSource*, std::vector<TSource*>, decltype(later)> heap(later);
        for (TSource& s : sources) {
            s.Image = s.Run->Next();
            if (s.Image != nullptr) heap.push(&s);
        }
        while (!heap.empty()) {
            TSource* top = heap.top();
            heap.pop();
            sink(top->Image);
            top->Image = top->Run->Next();
            if (top->Image != nullptr) heap.push(top);
        }
        for (std::size_t i = from; i < to; ++i) runs[i]->Close();
    }

private:
    TKeyComparer& cmp_;
    int keySize_;
    std::size_t memoryBytes_;
};

}  // namespace

void TIndexBuilder::ReduceRuns()
{
    TKeyComparer& cmp = cursor_.GetKeyComparer();
    const std::size_t size = EntrySize();
    TKeyRunMerge merge(cmp, keySize_, bufferEntries_ * size);
    // More runs than one merge opens are first merged in groups into longer runs.
    while (runs_.size() > SortMergeFanIn) {
        std::vector<std::unique_ptr<TSortRunFile>> merged;
        const std::size_t chunk = std::max<std::size_t>(1, SortRunBytes / size);
        std::vector<std::uint8_t> staging(chunk * size);
        for (std::size_t from = 0; from < runs_.size(); from += SortMergeFanIn) {
            const std::size_t to = std::min(runs_.size(), from + SortMergeFanIn);
            auto target = std::make_unique<TSortRunFile>(size);
            target->Create(runDirectory_.View(), inMemory_);
            std::size_t staged = 0;
            merge.Merge(runs_, from, to, [&](const std::uint8_t* image) {
                if (staged == chunk) {
                    target->Append(staging.data(), static_cast<std::uint32_t>(staged));
                    staged = 0;
                }
                std::memcpy(staging.data() + staged++ * size, image, size);
            });
            if (staged > 0) target->Append(staging.data(), static_cast<std::uint32_t>(staged));
            target->Close();
            for (std::size_t i = from; i < to; ++i) runs_[i].reset();
            merged.push_back(std::move(target));
        }
        runs_ = std::move(merged);
    }
}

template <class Sink>
void TIndexBuilder::WalkSorted(Sink&& sink)
{
    const std::size_t size = EntrySize();
    const std::uint8_t* base = buffer_.get();
    if (inOrder_) {
        for (const std::uint8_t* entry = base; entry != base + used_ / size * size; entry += size) sink(entry);
        return;
    }
    const std::size_t n = order_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + SortedWalkLookahead < n) __builtin_prefetch(base + order_[i + SortedWalkLookahead].Entry * size);
        sink(base + order_[i].Entry * size);
    }
}

std::vector<std::int32_t> TIndexBuilder::FirstOfEqualKeys(std::int32_t records)
{
    TKeyComparer& cmp = cursor_.GetKeyComparer();
    const std::size_t size = EntrySize();
    std::vector<std::int32_t> first(static_cast<std::size_t>(std::max(records, 0)) + 1, 0);
    std::vector<std::uint8_t> lastKey(static_cast<std::size_t>(keySize_));
    std::int32_t lastFirst = 0;
    // Equal keys come in record order: the first of each run is its lowest record.
    auto entry = [&](const std::uint8_t* image) {
        const std::int32_t record = LoadRecord(image + keySize_);
        if (lastFirst == 0 || cmp.CompareKeys(lastKey.data(), image, keySize_) != 0) {
            std::memcpy(lastKey.data(), image, static_cast<std::size_t>(keySize_));
            lastFirst = record;
        }
        if (record > 0 && record <= records) first[static_cast<std::size_t>(record)] = lastFirst;
    };
    if (runs_.empty()) {
        if (!sorted_) SortBuffer();
        WalkSorted(entry);
    } else {
        SpillRun();
        ReduceRuns();
        TKeyRunMerge merge(cmp, keySize_, bufferEntries_ * size);
        merge.Merge(runs_, 0, runs_.size(), entry);
    }
    return first;
}

std::vector<std::int32_t> TIndexBuilder::Build(bool unique)
{
    TKeyComparer& cmp = cursor_.GetKeyComparer();
    const std::size_t size = EntrySize();
    std::vector<std::int32_t> duplicates;
    allocated_.clear();

    TLevelList level;
    level.KeySize = keySize_;
    std::size_t pages = 0;
    {
        TLevelWriter leaves(cursor_, true, level, allocated_);
        std::vector<std::uint8_t> lastKey(static_cast<std::size_t>(keySize_));
        bool haveLast = false;
        auto leaf = [&](const std::uint8_t* image) {
            const std::int32_t record = LoadRecord(image + keySize_);
            if (leftOut_ != nullptr && record >= 0 && static_cast<std::size_t>(record) < leftOut_->size() &&
                (*leftOut_)[static_cast<std::size_t>(record)])
                return;
            if (!takenBack_.empty()) {
                auto it = takenBack_.find(std::vector<std::uint8_t>(image, image + size));
                if (it != takenBack_.end()) {
                    takenBack_.erase(it);
                    return;
                }
            }
            if (!withdrawn_.empty()) {
                auto it = withdrawn_.find(std::vector<std::uint8_t>(image, image + keySize_));
                if (it != withdrawn_.end()) {
                    withdrawn_.erase(it);
                    return;
                }
            }
            if (unique && haveLast && cmp.CompareKeys(lastKey.data(), image, keySize_) == 0) {
                duplicates.push_back(record);
                return;
            }
            if (unique) {
                std::memcpy(lastKey.data(), image, static_cast<std::size_t>(keySize_));
                haveLast = true;
            }
            lastRecord_ = record;
            leaves.Add(image, record, 1);
        };
        if (runs_.empty()) {
            if (!sorted_) SortBuffer();
            // Keys that came in order, each going in, are copied a page at a time.
            // Records left out end a run: the entries between them go in a page at a time.
            if (inOrder_ && takenBack_.empty() && withdrawn_.empty() && (!unique || ascending_)) {
                const std::size_t n = used_ / size;
                auto out = [&](std::size_t i) {
                    const std::int32_t record = LoadRecord(buffer_.get() + i * size + keySize_);
                    return leftOut_ != nullptr && record >= 0 && static_cast<std::size_t>(record) < leftOut_->size() &&
                           (*leftOut_)[static_cast<std::size_t>(record)];
                };
                // Without records left out the whole buffer is one run.
                if (leftOut_ == nullptr && n > 0) leaves.AddLeafRun(buffer_.get(), n, size, lastRecord_);
                for (std::size_t i = 0; i < n && leftOut_ != nullptr;) {
                    if (out(i)) {
                        ++i;
                        continue;
                    }
                    std::size_t end = i + 1;
                    while (end < n && !out(end)) ++end;
                    leaves.AddLeafRun(buffer_.get() + i * size, end - i, size, lastRecord_);
                    i = end;
                }
            } else {
                WalkSorted(leaf);
            }
        } else {
            SpillRun();
            TKeyRunMerge merge(cmp, keySize_, bufferEntries_ * size);
            ReduceRuns();
            merge.Merge(runs_, 0, runs_.size(), leaf);
        }
        pages = leaves.Finish();
    }
    used_ = 0;
    buffer_.reset();
    bufferSize_ = 0;
    order_.clear();
    order_.shrink_to_fit();
    runs_.clear();
    withdrawn_.clear();
    takenBack_.clear();
    leftOut_ = nullptr;
    count_ = 0;
    if (pages == 0) return duplicates;

    // Each interior level from the one below, until a level is one page.
    while (pages > 1) {
        TLevelList above;
        above.KeySize = keySize_;
        TLevelWriter writer(cursor_, false, above, allocated_);
        for (std::size_t i = 0; i < level.Size(); ++i) writer.Add(level.Key(i), level.Pages[i], level.Counts[i]);
        pages = writer.Finish();
        level = std::move(above);
    }
    cursor_.SetRootPageNumber(level.Pages.front());
    std::sort(duplicates.begin(), duplicates.end());
    return duplicates;
}

}  // namespace vellum
