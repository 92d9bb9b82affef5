// A key range of an index as a list of records in record-number order, and the records of
// such a list read one by one with the rest of a filter tree tested on them: the walk a join
// step takes for each outer row where a filter would clear and rebuild bitmaps over the
// whole table.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// The conjuncts of a tree's AND chain, in order, into conjuncts; pending is the walk's stack.
void SplitConjuncts(const TExpToken* tree, std::vector<const TExpToken*>& conjuncts,
                    std::vector<const TExpToken*>& pending)
{
    conjuncts.clear();
    pending.clear();
    pending.push_back(tree);
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == ekBinary && node->Code == opAnd && node->Left != nullptr && node->Right != nullptr) {
            pending.push_back(node->Right);
            pending.push_back(node->Left);
        } else {
            conjuncts.push_back(node);
        }
    }
}

}  // namespace

bool TDataCursor::KeyWalkFits(const TFilter* own) const
{
    if (!open_ || table_ == nullptr || remote_ || !UsesRecordNumberOrder() || rangeActive_) return false;
    return std::none_of(filters_.begin(), filters_.end(), [&](const auto& f) { return f->Active && f.get() != own; });
}

bool TDataCursor::KeyRangeRecords(const TExpToken* tree, std::size_t limit, std::vector<std::int32_t>& records,
                                  const TExpToken*& exact)
{
    records.clear();
    exact = nullptr;
    walkRangesCondition_ = nullptr;
    walkConjunctsTree_ = nullptr;
    if (!open_ || table_ == nullptr || remote_ || tree == nullptr) return false;
    TReadScope read(*this);
    SplitConjuncts(tree, walkConjuncts_, walkPending_);
    walkConjunctsTree_ = tree;
    bool taken = false;
    RunWithRestart([&] {
        for (const TExpToken* node : walkConjuncts_) {
            bool whole = false;
            if (!LeafRecordsOnce(node, limit, records, taken, whole)) return false;
            if (taken) {
                exact = whole ? node : nullptr;
                return true;
            }
        }
        return true;
    });
    if (!taken) records.clear();
    walkRangesCondition_ = exact;
    // The records stay as their keys showed them while this lock is held and the counters hold.
    keyWalkStamp_ = {table_, index_.Slot, table_->GetIndexChangeCount(), table_->GetDataChangeCount(),
                     table_->GetDiscardCount()};
    keyWalkLocked_ = table_->StatementReadLock().Held;
    return taken;
}

bool TDataCursor::LeafRecordsOnce(const TExpToken* node, std::size_t limit, std::vector<std::int32_t>& records,
                                  bool& taken, bool& exact)
{
    taken = false;
    exact = false;
    records.clear();
    TIndexLeaf leaf;
    if (node->Kind == ekPredicate || !IndexLeafOf(node, leaf)) return true;
    walkIndexSaved_ = index_;
    struct TRestore {
        TCurrentIndex& index;
        const TCurrentIndex& saved;
        ~TRestore() { index = saved; }
    } restore{index_, walkIndexSaved_};
    if (!SelectWalkIndex(leaf.Column->FieldNo, leaf.CaseInsensitive, leaf.AnyCase)) return true;
    TConditionRanges& ranges = walkRanges_;
    if (!BuildRange(leaf.Op, leaf.PartialLength, leaf.Constant, leaf.Column, ranges) || ranges.Inverted) return true;
    for (const TKeyInterval& interval : ranges.Intervals) {
        bool complete = true;
        if (!AddSlotRangeToList(interval.Start.data(), interval.End.data(), limit, records, complete)) return false;
        if (!complete) {
            records.clear();
            return true;
        }
    }
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    taken = true;
    // The keys answer the condition itself where a range of keys is the condition's whole
    // answer, as for a cursor's range (no inequality, no NULL, the index's case).
    exact = leaf.Op != opNotEqual && leaf.Constant != nullptr && leaf.Constant->IsNull == 0 &&
            (leaf.AnyCase || index_.IndexCaseInsensitive == leaf.CaseInsensitive);
    return true;
}

