/*
 * Tests change an index tree through InsertIndexKey and DeleteIndexKey and then have TTreeChecker
 * walk the result through the same TTestCursor. Both helpers go down from the slot's root page,
 * record page numbers and positions on the cursor's path, and leave the change itself to the leaf
 * page, which gets the cursor and with it that path. The checker reports broken rules as gtest
 * failures and throws where its walk cannot go on. Pages come pinned from the cursor, so what is
 * needed from a page is read before it is unpinned.
 */
#pragma once
// Shared pieces of the index tests: a table and a cursor behind the services interfaces,
// the cursor's key insert and delete (descent from the root, then the tree change at the
// leaf) and a checker of every invariant of an index tree.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/tables/IndexFile.h"
#include "engine/storage/tables/IndexPage.h"
#include "engine/storage/tables/IndexTree.h"
#include "engine/storage/tables/KeyComparer.h"
#include "tests/support/EngineGlobalsScope.h"
#include "tests/support/TempFolder.h"

namespace vellum::indextest {

using Key = std::vector<std::uint8_t>;

// Gives fixed answers for a local, on-disk table outside a transaction. The public fields are the
// settings a test may change, before or between engine calls.
class TTestTable : public TTableServices {
public:
    ShortString TableName{"POLICY"};
    ShortString DatabaseName{"Agency"};
    ShortString PrivateDir;
    std::uint32_t IndexCacheBytes = 16384;
    bool Encrypted = false;
    bool Exclusive = false;
    bool TransactionLock = false;
    bool Modified = false;
    bool StrictChangeDetection = false;
    // Not owned here. It must be set before anything calls GetDataFile, which dereferences it.
    TDataFile* Data = nullptr;

    ShortString GetTableName() const override { return TableName; }
    ShortString GetDatabaseName() const override { return DatabaseName; }
    bool IsRemoteSession() const override { return false; }
    bool GetForceBufferFlush() const override { return false; }
    bool GetStrictChangeDetection() const override { return StrictChangeDetection; }
    std::uint8_t GetLockRetryCount() const override { return 15; }
    std::uint16_t GetLockWaitTime() const override { return 100; }
    std::uint32_t GetDataCacheBytes() const override { return 16384; }
    std::uint32_t GetDataCacheRecordLimit() const override { return 8192; }
    std::uint32_t GetIndexCacheBytes() const override { return IndexCacheBytes; }
    std::uint32_t GetBlobCacheBytes() const override { return 32768; }
    std::uint32_t GetBlobCacheBlockLimit() const override { return 8192; }
    ShortString GetPrivateDir() const override { return PrivateDir; }
    bool IsExclusive() const override { return Exclusive; }
    bool IsInMemory() const override { return false; }
    bool IsTemporary() const override { return false; }
    bool InTransaction() const override { return false; }
    bool HoldsTransactionLock() const override { return TransactionLock; }
    bool IsModified() const override { return Modified; }
    // Stays set until the test itself puts Modified back to false, so a test that checks for a
    // second change has to clear it in between.
    void SetModified() override { Modified = true; }
    bool IsEncrypted() const override { return Encrypted; }
    bool UsesInternalPrimaryIndex() const override { return false; }
    void SetActiveRecordCount(std::int32_t) override {}
    TDataFile& GetDataFile() override { return *Data; }
    // There is no remote session and so no reply to read; a call ends in an engine error instead
    // of a made-up size.
    std::size_t ReadReplyItem(void*, std::size_t) override { RaiseEngineError(VELLUM_UNCOMPRESS); }
};

// A cursor over one index file: its read lock runs the index file's change detection.
class TTestCursor : public TIndexCursor {
public:
    // Keeps a reference to the index file, which must outlive the cursor.
    explicit TTestCursor(TIndexFile& file, int slot = 0) : file_(file), slot_(slot) {}

    // Leaves the path as it is; the insert and delete helpers clear it themselves before they
    // descend in the new slot.
    void SetSlot(int slot) { slot_ = slot; }
    TIndexFile& File() { return file_; }

