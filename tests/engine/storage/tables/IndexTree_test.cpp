// Index tree changes: splits, separator updates, merges and balances with the right
// neighbours, root changes, and a randomized model test against a std::multiset with a
// full invariant check after every batch and a flush and reopen at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "tests/engine/storage/tables/IndexTestSupport.h"

namespace vellum::indextest {
namespace {

// Builds one index in slot 1 of a file in a temporary folder, changes it through a cursor and then
// inspects the resulting pages. Insert and Delete go through the cursor, Fetch reads a page by
// number, and CheckTree walks the tree and compares the free chain with the pages found. The fixed
// cases use 500-byte keys, so eight keys fill a page and each split, merge or balance can be
// worked out by hand. The model test makes the same changes at random and compares the index with
// a multiset. Page pointers are fetched again after a change, since the root may be another page.
constexpr int kSlot = 1;

class IndexTreeTest : public ::testing::Test {
protected:
    // The table settings are in place before the file object is made for that table, and the
    // descriptor and the index count before the cursor for the slot. A second call would replace
    // the file while the old cursor still refers to it, so each test opens once.
    void Open(int keySize, bool unique, std::uint8_t compression, std::uint32_t cacheBytes = 16384,
              bool noCounts = false)
    {
        keySize_ = keySize;
        table.PrivateDir = folder.Dir();
        table.IndexCacheBytes = cacheBytes;
        file = std::make_unique<TIndexFile>(&table);
        file->SetFileName(folder.File("POLICY.IDX"));
        file->CreateFile();
        TIndexDescriptor d = MakeIndex("ByNumber", keySize, unique, compression);
        d.NoCounts = noCounts;
        file->SetIndexDescriptor(kSlot, d);
        file->SetSecondaryIndexCount(1);
        cursor = std::make_unique<TTestCursor>(*file, kSlot);
    }

    // Pages and header are written first, then both objects are rebuilt, so later reads come from
    // the stored file and not from the old cache. The cursor goes before the file because it was
    // built on that file object.
    void Reopen()
    {
        ASSERT_EQ(0, CodeOf([&] {
                      file->FlushPages(false);
                      file->WriteHeader(false);
                  }));
        cursor.reset();
        file.reset();
        file = std::make_unique<TIndexFile>(&table);
        file->SetFileName(folder.File("POLICY.IDX"));
        file->Open();
        cursor = std::make_unique<TTestCursor>(*file, kSlot);
    }

    // The value goes high byte first into the first two bytes, so byte order equals numeric order:
    // 300 becomes 1, 44 and sorts after 255, which is 0, 255. Values must lie in 0..65535 and the
    // key needs at least two bytes.
    Key MakeKey(int value) const
    {
        Key key(static_cast<std::size_t>(keySize_), 0);
        key[0] = static_cast<std::uint8_t>(value >> 8);
        key[1] = static_cast<std::uint8_t>(value);
        return key;
    }

    // The value doubles as the record number, so one number identifies the whole entry.
    void Insert(int value) { InsertIndexKey(*cursor, MakeKey(value), value); }
    bool Delete(int value) { return DeleteIndexKey(*cursor, MakeKey(value)); }

    // The page is unpinned before the caller sees it, so the pointer is good for a short look
    // only. Code that calls a page's own InsertKey or DeleteKey takes it through GetPage and keeps
    // the pin until it is done.
    TPage* Fetch(std::int32_t n)
    {
        TPage* page = nullptr;
        EXPECT_TRUE(file->GetPage(*cursor, n, page));
        cursor->UnpinPage(page);  // read right away; the cache keeps it
        return page;
    }
    std::int32_t Root() const { return file->GetRootPageNumber(kSlot); }
    // The walk must come first: its set of reachable pages is what the free chain is checked
    // against. A page that a merge drops from the tree has to turn up on that chain.
    TTreeReport CheckTree()
    {
        TTreeChecker checker(*cursor);
        TTreeReport report = checker.Check();
        checker.CheckFreeChain(report.Pages);
        return report;
    }