bool TDataCursor::SelectWalkIndex(std::uint16_t fieldNo, bool caseInsensitive, bool anyCase)
{
    // The counters cover a change of the indexes (the index file changes) and dropped caches.
    const TWalkLeafStamp now{table_, 0, table_->GetIndexChangeCount(), table_->GetDataChangeCount(),
                             table_->GetDiscardCount()};
    TWalkIndexChoice& choice = walkIndexChoice_;
    if (choice.Stamp != now || choice.FieldNo != fieldNo || choice.CaseInsensitive != caseInsensitive ||
        choice.AnyCase != anyCase) {
        choice.Stamp = {};
        const TCurrentIndex before = index_;
        choice.Found = SelectIndexForField(fieldNo, caseInsensitive, anyCase);
        choice.Index = index_;
        index_ = before;
        choice.Stamp = now;
        choice.FieldNo = fieldNo;
        choice.CaseInsensitive = caseInsensitive;
        choice.AnyCase = anyCase;
    }
    if (!choice.Found) return false;
    index_ = choice.Index;
    return true;
}

bool TDataCursor::KeyInWalkRanges(const std::uint8_t* record) const
{
    // The walk's index is named, not made current: no index state is switched per record.
    const TCurrentIndex& index = walkIndexChoice_.Index;
    if (index.IndexFieldCount < 1) return false;
    // The ranges bound the first key part alone (BuildRange pads the rest to the index's
    // extremes): that part decides, and only it is built.
    const int p = std::clamp(index.IndexFields[0].PartSize + 1, 0, std::min(index.KeySize, KeyBufferSize));
    std::array<std::uint8_t, KeyBufferSize> key;
    std::memset(key.data(), 0, static_cast<std::size_t>(p));
    BuildKeyPart(index, 0, record, key.data());
    for (const TKeyInterval& interval : walkRanges_.Intervals) {
        const bool above = CompareKeys(index, interval.Start.data(), key.data(), p) <= 0;
        if (above && CompareKeys(index, key.data(), interval.End.data(), p) <= 0) return true;
    }
    return false;
}

bool TDataCursor::AddSlotRangeToList(const std::uint8_t* low, const std::uint8_t* high, std::size_t limit,
                                     std::vector<std::int32_t>& records, bool& complete)
{
    complete = true;
    if (CompareKeys(low, high, index_.KeySize) > 0) return true;
    const TWalkLeafStamp now{table_, index_.Slot, table_->GetIndexChangeCount(), table_->GetDataChangeCount(),
                             table_->GetDiscardCount()};
    int entry = 0;
    std::int64_t number = 0;
    // The walk moves the kept leaf itself; it is kept again only where the walk ended on a leaf.
    if (!WalkStartLeaf(low, now, entry, number)) return false;
    TPage& page = *walkLeaf_;
    walkLeafStamp_ = {};
    walkLeafNext_ = 0;
    if (page.GetKeyCount() == 0) return true;
    // A step past the leaf's last entry keeps that key as the one below the next leaf.
    auto keepBelow = [&] {
        if (entry < page.GetKeyCount()) return;
        std::memcpy(walkLeafBelow_.data(), page.GetKey(page.GetKeyCount()), static_cast<std::size_t>(index_.KeySize));
        walkLeafBelowKnown_ = true;
    };
    if (CompareKeys(page.GetKey(entry), low, index_.KeySize) < 0) {
        keepBelow();
        const TStepResult r = StepEntry(page, entry, number, 1);
        if (r == TStepResult::Restart) return false;
        if (r == TStepResult::Failed) {
            walkLeafBelowKnown_ = false;
            return true;
        }
    }
    const std::int32_t recordCount = GetPhysicalRecordCount();
    const std::int32_t pages = table_->GetIndexFile().GetPageCount();
    for (std::int32_t visited = 0;; ++visited) {
        if (visited > pages) page.RaiseCorrupt();
        const std::size_t before = records.size();
        const bool more = page.AddRangeToList(comparer_, high, entry, recordCount, records);
        if (records.size() > limit) {
            complete = false;
            walkLeafStamp_ = now;
            return true;
        }
        if (!more) {
            walkLeafStamp_ = now;
            // Each entry from the first one read up to the stop gave one record.
            walkLeafNext_ = std::max(entry, 1) + static_cast<int>(records.size() - before);
            return true;
        }
        entry = page.GetKeyCount();
        keepBelow();
        const TStepResult r = StepEntry(page, entry, number, 1);
        if (r == TStepResult::Restart) return false;
        if (r == TStepResult::Failed) {
            walkLeafBelowKnown_ = false;
            return true;
        }
    }
}

