// Key search (SeekKey, FindKey), the key-level index maintenance that record operations,
// the text index and the repair call, and the repair's consistency checks.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// A page pinned for the length of a scope.
class TPinned {
public:
    // Takes over a pin that the caller already holds and adds none of its own, so a page is
    // wrapped once, straight after FetchPage or AllocPage. After Release page_ is null, and the
    // destructor's UnpinPage then does nothing.
    TPinned(TDataCursor& cursor, TPage* page) : cursor_(cursor), page_(page) {}
    ~TPinned() { cursor_.UnpinPage(page_); }
    TPinned(const TPinned&) = delete;
    TPinned& operator=(const TPinned&) = delete;
    TPage* operator->() const { return page_; }
    TPage& operator*() const { return *page_; }
    // The pin goes to the caller.
    TPage* Release() { return std::exchange(page_, nullptr); }

private:
    TDataCursor& cursor_;
    TPage* page_;
};

// The interior pages an insert's descent passes, pinned until the insert has raised their
// counts: the path names them, so the raise does not fetch them again.
class THeldPath {
public:
    THeldPath(TDataCursor& cursor, TIndexPath& path) : cursor_(cursor), path_(path) {}
    ~THeldPath()
    {
        for (int i = 0; i < count_; ++i) {
            // The path lets go of the page before the pin does, so it does not go on naming an
            // unpinned page.
            path_.Hold(levels_[i], nullptr);
            cursor_.UnpinPage(pages_[i]);
        }
    }
    THeldPath(const THeldPath&) = delete;
    THeldPath& operator=(const THeldPath&) = delete;
    // The page pinned at the path's current level is held from here on.
    void Hold(TPage* page)
    {
        // The page must have been pushed on the path already, since Level() decides where it is
        // filed. Nothing here checks the array bound: the caller asks Full() first.
        const int level = path_.Level();
        pages_[count_] = page;
        levels_[count_++] = level;
        path_.Hold(level, page);
    }
    bool Full() const { return count_ >= TIndexPath::MaxLevels; }

private:
    TDataCursor& cursor_;
    TIndexPath& path_;
    int count_ = 0;
    // Only the first count_ are set: a descent is not to clear the rest.
    std::array<TPage*, TIndexPath::MaxLevels> pages_;
    std::array<int, TIndexPath::MaxLevels> levels_;
};

}  // namespace

// ---- SeekKey --------------------------------------------------------------------------

bool TDataCursor::SeekKey(const std::uint8_t* key, bool nearest, bool keepFlags)
{
    offBookmark_ = 0;
    if (UsesRecordNumberOrder()) return false;
    bool found = false;
    RunWithRestart([&] { return SeekKeyOnce(key, nearest, keepFlags, found); });
    return found;
}