    // Members are destroyed in reverse order: the cursor before its file, the file before its
    // table, and the folder after the file in it is no longer used.
    TEngineScope engine;
    TTempFolder folder;
    TTestTable table;
    std::unique_ptr<TIndexFile> file;
    std::unique_ptr<TTestCursor> cursor;
    int keySize_ = 0;
};

// 500-byte keys: 8 entries per uncompressed leaf, 8 per interior page.
constexpr int kBigKey = 500;

// [1..5][6..9]: the ninth key goes into the middle of a full root leaf.
constexpr int kNineMiddleLast[] = {1, 2, 3, 4, 6, 7, 8, 9, 5};

TEST_F(IndexTreeTest, NineEntryLeafSplitsIntoFiveAndFour)
{
    Open(kBigKey, true, kcNone);
    for (int v = 1; v <= 9; ++v)
        if (v != 5) Insert(v);
    // Eight keys still fit, so the root is a leaf and no interior page exists yet.
    EXPECT_EQ(ptRootLeaf, Fetch(Root())->GetPageType());
    Insert(5);
    TPage* root = Fetch(Root());
    ASSERT_EQ(ptRootInterior, root->GetPageType());
    ASSERT_EQ(2, root->GetKeyCount());
    TPage* left = Fetch(root->GetEntryPointer(1));
    TPage* right = Fetch(root->GetEntryPointer(2));
    EXPECT_EQ(5, left->GetKeyCount());
    EXPECT_EQ(4, right->GetKeyCount());
    EXPECT_EQ(5, root->GetEntryRecordCount(1));
    EXPECT_EQ(4, root->GetEntryRecordCount(2));
    // The separator for an entry is the first key of the page it points to, here 6, the first key
    // of the right half.
    EXPECT_EQ(MakeKey(6), Key(root->GetKey(2), root->GetKey(2) + kBigKey));
    EXPECT_EQ(right->GetPageNumber(), left->GetNextPage());
    EXPECT_EQ(left->GetPageNumber(), right->GetPrevPage());
    EXPECT_EQ(9u, CheckTree().Entries.size());
}

TEST_F(IndexTreeTest, KeyPastTheRightmostLeafLeavesTheLeafFullAndStartsOneOfItsOwn)
{
    Open(kBigKey, true, kcNone);
    // 10 to 80 fill the leaf. 90 lies past its last key, so the full leaf stays as it is and 90
    // starts a new one, unlike the five and four split for a key in the middle.
    for (int v = 10; v <= 90; v += 10) Insert(v);  // [10..80][90]
    TPage* root = Fetch(Root());
    ASSERT_EQ(2, root->GetKeyCount());
    TPage* left = Fetch(root->GetEntryPointer(1));
    TPage* right = Fetch(root->GetEntryPointer(2));
    EXPECT_EQ(8, left->GetKeyCount());
    EXPECT_EQ(1, right->GetKeyCount());
    EXPECT_EQ(8, root->GetEntryRecordCount(1));
    EXPECT_EQ(1, root->GetEntryRecordCount(2));
    EXPECT_EQ(MakeKey(90), Key(root->GetKey(2), root->GetKey(2) + kBigKey));
    EXPECT_EQ(right->GetPageNumber(), left->GetNextPage());
    EXPECT_EQ(left->GetPageNumber(), right->GetPrevPage());

    // A key inside the full leaf splits it half and half.
    Insert(45);  // [10..45][50..80][90]
    root = Fetch(Root());
    ASSERT_EQ(3, root->GetKeyCount());
    EXPECT_EQ(5, Fetch(root->GetEntryPointer(1))->GetKeyCount());
    EXPECT_EQ(4, Fetch(root->GetEntryPointer(2))->GetKeyCount());
    EXPECT_EQ(1, Fetch(root->GetEntryPointer(3))->GetKeyCount());
    EXPECT_EQ(10u, CheckTree().Entries.size());

    // The lone key's leaf, emptied, goes into its left neighbour.
    ASSERT_TRUE(Delete(90));
    // 90 was alone on its leaf, so deleting it empties the page. Its entry leaves the root, which
    // goes from three entries back to two, while the neighbour keeps its four keys.
    root = Fetch(Root());
    ASSERT_EQ(2, root->GetKeyCount());
    EXPECT_EQ(4, Fetch(root->GetEntryPointer(2))->GetKeyCount());
    EXPECT_EQ(9u, CheckTree().Entries.size());

    // Ascending keys over three levels fill every leaf behind the first but the last.
    for (int v = 100; v <= 3000; v += 10) Insert(v);
    const TTreeReport report = CheckTree();
    EXPECT_GE(report.Depth, 3);
    // 9 keys were left and 100 to 3000 in steps of ten adds 291, which makes 300. Two levels hold
    // at most 8 x 8 = 64 keys, so a third is needed.
    EXPECT_EQ(300u, report.Entries.size());
    // Following entry 1 from the root reaches the leftmost leaf; from there the next-page links
    // visit the leaves in key order until page number 0.
    std::int32_t n = Root();
    while (!Fetch(n)->IsLeaf()) n = Fetch(n)->GetEntryPointer(1);
    std::vector<int> counts;
    for (; n != 0; n = Fetch(n)->GetNextPage()) counts.push_back(Fetch(n)->GetKeyCount());
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(5, counts.front());
    // The first leaf keeps the 5 keys of the earlier split and the last takes the rest: 300 - 5 =
    // 295 = 36 x 8 + 7. Both ends are therefore left out of the check for full leaves.
    for (std::size_t i = 1; i + 1 < counts.size(); ++i) EXPECT_EQ(8, counts[i]) << "leaf " << i;
    EXPECT_EQ(300, std::accumulate(counts.begin(), counts.end(), 0));
}

TEST_F(IndexTreeTest, SmallestKeyReplacesTheSeparatorsUpToTheRoot)
{
    Open(kBigKey, true, kcNone);
    for (int v = 10; v <= 3000; v += 10) Insert(v);
    ASSERT_GE(CheckTree().Depth, 3);
    // 1 is below every stored key, so it becomes the first key of the leftmost leaf. An interior
    // page repeats the first key of its child, so the change has to climb through entry 1 on each
    // level up to the root.
    Insert(1);
    std::int32_t n = Root();
    int levels = 0;
    for (;;) {
        TPage* page = Fetch(n);
        EXPECT_EQ(MakeKey(1), Key(page->GetKey(1), page->GetKey(1) + kBigKey)) << "level " << levels;
        ++levels;
        if (page->IsLeaf()) break;
        n = page->GetEntryPointer(1);
    }
    EXPECT_GE(levels, 3);
    EXPECT_EQ(301u, CheckTree().Entries.size());
}

TEST_F(IndexTreeTest, UnderfullFirstEntryMergesIntoTheRightNeighbourAndTheRootCollapses)
{
    Open(kBigKey, true, kcNone);
    for (int v : kNineMiddleLast) Insert(v);  // [1..5][6..9]
    TPage* root = Fetch(Root());
    const std::int32_t left = root->GetEntryPointer(1);
    const std::int32_t right = root->GetEntryPointer(2);
    const std::int32_t oldRoot = Root();
    ASSERT_TRUE(Delete(1));  // 4 left: still half full
    EXPECT_EQ(oldRoot, Root());
    ASSERT_TRUE(Delete(2));  // 3 + 4 < 8: merged into the right page, root has one entry left
    // The merged leaf keeps the right page's number and becomes the root itself, since an interior
    // root with a single entry is not kept.
    EXPECT_EQ(right, Root());
    TPage* leaf = Fetch(Root());
    EXPECT_EQ(ptRootLeaf, leaf->GetPageType());
    EXPECT_EQ(7, leaf->GetKeyCount());
    EXPECT_EQ(0, leaf->GetPrevPage());
    EXPECT_EQ(0, leaf->GetNextPage());
    TTreeReport report = CheckTree();
    // The emptied left page must be out of the tree; CheckTree has already compared the free chain
    // with the pages still in use.
    EXPECT_EQ(0u, report.Pages.count(left));
    EXPECT_EQ(7u, report.Entries.size());
}

TEST_F(IndexTreeTest, UnderfullFirstEntryBalancesWithTheRightNeighbour)
{
    Open(kBigKey, true, kcNone);
    for (int v : kNineMiddleLast) Insert(v);
    // These three keys lie past the last key too, but the right leaf has room for them (4 + 3 =
    // 7), so no new leaf starts.
    for (int v = 10; v <= 12; ++v) Insert(v);  // [1..5][6..12]
    TPage* root = Fetch(Root());
    ASSERT_EQ(2, root->GetKeyCount());
    ASSERT_EQ(7, Fetch(root->GetEntryPointer(2))->GetKeyCount());
    const std::int32_t left = root->GetEntryPointer(1);
    ASSERT_TRUE(Delete(1));
    ASSERT_TRUE(Delete(2));  // 3 + 7 >= 8: the right page gives entries until it keeps 5
    root = Fetch(Root());
    ASSERT_EQ(2, root->GetKeyCount());
    // After the deletes the leaves are [3 4 5] and [6..12]. 6 and 7 move left, giving [3..7] and
    // [8..12], so both page numbers stay and the separator changes from 6 to 8.
    EXPECT_EQ(left, root->GetEntryPointer(1));
    EXPECT_EQ(5, root->GetEntryRecordCount(1));
    EXPECT_EQ(5, root->GetEntryRecordCount(2));
    EXPECT_EQ(MakeKey(8), Key(root->GetKey(2), root->GetKey(2) + kBigKey));
    EXPECT_EQ(10u, CheckTree().Entries.size());
}

TEST_F(IndexTreeTest, UnderfullLaterEntryMergesIntoTheLeftNeighbour)
{
    Open(kBigKey, true, kcNone);
    for (int v : kNineMiddleLast) Insert(v);  // [1..5][6..9]
    const std::int32_t left = Fetch(Root())->GetEntryPointer(1);
    ASSERT_TRUE(Delete(6));
    ASSERT_TRUE(Delete(7));  // 5 + 2 < 8
    // Eight keys remain after the first delete, too many for a merge; the second leaves seven. The
    // left page survives and becomes the root, where a merge from the first entry would keep the
    // right one.
    EXPECT_EQ(left, Root());
    EXPECT_EQ(ptRootLeaf, Fetch(left)->GetPageType());
    EXPECT_EQ(7u, CheckTree().Entries.size());
}

TEST_F(IndexTreeTest, DeletingTheLastKeyLeavesAnEmptyTree)
{
    Open(8, false, kcBoth);
    Insert(5);
    EXPECT_NE(0, Root());
    ASSERT_TRUE(Delete(5));
    // Root number 0 stands for an empty tree. A delete then simply reports that nothing was found.
    EXPECT_EQ(0, Root());
    EXPECT_FALSE(Delete(5));
    TTreeChecker checker(*cursor);
    checker.CheckFreeChain({});
    Insert(6);  // the freed page is used again
    // Page 1 was the first page handed out, so getting it again shows that the free page was taken
    // before the file grew. A free page number of 0 means the chain is empty again.
    EXPECT_EQ(1, Root());
    EXPECT_EQ(0, file->GetIndexDescriptor(kSlot).FreePage);
}

TEST_F(IndexTreeTest, RootSplitAwayFromLevelOneIsTableFull)
{
    Open(kBigKey, true, kcNone);
    for (int v = 1; v <= 8; ++v) Insert(v);
    TPage* root = nullptr;
    ASSERT_TRUE(file->GetPage(*cursor, Root(), root));
    TIndexPath& path = cursor->GetPath();
    path.Clear();
    // The path is made up by hand: page 99 sits above the root, so the full root page appears on
    // level two. Key 20 needs a split there, and the insert has to stop with an error instead of
    // making a new root below another page.
    path.Push(99, 1);
    path.Push(Root(), 8);
    Key key = MakeKey(20);
    EXPECT_EQ(VELLUM_TABLEFULL, CodeOf([&] { root->InsertKey(*cursor, key.data(), 1, 20); }));
    cursor->UnpinPage(root);
}

TEST_F(IndexTreeTest, StalePathIsIndexCorrupt)
{
    Open(kBigKey, true, kcNone);
    // Ascending keys fill the leaves in turn: [1..8][9..16][17..20]. Entry 2 of the root is
    // therefore the leaf starting with 9.
    for (int v = 1; v <= 20; ++v) Insert(v);
    TPage* root = Fetch(Root());
    TPage* leaf = nullptr;
    ASSERT_TRUE(file->GetPage(*cursor, root->GetEntryPointer(2), leaf));
    TIndexPath& path = cursor->GetPath();
    path.Clear();
    path.Push(Root(), 1);  // names the wrong parent entry
    // Position 1 is the leaf's first key, the one the parent's separator repeats. The path names
    // parent entry 1, which points to another leaf, and the mismatch has to be reported.
    path.Push(leaf->GetPageNumber(), 1);
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { leaf->DeleteKey(*cursor); }));
    cursor->UnpinPage(leaf);
}

