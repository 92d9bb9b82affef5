// The record cache of a data file: fetches with read-ahead, write-back in runs of
// nearby records, eviction, and the placing of new and deleted records.

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"

namespace vellum {

namespace {

constexpr std::size_t TransferBufferStep = 4096;
constexpr std::size_t MruProbeDepth = 4;
constexpr std::size_t CacheGrowStep = 64;
constexpr std::uint32_t ReadAheadBytes = 8192;
// Longest single write of a run; longer runs are written in pieces of whole records, each
// read, kept and written through the one reused write buffer.
constexpr std::uint64_t MaxRunWriteBytes = 1024u * 1024u;
// Dirty records at most this many bytes apart share one write, the bytes between them as
// the file holds them (a write call costs more than a page copied again).
constexpr std::uint64_t MaxRunGapBytes = 4096;

void GrowBuffer(std::vector<std::uint8_t>& buffer, std::uint64_t size)
{
    if (buffer.size() >= size) return;
    buffer.resize((size + TransferBufferStep - 1) / TransferBufferStep * TransferBufferStep);
}

// Records the file range of a run while it loads; idle again on every way out.
class TLoadingRange {
public:
    TLoadingRange(std::uint64_t& start, std::uint64_t& length, std::uint64_t runStart, std::uint64_t runLength)
        : start_(start), length_(length)
    {
        start_ = runStart;
        length_ = runLength;
    }
    ~TLoadingRange()
    {
        start_ = 0;
        length_ = 0;
    }
    TLoadingRange(const TLoadingRange&) = delete;
    TLoadingRange& operator=(const TLoadingRange&) = delete;

private:
    std::uint64_t& start_;
    std::uint64_t& length_;
};

}  // namespace

// Sizes and pool.

std::size_t TDataFile::CacheLimit() const
{
    std::size_t recordLimit = table_->GetDataCacheRecordLimit();
    if (header_.RecordSize == 0) return recordLimit;
    return std::min<std::size_t>(table_->GetDataCacheBytes() / header_.RecordSize, recordLimit);
}

void TDataFile::SizeRecordCache()
{
    cache_.SetLayout(this, header_.RecordSize);
    cacheCapacity_ = CacheLimit();
    readAheadCount_ = header_.RecordSize == 0 ? 1 : std::max<std::uint32_t>(1, ReadAheadBytes / header_.RecordSize);
}

std::unique_ptr<TRecord> TDataFile::PopRecordObject()
{
    std::unique_ptr<TRecord> record = pool_.Pop();
    if (record == nullptr) record = std::make_unique<TRecord>(this);
    record->SetDataFile(this);
    record->SetRecordSize(header_.RecordSize);
    record->ClearPins();
    record->dirty_ = false;
    return record;
}

void TDataFile::PushRecordObject(std::unique_ptr<TRecord> record)
{
    if (record == nullptr || record->IsCached()) return;
    pool_.Push(std::move(record));
}

// Taking a cached record for number n: a free entry while the cache is below its capacity,
// else the place of the oldest clean unpinned record; when every record is dirty or pinned
// the cache is flushed once (never while the transaction lock is held) and, failing that,
// grows by an eighth (at least 64 records). The record comes back zero-filled at the newest
// end of the chain, unpinned. A dirty record the search passes is held until the next
// write-back and a pinned one goes to the newest end, so the searches of a long transaction
// do not walk its changed records again and again.
TRecord* TDataFile::TakeCachedRecord(std::uint32_t n)
{
    cache_.SetLayout(this, header_.RecordSize);
    if (cache_.size() >= cacheCapacity_) {
        auto findVictim = [this]() -> TRecord* {
            TRecord* r = cache_.OldestUnheld();
            for (std::size_t left = cache_.size(); r != nullptr && left > 0; --left) {
                if (!r->dirty_ && r->pinCount_ == 0) return r;
                TRecord* next = cache_.Newer(r);
                if (r->dirty_) cache_.Hold(r);
                else cache_.MoveToNewest(r);
                r = next;
            }
            return nullptr;
        };
        TRecord* victim = findVictim();
        if (victim == nullptr && !table_->HoldsTransactionLock()) {
            FlushRecords();
            victim = findVictim();
        }
        // Growing by an eighth spares a long transaction a search of its full cache on every take.
        if (victim == nullptr) cacheCapacity_ += std::max(CacheGrowStep, cache_.size() / 8);
        else if (!cache_.Remove(victim)) RaiseError(VELLUM_FILECORRUPT);
    }
    TRecord* record = cache_.Add(n);
    if (record == nullptr) RaiseError(VELLUM_FILECORRUPT);
    return record;
}

// Fetching.

bool TDataFile::GetRecord(TCursorServices* cursor, std::uint32_t n, TRecord*& record, TReadDirection direction,
                          bool indexOrder, bool readAhead)
{
    record = nullptr;
    if (n == 0) RaiseError(VELLUM_FILECORRUPT);

    std::int64_t next = header_.NextRecordNumber;
    if (static_cast<std::int64_t>(n) == next) {
        std::uint64_t end = RecordsStart() + static_cast<std::uint64_t>(n) * header_.RecordSize;
        if (n > MaxRecordCount || end > MaxTableFileSize) RaiseError(VELLUM_TABLEFULL);
        TRecord* raw = TakeCachedRecord(n);
        ++imageGeneration_;
        raw->ClearBuffer(false);
        raw->Pin();
        header_.NextRecordNumber = static_cast<std::int32_t>(n) + 1;
        header_.HeaderChangedFlag = true;
        record = raw;
        return true;
    }

    TRecord* hit = nullptr;
    std::size_t depth = 0;
    for (TRecord* r = cache_.Newest(); r != nullptr && depth < MruProbeDepth; r = cache_.Older(r), ++depth)
        if (r->recordNumber_ == n) {
            hit = r;
            break;
        }
    if (hit == nullptr) hit = cache_.Find(n);

    if (hit == nullptr) {
        if (cursor != nullptr && !table_->GetStrictChangeDetection() && cursor->LockReadDetectChanges()) return false;
        std::uint32_t count = 1;
        if (readAhead && readAheadAnyOrder_ && next > static_cast<std::int64_t>(n)) {
            // The whole file fits the cache: the aligned run around n is read, so that every
            // record is read once whatever the order of the reads.
            const std::uint32_t first = n - (n - 1) % readAheadCount_;
            count = static_cast<std::uint32_t>(std::min<std::int64_t>(readAheadCount_, next - first));
            ReadRecords(first, count, TReadDirection::Forward);
            hit = cache_.Find(n);
            if (hit == nullptr) ReadRecords(n, 1, direction);
            count = 0;
        } else if (readAhead) {
            if (indexOrder) {
                count = cursor != nullptr ? cursor->CountSequentialRecords(readAheadCount_, direction) : 1;
                count = std::clamp<std::uint32_t>(count, 1, readAheadCount_);
                if (direction == TReadDirection::Backward) {
                    count = std::min(count, n);
                } else if (next > static_cast<std::int64_t>(n)) {
                    count = static_cast<std::uint32_t>(std::min<std::int64_t>(count, next - n));
                }
            } else if (direction == TReadDirection::Forward && next > static_cast<std::int64_t>(n)) {
                count = static_cast<std::uint32_t>(std::min<std::int64_t>(readAheadCount_, next - n));
            }
        }
        if (count > 0) ReadRecords(n, count, direction);
        hit = cache_.Find(n);
        if (hit == nullptr) RaiseError(VELLUM_FILECORRUPT);
    }
    cache_.MoveToNewest(hit);
    hit->Pin();
    record = hit;
    return true;
}

TRecord* TDataFile::PinCachedRecord(std::uint32_t n)
{
    TRecord* hit = cache_.Find(n);
    if (hit != nullptr) hit->Pin();
    return hit;
}

TRecord* TDataFile::GetRecordFromImage(std::uint32_t n, const std::uint8_t* image)
{
    if (n == 0 || static_cast<std::int64_t>(n) >= header_.NextRecordNumber) RaiseError(VELLUM_FILECORRUPT);
    TRecord* hit = cache_.Find(n);
    if (hit == nullptr) {
        hit = TakeCachedRecord(n);
        const std::size_t size = std::min<std::size_t>(hit->GetRecordSize(), header_.RecordSize);
        if (size > 0) std::memcpy(hit->GetBuffer(), image, size);
        hit->dirty_ = false;
    }
    cache_.MoveToNewest(hit);
    hit->Pin();
    return hit;
}

bool TDataFile::ShortReadAccepted() const
{
    return (Exclusive() || table_->HoldsTransactionLock()) && table_->IsModified();
}

void TDataFile::ReadRecords(std::uint32_t n, std::uint32_t count, TReadDirection direction)
{
    std::uint64_t recordSize = header_.RecordSize;
    if (recordSize == 0 || n == 0) RaiseError(VELLUM_FILECORRUPT);
    // One read moves at most what a single transfer can hold.
    auto mostRecords = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max() / recordSize);
    count = std::clamp<std::uint32_t>(count, 1, mostRecords);
    if (direction == TReadDirection::Backward) count = std::min(count, n);
    std::uint32_t first = direction == TReadDirection::Forward ? n : n - count + 1;
    std::uint64_t bytes = static_cast<std::uint64_t>(count) * recordSize;
    std::uint64_t offset = RecordOffset(first);
    GrowBuffer(readBuffer_, bytes);