    // True tells the caller that the header had changed and the cached pages were dropped; with an
    // unchanged header the cache is kept and the answer is false.
    bool LockReadDetectChanges() override
    {
        if (!file_.HeaderChanged()) return false;
        file_.DropCachedPages(false);
        return true;
    }
    std::uint32_t CountSequentialRecords(std::uint32_t, TReadDirection) override { return 1; }
    int GetIndexSlot() const override { return slot_; }
    TIndexPath& GetPath() override { return path_; }
    TKeyComparer& GetKeyComparer() override { return comparer_; }
    bool GetPage(std::int32_t pageNumber, TPage*& page) override { return file_.GetPage(*this, pageNumber, page); }
    void UnpinPage(TPage* page) override { file_.UnpinPage(page); }
    TPage* AllocPage() override { return file_.AllocPage(*this); }
    void FreePage(TPage* page) override { file_.FreePage(*this, page); }
    void SetRootPageNumber(std::int32_t pageNumber) override { file_.SetRootPageNumber(slot_, pageNumber); }

private:
    TIndexFile& file_;
    int slot_;
    TIndexPath path_;
    TByteOrderKeyComparer comparer_;
};

// The engine's process-wide objects for the life of a test.
using TEngineScope = testsupport::EngineGlobalsScope;

using TTempFolder = testsupport::TempFolder;

// Answers 0 when the action ends without an engine error, so a test can compare one value for
// success and failure. Exceptions of other types, such as the "restart" runtime_error of the
// helpers below, pass through.
inline EngineCode CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Field numbers are stored in the order given: {3, 1} puts 3 in FieldNumbers[0] and 1 in
// FieldNumbers[1], and FieldCount becomes 2. The list must fit the descriptor's array and keySize
// must fit 16 bits, as neither is checked.
inline TIndexDescriptor MakeIndex(const char* name, int keySize, bool unique, std::uint8_t compression,
                                  std::initializer_list<std::uint16_t> fields = {1})
{
    TIndexDescriptor d;
    d.Name = name;
    d.KeySize = static_cast<std::uint16_t>(keySize);
    d.Unique = unique;
    d.Compression = compression;
    int i = 0;
    for (std::uint16_t f : fields) d.FieldNumbers[i++] = f;
    d.FieldCount = static_cast<std::uint8_t>(i);
    return d;
}

// The cursor's insert: descend with FindInsertPosition (an interior position 0 is taken as
// 1), then TPage.InsertKey at the leaf; an empty tree gets a root leaf.
inline void InsertIndexKey(TTestCursor& cursor, const Key& key, std::int32_t record)
{
    TIndexFile& file = cursor.File();
    TIndexPath& path = cursor.GetPath();
    // Levels left from an earlier call would otherwise stand above the root in the new path.
    path.Clear();
    std::int32_t n = file.GetRootPageNumber(cursor.GetIndexSlot());
    // Root number 0 means the slot has no tree yet. No path is pushed here, because no parent has
    // to be adjusted.
    if (n == 0) {
        TPage* page = cursor.AllocPage();
        page->SetPageType(ptRootLeaf);
        int at = 0;
        // The key goes in first: the same position variable then says which entry gets the record
        // number.
        page->InsertEntry(key.data(), at);
        page->SetEntryPointer(at, record);
        // Has to follow the entry's insertion, since the checker recalculates the packed length,
        // leads and trails of a compressed leaf and expects the stored ones to match.
        page->CalcCompression();
        // Until the root number is stored, the slot still counts as empty and the next insert
        // would start another tree.
        cursor.SetRootPageNumber(page->GetPageNumber());
        cursor.UnpinPage(page);
        return;
    }
    for (;;) {
        TPage* page = nullptr;
        // A page that cannot be had leaves the descent unfinished; the helper does not start again
        // but ends the test with an exception.
        if (!cursor.GetPage(n, page)) throw std::runtime_error("restart");
        int position = 0;
        page->FindInsertPosition(cursor.GetKeyComparer(), key.data(), position);
        if (page->IsLeaf()) {
            // The leaf's own position is pushed as well, before InsertKey, which is handed the
            // cursor but no position.
            if (!path.Push(n, position)) page->RaiseCorrupt();
            try {
                page->InsertKey(cursor, key.data(), 1, record);
            } catch (...) {
                // Tests provoke engine errors on purpose, so the pin is given back before the
                // error goes on to the caller.
                cursor.UnpinPage(page);
                throw;
            }
            cursor.UnpinPage(page);
            return;
        }
        // Entries count from 1, and 0 means the key sorts before the first. With separators 20 and
        // 40, key 10 goes down the child of 20; the separator must then become 10, because the
        // checker wants it equal to the child's smallest key.
        if (position == 0) position = 1;
        if (!path.Push(n, position)) page->RaiseCorrupt();
        n = page->GetEntryPointer(position);
        cursor.UnpinPage(page);
    }
}

// The cursor's delete: descend with FindDeletePosition lowering the count of every interior
// entry passed, then TPage.DeleteKey at the leaf. False when the key is not there (nothing
// changed).
inline bool DeleteIndexKey(TTestCursor& cursor, const Key& key)
{
    TIndexFile& file = cursor.File();
    TKeyComparer& cmp = cursor.GetKeyComparer();
    const int k = static_cast<int>(key.size());
    // KeyExists first, so that the counts are lowered only for a key that is there.
    {
        std::int32_t n = file.GetRootPageNumber(cursor.GetIndexSlot());
        if (n == 0) return false;
        // This first pass changes nothing. The depth limit ends a walk that page pointers lead in
        // a circle; that case and a page that cannot be had answer false, just like a missing key.
        for (int depth = 0;; ++depth) {
            TPage* page = nullptr;
            if (depth > TIndexPath::MaxLevels || !cursor.GetPage(n, page)) return false;
            int position = 0;
            // On interior pages just the position matters, to choose the child; whether the key
            // was found is decided at the leaf.
            bool found = page->FindKey(cmp, key.data(), position);
            if (page->IsLeaf()) {
                cursor.UnpinPage(page);
                if (!found) return false;
                break;
            }
            n = page->GetEntryPointer(position);
            cursor.UnpinPage(page);
        }
    }
    TIndexPath& path = cursor.GetPath();
    path.Clear();
    std::int32_t n = file.GetRootPageNumber(cursor.GetIndexSlot());
    for (;;) {
        TPage* page = nullptr;
        if (!cursor.GetPage(n, page)) throw std::runtime_error("restart");
        int position = 0;
        page->FindDeletePosition(cmp, key.data(), position);
        if (!path.Push(n, position)) page->RaiseCorrupt();
        if (page->IsLeaf()) {
            // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used
            // in a function that returns bool. It confirms that the second descent ended at the
            // key the first one found.
            EXPECT_EQ(0, std::memcmp(page->GetKey(position), key.data(), k));
            try {
                page->DeleteKey(cursor);
            } catch (...) {
                cursor.UnpinPage(page);
                throw;
            }
            cursor.UnpinPage(page);
            return true;
        }
        // Done on the way down, before the leaf loses its key: an entry over 12 records already
        // says 11 here, and so does the affected entry one level lower if it drops from, say, 5 to
        // 4. The counts are right again once DeleteKey has finished.
        page->SetEntryRecordCount(position, page->GetEntryRecordCount(position) - 1);
        n = page->GetEntryPointer(position);
        cursor.UnpinPage(page);
    }
}

// Every invariant of one index tree; answers the keys with their record numbers in order.
struct TTreeReport {
    // In tree order, leaves from left to right, so a test can compare it directly with its own
    // sorted model.
    std::vector<std::pair<Key, std::int32_t>> Entries;
    // The pages reached from the root; this is the set CheckFreeChain expects.
    std::set<std::int32_t> Pages;
    // Number of levels, 1 for a lone root leaf and 0 for an empty tree.
    int Depth = 0;
};

class TTreeChecker {
public:
    explicit TTreeChecker(TTestCursor& cursor) : cursor_(cursor), file_(cursor.File()) {}

