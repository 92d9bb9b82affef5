/*
 * Sorts the active records of a data file in place and numbers the resulting rows from 1.
 * SortRecords sets up the sort keys, then sorts in memory when every record is cached, or else
 * cuts the file into sorted run files and merges them. Both ways pass records in key order to an
 * emitter, which applies grouping, DISTINCT, the filter and the limit until it answers false. The
 * emitter writes over the very records being sorted, so the input must be held in the cache or in
 * runs before its first write.
 */
#include "engine/storage/tables/RecordSort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/files/StorageFiles.h"

namespace vellum {

namespace {

// A negative Limit means no limit, and a null callback leaves its step out. Distinct counts only
// without Step, since grouping already makes one row per key.
struct TSortOptions {
    std::int32_t Limit = -1;
    TSortFilterCallback Filter = nullptr;
    TSortFinishCallback Finish = nullptr;
    TSortStepCallback Step = nullptr;
    void* Caller = nullptr;
    bool Distinct = false;
};

// Turns records in sorted order into output rows: DISTINCT, grouping through the
// callbacks, the row filter and the row limit. Rows collect in a buffer that is written
// over the data file's records from the first one on, whenever it is full and a new row
// is about to start (so the last row stays open to the group callbacks).
class TSortEmitter {
public:
    // At least one row is needed even when no record is active, because the open row lives in this
    // buffer.
    TSortEmitter(TDataFile& file, const TSortOptions& options, std::size_t keySize, std::uint32_t bufferRows)
        : file_(file),
          options_(options),
          recordSize_(file.GetRecordSize()),
          keySize_(keySize),
          bufferRows_(std::max<std::uint32_t>(bufferRows, 1)),
          buffer_(static_cast<std::size_t>(bufferRows_) * recordSize_),
          previousKey_(keySize)
    {
    }

    // Takes the next record in sorted order; false when the row limit ends the sort.
    bool Take(std::uint8_t* buffer, const std::uint8_t* key)
    {
        if (stopped_) return false;
        // Equality leaves out the key's tail, which sorting and merging do compare: records that
        // differ only there are ordered but still count as the same key.
        const bool sameKey = havePrevious_ && file_.CompareSortKeys(key, previousKey_.data(), false) == 0;
        if (options_.Step != nullptr) {
            if (!havePrevious_) {
                // The first group has no row before it, so the record stands in for both
                // arguments.
                options_.Step(options_.Caller, TSortGroupMode::Start, buffer, buffer);
                EmitRow(buffer);
                groupOpen_ = true;
            } else if (!sameKey) {
                // Step runs before FinishGroup, while the previous group's row is still in the
                // buffer and neither finished nor filtered.
                options_.Step(options_.Caller, TSortGroupMode::Start, LastRow(), buffer);
                FinishGroup();
                // The limit is judged only on finished groups.
                if (LimitReached()) return Stop();
                // The new group's row is copied from the buffer only after Step has returned.
                EmitRow(buffer);
                groupOpen_ = true;
            } else {
                // Here the record comes first and the open row second, the reverse of the Start
                // call.
                options_.Step(options_.Caller, TSortGroupMode::Accumulate, buffer, LastRow());
            }
        } else if (!(options_.Distinct && sameKey)) {
            EmitRow(buffer);
            // Without groups a row is complete at once, so limit 3 stops on the third row itself.
            // With groups, the first record of the next group has to arrive before the count is
            // judged.
            if (LimitReached()) {
                RememberKey(key);
                return Stop();
            }
        }
        RememberKey(key);
        return true;
    }

    // Finishes the last group and writes the rows still buffered; the output count.
    std::uint32_t Finish()
    {
        // After a stop in Take the last group is already closed, so this does not call Finish or
        // the filter twice for it.
        FinishGroup();
        WriteOut();
        return written_;
    }

private:
    bool Stop()
    {
        stopped_ = true;
        return false;
    }