    TLoadingRange loading(loadingStart_, loadingLength_, offset, bytes);
    std::int32_t got = 0;
    got = ReadAt(static_cast<std::int64_t>(offset), readBuffer_.data(), static_cast<std::int32_t>(bytes), true);
    if (got < 0 || (static_cast<std::uint64_t>(got) < bytes && !ShortReadAccepted())) RaiseError(VELLUM_READERR);

    // Only whole records actually read are loaded, walking towards n so that it comes last.
    auto loaded = static_cast<std::uint32_t>(static_cast<std::uint64_t>(got) / recordSize);
    if (loaded == 0) return;
    std::uint32_t last = first + loaded - 1;
    auto loadOne = [&](std::uint32_t m) {
        const std::uint8_t* image = readBuffer_.data() + static_cast<std::uint64_t>(m - first) * recordSize;
        if (TRecord* cached = cache_.Find(m)) {
            if (cached->pinCount_ == 0 && !cached->dirty_) cached->LoadFromBuffer(image);
            return;
        }
        TakeCachedRecord(m)->LoadFromBuffer(image);
    };
    if (direction == TReadDirection::Forward) {
        for (std::uint32_t m = last; m >= first; --m) {
            loadOne(m);
            if (m == first) break;
        }
    } else {
        for (std::uint32_t m = first; m <= last; ++m) loadOne(m);
    }
}

