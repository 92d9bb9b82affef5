// The key check of the record pass: whether every key index holds the key of each active
// record with its record number, none of a deleted record, and "Sys Deleted" the key of
// every record. One index at a time, the index's leaf entries are collected in key order
// (a walk bounded in depth that visits no page twice) and grouped by record number; then
// each record's key is set against the entries pointing at it, in one pass over the
// records, instead of one descent per record and index through the small page caches.
//
// Every stored key of an index is unique (non-unique keys end with the identifier), so a
// leaf sequence that is not strictly ascending is damage; on an ascending sequence at most
// one entry holds a record's key, the one a descent would find.

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/core/maintenance/RepairRecordReader.h"
#include "engine/core/maintenance/TableRepairRun.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// Fixed-size keys in one block, each with its record number.
struct TKeyList {
    int KeySize = 0;
    std::vector<std::uint8_t> Keys;
    std::vector<std::int32_t> Records;

    void Add(const std::uint8_t* key, std::int32_t record)
    {
        Keys.insert(Keys.end(), key, key + KeySize);
        Records.push_back(record);
    }
    std::size_t Count() const { return Records.size(); }
    const std::uint8_t* Key(std::size_t i) const { return Keys.data() + i * static_cast<std::size_t>(KeySize); }
};

// The leaf entries of the slot in key order; false for a damaged tree (a page out of the
// file, seen twice, too deep, not a tree page, a page whose first key is not the one its
// parent holds for it, or keys not strictly ascending).
bool CollectLeafEntries(TDataCursor& cursor, std::int32_t root, std::int32_t pages, TKeyList& entries)
{
    std::unordered_set<std::int32_t> visited;
    const int k = entries.KeySize;
    struct TCollector {
        TDataCursor& cursor;
        std::int32_t pages;
        int k;
        std::unordered_set<std::int32_t>& visited;
        TKeyList& entries;

        bool Visit(std::int32_t n, const std::uint8_t* parentKey, int depth)
        {
            if (depth > MaxDescentLevels || n < 1 || n > pages || !visited.insert(n).second) return false;
            TKeyList children{k, {}, {}};
            {
                TRepairPinnedPage page(cursor, n);
                if (page->GetKeyCount() < 1 || page->GetPageType() == ptRawData) return false;
                if (parentKey != nullptr && cursor.CompareKeys(page->GetKey(1), parentKey, k) != 0) return false;
                for (int i = 1; i <= page->GetKeyCount(); ++i) {
                    if (!page->IsLeaf()) {
                        children.Add(page->GetKey(i), page->GetEntryPointer(i));
                        continue;
                    }
                    if (entries.Count() > 0 && cursor.CompareKeys(entries.Key(entries.Count() - 1), page->GetKey(i), k) >= 0)
                        return false;
                    entries.Add(page->GetKey(i), page->GetEntryPointer(i));
                }
            }
            for (std::size_t i = 0; i < children.Count(); ++i)
                if (!Visit(children.Records[i], children.Key(i), depth + 1)) return false;
            return true;
        }
    };
    TCollector collector{cursor, pages, k, visited, entries};
    return collector.Visit(root, nullptr, 1);
}

// Records whose entries one step of the grouping below places: their counters and places
// stay in the processor cache while they are written.
constexpr std::size_t GroupRecordSpan = std::size_t{1} << 16;
// Records ahead whose stored keys the pass over the records fetches into the cache.
constexpr std::size_t KeyCheckLookahead = 8;

// The entries in record order, by their numbers: those of record n at first[n] ..
// first[n + 1] - 1, each record's in the entries' order. The entries are first split by
// spans of record numbers, then each span's are placed: no write lands far from the one
// before, whatever the order of the records in the index.
std::vector<std::uint32_t> GroupByRecord(const TKeyList& entries, const std::vector<std::uint32_t>& first)
{
    const std::size_t records = first.size() - 2;
    const std::size_t spans = records / GroupRecordSpan + 1;
    std::vector<std::uint32_t> byRecord(entries.Count());
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    auto place = [&](std::size_t e) {
        byRecord[next[static_cast<std::size_t>(entries.Records[e])]++] = static_cast<std::uint32_t>(e);
    };
    if (spans == 1) {
        for (std::size_t e = 0; e < entries.Count(); ++e) place(e);
        return byRecord;
    }
    // The entries of span s (records s * GroupRecordSpan onwards) start at first of its
    // first record.
    std::vector<std::uint32_t> spanNext(spans);
    for (std::size_t s = 0; s < spans; ++s) spanNext[s] = first[s * GroupRecordSpan];
    std::vector<std::uint32_t> bySpan(entries.Count());
    for (std::size_t e = 0; e < entries.Count(); ++e)
        bySpan[spanNext[static_cast<std::size_t>(entries.Records[e]) / GroupRecordSpan]++] = static_cast<std::uint32_t>(e);
    for (std::uint32_t e : bySpan) place(e);
    return byRecord;
}

}  // namespace