    void RememberKey(const std::uint8_t* key)
    {
        // The key must be copied: during a merge it lies in a record object that is overwritten by
        // the next record of its run.
        std::memcpy(previousKey_.data(), key, keySize_);
        havePrevious_ = true;
    }

    bool LimitReached() const
    {
        // The sign is tested first, since -1 cast to unsigned would become a huge limit.
        return options_.Limit >= 0 && OutputCount() >= static_cast<std::uint32_t>(options_.Limit);
    }

    std::uint32_t OutputCount() const { return written_ + rowsBuffered_; }
    std::uint8_t* Row(std::uint32_t i) { return buffer_.data() + static_cast<std::size_t>(i) * recordSize_; }
    // Needs a buffered row; with none, the subtraction would wrap.
    std::uint8_t* LastRow() { return Row(rowsBuffered_ - 1); }

    void FinishGroup()
    {
        if (!groupOpen_) return;
        groupOpen_ = false;
        std::uint8_t* row = LastRow();
        if (options_.Finish != nullptr) options_.Finish(options_.Caller, row);
        // A rejected row is simply no longer counted, and the next row takes its place and number.
        // This works because an open row has not been written yet.
        if (options_.Filter != nullptr && !options_.Filter(options_.Caller, row)) --rowsBuffered_;
    }

    void EmitRow(const std::uint8_t* image)
    {
        // Writing only when a new row needs room keeps the last row in memory, where Step, Finish
        // and the filter can still reach it.
        if (rowsBuffered_ == bufferRows_) WriteOut();
        std::uint8_t* row = Row(rowsBuffered_++);
        std::memcpy(row, image, recordSize_);
        // The row is already counted here, so this is its number from 1: with 100 written and 5
        // buffered it gets 105.
        const auto number = static_cast<std::int32_t>(OutputCount());
        row[RecordStateOffset] = RecordActive;
        PutI32(row + RecordNumberOffset, number);
        PutI32(row + RecordIdOffset, number);
    }

    void WriteOut()
    {
        if (rowsBuffered_ == 0) return;
        // Scrambling happens in the buffer itself, so rows cannot be read there after this; the
        // count then drops to 0 and new rows overwrite them.
        if (file_.IsEncrypted())
            for (std::uint32_t i = 0; i < rowsBuffered_; ++i)
                ScrambleBuffer(Row(i), static_cast<std::uint32_t>(recordSize_), TableFileSeed.Low, TableFileSeed.High);
        file_.WriteAt(static_cast<std::int64_t>(file_.RecordOffset(written_ + 1)), buffer_.data(), static_cast<std::int32_t>(rowsBuffered_ * recordSize_));
        written_ += rowsBuffered_;
        rowsBuffered_ = 0;
    }

    TDataFile& file_;
    TSortOptions options_;
    std::size_t recordSize_;
    std::size_t keySize_;
    std::uint32_t bufferRows_;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t rowsBuffered_ = 0;
    std::uint32_t written_ = 0;
    std::vector<std::uint8_t> previousKey_;
    bool havePrevious_ = false;
    bool groupOpen_ = false;
    bool stopped_ = false;
};

// One input of a merge: a run and the record it offers next.
struct TMergeSource {
    // Not owned: the run belongs to runs_ and must outlive the source.
    TSortRunFile* Run = nullptr;
    std::size_t Order = 0;  // position of the run: breaks ties
    // Borrowed from the data file's pool and handed back by ReleaseSources.
    std::unique_ptr<TRecord> Record;
};

// The runs of the merge path: written one by one, then merged in key order with ties
// broken by run order; while there are more runs than SortMergeFanIn, groups of them are
// first merged into longer runs, which keeps the order. Run files and the merge's record
// objects go when the object does, also after a failure.
class TRunMerge {
public:
    // The one image buffer holds a full run. AddRun fills it first and MergeGroups reuses it
    // later, never both at once.
    TRunMerge(TDataFile& file, std::size_t keySize, std::uint32_t runSize)
        : file_(file),
          keySize_(keySize),
          runSize_(runSize),
          recordSize_(file.GetRecordSize()),
          directory_(file.GetTable()->GetPrivateDir()),
          buffer_(static_cast<std::size_t>(runSize) * recordSize_)
    {
    }
    ~TRunMerge() { ReleaseSources(); }
    TRunMerge(const TRunMerge&) = delete;
    TRunMerge& operator=(const TRunMerge&) = delete;