std::uint32_t TDataFile::ReadRecordImages(std::uint32_t first, std::uint32_t count, std::uint8_t* images)
{
    const std::uint64_t recordSize = header_.RecordSize;
    if (recordSize == 0 || first == 0 || count == 0) RaiseError(VELLUM_FILECORRUPT);
    const auto mostRecords = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max() / recordSize);
    count = std::min(count, mostRecords);
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * recordSize;
    const std::int32_t got =
        ReadAt(static_cast<std::int64_t>(RecordOffset(first)), images, static_cast<std::int32_t>(bytes), true);
    if (got < 0 || (static_cast<std::uint64_t>(got) < bytes && !ShortReadAccepted())) RaiseError(VELLUM_READERR);
    const auto loaded = static_cast<std::uint32_t>(static_cast<std::uint64_t>(got) / recordSize);
    const bool encrypted = IsEncrypted();
    for (std::uint32_t i = 0; i < loaded; ++i)
        TRecord::FinishLoadedImage(images + i * recordSize, static_cast<std::size_t>(recordSize), first + i, encrypted);
    // The cached records, changed ones among them, are what a fetch would answer.
    cache_.VisitRange(first, loaded, [&](const TRecord* r) {
        std::memcpy(images + (r->recordNumber_ - first) * recordSize, r->GetBuffer(), recordSize);
    });
    return loaded;
}

void TDataFile::UnpinRecord(TRecord* record)
{
    if (record != nullptr) record->Unpin();
}

// Writing back.

