// Restart after another user's change: a second session of this process, or a second
// process, inserts and deletes records between two page fetches of a walking cursor (the
// fetch hook runs just before the cursor's read lock on a cache miss). The cursor neither
// skips nor repeats a record; after the current record is deleted, the next and the prior
// records are the model's.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/core/cursor/CursorRestartSupport.h"

namespace {

using namespace cursortest;

// A cursor whose cache misses first run a hook (once), while it holds no read lock.
class THookedCursor : public TDataCursor {
public:
    using TDataCursor::TDataCursor;
    std::function<void()> Hook;
    int Fired = 0;

    bool LockReadDetectChanges() override
    {
        if (Hook && GetTable() != nullptr && !GetTable()->OperationReadLock().Held) {
            std::function<void()> hook = std::move(Hook);
            Hook = nullptr;
            ++Fired;
            hook();
        }
        return TDataCursor::LockReadDetectChanges();
    }
};

constexpr std::int32_t RecordCount = 300;

class CursorRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateNumberedTable(env_);
        auto writer = env_.OpenCursor("POLICY");
        for (std::int32_t i = 1; i <= RecordCount; ++i) {
            InsertNumbered(*writer, i * 10);
            keys_.insert(i * 10);
        }
        writer->Close(false);
        cursor_ = std::make_unique<THookedCursor>(env_.Directory);
        cursor_->SetTableName("POLICY");
        cursor_->Open();
        fields_ = PolicyFields(250);
        buffer_.resize(cursor_->GetRecordBufferSize());
    }

    std::int32_t NumberOf(const std::uint8_t* record) const { return IntegerField(record, fields_[2]); }
    std::int32_t Current() const { return NumberOf(cursor_->CurrentRecord()->GetBuffer()); }

    // The second user: another session of this process, or another process.
    void OtherUser(bool process, const char* op, std::int32_t number)
    {
        if (process) {
            const std::string command = std::string(QM_TEST_BIN_DIR) + "/core_CursorPeer_helper " + env_.Folder.Path() +
                                        " " + op + " " + std::to_string(number);
            ASSERT_EQ(0, std::system(command.c_str())) << command;
        } else {
            if (!other_) {
                otherSession_ = std::make_unique<TDataSession>();
                TDataDirectory* directory = otherSession_->OpenDataDirectory("Agency", env_.Folder.Dir());
                other_ = std::make_unique<TDataCursor>(directory);
                other_->SetTableName("POLICY");
                other_->Open();
            }
            if (std::string(op) == "insert")
                InsertNumbered(*other_, number);
            else
                ASSERT_TRUE(DeleteNumbered(*other_, number));
        }
        if (std::string(op) == "insert")
            keys_.insert(number);
        else
            keys_.erase(number);
    }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<THookedCursor> cursor_;
    std::vector<std::uint8_t> buffer_;
    std::set<std::int32_t> keys_;
    std::unique_ptr<TDataSession> otherSession_;
    std::unique_ptr<TDataCursor> other_;
};

struct TWalkCase {
    const char* What;
    bool Process;
    bool Forward;
    bool DeleteCurrent;
};

// Walks the whole table in one direction; after some records the hook is armed. The
// records delivered before the hook fired come from the old table, the rest must be the
// neighbours, one after another, in the changed table.
TEST_F(CursorRestart, WalkNeitherSkipsNorRepeatsAcrossAnotherUsersChange)
{
    const std::vector<TWalkCase> cases{
        {"second session, forward", false, true, false},
        {"second session, backward", false, false, false},
        {"second session, current record deleted, forward", false, true, true},
        {"second session, current record deleted, backward", false, false, true},
        {"second process, forward", true, true, false},
        {"second process, current record deleted, backward", true, false, true},
    };
    std::size_t armAt = 15;
    for (const TWalkCase& c : cases) {
        // Each case changes the table in a place of its own.
        armAt += 25;
        SCOPED_TRACE(c.What);
        const std::set<std::int32_t> before = keys_;
        std::vector<std::int32_t> delivered;
        std::size_t firedAt = 0;
        std::int32_t changedAt = 0;
        if (c.Forward)
            cursor_->SetToBegin();
        else
            cursor_->SetToEnd();
        for (;;) {
            if (delivered.size() == armAt) {
                cursor_->Hook = [&, c] {
                    const std::int32_t cur = Current();
                    const int dir = c.Forward ? 1 : -1;
                    changedAt = cur;
                    // A new neighbour right behind the current record, one record two
                    // places ahead gone, and perhaps the current record itself.
                    OtherUser(c.Process, "insert", cur + dir * 5);
                    OtherUser(c.Process, "delete", cur + dir * 20);
                    if (c.DeleteCurrent) OtherUser(c.Process, "delete", cur);
                };
            }
            const EngineCode code = c.Forward ? cursor_->GetNextRecord(buffer_.data())
                                              : cursor_->GetPriorRecord(buffer_.data());
            if (cursor_->Fired > 0 && firedAt == 0) firedAt = delivered.size() + 1;
            if (code != 0) break;
            delivered.push_back(NumberOf(buffer_.data()));
        }
        ASSERT_EQ(1, cursor_->Fired) << "no cache miss after the hook was armed";
        cursor_->Fired = 0;
        // Expected: the old table up to the record current when the change came, then the
        // changed table beyond it.
        std::vector<std::int32_t> expected;
        std::vector<std::int32_t> old(before.begin(), before.end());
        std::vector<std::int32_t> now(keys_.begin(), keys_.end());
        if (!c.Forward) {
            std::reverse(old.begin(), old.end());
            std::reverse(now.begin(), now.end());
        }
        auto beyond = [&](std::int32_t k) { return c.Forward ? k > changedAt : k < changedAt; };
        for (std::int32_t k : old)
            if (!beyond(k)) expected.push_back(k);
        for (std::int32_t k : now)
            if (beyond(k)) expected.push_back(k);
        EXPECT_EQ(expected, delivered);
        EXPECT_GT(firedAt, armAt);
    }
}