bool TDataCursor::WalkStartLeaf(const std::uint8_t* low, const TWalkLeafStamp& now, int& entry, std::int64_t& number)
{
    const int k = index_.KeySize;
    // The outer rows of a join often come in key order: the next key lies in the same leaf,
    // which a cached page would give as well; in the leaf the last walk stepped into, also
    // from its first entry on (no key before the leaf is as high).
    if (walkLeaf_ && walkLeafStamp_ == now && walkLeaf_->GetKeyCount() > 0 && walkLeaf_->IsLeaf() &&
        (CompareKeys(walkLeaf_->GetKey(1), low, k) < 0 ||
         (walkLeafBelowKnown_ && CompareKeys(walkLeafBelow_.data(), low, k) < 0)) &&
        CompareKeys(low, walkLeaf_->GetKey(walkLeaf_->GetKeyCount()), k) <= 0) {
        // Where the last walk stopped, when the low key falls there: its first key at or
        // above low, the key before it below (or the leaf's first key, as tested above).
        const int next = walkLeafNext_;
        if (next >= 1 && next <= walkLeaf_->GetKeyCount() && CompareKeys(walkLeaf_->GetKey(next), low, k) >= 0 &&
            (next == 1 || CompareKeys(walkLeaf_->GetKey(next - 1), low, k) < 0)) {
            entry = next;
            number = 1 + walkLeaf_->CountRecordsBefore(next);
            return true;
        }
        int p = 1;
        std::int64_t position = 1;
        walkLeaf_->SeekLowKey(comparer_, low, p, position);
        if (p < 1 || p > walkLeaf_->GetKeyCount()) walkLeaf_->RaiseCorrupt();
        entry = p;
        number = position;
        return true;
    }
    walkLeafStamp_ = {};
    walkLeafBelowKnown_ = false;
    walkLeafNext_ = 0;
    if (!walkLeaf_) walkLeaf_ = std::make_unique<TPage>();
    bool exact = false;
    return Descend(TSeekKind::LowKey, low, nullptr, *walkLeaf_, entry, number, exact);
}

const std::uint8_t* TDataCursor::WalkRunImage(std::int32_t n, std::size_t walkLength, std::size_t recordSize,
                                              TRecord*& cached)
{
    cached = nullptr;
    // Runs pay when the outer rows follow the inner table's record order; where nearly every
    // read still misses they are left off for a while and tried again.
    constexpr std::uint32_t Window = 64;
    constexpr std::uint32_t OffReads = 4096;
    // The runs of one walk's records: the walks of the next outer rows, which often read the
    // records that follow, find them there.
    constexpr std::size_t MostRuns = 64;
    TDataFile& file = table_->GetDataFile();
    // Runs read before a change of this process or another user's are dropped.
    auto dropStaleRuns = [&] {
        const TWalkLeafStamp now{table_, 0, 0, table_->GetDataChangeCount(), table_->GetDiscardCount()};
        if (now != walkRunsStamp_ || file.GetImageGeneration() != walkRunsGeneration_) {
            for (TWalkRun& run : walkRuns_) run.Count = 0;
            walkRunsStamp_ = now;
            walkRunsGeneration_ = file.GetImageGeneration();
        }
    };
    dropStaleRuns();
    const auto number = static_cast<std::uint32_t>(n);
    auto inRuns = [&]() -> const std::uint8_t* {
        const std::size_t count = walkRuns_.size();
        std::size_t i = walkRunNext_ < count ? walkRunNext_ : 0;
        for (std::size_t tried = 0; tried < count; ++tried, i = i + 1 < count ? i + 1 : 0) {
            TWalkRun& run = walkRuns_[i];
            if (run.Count != 0 && n >= run.First && number - static_cast<std::uint32_t>(run.First) < run.Count) {
                run.Used = ++walkRunUses_;
                walkRunNext_ = i + 1;
                return run.Images.data() +
                       static_cast<std::size_t>(number - static_cast<std::uint32_t>(run.First)) * recordSize;
            }
        }
        return nullptr;
    };
    // The runs first: while their stamp holds they show what a fetch would answer (their
    // read laid the cached records over the file's), without a cache look-up per record.
    const std::uint8_t* image = walkLength == 0 ? nullptr : inRuns();
    if (image == nullptr) {
        cached = file.PinCachedRecord(number);
        if (cached != nullptr || walkLength == 0) return nullptr;
    }
    if (walkRunsOff_ > 0) {
        --walkRunsOff_;
        return image;
    }
    walkRunMisses_ += image == nullptr ? 1 : 0;
    if (++walkRunReads_ == Window) {
        if (walkRunMisses_ * 4 > Window * 3) walkRunsOff_ = OffReads;
        walkRunReads_ = walkRunMisses_ = 0;
    }
    if (image != nullptr) return image;
    const std::size_t left = static_cast<std::size_t>(GetPhysicalRecordCount() - n) + 1;
    const auto length = static_cast<std::uint32_t>(std::min(left, std::size_t{file.GetReadAheadCount()}));
    if (length < 2) return nullptr;
    // The read lock and change detection of a miss come first; dropped caches restart.
    if (!table_->GetStrictChangeDetection() && LockReadDetectChanges()) {
        AfterRestart(false);
        return nullptr;
    }
    dropStaleRuns();
    TWalkRun* target = nullptr;
    if (walkRuns_.size() < std::min(MostRuns, walkLength)) {
        target = &walkRuns_.emplace_back();
    } else {
        target = &walkRuns_.front();
        for (TWalkRun& run : walkRuns_)
            if (run.Count == 0 || run.Used < target->Used) {
                target = &run;
                if (run.Count == 0) break;
            }
    }
    target->Count = 0;
    if (target->Images.size() < length * recordSize) target->Images.resize(length * recordSize);
    const std::uint32_t loaded = file.ReadRecordImages(number, length, target->Images.data());
    if (loaded == 0) return nullptr;
    target->First = n;
    target->Count = loaded;
    target->Used = ++walkRunUses_;
    walkRunNext_ = static_cast<std::size_t>(target - walkRuns_.data()) + 1;
    return target->Images.data();
}