// ---- randomized model test ----------------------------------------------------------

struct ModelCase {
    int keySize;
    bool unique;
    std::uint8_t mode;
    std::uint32_t cacheBytes;
    int operations;
    // Compared with the greatest depth seen during the run, since the tree shrinks again towards
    // the end.
    int minDepth;
    bool noCounts = false;
    // Inserted values ascend (every insert goes past the last key); deletes stay random.
    bool ascending = false;
};

// WithParamInterface is mixed in because the fixture already derives from Test; TestWithParam
// would bring in that base a second time.
class IndexTreeModelTest : public IndexTreeTest, public ::testing::WithParamInterface<ModelCase> {};

// Keys with a varied share of leading duplicates and trailing zeros: the value in the first
// two bytes, then a run of bytes derived from it, then zeros.
Key ModelKey(int keySize, bool unique, int value, std::int32_t record)
{
    Key key(static_cast<std::size_t>(keySize), 0);
    // A non-unique key keeps its last four bytes for the record number, so a 6-byte one has a body
    // of 2 and no room for a run.
    const int body = unique ? keySize : keySize - 4;
    key[0] = static_cast<std::uint8_t>(value >> 8);
    key[1] = static_cast<std::uint8_t>(value);
    // The cap keeps the run behind the two value bytes. For 200-byte non-unique keys the body is
    // 196, and value 10 gives 370 % 196 = 174 bytes of run, then 20 zeros before the record
    // number.
    const int run = std::min(body - 2, (value * 37) % body);
    // The + 1 keeps these bytes in 1..251, so no zero falls inside the run and the trailing zeros
    // begin right behind it.
    for (int i = 0; i < run; ++i) key[2 + i] = static_cast<std::uint8_t>((value * 13 + i * 7) % 251 + 1);
    if (!unique) {
        // Stored high byte first, so duplicates of a value are distinct keys that sort by record
        // number, as the pairs in the model do.
        key[keySize - 4] = static_cast<std::uint8_t>(record >> 24);
        key[keySize - 3] = static_cast<std::uint8_t>(record >> 16);
        key[keySize - 2] = static_cast<std::uint8_t>(record >> 8);
        key[keySize - 1] = static_cast<std::uint8_t>(record);
    }
    return key;
}