// A range walk whose records all fit the room of the shared cache reads its runs into the
// cache, where the next walks find them. Another user's change is seen as with any cached
// record: by the next walk under the table's read lock (as a statement walks), and by a walk
// at its next cache miss.
TEST_F(CursorRestart, RangeWalkThroughRoomyCacheSeesAnotherUsersChange)
{
    // A cache with room for the whole table, taken at the open.
    cursor_->Close(false);
    env_.Session->DataCacheBytes = 4u << 20;
    cursor_->Open();
    cursor_->SetIndexName(ShortString("ByNumber"));
    TDataFile& data = cursor_->GetTable()->GetDataFile();
    auto bound = [&](std::int32_t number) {
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        image.SetInteger(3, number);
        return image;
    };
    const std::int32_t low = 1000, high = 2600;
    const TRecordImage lowKey = bound(low), highKey = bound(high);
    cursor_->SetRange(false, lowKey.Data(), 1, highKey.Data(), 1);
    auto inRange = [&](const std::set<std::int32_t>& keys) {
        std::vector<std::int32_t> in;
        for (std::int32_t k : keys)
            if (k >= low && k <= high) in.push_back(k);
        return in;
    };
    // Under the table's read lock, or (changeAt) with another user's change at the first
    // cache miss after the walk's first record.
    auto walk = [&](const std::function<void()>& changeAt, std::int32_t& changedAt) {
        std::vector<std::int32_t> walked;
        if (!changeAt) cursor_->LockTableRead();
        cursor_->SetToBegin();
        while (cursor_->GetNextRecord(buffer_.data()) == 0) {
            walked.push_back(NumberOf(buffer_.data()));
            if (!changeAt || walked.size() != 1) continue;
            data.DropCachedRecords();
            cursor_->Hook = [&, changeAt] {
                changedAt = Current();
                changeAt();
            };
        }
        if (!changeAt) cursor_->UnlockTableRead();
        return walked;
    };
    std::int32_t changedAt = 0;
    data.DropCachedRecords();
    EXPECT_EQ(inRange(keys_), walk(nullptr, changedAt));
    // Records 100..260 hold the range: the last ones came in runs, into the cache.
    for (std::uint32_t n : {200u, 250u, 260u}) EXPECT_TRUE(data.IsRecordCached(n)) << n;
    EXPECT_FALSE(data.IsRecordCached(261));
    struct Case {
        const char* What;
        bool Process;
        bool AtMiss;  // the change at the walk's cache miss (else before it)
    };
    const std::vector<Case> cases{{"second session, before the walk", false, false},
                                  {"second process, before the walk", true, false},
                                  {"second session, at the walk's miss", false, true},
                                  {"second process, at the walk's miss", true, true}};
    std::int32_t place = 1100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        place += 300;
        EXPECT_EQ(inRange(keys_), walk(nullptr, changedAt));
        auto change = [&, c] {
            OtherUser(c.Process, "delete", place);
            OtherUser(c.Process, "insert", place + 5);
        };
        if (!c.AtMiss) {
            change();
            EXPECT_EQ(inRange(keys_), walk(nullptr, changedAt));
            continue;
        }
        const std::set<std::int32_t> before = keys_;
        changedAt = 0;
        const std::vector<std::int32_t> walked = walk(change, changedAt);
        ASSERT_EQ(1, cursor_->Fired);
        cursor_->Fired = 0;
        std::vector<std::int32_t> expected;
        for (std::int32_t k : inRange(before))
            if (k <= changedAt) expected.push_back(k);
        for (std::int32_t k : inRange(keys_))
            if (k > changedAt) expected.push_back(k);
        EXPECT_EQ(expected, walked);
        EXPECT_GT(changedAt, 0);
        EXPECT_LT(changedAt, place);
    }
    cursor_->ResetRange();
}