    // Writes the sorted records (at most the run size) as one more run, with one write.
    void AddRun(std::vector<std::unique_ptr<TRecord>>& sorted)
    {
        if (sorted.empty()) return;
        for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i]->SaveToBuffer(Image(i));
        runs_.push_back(NewRun());
        runs_.back()->Append(buffer_.data(), static_cast<std::uint32_t>(sorted.size()));
        // Rewind opens the file again when the run's turn to be merged comes.
        runs_.back()->Close();
    }

    // Passes every record in order to the sink until it answers false.
    template <class Sink>
    void Merge(Sink&& sink)
    {
        while (runs_.size() > SortMergeFanIn) MergeGroups();
        // At most SortMergeFanIn runs are left here. With a fan-in of 4, for example, 10 runs
        // would first become 3.
        MergeRange(0, runs_.size(), sink);
    }

private:
    std::uint8_t* Image(std::size_t i) { return buffer_.data() + i * recordSize_; }

    std::unique_ptr<TSortRunFile> NewRun()
    {
        auto run = std::make_unique<TSortRunFile>(recordSize_);
        run->Create(directory_.View(), file_.InMemory());
        return run;
    }

    // One pass: every group of SortMergeFanIn runs becomes one run.
    void MergeGroups()
    {
        std::vector<std::unique_ptr<TSortRunFile>> merged;
        // Groups are made of neighbouring runs, so positions in the new list still follow the
        // original order and ties keep breaking the same way.
        for (std::size_t from = 0; from < runs_.size(); from += SortMergeFanIn) {
            const std::size_t to = std::min(runs_.size(), from + SortMergeFanIn);
            std::unique_ptr<TSortRunFile> target = NewRun();
            std::uint32_t buffered = 0;
            MergeRange(from, to, [&](TRecord& record) {
                // A full buffer is written only when another record arrives; the rest goes out
                // after the merge.
                if (buffered == runSize_) {
                    target->Append(buffer_.data(), buffered);
                    buffered = 0;
                }
                record.SaveToBuffer(Image(buffered++));
                return true;
            });
            target->Append(buffer_.data(), buffered);
            target->Close();
            // The merged inputs are deleted group by group, so a pass does not keep a second copy
            // of all the data until its end. MergeRange has already dropped its pointers to them.
            for (std::size_t i = from; i < to; ++i) runs_[i].reset();
            merged.push_back(std::move(target));
        }
        runs_ = std::move(merged);
    }

    bool Advance(TMergeSource& source)
    {
        const std::uint8_t* image = source.Run->Next();
        if (image == nullptr) return false;
        source.Record->LoadFromBuffer(image);
        // Runs store record images without keys, so the key is built again for each record read.
        file_.BuildSortKey(*source.Record, source.Record->GetSortKey());
        return true;
    }