    TTreeReport Check()
    {
        // Starting from an empty report and empty levels lets one checker be used again after
        // further changes; the slot, too, is read anew from the cursor.
        report_ = TTreeReport();
        levels_.clear();
        const int slot = cursor_.GetIndexSlot();
        keySize_ = file_.GetIndexDescriptor(slot).KeySize;
        compressed_ = file_.GetIndexDescriptor(slot).Compression != 0;
        std::int32_t root = file_.GetRootPageNumber(slot);
        if (root != 0) {
            Key first;
            Visit(root, 1, first);
            // Both level links, left to right and back.
            for (auto& [level, pages] : levels_) {
                // The walk goes depth first and left to right, so a level's list is in key order.
                // For pages 4, 9, 6 the middle one must point back to 4 and on to 6, while 4 has
                // no previous page and 6 no next one, both stored as 0.
                for (std::size_t i = 0; i < pages.size(); ++i) {
                    TPage* page = Fetch(pages[i]);
                    EXPECT_EQ(i == 0 ? 0 : pages[i - 1], page->GetPrevPage()) << "page " << pages[i];
                    EXPECT_EQ(i + 1 == pages.size() ? 0 : pages[i + 1], page->GetNextPage()) << "page " << pages[i];
                    cursor_.UnpinPage(page);
                }
            }
            // In the index's own order (descending and case-insensitive ones included).
            TKeyComparer& cmp = cursor_.GetKeyComparer();
            // Strictly less over the full key size: two equal neighbours fail as well, also in an
            // index that is not unique.
            for (std::size_t i = 1; i < report_.Entries.size(); ++i)
                EXPECT_LT(cmp.CompareKeys(report_.Entries[i - 1].first.data(), report_.Entries[i].first.data(), keySize_),
                          0)
                    << "key order at " << i;
        }
        return report_;
    }