void TDataFile::WriteRun(const std::vector<TRecord*>& run, std::size_t first, std::size_t count)
{
    const std::uint64_t recordSize = header_.RecordSize;
    const std::uint32_t low = run[first]->recordNumber_;
    const std::uint64_t span = static_cast<std::uint64_t>(run[first + count - 1]->recordNumber_ - low) + 1;
    const std::uint64_t bytes = span * recordSize;
    const auto offset = static_cast<std::int64_t>(RecordOffset(low));
    GrowBuffer(writeBuffer_, bytes);
    bool readWhole = false;
    if (span != count) {
        // The records between as the file holds them; past its end, the zeros a write beyond
        // the end leaves there anyway.
        const std::int32_t got = ReadAt(offset, writeBuffer_.data(), static_cast<std::int32_t>(bytes), true);
        if (got < 0) RaiseError(VELLUM_READERR);
        std::fill(writeBuffer_.begin() + got, writeBuffer_.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
        // Read whole, the run holds the previous images of its changed records: each stretch
        // of them is kept, the records between go back as read.
        readWhole = static_cast<std::uint64_t>(got) == bytes;
        if (readWhole)
            KeepChangedImages(offset, writeBuffer_.data(), recordSize, count, [&](std::size_t i) {
                return static_cast<std::size_t>(run[first + i]->recordNumber_ - low);
            });
    }
    for (std::size_t i = 0; i < count; ++i) {
        TRecord* record = run[first + i];
        record->SaveToBuffer(writeBuffer_.data() + (record->recordNumber_ - low) * recordSize);
    }
    try {
        if (readWhole)
            WriteReadRegion(offset, writeBuffer_.data(), static_cast<std::int32_t>(bytes));
        else
            WriteAt(offset, writeBuffer_.data(), static_cast<std::int32_t>(bytes));
    } catch (...) {
        // Not written: the records keep their changes.
        for (std::size_t i = 0; i < count; ++i) run[first + i]->dirty_ = true;
        throw;
    }
    table_->SetModified();
}

bool TDataFile::FlushRecords()
{
    std::uint64_t recordSize = header_.RecordSize;
    // Written back, the held records may be taken again.
    cache_.ReleaseHeld();
    std::vector<TRecord*> dirty;
    for (TRecord* r = cache_.Oldest(); r != nullptr; r = cache_.Newer(r)) {
        if (!r->dirty_ || r->pinCount_ != 0) continue;
        if (loadingLength_ != 0) {
            std::uint64_t at = RecordOffset(r->recordNumber_);
            if (at >= loadingStart_ && at < loadingStart_ + loadingLength_) continue;
        }
        dirty.push_back(r);
    }
    if (dirty.empty()) return false;
    ++imageGeneration_;
    // Appends leave the chain in record order already: only another order is sorted.
    const auto before = [](const TRecord* a, const TRecord* b) { return a->recordNumber_ < b->recordNumber_; };
    if (!std::is_sorted(dirty.begin(), dirty.end(), before)) std::sort(dirty.begin(), dirty.end(), before);

    // A run spans at most maxRun records, with at most maxGap clean ones between two dirty ones.
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, MaxRunWriteBytes / std::max<std::uint64_t>(1, recordSize));
    const std::uint64_t maxGap = MaxRunGapBytes / std::max<std::uint64_t>(1, recordSize);
    std::size_t start = 0;
    while (start < dirty.size()) {
        const std::uint32_t low = dirty[start]->recordNumber_;
        std::size_t end = start + 1;
        while (end < dirty.size() && dirty[end]->recordNumber_ - dirty[end - 1]->recordNumber_ <= maxGap + 1 &&
               dirty[end]->recordNumber_ - low < maxRun)
            ++end;
        WriteRun(dirty, start, end - start);
        start = end;
    }
    return true;
}

void TDataFile::DropCachedRecords()
{
    ++imageGeneration_;
    cache_.Clear();
}

void TDataFile::TrimRecordCache()
{
    std::size_t limit = CacheLimit();
    // A cache that fits keeps its slabs: their free entries take its next records.
    const bool fits = cache_.size() <= limit;
    // One walk from the oldest end drops clean unpinned records until the cache fits; when
    // that is not enough the cache is flushed once and walked again.
    for (int pass = 0; pass < 2 && cache_.size() > limit; ++pass) {
        if (pass == 1) FlushRecords();
        for (TRecord* r = cache_.Oldest(); r != nullptr && cache_.size() > limit;) {
            TRecord* next = cache_.Newer(r);
            if (!r->dirty_ && r->pinCount_ == 0 && !cache_.Remove(r)) RaiseError(VELLUM_FILECORRUPT);
            r = next;
        }
    }
    if (!fits) cache_.Compact();
    cacheCapacity_ = std::max(cache_.size(), limit);
    readAheadCount_ = header_.RecordSize == 0 ? 1 : std::max<std::uint32_t>(1, ReadAheadBytes / header_.RecordSize);
    readAheadAnyOrder_ = false;
}

void TDataFile::WidenRecordCache(std::size_t cacheBytes, std::uint32_t readAheadBytes, bool anyOrder)
{
    if (header_.RecordSize == 0) return;
    readAheadAnyOrder_ = anyOrder;
    const std::uint32_t ahead = std::max<std::uint32_t>(1, readAheadBytes / header_.RecordSize);
    const std::size_t records = std::max<std::size_t>(cacheBytes / header_.RecordSize, std::size_t{2} * ahead);
    cacheCapacity_ = std::max(cacheCapacity_, records);
    readAheadCount_ = std::max(readAheadCount_, ahead);
}

// Placing records.

std::uint32_t TDataFile::GetInsertRecordNumber() const
{
    if (header_.FirstFreeRecord == 0 || table_->UsesInternalPrimaryIndex())
        return static_cast<std::uint32_t>(std::max<std::int32_t>(header_.NextRecordNumber, 0));
    return static_cast<std::uint32_t>(header_.FirstFreeRecord);
}