    template <class Sink>
    void MergeRange(std::size_t from, std::size_t to, Sink&& sink)
    {
        if (from >= to) return;
        // The read buffers of all runs together stay within SortRunBytes.
        const auto bufferRecords = static_cast<std::uint32_t>(
            std::max<std::size_t>(1, SortRunBytes / recordSize_ / (to - from)));
        // Hands back record objects that a merge broken off by an exception may have left.
        ReleaseSources();
        sources_.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) {
            TMergeSource source;
            source.Run = runs_[i].get();
            source.Order = i;
            source.Record = file_.PopRecordObject();
            // The key space must be set before Advance builds a key into it.
            source.Record->SetSortKeySize(keySize_);
            source.Run->Rewind(bufferRecords);
            sources_.push_back(std::move(source));
        }
        // The queue keeps its greatest element on top, so the comparison asks which source comes
        // later and thereby puts the earliest on top. On equal keys the lower run wins, as its
        // records came earlier in the file.
        auto later = [this](const TMergeSource* a, const TMergeSource* b) {
            const int c = file_.CompareSortKeys(a->Record->GetSortKey(), b->Record->GetSortKey(), true);
            return c != 0 ? c > 0 : a->Order > b->Order;
        };
        std::priority_queue<TMergeSource*, std::vector<TMergeSource*>, decltype(later)> heap(later);
        // A run without records never enters the queue.
        for (TMergeSource& source : sources_)
            if (Advance(source)) heap.push(&source);
        while (!heap.empty()) {
            TMergeSource* top = heap.top();
            // The source leaves the queue before Advance overwrites its record and key, because
            // changing a key inside the heap would break its order.
            heap.pop();
            if (!sink(*top->Record)) break;
            if (Advance(*top)) heap.push(top);
        }
        ReleaseSources();
    }

    void ReleaseSources()
    {
        for (TMergeSource& source : sources_) file_.PushRecordObject(std::move(source.Record));
        sources_.clear();
    }

    TDataFile& file_;
    std::size_t keySize_;
    std::uint32_t runSize_;
    std::size_t recordSize_;
    ShortString directory_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::unique_ptr<TSortRunFile>> runs_;
    std::vector<TMergeSource> sources_;
};

}  // namespace

std::uint32_t SortRunSize(std::uint32_t recordLimit, std::size_t recordSize)
{
    const std::size_t byBytes = recordSize == 0 ? SortRunBytes : SortRunBytes / recordSize;
    // Never 0: SortRecords steps through the file by this count and would not move on otherwise. A
    // record limit of 500 with bytes for 2000 records gives 500.
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, std::min<std::size_t>(recordLimit, byBytes)));
}

// ---- run files ----

TSortRunFile::TSortRunFile(std::size_t recordSize) : recordSize_(recordSize)
{
}

TSortRunFile::~TSortRunFile()
{
    Remove();
}

void TSortRunFile::Create(std::string_view directory, bool inMemory)
{
    file_.SetInMemory(inMemory);
    file_.SetFileName(MakeUniqueFileName(directory, SortRunExtension, inMemory));
    file_.SetExclusive(true);
    file_.CreateFile();
    // Set only once the file exists, so Remove deletes nothing this object did not create.
    created_ = true;
}

void TSortRunFile::Append(const std::uint8_t* images, std::uint32_t count)
{
    if (count == 0) return;
    // Images go behind those already there: after 1000 records of 120 bytes the next write starts
    // at 120000. The product is formed in 64 bits, as a run can outgrow 32.
    file_.WriteAt(static_cast<std::int64_t>(count_) * static_cast<std::int64_t>(recordSize_), images, static_cast<std::int32_t>(count * recordSize_));
    count_ += count;
}

void TSortRunFile::Close()
{
    file_.Close();
}

void TSortRunFile::Rewind(std::uint32_t bufferRecords)
{
    if (!file_.IsOpen()) file_.Open();
    bufferRecords_ = std::max<std::uint32_t>(bufferRecords, 1);
    buffer_.resize(static_cast<std::size_t>(bufferRecords_) * recordSize_);
    // Nothing is read yet; equal positions make the first Next fill the buffer.
    read_ = 0;
    inBuffer_ = 0;
    next_ = 0;
}