TEST_P(IndexTreeModelTest, RandomInsertsAndDeletesKeepEveryInvariant)
{
    const ModelCase& c = GetParam();
    Open(c.keySize, c.unique, c.mode, c.cacheBytes, c.noCounts);
    // The seed depends on the case alone, so a failing run can be repeated exactly.
    std::mt19937 random(1234 + c.keySize + c.mode * 7 + (c.unique ? 1 : 0));
    std::multiset<std::pair<Key, std::int32_t>> model;
    // Holds the values now in a unique index; a deleted value leaves the set and may be inserted
    // again.
    std::set<int> uniqueValues;
    std::int32_t nextRecord = 1;
    const int domain = c.unique ? 4000 : 300;  // duplicates of a value in a non-unique index
    int maxDepth = 0;
    int nextValue = 0;

    auto verify = [&] {
        // An ASSERT in this lambda leaves only the lambda, which is why the loop asks for failures
        // after calling it.
        TTreeChecker checker(*cursor);
        TTreeReport report = checker.Check();
        checker.CheckFreeChain(report.Pages);
        std::vector<std::pair<Key, std::int32_t>> expected(model.begin(), model.end());
        ASSERT_EQ(expected.size(), report.Entries.size());
        EXPECT_TRUE(expected == report.Entries);
        maxDepth = std::max(maxDepth, report.Depth);
    };

    for (int op = 1; op <= c.operations; ++op) {
        // Grow for the first two thirds, then shrink, so that both splits and merges run.
        const bool growing = op < c.operations * 2 / 3;
        // An empty model forces an insert, since there is nothing to delete and the modulus in the
        // delete branch would be zero.
        const bool insert = model.empty() || random() % 100 < (growing ? 70u : 25u);
        if (insert) {
            int value = c.ascending ? nextValue++ : static_cast<int>(random() % domain);
            // A value already present is passed over, as a unique index has no place for it; the
            // operation still counts.
            if (c.unique && !uniqueValues.insert(value).second) continue;
            std::int32_t record = nextRecord++;
            Key key = ModelKey(c.keySize, c.unique, value, record);
            InsertIndexKey(*cursor, key, record);
            model.emplace(key, record);
        } else {
            auto it = model.begin();
            std::advance(it, static_cast<long>(random() % model.size()));
            // The tree is changed first because the key is read through the iterator, which the
            // erase below ends.
            ASSERT_TRUE(DeleteIndexKey(*cursor, it->first));
            // The value is put together again from the first two key bytes: 3000 is stored as 11,
            // 184 and 11 x 256 + 184 gives 3000.
            if (c.unique) uniqueValues.erase((it->first[0] << 8) | it->first[1]);
            model.erase(it);
        }
        if (op % 400 == 0) {
            verify();
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
    verify();
    RecordProperty("depth", maxDepth);
    TTreeReport before = TTreeChecker(*cursor).Check();
    Reopen();
    TTreeReport after = TTreeChecker(*cursor).Check();
    EXPECT_TRUE(before.Entries == after.Entries);
    // Equal page sets show that reopening changes neither the entries nor the pages the tree uses.
    EXPECT_EQ(before.Pages, after.Pages);
    EXPECT_GE(maxDepth, c.minDepth);

    // Delete everything: the tree is empty and every page is on the free chain.
    for (const auto& entry : std::vector<std::pair<Key, std::int32_t>>(model.begin(), model.end()))
        ASSERT_TRUE(DeleteIndexKey(*cursor, entry.first));
    EXPECT_EQ(0, Root());
    TTreeChecker(*cursor).CheckFreeChain({});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, IndexTreeModelTest,
    ::testing::Values(ModelCase{400, true, kcNone, 16384, 6000, 4}, ModelCase{400, false, kcNone, 16384, 6000, 4},
                      ModelCase{200, true, kcLeading, 16384, 6000, 3},
                      ModelCase{200, false, kcLeading, 16384, 6000, 3},
                      ModelCase{200, true, kcTrailing, 1 << 20, 6000, 3},
                      ModelCase{200, false, kcTrailing, 1 << 20, 6000, 3},
                      ModelCase{300, true, kcBoth, 1 << 20, 6000, 3}, ModelCase{300, false, kcBoth, 16384, 6000, 3},
                      ModelCase{6, true, kcNone, 16384, 6000, 2}, ModelCase{6, false, kcBoth, 16384, 6000, 2},
                      ModelCase{68, false, kcBoth, 16384, 6000, 2, true},
                      ModelCase{400, true, kcNone, 16384, 6000, 4, false, true},
                      ModelCase{200, false, kcLeading, 16384, 6000, 3, false, true},
                      ModelCase{300, true, kcBoth, 1 << 20, 6000, 3, false, true},
                      ModelCase{6, false, kcNone, 16384, 6000, 2, true, true}),
    [](const ::testing::TestParamInfo<ModelCase>& info) {
        // Test names must be unique within the suite, so the name carries what tells the cases
        // apart. Two cases that differ only in operations or minDepth would get the same name.
        const ModelCase& c = info.param;
        return "k" + std::to_string(c.keySize) + (c.unique ? "_unique" : "_nonunique") + "_mode" +
               std::to_string(c.mode) + "_cache" + std::to_string(c.cacheBytes) + (c.noCounts ? "_nocounts" : "") +
               (c.ascending ? "_ascending" : "");
    });

}  // namespace
}  // namespace vellum::indextest