// One try of the seek. A false result asks for a restart and says nothing about the key; that
// answer is in found. The descent works on a scratch page, whose result becomes the position
// through TakeWorkPosition, so an exact seek that misses does not take a new position.
bool TDataCursor::SeekKeyOnce(const std::uint8_t* key, bool nearest, bool keepFlags, bool& found)
{
    found = false;
    if (GetRecordCount() == 0) {
        SetEmptyPosition();
        return true;
    }
    const bool wasBof = atBof_;
    const bool wasEof = atEof_;
    const int k = index_.KeySize;
    TPage& page = ScratchPage();
    int entry = 0;
    std::int64_t number = 0;
    bool exact = false;
    bool placed = false;
    // A key outside an active range is settled without a descent. With a range of 10 to 20, key 5
    // goes to the first entry and key 25 to the last, both with found false and whether or not
    // nearest was asked for.
    if (rangeActive_ && CompareKeys(key, rangeStartKey_.data(), k) < 0) {
        PositionOnFirst();
        placed = true;
    } else if (rangeActive_ && CompareKeys(key, rangeEndKey_.data(), k) > 0) {
        PositionOnLast();
        placed = true;
    } else {
        const bool descended = rangeActive_
                                   ? Descend(TSeekKind::ScanKey, key, rangeEndKey_.data(), page, entry, number, exact)
                                   : Descend(nearest ? TSeekKind::SeekKeyNearest : TSeekKind::SeekKey, key, nullptr,
                                             page, entry, number, exact);
        if (!descended) return false;
        if (page.GetKeyCount() == 0) {
            SetEmptyPosition();
            return true;
        }
        // A match that the bitmap hides counts as a miss; with nearest set, the branch below then
        // looks for an entry that may be shown.
        if (exact && bitmapMode_ && !EntryVisible(page, entry)) exact = false;
        if (exact) {
            TakeWorkPosition(entry, number, false);
            found = true;
            placed = true;
        } else if (nearest) {
            bool eof = false;
            // The descent can stop on an entry below the key or on one that may not be shown. The
            // step forward then finds the place, and entry 0 after it means that there is nothing
            // to stand on.
            if (CompareKeys(page.GetKey(entry), key, k) < 0 || !CurrentAcceptable(page, entry)) {
                if (!StepForwardOrSettle(page, entry, number, eof)) return false;
                if (entry == 0) {
                    SetEmptyPosition();
                    return true;
                }
            }
            TakeWorkPosition(entry, number, eof);
            placed = true;
        }
    }
    if (!placed || !keepFlags) return true;
    // Keep the flags only where they still hold: at the first (last) visible entry.
    if (wasBof) {
        // The step is tried on a copy, so the real position stays put. If it fails, no visible
        // entry comes before and the flag still holds; a restart repeats the whole seek.
        TPage& probe = ScratchPage();
        probe.Assign(*positionPage_);
        int e = positionEntry_;
        std::int64_t nr = positionNumber_;
        bool m = false;
        const TStepResult r = Step(probe, e, nr, -1, rangeActive_, bitmapMode_, m);
        if (r == TStepResult::Restart) return false;
        atBof_ = r == TStepResult::Failed;
    } else {
        atBof_ = false;
    }
    if (wasEof) {
        TPage& probe = ScratchPage();
        probe.Assign(*positionPage_);
        int e = positionEntry_;
        std::int64_t nr = positionNumber_;
        bool m = false;
        const TStepResult r = Step(probe, e, nr, 1, rangeActive_, bitmapMode_, m);
        if (r == TStepResult::Restart) return false;
        atEof_ = r == TStepResult::Failed;
    } else {
        atEof_ = false;
    }
    return true;
}

// ---- FindKey --------------------------------------------------------------------------

bool TDataCursor::FindKey(bool keyGiven, const std::uint8_t* source, std::uint8_t* recordOut,
                          std::uint8_t partialLength, bool nearest, std::int32_t fieldCount)
{
    if (!open_ || UsesRecordNumberOrder() || source == nullptr) return false;
    if (remote_) return TCursorRemote::FindKey(*this, keyGiven, source, recordOut, partialLength, nearest, fieldCount);
    TReadScope read(*this);
    const int k = index_.KeySize;
    std::uint8_t key[KeyBufferSize] = {};
    if (keyGiven)
        std::memcpy(key, source, static_cast<std::size_t>(k));
    else
        BuildIndexKey(source, key);
    int n = std::clamp<std::int32_t>(fieldCount, 0, index_.IndexFieldCount);
    bool result;
    // A prefix search serves three cases: some but not all fields given, an index that allows
    // duplicates, or a partial length without a field count. A unique index with all its fields
    // given, or with neither count nor partial length, takes the exact seek.
    const bool prefix = (n > 0 && n < index_.IndexFieldCount) || !index_.IndexUnique || (n == 0 && partialLength > 0);
    if (prefix) {
        // Without a count, a search of a non-unique index compares all fields and leaves out any
        // key bytes that follow them.
        if (!index_.IndexUnique && n == 0 && partialLength == 0) n = index_.IndexFieldCount;
        int length = 0;
        for (int i = 0; i < n; ++i) length += index_.IndexFields[i].PartSize + 1;
        if (partialLength > 0 && n < index_.IndexFieldCount) {
            // The partial part: the not-null byte and at most the field's characters.
            const int fieldSize = index_.IndexFields[n].PartSize;
            // With fields of PartSize 4 and 10, a field count of 1 and a partial length of 3,
            // length is 4 + 1 for the whole field and 3 + 1 for the partial one, 9 in all. A
            // partial length of 30 is cut to 10, which gives 16.
            length += std::min<int>(partialLength, fieldSize) + 1;
        }
        length = std::min(length, k);
        // The bytes past length must sort ahead of any real ending, so that the seek stops on the
        // first entry with this prefix. A descending index needs the opposite filler.
        if (index_.IndexDescending)
            PadKeyHigh(key, length);
        else
            PadKeyLow(key, length);
        // A prefix search seeks the nearest key whatever the nearest argument says, and drops the
        // seek's own result because the padded key need not exist. The match is decided by the
        // first length bytes of the entry reached, so a miss leaves the cursor at a neighbour.
        SeekKey(key, true, false);
        result = !(atBof_ && atEof_) && HasPosition() &&
                 CompareKeys(positionPage_->GetKey(positionEntry_), key, length) == 0;
    } else {
        result = SeekKey(key, nearest, false);
    }
    // A seek that ran off the end is brought back to the last entry, so that the refresh has a
    // record to read. With both flags set the cursor is empty and is left so.
    if (atEof_ && !atBof_) PositionOnLast();
    RefreshCurrentRecord(TReadDirection::Forward);
    // The current record is copied out even when the key was not found, so only the return value
    // tells a match. recordOut needs room for recordBufferSize_ bytes.
    if (recordOut != nullptr) std::memcpy(recordOut, currentRecord_->GetBuffer(), recordBufferSize_);
    return result;
}