    // The free chain: every page of the file that is not in the tree, each once.
    void CheckFreeChain(const std::set<std::int32_t>& treePages)
    {
        std::set<std::int32_t> chain;
        std::int32_t n = file_.GetIndexDescriptor(cursor_.GetIndexSlot()).FreePage;
        while (n != 0) {
            // Besides reporting a page listed twice, this ends the loop on a circular chain, which
            // would never reach 0.
            ASSERT_TRUE(chain.insert(n).second) << "free page " << n << " twice";
            ASSERT_EQ(0u, treePages.count(n)) << "free page " << n << " is in the tree";
            TPage* page = nullptr;
            ASSERT_TRUE(file_.GetPage(cursor_, n, page, true));
            n = page->GetNextPage();
            cursor_.UnpinPage(page);
        }
        std::set<std::int32_t> all;
        // Page numbers start at 1 and the next page number is not yet in use. With next number 6,
        // tree pages 1, 2, 4 and free chain 5, 3, both sets are 1 to 5; a lost page would be
        // missing from the second.
        for (std::int32_t p = 1; p < file_.GetNextPageNumber(cursor_.GetIndexSlot()); ++p) all.insert(p);
        std::set<std::int32_t> used = treePages;
        used.insert(chain.begin(), chain.end());
        EXPECT_EQ(all, used) << "pages neither in the tree nor free";
    }

private:
    // The page comes back pinned and the caller must unpin it.
    TPage* Fetch(std::int32_t n)
    {
        TPage* page = nullptr;
        if (!file_.GetPage(cursor_, n, page)) throw std::runtime_error("restart");
        return page;
    }

