// Bottom-up index builds against trees built key by key from the same keys in the same
// order: the same entries, every tree invariant and the free chain, key-by-key inserts and
// deletes afterwards, a reopen; for unique and non-unique keys, every leaf compression,
// descending and case-insensitive orders, indexes without counts, run files and their
// group merges, and a free chain left by earlier pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/storage/tables/IndexBuilder.h"
#include "tests/engine/storage/tables/IndexTestSupport.h"

namespace vellum::indextest {
namespace {

constexpr int kByKey = 1;
constexpr int kBuilt = 2;

// Byte order with the letters of either case equal, as a case-insensitive index compares.
class TFoldingComparer : public TKeyComparer {
public:
    int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n) override
    {
        for (int i = 0; i < n; ++i) {
            const int x = Fold(a[i]);
            const int y = Fold(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }

private:
    static int Fold(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
};

enum class TOrder { Ascending, Descending, Folding };
// The keys as added: shuffled, in the index's order, or in it but for the last one.
enum class TInput { Shuffled, Sorted, SortedButLast };

class TOrderedCursor : public TTestCursor {
public:
    TOrderedCursor(TIndexFile& file, int slot, TOrder order)
        : TTestCursor(file, slot), order_(order), descending_(true)
    {
    }
    TKeyComparer& GetKeyComparer() override
    {
        switch (order_) {
        case TOrder::Descending: return descending_;
        case TOrder::Folding: return folding_;
        default: return TTestCursor::GetKeyComparer();
        }
    }

private:
    TOrder order_;
    TByteOrderKeyComparer descending_;
    TFoldingComparer folding_;
};

struct BuildCase {
    const char* name;
    int keySize;
    bool unique;
    std::uint8_t mode;
    TOrder order;
    int keys;
    bool noCounts = false;
    std::size_t memoryBytes = IndexBuildMemoryBytes;
    bool duplicates = false;   // unique keys given twice: the later record goes back
    bool freeChain = false;    // the built slot has freed pages before the build
    int sharedPrefix = 0;      // leading bytes all keys but every 97th share
    TInput input = TInput::Shuffled;
    bool bulk = false;         // keys added in runs of consecutive records, room reserved first
};

class IndexBuilderTest : public ::testing::TestWithParam<BuildCase> {
protected:
    void SetUp() override
    {
        const BuildCase& c = GetParam();
        table.PrivateDir = folder.Dir();
        file = std::make_unique<TIndexFile>(&table);
        file->SetFileName(folder.File("POLICY.IDX"));
        file->CreateFile();
        for (int slot : {kByKey, kBuilt}) {
            TIndexDescriptor d = MakeIndex(slot == kByKey ? "ByKey" : "Built", c.keySize, c.unique, c.mode);
            d.NoCounts = c.noCounts;
            file->SetIndexDescriptor(slot, d);
        }
        file->SetSecondaryIndexCount(2);
        byKey = std::make_unique<TOrderedCursor>(*file, kByKey, c.order);
        built = std::make_unique<TOrderedCursor>(*file, kBuilt, c.order);
    }

    // Keys with shared prefixes, trailing zeros and (folding order) letters of both cases.
    Key MakeKey(int value, std::int32_t record) const
    {
        const BuildCase& c = GetParam();
        Key key(static_cast<std::size_t>(c.keySize), 0);
        const int lead = c.sharedPrefix;
        for (int i = 0; i < lead; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x5A + i % 3);
        if (lead > 3 && value % 97 == 0) key[3] = 0x01;
        const int body = (c.unique ? c.keySize : c.keySize - 4) - lead;
        key[lead] = static_cast<std::uint8_t>(value >> 8);
        key[lead + 1] = static_cast<std::uint8_t>(value);
        const int run = std::min(body - 2, (value * 37) % body);
        for (int i = 0; i < run; ++i) {
            std::uint8_t b = static_cast<std::uint8_t>((value * 13 + i * 7) % 251 + 1);
            if (c.order == TOrder::Folding) b = static_cast<std::uint8_t>(((value + i) % 2 ? 'a' : 'A') + (value / 3 + i) % 26);
            key[static_cast<std::size_t>(lead + 2 + i)] = b;
        }
        if (!c.unique) {
            key[c.keySize - 4] = static_cast<std::uint8_t>(record >> 24);
            key[c.keySize - 3] = static_cast<std::uint8_t>(record >> 16);
            key[c.keySize - 2] = static_cast<std::uint8_t>(record >> 8);
            key[c.keySize - 1] = static_cast<std::uint8_t>(record);
        }
        return key;
    }

    bool ExistsByKey(const Key& key)
    {
        std::int32_t n = file->GetRootPageNumber(kByKey);
        if (n == 0) return false;
        for (;;) {
            TPage* page = nullptr;
            if (!byKey->GetPage(n, page)) throw std::runtime_error("restart");
            int position = 0;
            const bool found = page->FindKey(byKey->GetKeyComparer(), key.data(), position);
            const bool leaf = page->IsLeaf();
            const std::int32_t child = leaf ? 0 : page->GetEntryPointer(position);
            byKey->UnpinPage(page);
            if (leaf) return found;
            n = child;
        }
    }

    TTreeReport Check(TTestCursor& cursor)
    {
        TTreeChecker checker(cursor);
        TTreeReport report = checker.Check();
        return report;
    }

    TEngineScope engine;
    TTempFolder folder;
    TTestTable table;
    std::unique_ptr<TIndexFile> file;
    std::unique_ptr<TOrderedCursor> byKey;
    std::unique_ptr<TOrderedCursor> built;
};

TEST_P(IndexBuilderTest, BuildsTheTreeOfKeyByKeyInsertsAndTakesLaterChanges)
{
    const BuildCase& c = GetParam();
    std::mt19937 random(77 + c.keySize * 3 + c.mode);
    const int domain = c.unique ? 40000 : 300;
    if (c.freeChain) {
        // Pages of an earlier tree of the slot, all freed again.
        std::vector<Key> earlier;
        for (int i = 0; i < 600; ++i) {
            earlier.push_back(MakeKey(i * 7 % domain, 1000000 + i));
            if (c.unique && std::find(earlier.begin(), earlier.end() - 1, earlier.back()) != earlier.end() - 1) {
                earlier.pop_back();
                continue;
            }
            InsertIndexKey(*built, earlier.back(), 1000000 + i);
        }
        for (const Key& key : earlier) ASSERT_TRUE(DeleteIndexKey(*built, key));
        ASSERT_EQ(0, file->GetRootPageNumber(kBuilt));
        ASSERT_NE(0, file->GetIndexDescriptor(kBuilt).FreePage);
    }

    TIndexBuilder builder(*built, c.keySize, folder.Dir(), false, c.memoryBytes);
    std::vector<std::int32_t> expectedBack;
    std::vector<int> values;
    for (int i = 0; i < c.keys; ++i) values.push_back(static_cast<int>(random() % domain));
    if (c.unique && !c.duplicates) {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        std::shuffle(values.begin(), values.end(), random);
    }
    if (c.input != TInput::Shuffled) {
        TKeyComparer& order = built->GetKeyComparer();
        std::stable_sort(values.begin(), values.end(), [&](int a, int b) {
            return order.CompareKeys(MakeKey(a, 0).data(), MakeKey(b, 0).data(), c.keySize) < 0;
        });
        if (c.input == TInput::SortedButLast) std::rotate(values.begin(), values.begin() + 1, values.end());
    }
    // Records the build leaves out (as a take-back before the build would): they take no
    // key, so a later record with an equal unique key keeps its own.
    std::vector<bool> leftOut(values.size() + 1, false);
    // The lowest record of each group of equal keys, by an ordered map of the same comparison.
    TKeyComparer& cmp = built->GetKeyComparer();
    auto less = [&](const Key& a, const Key& b) { return cmp.CompareKeys(a.data(), b.data(), c.keySize) < 0; };
    std::map<Key, std::int32_t, decltype(less)> firstOf(less);
    std::vector<std::int32_t> expectedFirst(values.size() + 1, 0);
    if (c.bulk) builder.Reserve(values.size() / 2);
    // Runs of uneven lengths, the first record of each after the last of the one before.
    std::vector<std::uint8_t> pending;
    std::int32_t pendingFirst = 1;
    auto addPending = [&] {
        const std::size_t n = pending.size() / static_cast<std::size_t>(c.keySize);
        builder.AddRun(pending.data(), static_cast<std::size_t>(c.keySize), pendingFirst, n);
        pendingFirst += static_cast<std::int32_t>(n);
        pending.clear();
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto record = static_cast<std::int32_t>(i + 1);
        const Key key = MakeKey(values[i], record);
        if (c.bulk) {
            pending.insert(pending.end(), key.begin(), key.end());
            if (record % 977 == 0 || i + 1 == values.size()) addPending();
        } else {
            builder.Add(key.data(), record);
        }
        expectedFirst[i + 1] = firstOf.emplace(key, record).first->second;
        // The key out of order is never one left out.
        if (record % 7 == 3 && !(c.input == TInput::SortedButLast && i + 1 == values.size())) {
            leftOut[i + 1] = true;
            continue;
        }
        // Key by key, the earlier record keeps a unique key.
        if (c.unique && ExistsByKey(key)) {
            expectedBack.push_back(record);
            continue;
        }
        InsertIndexKey(*byKey, key, record);
    }
    if (c.memoryBytes < IndexBuildMemoryBytes) {
        EXPECT_GT(builder.GetRunCount(), 1u);
    }
    EXPECT_EQ(expectedFirst, builder.FirstOfEqualKeys(static_cast<std::int32_t>(values.size())));
    builder.LeaveOut(&leftOut);
    const std::vector<std::int32_t> back = builder.Build(c.unique);
    EXPECT_EQ(expectedBack, back);
    if (c.duplicates) {
        EXPECT_FALSE(back.empty());
    }

    TTreeReport reference = Check(*byKey);
    TTreeReport report = Check(*built);
    ASSERT_EQ(reference.Entries.size(), report.Entries.size());
    EXPECT_TRUE(reference.Entries == report.Entries);
    EXPECT_LE(report.Pages.size(), reference.Pages.size());
    if (c.keys >= 3000) {
        EXPECT_GE(report.Depth, 2);
    }
    {
        std::set<std::int32_t> all = reference.Pages;
        all.insert(report.Pages.begin(), report.Pages.end());
        // Every page of the file is in one of the two trees or on the built slot's chain.
        TTreeChecker(*built).CheckFreeChain(all);
    }
    if (HasFailure()) return;

    // Key-by-key changes on the built tree keep every invariant.
    std::vector<std::pair<Key, std::int32_t>> entries = report.Entries;
    std::int32_t nextRecord = static_cast<std::int32_t>(values.size()) + 1;
    for (int op = 0; op < 1500; ++op) {
        if (random() % 2 == 0 || entries.empty()) {
            const Key key = MakeKey(static_cast<int>(random() % domain), nextRecord);
            if (c.unique && ExistsByKey(key)) continue;
            InsertIndexKey(*byKey, key, nextRecord);
            InsertIndexKey(*built, key, nextRecord);
            ++nextRecord;
        } else {
            const auto at = static_cast<std::size_t>(random() % entries.size());
            const Key key = entries[at].first;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
            ASSERT_TRUE(DeleteIndexKey(*byKey, key));
            ASSERT_TRUE(DeleteIndexKey(*built, key));
        }
    }
    reference = Check(*byKey);
    ASSERT_EQ(0, CodeOf([&] {
                  file->FlushPages(false);
                  file->WriteHeader(false);
              }));
    byKey.reset();
    built.reset();
    file.reset();
    file = std::make_unique<TIndexFile>(&table);
    file->SetFileName(folder.File("POLICY.IDX"));
    file->Open();
    built = std::make_unique<TOrderedCursor>(*file, kBuilt, c.order);
    report = Check(*built);
    EXPECT_TRUE(reference.Entries == report.Entries);
}

// A run of keys that meets a failed spill (no folder for the run file) leaves the keys
// before it in the build, counted, and the build usable for what it holds.
TEST(IndexBuilderRuns, AFailedSpillLeavesTheKeysBeforeItAdded)
{
    TEngineScope engine;
    TTempFolder folder;
    TTestTable table;
    table.PrivateDir = folder.Dir();
    TIndexFile file(&table);
    file.SetFileName(folder.File("POLICY.IDX"));
    file.CreateFile();
    file.SetIndexDescriptor(kBuilt, MakeIndex("Built", 5, true, kcNone));
    file.SetSecondaryIndexCount(2);
    TTestCursor cursor(file, kBuilt);
    // 100 entries in memory (a key, its record and its sort entry each).
    TIndexBuilder builder(cursor, 5, folder.File("missing"), false, 100 * (5 + 4 + 16));
    std::vector<std::uint8_t> keys;
    for (int i = 0; i < 300; ++i) {
        const Key key{0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        keys.insert(keys.end(), key.begin(), key.end());
    }
    EXPECT_NE(0, CodeOf([&] { builder.AddRun(keys.data(), 5, 1, 300); }));
    EXPECT_EQ(100u, builder.GetKeyCount());
    EXPECT_EQ(0u, builder.GetRunCount());
    EXPECT_EQ(std::vector<std::int32_t>{}, builder.Build(true));
    const TTreeReport report = TTreeChecker(cursor).Check();
    ASSERT_EQ(100u, report.Entries.size());
    for (std::size_t i = 0; i < report.Entries.size(); ++i) {
        EXPECT_EQ(static_cast<std::int32_t>(i + 1), report.Entries[i].second);
        EXPECT_EQ(Key(keys.begin() + static_cast<std::ptrdiff_t>(i * 5), keys.begin() + static_cast<std::ptrdiff_t>(i * 5 + 5)),
                  report.Entries[i].first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexBuilderTest,
    ::testing::Values(BuildCase{"unique_plain", 40, true, kcNone, TOrder::Ascending, 6000},
                      BuildCase{"nonunique_plain", 40, false, kcNone, TOrder::Ascending, 6000},
                      BuildCase{"unique_leading", 120, true, kcLeading, TOrder::Ascending, 4000},
                      BuildCase{"nonunique_trailing", 120, false, kcTrailing, TOrder::Ascending, 4000},
                      BuildCase{"unique_both", 200, true, kcBoth, TOrder::Ascending, 3000},
                      BuildCase{"nonunique_both", 200, false, kcBoth, TOrder::Ascending, 3000},
                      BuildCase{"descending", 30, true, kcNone, TOrder::Descending, 5000},
                      BuildCase{"descending_nonunique_both", 60, false, kcBoth, TOrder::Descending, 4000},
                      BuildCase{"folding_duplicates", 24, true, kcNone, TOrder::Folding, 5000, false,
                                IndexBuildMemoryBytes, true},
                      BuildCase{"unique_duplicates_both", 50, true, kcBoth, TOrder::Ascending, 5000, false,
                                IndexBuildMemoryBytes, true},
                      BuildCase{"big_keys", 500, true, kcNone, TOrder::Ascending, 1500},
                      // Over 1 MB of entries: sorted in slices, then merged.
                      BuildCase{"sorted_slices_folding_duplicates", 120, true, kcNone, TOrder::Folding, 12000, false,
                                IndexBuildMemoryBytes, true},
                      BuildCase{"no_counts", 68, false, kcBoth, TOrder::Ascending, 4000, true},
                      BuildCase{"runs", 20, false, kcNone, TOrder::Ascending, 5000, false, 1200},
                      BuildCase{"group_merges", 20, true, kcNone, TOrder::Ascending, 9000, false, 2400, true},
                      BuildCase{"free_chain", 40, true, kcLeading, TOrder::Ascending, 3000, false,
                                IndexBuildMemoryBytes, false, true},
                      // Long shared prefixes, 8-byte prefixes crossing the keys' parts, equal
                      // keys (the earlier record stays), key sizes off the 8-byte grid.
                      BuildCase{"shared_prefix_duplicates", 45, true, kcNone, TOrder::Ascending, 6000, false,
                                IndexBuildMemoryBytes, true, false, 15},
                      BuildCase{"shared_prefix_descending_duplicates", 45, true, kcLeading, TOrder::Descending, 6000,
                                false, IndexBuildMemoryBytes, true, false, 15},
                      BuildCase{"shared_prefix_descending_nonunique", 61, false, kcBoth, TOrder::Descending, 4000,
                                false, IndexBuildMemoryBytes, false, false, 20},
                      BuildCase{"shared_prefix_runs", 40, false, kcNone, TOrder::Ascending, 5000, false, 1600, false,
                                false, 9},
                      // Keys that come in the index's order, or all but the last.
                      BuildCase{"sorted_unique", 40, true, kcNone, TOrder::Ascending, 6000, false,
                                IndexBuildMemoryBytes, false, false, 0, TInput::Sorted},
                      BuildCase{"sorted_nonunique_descending", 40, false, kcBoth, TOrder::Descending, 5000, false,
                                IndexBuildMemoryBytes, false, false, 0, TInput::Sorted},
                      BuildCase{"sorted_folding_duplicates", 24, true, kcNone, TOrder::Folding, 5000, false,
                                IndexBuildMemoryBytes, true, false, 0, TInput::Sorted},
                      BuildCase{"sorted_but_last", 40, true, kcNone, TOrder::Ascending, 6000, false,
                                IndexBuildMemoryBytes, false, false, 0, TInput::SortedButLast},
                      BuildCase{"sorted_but_last_descending_duplicates", 30, true, kcNone, TOrder::Descending, 5000,
                                false, IndexBuildMemoryBytes, true, false, 0, TInput::SortedButLast},
                      BuildCase{"sorted_runs", 20, false, kcNone, TOrder::Ascending, 5000, false, 1200, false, false,
                                0, TInput::Sorted},
                      // Keys added in runs: 5-byte keys as "Sys Deleted" holds, 12-byte
                      // ones, run files.
                      BuildCase{"bulk_sorted_small_keys", 5, true, kcNone, TOrder::Ascending, 6000, false,
                                IndexBuildMemoryBytes, false, false, 0, TInput::Sorted, true},
                      BuildCase{"bulk_shuffled_nonunique", 12, false, kcBoth, TOrder::Ascending, 5000, false,
                                IndexBuildMemoryBytes, false, false, 0, TInput::Shuffled, true},
                      // Keys of at most eight bytes, whose prefixes alone decide their order.
                      BuildCase{"sorted_small_keys_descending_duplicates", 8, true, kcNone, TOrder::Descending, 5000,
                                false, IndexBuildMemoryBytes, true, false, 0, TInput::Sorted},
                      BuildCase{"sorted_but_last_small_keys_descending", 6, true, kcNone, TOrder::Descending, 5000,
                                false, IndexBuildMemoryBytes, false, false, 0, TInput::SortedButLast},
                      BuildCase{"sorted_small_keys_nonunique", 8, false, kcNone, TOrder::Ascending, 5000, false,
                                IndexBuildMemoryBytes, false, false, 0, TInput::Sorted},
                      BuildCase{"bulk_runs", 20, false, kcNone, TOrder::Ascending, 5000, false, 1200, false, false, 0,
                                TInput::Sorted, true},
                      BuildCase{"one_leaf", 40, true, kcNone, TOrder::Ascending, 20},
                      BuildCase{"empty", 40, true, kcNone, TOrder::Ascending, 0}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellum::indextest