bool TDataCursor::ReadRecordPassing(std::int32_t n, const TExpToken* tree, const TExpToken* exact,
                                    std::uint8_t* buffer, bool readAhead, std::size_t walkLength)
{
    if (!open_ || table_ == nullptr || remote_ || n < 1 || n > GetPhysicalRecordCount()) return false;
    TReadScope read(*this);
    const std::size_t recordSize = GetRecordSize();
    // A cached record is read where it is, without making it the cache's newest: the walk
    // reads it once, and moving records of a large cache costs more than the read.
    TRecord* record = nullptr;
    const std::uint8_t* image = WalkRunImage(n, walkLength, recordSize, record);
    // The exact condition holds for the records its keys gave unless the table may have
    // changed since: another lock (changes detected) or a change of this process.
    const TWalkLeafStamp now{table_, keyWalkStamp_.Slot, table_->GetIndexChangeCount(), table_->GetDataChangeCount(),
                             table_->GetDiscardCount()};
    const TExpToken* skip =
        exact != nullptr && keyWalkLocked_ && table_->StatementReadLock().Held && now == keyWalkStamp_ ? exact : nullptr;
    // A change of another user drops the caches: the record is read again.
    for (int attempt = 0; image == nullptr && record == nullptr &&
                          !table_->GetRecord(this, static_cast<std::uint32_t>(n), record, TReadDirection::Forward,
                                             false, readAhead);
         ++attempt) {
        AfterRestart(false);
        if (attempt > 2) RaiseTableCode(VELLUM_LOCKTIMEOUT);
    }
    const std::uint8_t* bytes = image != nullptr ? image : record->GetBuffer();
    bool passes = false;
    try {
        // The key condition too: the record may have changed since its key was read.
        passes = recordSize <= RecordStateOffset || bytes[RecordStateOffset] != RecordDeleted;
        // The records of the last KeyRangeRecords' walk reuse its split of the tree.
        if (passes && (tree != walkConjunctsTree_ || tree == nullptr)) {
            walkConjunctsTree_ = nullptr;
            SplitConjuncts(tree, walkConjuncts_, walkPending_);
        }
        for (const TExpToken* node : walkConjuncts_) {
            if (!passes) break;
            if (node == skip) continue;
            // The record as it is now against the keys of the exact condition: its answer.
            if (node == exact && exact == walkRangesCondition_) {
                passes = KeyInWalkRanges(bytes);
                continue;
            }
            TExpToken* value = EvaluateExpression(node, bytes, &evaluation_, localeId_, sortOrderId_,
                                                  &TDataCursor::FilterColumnValue);
            passes = value != nullptr && value->IsNull == 0 && BooleanValue(value) != 0;
            ReleaseExpToken(value);
        }
        if (passes) {
            const std::size_t size = std::min(recordSize, recordBufferSize_);
            std::memcpy(buffer, bytes, size);
            if (size < recordBufferSize_) std::memset(buffer + size, 0, recordBufferSize_ - size);
        }
    } catch (...) {
        UnpinRecord(record);
        throw;
    }
    UnpinRecord(record);
    if (passes) ComputeFields(buffer);
    return passes;
}

}  // namespace vellum