// ---- key maintenance ------------------------------------------------------------------

bool TDataCursor::KeyExistsOnce(const std::uint8_t* key, bool& exists)
{
    int entry = 0;
    std::int64_t number = 0;
    bool exact = false;
    // No page is passed in, so the descent only reports whether the key is there and the cursor's
    // position is not set from it.
    if (!DescendTo(TSeekKind::FindKey, key, nullptr, nullptr, entry, number, exact)) return false;
    exists = exact;
    return true;
}

bool TDataCursor::KeyExists(const std::uint8_t* key)
{
    if (UsesRecordNumberOrder()) return false;
    bool exists = false;
    RunWithRestart([&] { return KeyExistsOnce(key, exists); });
    return exists;
}

bool TDataCursor::UniqueKeyExists(const std::uint8_t* key)
{
    // An index that allows duplicates answers false without a search, except for the two system
    // slots, which are searched even when IndexUnique is not set.
    if (!index_.IndexUnique && index_.Slot != SysDeletedSlot && index_.Slot != SysTextSlot) return false;
    return KeyExists(key);
}

std::string_view TDataCursor::ErrorIndexName() const
{
    return index_.Slot == PrimaryIndexSlot ? std::string_view("Primary") : index_.IndexName.View();
}

void TDataCursor::RaiseIndexCorrupt() const
{
    RaiseIndexError(VELLUM_INDEXCORRUPT, GetDatabaseName().View(), tableName_.View(), ErrorIndexName());
}