    // Answers the subtree's record count; first gets the subtree's smallest key.
    std::int64_t Visit(std::int32_t n, int depth, Key& first)
    {
        if (depth > TIndexPath::MaxLevels) throw std::runtime_error("tree deeper than 64 levels");
        // Thrown rather than expected, because going on could descend through the same pages again
        // and again.
        if (!report_.Pages.insert(n).second) throw std::runtime_error("page reached twice");
        levels_[depth].push_back(n);
        TPage* page = Fetch(n);
        // Unpins on every way out, including an exception from a deeper level. The page stays
        // pinned while its children are visited, so one page per level is held at a time.
        struct Unpin {
            TTestCursor& c;
            TPage* p;
            ~Unpin() { c.UnpinPage(p); }
        } unpin{cursor_, page};
        const bool root = depth == 1;
        const int count = page->GetKeyCount();
        EXPECT_GT(count, 0) << "empty page " << n;
        // Leaves first empty, so the parent entry reports a separator mismatch in addition to the
        // empty page.
        if (count == 0) return 0;
        if (page->IsLeaf()) {
            EXPECT_EQ(root ? ptRootLeaf : ptLeaf, page->GetPageType()) << "page " << n;
            // The first leaf reached sets the depth that the later ones are held to.
            if (report_.Depth == 0) report_.Depth = depth;
            EXPECT_EQ(report_.Depth, depth) << "leaves at different depths";
            // The rightmost leaf starts with a lone key when a key past the last one splits
            // the leaf before it.
            if (!root && !compressed_ && page->GetNextPage() != 0) {
                EXPECT_GE(count, page->GetCapacity() / 2) << "underfull leaf " << n;
            }
            if (compressed_) {
                EXPECT_LE(page->GetPackedLength(), IndexPageBodySize);
                // Recalculating on a copy leaves the page under test with its stored values, which
                // are then compared one by one.
                TPage copy;
                copy.Assign(*page);
                copy.CalcCompression();
                EXPECT_EQ(copy.GetPackedLength(), page->GetPackedLength()) << "packed length of page " << n;
                for (int i = 1; i <= count; ++i) {
                    EXPECT_EQ(copy.GetEntryLead(i), page->GetEntryLead(i));
                    EXPECT_EQ(copy.GetEntryTrail(i), page->GetEntryTrail(i));
                }
            }
            for (int i = 1; i <= count; ++i)
                report_.Entries.emplace_back(Key(page->GetKey(i), page->GetKey(i) + keySize_), page->GetEntryPointer(i));
            first.assign(page->GetKey(1), page->GetKey(1) + keySize_);
            return count;
        }
        EXPECT_EQ(root ? ptRootInterior : ptInterior, page->GetPageType()) << "page " << n;
        if (root) {
            // A root with a single entry would be a level that separates nothing.
            EXPECT_GE(count, 2) << "root with one entry";
        } else {
            EXPECT_GE(count, page->GetCapacity() / 2) << "underfull interior page " << n;
        }
        std::int64_t total = 0;
        for (int i = 1; i <= count; ++i) {
            Key separator(page->GetKey(i), page->GetKey(i) + keySize_);
            Key childFirst;
            std::int64_t under = Visit(page->GetEntryPointer(i), depth + 1, childFirst);
            // The separator must be exactly the smallest key below it, not merely a bound: a child
            // starting at 25 under separator 20 fails.
            EXPECT_EQ(separator, childFirst) << "separator " << i << " of page " << n;
            if (page->HasCounts()) {
                EXPECT_EQ(under, page->GetEntryRecordCount(i)) << "count " << i << " of page " << n;
            }
            total += under;
            if (i == 1) first = separator;
        }
        return total;
    }

    TTestCursor& cursor_;
    TIndexFile& file_;
    TTreeReport report_;
    // Page numbers by depth, the root at 1, in the order Visit reaches them.
    std::map<int, std::vector<std::int32_t>> levels_;
    // This and compressed_ are taken from the slot's descriptor in Check, before Visit relies on
    // them.
    int keySize_ = 0;
    bool compressed_ = false;
};

}  // namespace vellum::indextest