void TDataFile::SetFirstFreeRecord(std::int32_t n)
{
    if (header_.FirstFreeRecord == n) return;
    header_.FirstFreeRecord = n;
    header_.HeaderChangedFlag = true;
}

// The next-free link of a deleted record about to be reused becomes the chain head: it must
// end the chain or name another deleted record within the file. 1 when it does, 0 when not,
// -1 when fetching the linked record restarted (the caches were dropped).
int TDataFile::NextFreeIsSound(TCursorServices* cursor, const TRecord* placed)
{
    const std::int32_t next = placed->GetNextFree();
    if (next == 0) return 1;
    if (next < 0 || static_cast<std::uint32_t>(next) > GetPhysicalRecordCount() ||
        static_cast<std::uint32_t>(next) == placed->GetRecordNumber())
        return 0;
    TRecord* linked = nullptr;
    if (!GetRecord(cursor, static_cast<std::uint32_t>(next), linked, TReadDirection::Forward, false, false)) return -1;
    const bool deleted = linked->GetRecordState() == RecordDeleted;
    UnpinRecord(linked);
    return deleted ? 1 : 0;
}

bool TDataFile::AllocRecord(TCursorServices* cursor, TRecord*& record)
{
    record = nullptr;
    std::int32_t head = header_.FirstFreeRecord;
    bool reuse = head != 0 && !table_->UsesInternalPrimaryIndex();
    if (reuse && (head < 0 || static_cast<std::uint32_t>(head) > GetPhysicalRecordCount()))
        RaiseError(VELLUM_FILECORRUPT);
    std::uint32_t n = GetInsertRecordNumber();
    TRecord* placed = nullptr;
    if (!GetRecord(cursor, n, placed, TReadDirection::Forward, false, false)) return false;
    if (reuse) {
        bool sound = false;
        try {
            sound = placed->GetRecordState() == RecordDeleted;
            if (sound) {
                int next = NextFreeIsSound(cursor, placed);
                // A restart dropped the caches, the placed record with them.
                if (next < 0) return false;
                sound = next > 0;
            }
        } catch (...) {
            UnpinRecord(placed);
            throw;
        }
        if (!sound) {
            UnpinRecord(placed);
            RaiseError(VELLUM_FILECORRUPT);
        }
    }
    SetFirstFreeRecord(placed->GetNextFree());
    record = placed;
    return true;
}

void TDataFile::WriteNewRecords(std::uint32_t first, const std::uint8_t* images, std::uint32_t count)
{
    if (count == 0) return;
    const std::uint64_t recordSize = header_.RecordSize;
    if (recordSize == 0 || static_cast<std::int64_t>(first) != header_.NextRecordNumber) RaiseError(VELLUM_FILECORRUPT);
    const std::uint64_t last = static_cast<std::uint64_t>(first) + count - 1;
    if (last > MaxRecordCount || RecordsStart() + last * recordSize > MaxTableFileSize) RaiseError(VELLUM_TABLEFULL);
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * recordSize;
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) RaiseError(VELLUM_FILECORRUPT);
    const std::uint8_t* out = images;
    if (IsEncrypted()) {
        GrowBuffer(writeBuffer_, bytes);
        std::copy(images, images + bytes, writeBuffer_.begin());
        for (std::uint32_t i = 0; i < count; ++i)
            ScrambleBuffer(writeBuffer_.data() + i * recordSize, static_cast<std::uint32_t>(recordSize),
                           TableFileSeed.Low, TableFileSeed.High);
        out = writeBuffer_.data();
    }
    ++imageGeneration_;
    WriteAt(static_cast<std::int64_t>(RecordOffset(first)), out, static_cast<std::int32_t>(bytes));
    header_.NextRecordNumber = static_cast<std::int32_t>(last + 1);
    header_.HeaderChangedFlag = true;
    table_->SetModified();
}

void TDataFile::FreeRecord(TRecord* record)
{
    if (record == nullptr) return;
    ++imageGeneration_;
    record->SetRecordState(RecordDeleted);
    std::uint32_t insert = GetInsertRecordNumber();
    bool atEnd = static_cast<std::int64_t>(insert) == header_.NextRecordNumber;
    record->SetNextFree(atEnd ? 0 : static_cast<std::int32_t>(insert));
    SetFirstFreeRecord(static_cast<std::int32_t>(record->recordNumber_));
}

}  // namespace vellum