const std::uint8_t* TSortRunFile::Next()
{
    // Refills when the buffer is used up: 10 records with a buffer of 4 are read as 4, 4 and 2,
    // then null follows. The pointer returned is good only until a later call refills the buffer.
    if (next_ == inBuffer_) {
        if (read_ >= count_) return nullptr;
        const std::uint32_t n = std::min(bufferRecords_, count_ - read_);
        file_.ReadAt(static_cast<std::int64_t>(read_) * static_cast<std::int64_t>(recordSize_), buffer_.data(), static_cast<std::int32_t>(n * recordSize_));
        read_ += n;
        inBuffer_ = n;
        next_ = 0;
    }
    return buffer_.data() + static_cast<std::size_t>(next_++) * recordSize_;
}

void TSortRunFile::Remove() noexcept
{
    try {
        if (file_.IsOpen()) file_.Close();
        if (created_) {
            // Cleared before the deletion, so one that fails is not tried again.
            created_ = false;
            file_.DeleteFile();
        }
    } catch (...) {
        // Cleanup never masks the sort's own result or failure.
    }
}

// ---- sort keys ----

void TDataFile::BuildSortKey(TRecord& record, std::uint8_t* key)
{
    sortKeys_.Build(record.GetBuffer(), GetRecordSize(), key);
}

void TDataFile::BuildSortKeys()
{
    // Each record carries its own key here, unlike the cached path, which keeps its keys in one
    // array.
    for (auto& record : sortList_) {
        record->SetSortKeySize(sortKeys_.KeySize());
        BuildSortKey(*record, record->GetSortKey());
    }
}

int TDataFile::CompareSortKeys(const std::uint8_t* key1, const std::uint8_t* key2, bool withTail) const
{
    return sortKeys_.Compare(key1, key2, withTail);
}

void TDataFile::DropSortRecords()
{
    for (auto& record : sortList_) PushRecordObject(std::move(record));
    sortList_.clear();
}

// ---- the sort ----