void TTableRepairRun::CheckRecordKeys()
{
    // A record given a new identifier has keys no index holds yet.
    if (identifierReplaced_) indexOk_ = false;
    if (!indexOk_) return;
    std::vector<std::uint8_t> slots = KeySlots();
    slots.push_back(SysDeletedSlot);
    // Without a failed record the pass saw every record, and counted the active ones.
    const bool anyFailed = std::find(failedRecords_.begin(), failedRecords_.end(), true) != failedRecords_.end();
    const auto records = static_cast<std::size_t>(std::max(recordCount_, 0));
    std::uint8_t key[KeyBufferSize] = {};
    try {
        for (std::uint8_t slot : slots) {
            cursor_.SetCurrentIndex(slot);
            const int k = cursor_.CurrentIndexInfo().KeySize;
            const bool deletedIndex = slot == SysDeletedSlot;

            TKeyList stored{k, {}, {}};
            const std::int32_t root = table_.GetIndexDescriptor(slot).RootPage;
            if (root != 0 && !CollectLeafEntries(cursor_, root, table_.GetIndexFile().GetPageCount(), stored)) {
                indexOk_ = false;
                return;
            }
            // An entry for a record the file does not hold, or one more than the records ask
            // for (the index holds one key per active record, "Sys Deleted" one per record).
            const auto wantedCount = static_cast<std::size_t>(deletedIndex ? recordCount_ : activeCount_);
            if ((!anyFailed && stored.Count() != wantedCount) ||
                std::any_of(stored.Records.begin(), stored.Records.end(),
                            [&](std::int32_t r) { return r < 1 || r > recordCount_; })) {
                indexOk_ = false;
                return;
            }

            // The stored entries in record order: those of record n are first[n] ..
            // first[n + 1] - 1 of byRecord, read in the order of the pass below.
            std::vector<std::uint32_t> first(records + 2, 0);
            for (std::int32_t r : stored.Records) ++first[static_cast<std::size_t>(r) + 1];
            for (std::size_t n = 1; n < first.size(); ++n) first[n] += first[n - 1];
            const std::vector<std::uint32_t> byRecord = GroupByRecord(stored, first);

            // Each record's key is either met among its entries or known to be missing.
            TRepairRecordReader reader(table_.GetDataFile(), recordCount_);
            for (std::int32_t n = 1; n <= recordCount_; ++n) {
                if (failedRecords_[static_cast<std::size_t>(n)]) continue;
                std::optional<TRepairPinnedRecord> record;
                const std::uint8_t* image = reader.Image(n);
                if (image == nullptr) image = (*record.emplace(cursor_, n, readAhead_)).GetBuffer();
                const bool present = deletedIndex || image[RecordStateOffset] == RecordActive;
                if (deletedIndex)
                    cursor_.BuildRecordIdKey(image, key);
                else
                    cursor_.BuildIndexKey(image, key);
                bool found = false;
                const auto at = static_cast<std::size_t>(n);
                if (at + KeyCheckLookahead <= records && first[at + KeyCheckLookahead] < byRecord.size())
                    __builtin_prefetch(stored.Key(byRecord[first[at + KeyCheckLookahead]]));
                for (std::uint32_t e = first[at]; e < first[at + 1] && !found; ++e)
                    found = cursor_.CompareKeys(stored.Key(byRecord[e]), key, k) == 0;
                if (found != present) {
                    indexOk_ = false;
                    return;
                }
            }
            treeWalked_[slot] = true;
        }
    } catch (const EVellumEngineError&) {
        indexOk_ = false;
    }
}

void TTableRepairRun::CheckTextKeyEntries()
{
    if (!indexOk_ || !textKeysKnown_) return;
    try {
        cursor_.SetCurrentIndex(SysTextSlot);
        TKeyList stored{TextKeySize, {}, {}};
        const std::int32_t root = table_.GetIndexDescriptor(SysTextSlot).RootPage;
        if (root != 0 && !CollectLeafEntries(cursor_, root, table_.GetIndexFile().GetPageCount(), stored)) {
            indexOk_ = false;
            return;
        }
        if (stored.Count() != textKeys_.size()) {
            indexOk_ = false;
            return;
        }
        for (std::size_t i = 0; i < stored.Count(); ++i) {
            const std::string key(reinterpret_cast<const char*>(stored.Key(i)), TextKeySize);
            if (stored.Records[i] < 1 || stored.Records[i] > recordCount_ || !textKeys_.contains(key)) {
                indexOk_ = false;
                return;
            }
        }
        treeWalked_[SysTextSlot] = true;
    } catch (const EVellumEngineError&) {
        indexOk_ = false;
    }
}

}  // namespace vellum