// With strict change detection every read sees another user's change at once: after the
// current record was deleted, the next record is its successor and the prior its predecessor.
TEST_F(CursorRestart, NextAndPriorAfterAnotherUserDeletedTheCurrentRecord)
{
    env_.Session->SetStrictChangeDetection(true);
    struct Case {
        const char* What;
        bool Process;
        bool Next;
        std::int32_t Current;
    };
    const std::vector<Case> cases{
        {"second session, next", false, true, 500},
        {"second session, prior", false, false, 800},
        {"second process, next", true, true, 1200},
        {"second process, prior", true, false, 1500},
        {"second session, next after the last", false, true, RecordCount * 10},
        {"second session, prior before the first", false, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        image.SetString(2, NumberedName(c.Current));
        ASSERT_TRUE(cursor_->FindKey(false, image.Data(), nullptr, 0, false, 0));
        ASSERT_EQ(c.Current, Current());
        OtherUser(c.Process, "delete", c.Current);
        const EngineCode code = c.Next ? cursor_->GetNextRecord(buffer_.data()) : cursor_->GetPriorRecord(buffer_.data());
        auto it = keys_.lower_bound(c.Current);
        if (c.Next) {
            if (it == keys_.end()) {
                EXPECT_EQ(VELLUM_EOF, code);
            } else {
                ASSERT_EQ(0, code);
                EXPECT_EQ(*it, NumberOf(buffer_.data()));
            }
        } else {
            if (it == keys_.begin()) {
                EXPECT_EQ(VELLUM_BOF, code);
            } else {
                ASSERT_EQ(0, code);
                EXPECT_EQ(*std::prev(it), NumberOf(buffer_.data()));
            }
        }
        EXPECT_EQ(static_cast<std::int32_t>(keys_.size()), cursor_->GetRecordCount());
    }
}

// With strict change detection a forward walk sees another user's change at its very next
// step, also in the middle of a leaf and of the records it has read ahead: a record that went
// is not delivered, one that came before the next record is.
TEST_F(CursorRestart, StrictWalkSeesAnotherUsersChangeAtItsNextStep)
{
    env_.Session->SetStrictChangeDetection(true);
    for (const bool process : {false, true}) {
        SCOPED_TRACE(process ? "second process" : "second session");
        cursor_->SetToBegin();
        std::int32_t at = 0;
        int steps = 0;
        while (cursor_->GetNextRecord(buffer_.data()) == 0) {
            const auto next = keys_.upper_bound(at);
            ASSERT_NE(next, keys_.end());
            ASSERT_EQ(*next, NumberOf(buffer_.data()));
            at = *next;
            if (++steps % 37 != 0) continue;
            const auto following = keys_.upper_bound(at);
            if (steps % 2 == 0 && following != keys_.end())
                OtherUser(process, "delete", *following);
            else if (!keys_.contains(at + 1))
                OtherUser(process, "insert", at + 1);
        }
        EXPECT_EQ(keys_.upper_bound(at), keys_.end());
        EXPECT_GT(steps, 200);
    }
}

// A filter built again after another user's change sees it, also when the change kept the
// table's size: a record inserted into the place of a deleted one is live again.
TEST_F(CursorRestart, FilterRebuiltAfterAnotherUsersChangeSeesIt)
{
    struct Case {
        const char* What;
        bool Process;
        std::int32_t Deleted;
        std::int32_t Inserted;
    };
    const std::vector<Case> cases{
        {"second session", false, 500, 505},
        {"second process", true, 1500, 1505},
    };
    TFilter* filter =
        cursor_->AddFilter(nullptr, "Number >= 0", false, false, true, true, false, nullptr, true, nullptr);
    cursor_->ActivateFilter(filter);
    auto expectModel = [&] {
        std::vector<std::int32_t> seen;
        cursor_->SetToBegin();
        while (cursor_->GetNextRecord(buffer_.data()) == 0) seen.push_back(NumberOf(buffer_.data()));
        EXPECT_EQ(std::vector<std::int32_t>(keys_.begin(), keys_.end()), seen);
        EXPECT_EQ(static_cast<std::int32_t>(keys_.size()), cursor_->GetRecordCount());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        OtherUser(c.Process, "delete", c.Deleted);
        // Off and on again: the bitmaps are built afresh, without the deleted record.
        cursor_->DeactivateFilter(filter);
        cursor_->ActivateFilter(filter);
        expectModel();
        const std::int32_t size = cursor_->GetPhysicalRecordCount();
        OtherUser(c.Process, "insert", c.Inserted);
        // Activated once more, as a join step replaces its filter for every outer row.
        cursor_->ActivateFilter(filter);
        expectModel();
        EXPECT_EQ(size, cursor_->GetPhysicalRecordCount()) << "the new record did not take the deleted one's place";
    }
    cursor_->DropFilter(filter);
}

}  // namespace