// One try at adding or removing a key, from the root down to a leaf. False means that a page fetch
// asked for a restart before the tree was changed. path_ keeps the page and entry taken at each
// level, so that the counts above the leaf can be corrected. On an insert, a non-null found makes
// an existing key end the call with no change; with null the key goes in regardless.
bool TDataCursor::ChangeKeyOnce(const std::uint8_t* key, std::int32_t recordNumber, bool insert, bool* found,
                                TKeyDeleteRun* run)
{
    if (found != nullptr) *found = false;
    if (appendRun_) {
        // An insert that does not fit the remembered edge, and any delete, drops that edge first,
        // because the ordinary descent may change the pages it stands for.
        if (insert && InsertAtAppendEdge(key, recordNumber)) return true;
        DropAppendEdge(index_.Slot);
    }
    path_.Clear();
    std::int32_t n = RootPageNumber();
    if (n == 0) {
        if (!insert) RaiseIndexCorrupt();
        // The first key of an empty index makes a root leaf.
        TPage* page = AllocPage();
        TPinned pinned(*this, page);
        page->SetPageType(ptRootLeaf);
        int at = 0;
        page->InsertEntry(key, at);
        page->SetEntryPointer(at, recordNumber);
        page->CalcCompression();
        // The root is set last, when the page already holds its key: an error before this leaves
        // the index without a root, as it was.
        SetRootPageNumber(page->GetPageNumber());
        return true;
    }
    // Declared outside the loop, so that the interior pages stay pinned until the leaf's insert
    // has returned. A delete holds none, and LowerPathCounts fetches its pages again.
    THeldPath held(*this, path_);
    // Whether the descent has taken the last entry of every interior page so far.
    bool rightmost = true;
    for (;;) {
        TPage* page = nullptr;
        if (!FetchPage(n, page)) return false;
        TPinned pinned(*this, page);
        if (page->GetKeyCount() < 1 || page->GetPageType() == ptRawData) page->RaiseCorrupt();
        int position = 0;
        if (page->IsLeaf()) {
            if (insert) {
                if (page->FindInsertPosition(comparer_, key, position) && found != nullptr) {
                    *found = true;
                    return true;
                }
                if (!path_.Push(n, position)) page->RaiseCorrupt();
                // Worked out before InsertKey changes the page. The key is the last of the whole
                // index only if each level above took its last entry, the key goes behind the
                // leaf's last one and no leaf follows.
                const bool last = rightmost && position == page->GetKeyCount() && page->GetNextPage() == 0;
                page->InsertKey(*this, key, 1, recordNumber);
                if (appendRun_ && last) KeepAppendEdge();
                return true;
            }
            // Nothing is changed before the leaf is found to hold the key.
            if (!page->FindKey(comparer_, key, position)) RaiseIndexCorrupt();
            if (!path_.Push(n, position)) page->RaiseCorrupt();
            // The run's keys behind it in this leaf go first; the key's own delete then
            // changes the tree as the last of them would.
            const int following = run != nullptr ? FollowingKeysInLeaf(*page, position, *run) : 0;
            // The counts cover the key itself and those removed with it: with 3 following keys,
            // each entry on the path drops by 4 and Done also grows by 4.
            LowerPathCounts(1 + following);
            if (following > 0) {
                page->RemoveEntriesAt(followingPositions_.data(), following);
                page->CalcCompression();
                run->Done += static_cast<std::size_t>(following);
            }
            page->DeleteKey(*this);
            if (run != nullptr) ++run->Done;
            return true;
        }
        if (insert)
            page->FindInsertPosition(comparer_, key, position);
        else
            page->FindDeletePosition(comparer_, key, position);
        // A key below the first separator gives position 0, which has no child, so it goes into
        // the first child.
        if (insert && position == 0) position = 1;
        rightmost = rightmost && position == page->GetKeyCount();
        if (!path_.Push(n, position)) page->RaiseCorrupt();
        n = page->GetEntryPointer(position);
        // Once the holder is full, a further page is unpinned at the end of its turn, as in a
        // delete.
        if (insert && !held.Full()) held.Hold(pinned.Release());
    }
}

// The last level of path_ is the leaf, which holds keys and not child counts, so the loop stops
// short of it.
void TDataCursor::LowerPathCounts(int by)
{
    // A delete lowers the count of every interior entry above its leaf.
    for (int level = 1; level < path_.Level(); ++level) {
        TPage* page = nullptr;
        // A restart cannot be passed on from here: counts nearer the root may already be lowered,
        // and a second descent would lower them again. It is raised as damage instead.
        if (!FetchPage(path_.PageAt(level), page)) RaiseIndexCorrupt();
        TPinned pinned(*this, page);
        const int position = path_.EntryAt(level);
        page->SetEntryRecordCount(position, std::max(page->GetEntryRecordCount(position) - by, 0));
    }
}

void TDataCursor::InsertKey(const std::uint8_t* key, std::int32_t recordNumber)
{
    // While this slot has deferred keys, they are collected there and the tree stays as it is.
    // DeleteKey makes the same test, so a key is withdrawn from the place it was added to.
    if (index_.Slot < deferredKeys_.size() && deferredKeys_[index_.Slot]) {
        if (noteDeferredSteps_) NoteDeferredStep(true, key, recordNumber);
        return deferredKeys_[index_.Slot]->Add(key, recordNumber);
    }
    // Tree changes run under the table's write lock, where no fetch restarts; a restart
    // during the descent (nothing changed yet) starts the descent over.
    RunWithRestart([&] { return ChangeKeyOnce(key, recordNumber, true); });
}

// One descent both looks for the key and inserts it. False means that the key was there already
// and the tree is unchanged. Deferred keys are not consulted; this goes straight to the tree.
bool TDataCursor::InsertUniqueKey(const std::uint8_t* key, std::int32_t recordNumber)
{
    bool found = false;
    RunWithRestart([&] { return ChangeKeyOnce(key, recordNumber, true, &found); });
    return !found;
}