void TDataFile::SortRecords(const TFieldDescriptor* sortFields, std::uint16_t count, std::int32_t limit,
                            TSortFilterCallback filter, bool filterEnabled, TSortFinishCallback finish,
                            bool finishEnabled, TSortStepCallback step, bool stepEnabled, void* caller, bool distinct,
                            bool caseInsensitive)
{
    // Always, also after a failure: the descriptor copies and the sort list go.
    struct Cleanup {
        TDataFile& file;
        ~Cleanup()
        {
            // The guard is declared ahead of all that compares keys, so it is destroyed last and
            // the key description lasts as long as its users.
            file.DropSortRecords();
            file.sortKeys_.Clear();
        }
    } cleanup{*this};

    sortKeys_.Assign(sortFields, count, caseInsensitive, GetLocaleId(), GetSortOrderId());
    const std::size_t sortKeySize = sortKeys_.KeySize();

    TSortOptions options;
    options.Limit = limit;
    options.Filter = filterEnabled ? filter : nullptr;
    options.Finish = finishEnabled ? finish : nullptr;
    options.Step = stepEnabled ? step : nullptr;
    options.Caller = caller;
    options.Distinct = distinct;

    const std::uint32_t physical = GetPhysicalRecordCount();
    const std::size_t recordSize = GetRecordSize();
    const std::uint32_t runSize = SortRunSize(table_->GetDataCacheRecordLimit(), recordSize);
    auto byKey = [this](const std::unique_ptr<TRecord>& a, const std::unique_ptr<TRecord>& b) {
        return CompareSortKeys(a->GetSortKey(), b->GetSortKey(), true) < 0;
    };
    std::uint32_t output = 0;

    if (physical == 0 || limit == 0 || recordSize == 0) {
        // The output stays 0 here, so with limit 0 the closing steps leave a table without active
        // records.
        DropCachedRecords();
    } else if (cache_.size() == physical) {
        // Every record is cached: sort positions over one contiguous copy of the keys,
        // built straight from the cached records, which are dropped at the end.
        struct DropCache {
            TDataFile& file;
            // Runs when the block ends, also by an exception. Until then the sort works on
            // pointers to cached records; afterwards the cached images would no longer match the
            // rewritten file.
            ~DropCache() { file.DropCachedRecords(); }
        } dropCache{*this};
        std::vector<TRecord*> records;
        records.reserve(cache_.size());
        for (TRecord* record = cache_.Oldest(); record != nullptr; record = cache_.Newer(record))
            if (record->GetRecordState() == RecordActive) records.push_back(record);
        const std::size_t n = records.size();
        // The key of record i starts at i * sortKeySize, so comparisons run through one block of
        // memory.
        std::vector<std::uint8_t> keys(n * sortKeySize);
        std::vector<std::uint32_t> order(n);
        for (std::size_t i = 0; i < n; ++i) {
            BuildSortKey(*records[i], keys.data() + i * sortKeySize);
            order[i] = static_cast<std::uint32_t>(i);
        }
        // Only positions move: an order of 2, 0, 1 means that the third record comes first.
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return CompareSortKeys(keys.data() + a * sortKeySize, keys.data() + b * sortKeySize, true) < 0;
        });
        TSortEmitter emitter(*this, options, sortKeySize, std::min<std::uint32_t>(static_cast<std::uint32_t>(n), runSize));
        for (std::uint32_t i : order)
            if (!emitter.Take(records[i]->GetBuffer(), keys.data() + static_cast<std::size_t>(i) * sortKeySize)) break;
        output = emitter.Finish();
    } else {
        // The chunks below are read straight from the file, so changes held in the cache must
        // reach it first, before the cache is dropped.
        FlushRecords();
        DropCachedRecords();

        // Cut the file into sorted runs: one read per chunk, one write per run.
        TRunMerge merge(*this, sortKeySize, runSize);
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(runSize) * recordSize);
        for (std::uint32_t first = 1; first <= physical;) {
            // With 2500 records and a run size of 1000 the chunks are 1000, 1000 and 500.
            const std::uint32_t n = std::min(runSize, physical - first + 1);
            ReadAt(static_cast<std::int64_t>(RecordOffset(first)), chunk.data(), static_cast<std::int32_t>(n * recordSize));
            for (std::uint32_t i = 0; i < n; ++i) {
                std::unique_ptr<TRecord> record = PopRecordObject();
                record->SetRecordNumber(first + i);
                record->LoadFromBuffer(chunk.data() + static_cast<std::size_t>(i) * recordSize);
                // Inactive records go back to the pool and reach no run, which is how they drop
                // out of the file.
                if (record->GetRecordState() == RecordActive) sortList_.push_back(std::move(record));
                else PushRecordObject(std::move(record));
            }
            first += n;
            BuildSortKeys();
            std::stable_sort(sortList_.begin(), sortList_.end(), byKey);
            merge.AddRun(sortList_);
            // Returning the objects to the pool lets the next chunk use them again, so memory
            // stays bounded by one run.
            DropSortRecords();
        }

        TSortEmitter emitter(*this, options, sortKeySize, runSize);
        // By now the whole input is in run files, so the emitter can overwrite the data file while
        // the merge goes on reading.
        merge.Merge([&](TRecord& record) { return emitter.Take(record.GetBuffer(), record.GetSortKey()); });
        output = emitter.Finish();
    }

    // The records are 1..output now; nothing is deleted any more.
    if (output != physical) {
        WriteAt(static_cast<std::int64_t>(RecordOffset(output + 1)), nullptr, 0);
        // With 40 rows put out, the next new record gets number 41.
        header_.NextRecordNumber = static_cast<std::int32_t>(output + 1);
        header_.HeaderChangedFlag = true;
    }
    // The old chain of free records ran through places that now hold rows or lie behind the last
    // one.
    SetFirstFreeRecord(0);
    table_->SetActiveRecordCount(static_cast<std::int32_t>(output));
}

}  // namespace vellum