void TDataCursor::DeleteKey(const std::uint8_t* key)
{
    if (index_.Slot < deferredKeys_.size() && deferredKeys_[index_.Slot]) {
        if (noteDeferredSteps_) NoteDeferredStep(false, key, 0);
        return deferredKeys_[index_.Slot]->Withdraw(key);
    }
    // The descent changes nothing until its leaf holds the key: a restart starts it over.
    RunWithRestart([&] { return ChangeKeyOnce(key, 0, false); });
}

// The old key goes first, so that when both keys are equal the insert does not meet the old entry.
void TDataCursor::ReplaceKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber)
{
    DeleteKey(oldKey);
    InsertKey(newKey, recordNumber);
}

// Tells whether the key leads to this very record. Damage that ChangeKeyOnce would raise, such as
// a page without keys, is answered here with false.
bool TDataCursor::FindKeyForRecord(const std::uint8_t* key, std::int32_t recordNumber)
{
    const int k = index_.KeySize;
    for (;;) {
        std::int32_t n = RootPageNumber();
        if (n == 0) return false;
        const std::uint8_t* expectedFirst = nullptr;
        // A copy, because the parent is unpinned before its child's first key is compared with the
        // separator.
        std::uint8_t separator[KeyBufferSize];
        bool restarted = false;
        for (int level = 1; level <= MaxDescentLevels + 1; ++level) {
            // The limit also ends a walk that damaged pointers lead round in a circle.
            if (level > MaxDescentLevels) return false;
            TPage* page = nullptr;
            if (!FetchPage(n, page)) {
                restarted = true;
                break;
            }
            TPinned pinned(*this, page);
            if (page->GetKeyCount() < 1 || page->GetPageType() == ptRawData) return false;
            if (expectedFirst != nullptr && std::memcmp(page->GetKey(1), expectedFirst, static_cast<std::size_t>(k)) != 0)
                return false;
            int position = 0;
            const bool found = page->FindKey(comparer_, key, position);
            if (page->IsLeaf()) return found && page->GetEntryPointer(position) == recordNumber;
            std::memcpy(separator, page->GetKey(position), static_cast<std::size_t>(k));
            expectedFirst = separator;
            n = page->GetEntryPointer(position);
        }
        if (!restarted) return false;
        AfterRestart(false);
    }
}

// Visits the subtree depth first and stops at the first failure. Each child must begin with
// exactly the key of its parent entry. A null parentKey skips that test for the starting page, as
// for a root, which has no parent entry.
bool TDataCursor::VerifyIndexPage(std::int32_t pageNumber, const std::uint8_t* parentKey)
{
    // Recursion depth follows the tree; a deeper tree than 64 levels is damage.
    struct TVerifier {
        TDataCursor& cursor;
        std::int32_t records;
        bool Visit(std::int32_t n, const std::uint8_t* parent, int depth)
        {
            if (depth > MaxDescentLevels) return false;
            TPage* page = nullptr;
            while (!cursor.FetchPage(n, page)) cursor.AfterRestart(false);
            // The children are copied out so that the page is unpinned before they are visited:
            // the walk holds one pin at a time, however deep the tree is.
            std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> children;
            {
                TPinned pinned(cursor, page);
                const int k = cursor.index_.KeySize;
                if (page->GetKeyCount() < 1 || page->GetPageType() == ptRawData) return false;
                if (parent != nullptr && std::memcmp(page->GetKey(1), parent, static_cast<std::size_t>(k)) != 0)
                    return false;
                for (int i = 1; i <= page->GetKeyCount(); ++i) {
                    const std::int32_t pointer = page->GetEntryPointer(i);
                    if (page->IsLeaf()) {
                        // Records are numbered from 1 to the physical count, so 0 or a number past
                        // the end points at no record.
                        if (pointer < 1 || pointer > records) return false;
                    } else {
                        children.emplace_back(pointer, std::vector<std::uint8_t>(page->GetKey(i), page->GetKey(i) + k));
                    }
                }
            }
            for (const auto& [child, separator] : children)
                if (!Visit(child, separator.data(), depth + 1)) return false;
            return true;
        }
    };
    TVerifier verifier{*this, GetPhysicalRecordCount()};
    return verifier.Visit(pageNumber, parentKey, 1);
}

void TDataCursor::RaiseKeyViolation() const
{
    RaiseIndexError(VELLUM_KEYVIOL, GetDatabaseName().View(), tableName_.View(), ErrorIndexName());
}

}  // namespace vellum
