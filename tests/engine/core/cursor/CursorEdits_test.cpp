// Edits and several users: constraints and defaults as tables of cases, field access rules,
// bookmarks across deletes, the two lock protocols between two cursors, a post after a
// record lock on a shared table, and read-modify-write counters incremented by two
// cursors, two sessions and eight processes under both protocols with no update lost.

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/values/StoredDateTime.h"
#include "engine/storage/base/LockRetry.h"
#include "platform/win/Clock.h"
#include "tests/engine/core/cursor/CounterSupport.h"
#include "tests/support/PeerProcess.h"

namespace {

using namespace cursortest;

// ---- constraints and defaults ----------------------------------------------------------

// Name required; Long (250 characters, the longest string) at least "b"; Number 1..100; Born from 2000-01-01.
std::vector<TFieldDescriptor> CheckedFields()
{
    // Positions in the vector are field numbers minus one: fields[1] is field 2, Name, and
    // fields[4] is field 5, Born. The limits below are given as text whatever the type of the
    // field.
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc), MakeField(2, "Name", fldString, 20),
        MakeField(3, "Long", fldString, 250),           MakeField(4, "Number", fldInteger),
        MakeField(5, "Born", fldDate),                   MakeField(6, "Flag", fldBoolean),
    };
    fields[1].Required = true;
    fields[2].MinValue = "b";
    fields[3].MinValue = "1";
    fields[3].MaxValue = "100";
    fields[4].MinValue = "2000-01-01";
    LayOutFields(fields);
    return fields;
}

// Ten rows go through the same steps: fill a new buffer, ask CheckFieldConstraints for its
// verdict, then try the append and expect the same code from it. After that the table must hold no
// write lock and exactly as many records as there were accepted rows, four at the end.
TEST(RecordConstraints, RequiredMinimumMaximumRaiseTheirCodesBeforeAnyChange)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = CheckedFields();
    env.CreateTable("CHECKED", fields, nullptr, {});
    auto cursor = env.OpenCursor("CHECKED");
    std::int32_t y2k = 0;
    ASSERT_TRUE(platform::db::TryEncodeDate(2000, 1, 1, y2k));
    struct TCase {
        const char* What;
        const char* Name;
        std::string Long;
        int Number;  // 0: NULL
        std::int32_t Born;
        EngineCode Code;
    };
    // 250 letters fill the field to its declared length. Against the minimum "b" this value is
    // greater, because it starts with the whole minimum and goes on.
    const std::string longB(250, 'b');
    // Full-length values: the whole value is compared.
    const std::string longA = std::string(249, 'b') + "a";
    // Decided by the first letter: 'a' is below 'b', and the 'z' at the very end cannot make up
    // for it.
    const std::string longLow = std::string(249, 'a') + "z";
    // The rows sit on both sides of each limit: 100 passes and 101 fails, 2000-01-01 passes and
    // the day before fails. A row breaks at most one rule, so the expected code names the rule
    // that refused it.
    const TCase cases[] = {
        {"all fine", "x", longB, 5, y2k, 0},
        {"required blank", "", longB, 5, y2k, VELLUM_REQDERR},
        {"long below the minimum", "x", "a" + std::string(249, 'z'), 5, y2k, VELLUM_MINVALERR},
        {"long at the minimum", "x", "b", 5, y2k, 0},
        {"250 characters above the minimum", "x", longA, 5, y2k, 0},
        {"250 characters below the minimum", "x", longLow, 5, y2k, VELLUM_MINVALERR},
        {"number NULL compares as 0", "x", longB, 0, y2k, VELLUM_MINVALERR},
        {"number at the maximum", "x", longB, 100, y2k, 0},
        {"number above the maximum", "x", longB, 101, y2k, VELLUM_MAXVALERR},
        {"date below the minimum", "x", longB, 5, y2k - 1, VELLUM_MINVALERR},
    };
    // Expected number of records so far. It grows only with the rows whose code is 0, so a record
    // left behind by a refused append shows up at that row.
    std::int32_t appended = 0;
    for (const TCase& c : cases) {
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        // A new buffer for every row, so that no value of the row before can satisfy or break a
        // constraint.
        cursor->InitRecordBuffer(buffer.data());
        cursor->PutFieldValue(2, buffer.data(), false, false, reinterpret_cast<const std::uint8_t*>(c.Name));
        std::vector<std::uint8_t> text(c.Long.begin(), c.Long.end());
        // PutFieldValue gets a pointer and no length, so the text has to bring its own terminating
        // zero.
        text.push_back(0);
        cursor->PutFieldValue(3, buffer.data(), false, false, text.data());
        std::uint8_t value[8] = {};
        PutI32(value, c.Number);
        // A null pointer stores NULL. That is how the row with Number 0 reaches the check as a
        // NULL and fails the minimum of 1.
        cursor->PutFieldValue(4, buffer.data(), false, false, c.Number == 0 ? nullptr : value);
        PutI32(value, c.Born);
        cursor->PutFieldValue(5, buffer.data(), false, false, value);
        // The separate check and the append are both asked, because a caller may use either one
        // and must get the same answer.
        EXPECT_EQ(CodeOf([&] { cursor->CheckFieldConstraints(buffer.data()); }), c.Code) << c.What;
        EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(buffer.data(), false); }), c.Code) << c.What;
        if (c.Code == 0) ++appended;
        // Holds after a refusal as well as after a success: an append that raises must not leave
        // the table locked for the next row or for other users.
        EXPECT_FALSE(cursor->GetTable()->HoldsWriteLock()) << c.What;
        EXPECT_EQ(cursor->GetPhysicalRecordCount(), appended) << c.What << ": a refused append adds no record";
    }
}

// One field per type gets its default as text, and a sixth gets none. The values are read back
// through GetFieldValue, so the test covers both the conversion from text and the storage in the
// record.
TEST(RecordDefaults, InitRecordBufferStoresEveryDefaultByType)
{
    TCursorEnv env;
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "Name", fldString, 20), MakeField(2, "Number", fldInteger), MakeField(3, "Born", fldDate),
        MakeField(4, "Flag", fldBoolean),    MakeField(5, "Rate", fldFloat),     MakeField(6, "Plain", fldInteger),
    };
    fields[0].DefaultValue = "abc";
    fields[1].DefaultValue = "42";
    fields[2].DefaultValue = "current_date";
    fields[3].DefaultValue = "TRUE";
    fields[4].DefaultValue = "2.5";
    LayOutFields(fields);
    env.CreateTable("DEFAULTS", fields, nullptr, {});
    auto cursor = env.OpenCursor("DEFAULTS");
    // Filled with 0xEE instead of zeros: a field that InitRecordBuffer leaves untouched then shows
    // as rubbish, and the field without a default can read as NULL only if it was really set to
    // NULL.
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0xEE);
    cursor->InitRecordBuffer(buffer.data());
    // The expected date comes from the local clock, since the default "current_date" is turned
    // into a day when the buffer is initialised, not when the table is created.
    const platform::win::SYSTEMTIME now = platform::win::GetLocalTime();
    std::int32_t today = 0;
    ASSERT_TRUE(platform::db::TryEncodeDate(now.wYear, now.wMonth, now.wDay, today));
    std::uint8_t value[ValueBufferSize] = {};
    // Starts as true so that the first expectation proves that GetFieldValue sets the flag itself.
    bool blank = true;
    cursor->GetFieldValue(1, buffer.data(), blank, value);
    EXPECT_FALSE(blank);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "abc");
    cursor->GetFieldValue(2, buffer.data(), blank, value);
    EXPECT_EQ(GetI32(value), 42);
    cursor->GetFieldValue(3, buffer.data(), blank, value);
    EXPECT_EQ(GetI32(value), today);
    cursor->GetFieldValue(4, buffer.data(), blank, value);
    EXPECT_EQ(GetU16(value), 1);
    cursor->GetFieldValue(5, buffer.data(), blank, value);
    EXPECT_EQ(GetF64(value), 2.5);
    cursor->GetFieldValue(6, buffer.data(), blank, value);
    EXPECT_TRUE(blank) << "a field without a default stays NULL";
}

// Values are written with PutFieldValue and read back from the same buffer; no record is stored.
// The rest covers the identifier field, a field number out of range and the search for a field by
// name.
TEST(FieldAccess, StringBooleanAndIdentifierRules)
{
    TCursorEnv env;
    std::vector<TFieldDescriptor> fields = PolicyFields(10);
    // Field 4 gets the case rule that turns "ABC" into "abc" in the table of cases below.
    fields[3].CharCase = 1;
    LayOutFields(fields);
    env.CreateTable("POLICY", fields, nullptr, {});
    auto cursor = env.OpenCursor("POLICY");
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
    struct TCase {
        int Field;
        const char* Written;
        const char* Read;  // nullptr: NULL
    };
    // In order: trailing blanks are dropped, an empty string becomes NULL, 14 letters are cut to
    // the 10 the field holds, and field 4 is stored in lower case.
    const TCase cases[] = {
        {2, "abc   ", "abc"}, {2, "", nullptr}, {2, "abcdefghijklmn", "abcdefghij"}, {4, "ABC", "abc"},
    };
    std::uint8_t value[ValueBufferSize] = {};
    bool blank = false;
    for (const TCase& c : cases) {
        cursor->PutFieldValue(c.Field, buffer.data(), false, false, reinterpret_cast<const std::uint8_t*>(c.Written));
        cursor->GetFieldValue(c.Field, buffer.data(), blank, value);
        EXPECT_EQ(blank, c.Read == nullptr) << c.Written;
        if (c.Read != nullptr) {
            EXPECT_STREQ(reinterpret_cast<char*>(value), c.Read);
        }
    }
    // The buffer started as zeros and nobody has written field 1, yet it reads as a value. Callers
    // cannot use the blank flag to tell whether a record already has its identifier.
    cursor->GetFieldValue(1, buffer.data(), blank, value);
    EXPECT_FALSE(blank) << "the auto-increment field is never blank";
    EXPECT_EQ(CodeOf([&] { cursor->GetFieldValue(9, buffer.data(), blank, value); }), VELLUM_OUTOFRANGE);
    // The search ignores letter case and answers with the field number counted from 1, which
    // leaves 0 free to mean that there is no such field.
    EXPECT_EQ(cursor->FieldIndexByName("number"), 3);
    EXPECT_EQ(cursor->FieldIndexByName("none"), 0);
}

// A boolean is passed as a 16-bit word. Any number could be put there, so the test writes 5 and
// expects the plain 1 that code comparing with 1 relies on.
TEST(FieldAccess, BooleanWrittenAsFiveReadsOne)
{
    TCursorEnv env;
    std::vector<TFieldDescriptor> fields{MakeField(1, "Flag", fldBoolean)};
    LayOutFields(fields);
    env.CreateTable("FLAGS", fields, nullptr, {});
    auto cursor = env.OpenCursor("FLAGS");
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
    std::uint8_t five[2] = {5, 0};
    cursor->PutFieldValue(1, buffer.data(), false, false, five);
    std::uint8_t value[2] = {};
    bool blank = true;
    cursor->GetFieldValue(1, buffer.data(), blank, value);
    EXPECT_EQ(GetU16(value), 1);
}

// ---- a shared POLICY table with two cursors ---------------------------------------------

class TwoCursors : public ::testing::Test {
protected:
    // Five records, P0 to P4, with the numbers 0, 10, 20, 30 and 40, so in the fresh table
    // Read(cursor, k) returns P(k-1): Read(cursor, 3) is P2 with 20. Field 2 carries the unique
    // primary key and field 3 an index that permits duplicates.
    void SetUp() override
    {
        fields_ = PolicyFields(20);
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
        env_.CreateTable("POLICY", fields_, &primary, {MakeIndex(fields_, "ByNumber", {{3}}, false)});
        a_ = env_.OpenCursor("POLICY");
        for (int i = 0; i < 5; ++i) Append(*a_, "P" + std::to_string(i), i * 10);
        b_ = env_.OpenCursor("POLICY");
    }
    // Builds the record as an image and hands the engine a separate copy, because AppendRecord
    // works on a buffer it may write to, for example to put the new identifier in.
    void Append(TDataCursor& cursor, const std::string& name, int number)
    {
        TRecordImage image(fields_, cursor.GetRecordBufferSize());
        image.SetString(2, name).SetInteger(3, number);
        std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor.GetRecordBufferSize());
        cursor.AppendRecord(buffer.data(), false);
    }
    // Moves the cursor to the record and reads it without an edit lock. Tests that want the lock
    // call GetCurrentRecord again with true, and the cursor stays on the record for that or for a
    // post.
    std::vector<std::uint8_t> Read(TDataCursor& cursor, int k)
    {
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
        cursor.SetToRecordNumber(k);
        EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
        return buffer;
    }
    // The value starts one byte after the field's offset. The leading byte, which marks NULL, is
    // left as it is, so the buffer should come from a record that already has a number.
    void SetNumber(std::vector<std::uint8_t>& buffer, int number) { PutI32(buffer.data() + fields_[2].Offset + 1, number); }

    // Declared before the cursors on purpose: members are destroyed in reverse order, so a_ and b_
    // are gone before the environment whose session and directory they came from.
    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> a_, b_;
};

// The bookmark is taken on P2, then the cursor moves to P1 and takes a second one, which gives two
// places to compare. Then b_ deletes P2, and a_ has to cope with a place that no longer exists.
TEST_F(TwoCursors, BookmarkOfADeletedRecordLandsOnTheNextAndAnswersFalse)
{
    std::vector<std::uint8_t> p2 = Read(*a_, 3);
    std::uint8_t bookmark[KeyBufferSize] = {};
    a_->GetBookmark(bookmark);
    std::uint8_t p1[KeyBufferSize] = {};
    Read(*a_, 2);
    a_->GetBookmark(p1);
    // The sign follows the order of the records: the earlier place against the later one gives -1,
    // the reverse 1, and a bookmark against itself 0.
    EXPECT_EQ(a_->CompareBookmarks(p1, bookmark), -1);
    EXPECT_EQ(a_->CompareBookmarks(bookmark, p1), 1);
    EXPECT_EQ(a_->CompareBookmarks(bookmark, bookmark), 0);
    // The other cursor deletes P2; the first one sees it on its next read.
    Read(*b_, 3);
    b_->DeleteRecord(p2.data(), true);
    // False tells the caller that the record itself is gone, but the cursor has still moved: the
    // read below finds P3, the record after it.
    EXPECT_FALSE(a_->SetToBookmark(bookmark, false, false));
    std::vector<std::uint8_t> buffer(a_->GetRecordBufferSize());
    ASSERT_EQ(a_->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(StringField(buffer.data(), fields_[1]), "P3");
    // After the delete with reposition the deleting cursor stands on the following record.
    ASSERT_EQ(b_->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(StringField(buffer.data(), fields_[1]), "P3");
}

// Both cursors may start editing the same record under this protocol; the conflict appears at the
// post. a_ stores 111 first, so b_, which still holds the old image, is refused until it cancels
// and reads again.
TEST_F(TwoCursors, OptimisticSecondModifyRaisesUntilCancel)
{
    env_.Session->SetLockProtocol(lpOptimistic);
    std::vector<std::uint8_t> first = Read(*a_, 2);
    std::vector<std::uint8_t> second = Read(*b_, 2);
    ASSERT_EQ(a_->GetCurrentRecord(first.data(), true), 0);
    ASSERT_EQ(b_->GetCurrentRecord(second.data(), true), 0);
    SetNumber(first, 111);
    a_->ModifyRecord(first.data(), true, false);
    SetNumber(second, 222);
    EXPECT_EQ(CodeOf([&] { b_->ModifyRecord(second.data(), true, false); }), VELLUM_KEYORRECDELETED);
    // Tried twice to show that the refusal stays. Repeating the post must not get through the
    // second time and overwrite 111.
    EXPECT_EQ(CodeOf([&] { b_->ModifyRecord(second.data(), true, false); }), VELLUM_KEYORRECDELETED);
    b_->CancelRecord();
    // Reading again after the cancel is what makes the next post valid: the buffer now holds 111,
    // the state the post is compared with.
    second = Read(*b_, 2);
    EXPECT_EQ(IntegerField(second.data(), fields_[2]), 111);
    SetNumber(second, 222);
    b_->ModifyRecord(second.data(), true, false);
    EXPECT_EQ(IntegerField(Read(*a_, 2).data(), fields_[2]), 222);
}

// a_ takes the edit lock while reading, so b_ is turned away as soon as it asks for the lock or a
// delete. A plain read by b_ still works, as the line that fills second shows.
TEST_F(TwoCursors, PessimisticLockOfAnotherCursorRefusesEditAndDelete)
{
    std::vector<std::uint8_t> first = Read(*a_, 2);
    ASSERT_EQ(a_->GetCurrentRecord(first.data(), true), 0);
    std::vector<std::uint8_t> second = Read(*b_, 2);
    EXPECT_EQ(CodeOf([&] { b_->GetCurrentRecord(second.data(), true); }), VELLUM_RECLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { b_->DeleteRecord(second.data(), false); }), VELLUM_RECLOCKFAILED);
    // An edit lock covers one record. Neither it nor the two refusals may leave the whole table
    // locked for writing.
    EXPECT_FALSE(a_->GetTable()->HoldsWriteLock());
    // A cancel of a cursor that holds no lock frees nobody's lock.
    b_->CancelRecord();
    // Asked of the table and not of the cursor, because the point is that the lock a_ took is
    // still registered after the cancel of b_.
    EXPECT_TRUE(a_->GetTable()->IsCursorLocked(a_->LockedRecord()));
    a_->CancelRecord();
    EXPECT_EQ(a_->LockedRecord(), 0u);
    // The same call that was refused above now succeeds, which proves that the cancel of a_ really
    // gave the lock back.
    ASSERT_EQ(b_->GetCurrentRecord(second.data(), true), 0);
    b_->CancelRecord();
}

// The fixture's indexes are built on fields 2 and 3, so a change of field 4 gives the post no key
// to replace. The counter of index changes is compared before and after.
TEST_F(TwoCursors, ModifyThatChangesNoKeyTouchesNoIndex)
{
    std::vector<std::uint8_t> buffer = Read(*a_, 2);
    ASSERT_EQ(a_->GetCurrentRecord(buffer.data(), true), 0);
    const std::int32_t indexChanges = a_->GetTable()->GetIndexChangeCount();
    TRecordImage image(fields_, buffer.size());
    // Only the bytes of field 4 are copied, with the leading NULL marker. The image holds nothing
    // else of the record, so copying all of it would also wipe the name and the number and change
    // keys.
    std::memcpy(buffer.data() + fields_[3].Offset, image.SetString(4, "new code").Data() + fields_[3].Offset, 11);
    a_->ModifyRecord(buffer.data(), true, false);
    EXPECT_EQ(a_->GetTable()->GetIndexChangeCount(), indexChanges);
    EXPECT_EQ(StringField(Read(*b_, 2).data(), fields_[3]), "new code");
}

// A modify replaces the keys of exactly the indexes whose fields it changes: a second key
// field, letter case under a case-insensitive index, NULL, a value and back, no key field.
// Afterwards every index holds each record's key, pointing at it, and one key per record.
TEST(ModifiedKeys, EveryIndexHoldsEachRecordsKeyAfterTheChanges)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    // The order here gives the slots used by check: 0 is the primary index, 1 ByNumber, 2
    // ByCodeNumber, 3 ByCodeAnyCase and 4 ByNumberDown.
    env.CreateTable("KEYS", fields, &primary,
                    {MakeIndex(fields, "ByNumber", {{3}}, false), MakeIndex(fields, "ByCodeNumber", {{4}, {3}}, false),
                     MakeIndex(fields, "ByCodeAnyCase", {{4}}, false, false, true),
                     MakeIndex(fields, "ByNumberDown", {{3}}, false, true)});
    std::unique_ptr<TDataCursor> cursor = env.OpenCursor("KEYS");
    const std::size_t size = cursor->GetRecordBufferSize();
    for (int i = 1; i <= 6; ++i) {
        TRecordImage image(fields, size);
        // Numbers run from 10 to 60, while i % 3 gives just three codes for six records: records 1
        // and 4 share "code1". Equal keys in an index matter here, since a lookup must find the
        // key of the right record among them.
        image.SetString(2, "P" + std::to_string(i)).SetInteger(3, i * 10).SetString(4, "code" + std::to_string(i % 3));
        std::vector<std::uint8_t> buffer(image.Data(), image.Data() + size);
        cursor->AppendRecord(buffer.data(), false);
    }
    struct TCase {
        const char* What;
        int Record;
        std::uint16_t Field;  // 0: none
        std::function<void(TRecordImage&)> Set;
    };
    // The rows build on each other and run on one table. Record 4 goes from 40 to NULL and then to
    // 7, record 1 from 10 to 55 and back to 10, so changing their order changes what is tested.
    // Record 3 goes from "code0" to "CODE0", a new key for ByCodeNumber but an equal one for the
    // index that ignores case.
    const std::vector<TCase> cases{
        {"number", 1, 3, [](TRecordImage& r) { r.SetInteger(3, 55); }},
        {"code", 2, 4, [](TRecordImage& r) { r.SetString(4, "other"); }},
        {"letter case of the code", 3, 4, [](TRecordImage& r) { r.SetString(4, "CODE0"); }},
        {"number to NULL", 4, 3, [](TRecordImage& r) { r.SetNull(3); }},
        {"NULL to a number", 4, 3, [](TRecordImage& r) { r.SetInteger(3, 7); }},
        {"name", 5, 2, [](TRecordImage& r) { r.SetString(2, "Q5"); }},
        {"nothing", 6, 0, nullptr},
        {"number and back", 1, 3, [](TRecordImage& r) { r.SetInteger(3, 10); }},
    };
    std::vector<std::uint8_t> buffer(size), key(KeyBufferSize);
    // Two checks for each index: a walk from the beginning must meet six keys, and each record's
    // freshly built key must be found with that record's number. The first finds keys left over or
    // lost, the second finds keys that point at the wrong record.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        for (std::uint8_t slot = 0; slot <= 4; ++slot) {
            SCOPED_TRACE(static_cast<int>(slot));
            cursor->SelectIndex(slot);
            int keys = 0;
            cursor->SetToBegin();
            while (cursor->GetNextRecord(buffer.data()) == 0) ++keys;
            // A modify that adds the new key without removing the old one would give 7, and one
            // that only removes would give 5.
            EXPECT_EQ(keys, 6);
            for (std::int32_t n = 1; n <= 6; ++n) {
                // Record n is fetched in record-number order, so that the read does not depend on
                // the index being checked.
                cursor->SelectIndex(RecordNumberOrder);
                ASSERT_TRUE(cursor->SetToRecordNumber(n));
                ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
                // BuildIndexKey has no parameter for the index and works for the selected one, so
                // the slot has to be selected again after the read.
                cursor->SelectIndex(slot);
                cursor->BuildIndexKey(buffer.data(), key.data());
                EXPECT_TRUE(cursor->FindKeyForRecord(key.data(), n)) << n;
            }
        }
        cursor->SelectIndex(RecordNumberOrder);
    };
    for (const TCase& c : cases) {
        cursor->SelectIndex(RecordNumberOrder);
        ASSERT_TRUE(cursor->SetToRecordNumber(c.Record));
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
        // Kept apart from buffer, so that the post receives the record as read with one field
        // changed.
        std::vector<std::uint8_t> changed = buffer;
        // The row without a field has an empty function in Set, and calling that would throw. Its
        // post sends the record back unchanged, and the indexes must come through that too.
        if (c.Field != 0) {
            TRecordImage image(fields, size);
            c.Set(image);
            const TFieldDescriptor& d = fields[c.Field - 1];
            // PhysicalSize plus one covers the NULL marker and the value. The marker has to travel
            // along, or the step to NULL and the step back would change only the value bytes.
            std::memcpy(changed.data() + d.Offset, image.Data() + d.Offset, d.PhysicalSize + 1u);
        }
        cursor->ModifyRecord(changed.data(), true, false);
        check(c.What);
    }
}

// The write lock a post takes must not wait for the read slot its own record lock took.
TEST_F(TwoCursors, PostAfterRecordLockDoesNotWait)
{
    // The whole cycle of reading, locking and posting runs once with each kind of change
    // detection.
    for (bool strict : {false, true}) {
        env_.Session->SetStrictChangeDetection(strict);
        std::vector<std::uint8_t> buffer = Read(*a_, 4);
        ASSERT_EQ(a_->GetCurrentRecord(buffer.data(), true), 0);
        // 8 in the first pass and 7 in the second, so the value read at the end cannot be left
        // from the pass before.
        SetNumber(buffer, strict ? 7 : 8);
        a_->ModifyRecord(buffer.data(), true, false);
        EXPECT_EQ(a_->LockedRecord(), 0u);
        // After the post neither the record lock nor the table's read lock may remain, or the next
        // writer would have to wait for this cursor.
        EXPECT_FALSE(a_->GetTable()->OperationReadLock().Held);
        EXPECT_EQ(IntegerField(Read(*b_, 4).data(), fields_[2]), strict ? 7 : 8);
    }
}

// A post without an edit lock compares the record it reaches with the one it read: another
// cursor's delete between the two leaves the following record alone.
TEST_F(TwoCursors, PostWithoutEditLockAfterAnotherCursorsDeleteChangesNothing)
{
    for (std::uint8_t protocol : {std::uint8_t{lpPessimistic}, std::uint8_t{lpOptimistic}}) {
        SCOPED_TRACE(protocol == lpPessimistic ? "pessimistic" : "optimistic");
        env_.Session->SetLockProtocol(protocol);
        // The second pass works on the table the first one left, so it picks another record: five
        // records become four, then three.
        const std::int32_t doomed = protocol == lpPessimistic ? 2 : 3;
        // a_ reads without a lock and stays on this place. That is what allows b_ to delete the
        // record under it, with the pessimistic protocol too.
        std::vector<std::uint8_t> mine = Read(*a_, doomed);
        std::vector<std::uint8_t> theirs = Read(*b_, doomed);
        b_->DeleteRecord(theirs.data(), false);
        SetNumber(mine, 777);
        EXPECT_EQ(CodeOf([&] { a_->ModifyRecord(mine.data(), true, false); }), VELLUM_KEYORRECDELETED);
        // Clears what the refused post left behind, so that the pass with the other protocol
        // starts from a clean cursor.
        a_->CancelRecord();
        std::vector<std::uint8_t> buffer(b_->GetRecordBufferSize());
        b_->SetToBegin();
        int records = 0;
        while (b_->GetNextRecord(buffer.data()) == 0) {
            ++records;
            // The danger is that the post lands on the neighbour that now occupies the cursor's
            // place. The walk therefore looks for 777 in every record that is left.
            EXPECT_NE(IntegerField(buffer.data(), fields_[2]), 777) << StringField(buffer.data(), fields_[1]);
        }
        EXPECT_EQ(records, protocol == lpPessimistic ? 4 : 3);
    }
}

// Close gives back the cursor's edit lock and forgets a failed optimistic post.
TEST_F(TwoCursors, CloseReleasesTheEditLockAndTheChangedLatch)
{
    // The first half is about the lock: a_ closes while it holds record 2, and then both a cursor
    // of the same session and one of a second session must be able to lock that record.
    std::vector<std::uint8_t> buffer = Read(*a_, 2);
    ASSERT_EQ(a_->GetCurrentRecord(buffer.data(), true), 0);
    ASSERT_NE(a_->LockedRecord(), 0u);
    a_->Close(false);
    std::vector<std::uint8_t> other = Read(*b_, 2);
    ASSERT_EQ(b_->GetCurrentRecord(other.data(), true), 0);
    b_->CancelRecord();
    // A second session has to get the lock as well, which shows that the release was not just
    // bookkeeping within the first one.
    TDataSession session;
    TDataCursor c(session.OpenDataDirectory("Agency", env_.Folder.Dir()));
    c.SetTableName("POLICY");
    c.Open();
    c.SetToRecordNumber(2);
    ASSERT_EQ(c.GetCurrentRecord(other.data(), false), 0);
    ASSERT_EQ(c.GetCurrentRecord(other.data(), true), 0);
    c.CancelRecord();
    c.Close(false);

    // The second half is about the refused post. In OptimisticSecondModifyRaisesUntilCancel only a
    // cancel ended the refusals; here closing and opening the cursor has to do the same.
    env_.Session->SetLockProtocol(lpOptimistic);
    a_->Open();
    buffer = Read(*a_, 3);
    other = Read(*b_, 3);
    SetNumber(other, 31);
    b_->ModifyRecord(other.data(), true, false);
    SetNumber(buffer, 32);
    EXPECT_EQ(CodeOf([&] { a_->ModifyRecord(buffer.data(), true, false); }), VELLUM_KEYORRECDELETED);
    a_->Close(false);
    a_->Open();
    buffer = Read(*a_, 3);
    // The value stored by b_ is still there: the refused 32 has not reached the table.
    EXPECT_EQ(IntegerField(buffer.data(), fields_[2]), 31);
    SetNumber(buffer, 33);
    a_->ModifyRecord(buffer.data(), true, false);
    EXPECT_EQ(IntegerField(Read(*b_, 3).data(), fields_[2]), 33);
}

// A rolled-back append under an exclusive cursor: the cursor on it finds its way back.
TEST(ExclusiveTransactions, RollbackResynchronisesTheCursorsOfTheTable)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("POLICY", fields, &primary, {MakeIndex(fields, "ByNumber", {{3}}, false)});
    auto cursor = env.OpenCursor("POLICY", true);
    // The cursor is left on the record it has just added, so after the loop of appends it stands
    // on the last one, which the rollback then removes.
    auto append = [&](const std::string& name, int number) {
        TRecordImage image(fields, cursor->GetRecordBufferSize());
        image.SetString(2, name).SetInteger(3, number);
        std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor->GetRecordBufferSize());
        cursor->AppendRecord(buffer.data(), true);
    };
    for (int i = 0; i < 4; ++i) append("P" + std::to_string(i), i);
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    // The empty name selects the primary index. The position is found again by key, so it is tried
    // in two orders.
    for (const char* index : {"", "ByNumber"}) {
        SCOPED_TRACE(*index == 0 ? "primary" : index);
        cursor->SetIndexName(ShortString(index));
        env.Directory->StartTransaction(false);
        // T100 to T129 with the numbers 100 to 129 sort behind P0 to P3 by name as well as by
        // number, so the place lost in the rollback lies past the end in both passes.
        for (int i = 0; i < 30; ++i) append("T" + std::to_string(100 + i), 100 + i);
        env.Directory->RollbackTransaction(false);
        // The rolled-back record's place is past the last record: the cursor lands on that.
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(StringField(buffer.data(), fields[1]), "P3");
        ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(StringField(buffer.data(), fields[1]), "P2");
        cursor->SetToBegin();
        int records = 0;
        while (cursor->GetNextRecord(buffer.data()) == 0) ++records;
        EXPECT_EQ(records, 4);
        cursor->SetToEnd();
        while (cursor->GetPriorRecord(buffer.data()) == 0) --records;
        // The same counter goes up on the walk forward and down on the walk back. Zero means that
        // both directions met the same number of records, with no leftover of the 30 appends.
        EXPECT_EQ(records, 0);
    }
}

// Appends to new places under the transaction's kept write lock hold no record lock;
// another cursor of the table edits such a record before the commit, a refused append
// leaves nothing, and an append into a deleted record's place locks it.
TEST(ExclusiveTransactions, AppendsUnderTheKeptWriteLockHoldNoRecordLock)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    // ByNumber is unique here, unlike in the fixture above, so that an append can also be refused
    // by the second index after its name has passed the first.
    env.CreateTable("POLICY", fields, &primary, {MakeIndex(fields, "ByNumber", {{3}}, true)});
    auto cursor = env.OpenCursor("POLICY");
    auto other = env.OpenCursor("POLICY");
    TDataTable& table = *cursor->GetTable();
    const std::size_t size = cursor->GetRecordBufferSize();
    // Returns a copy, because the image it is built in ends with the call.
    auto image = [&](const std::string& name, int number) {
        TRecordImage record(fields, size);
        record.SetString(2, name).SetInteger(3, number);
        return std::vector<std::uint8_t>(record.Data(), record.Data() + size);
    };
    std::vector<std::uint8_t> buffer = image("GONE", 99);
    cursor->AppendRecord(buffer.data(), true);
    // The place of GONE is remembered, since the second half of the test expects a later append to
    // take exactly this one.
    const std::int32_t gone = cursor->GetPhysicalRecordNumber();
    env.Directory->StartTransaction(false);
    cursor->KeepWriteLockInTransaction(true);
    for (int i = 0; i < 5; ++i) {
        buffer = image("P" + std::to_string(i), i);
        cursor->AppendRecord(buffer.data(), true);
        // These records get new places at the end of the table. The write lock that is kept until
        // the commit already keeps other writers away, so no lock per record is needed.
        EXPECT_FALSE(table.IsRecordLocked(static_cast<std::uint32_t>(cursor->GetPhysicalRecordNumber()))) << i;
    }
    const std::int32_t count = cursor->GetRecordCount();
    // P1 collides with the name of an existing record and 3 with the number of P3, so each of the
    // two unique indexes refuses once.
    for (const auto& [name, number] : {std::pair<std::string, int>{"P1", 50}, {"NEW", 3}}) {
        buffer = image(name, number);
        EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(buffer.data(), false); }), VELLUM_KEYVIOL) << name;
    }
    EXPECT_EQ(cursor->GetRecordCount(), count);
    std::vector<std::uint8_t> read(size);
    other->SetIndexName(ShortString(""));
    // The 0 in the image plays no part: the primary index consists of the name alone.
    ASSERT_TRUE(other->FindKey(false, image("P2", 0).data(), read.data(), 0, false, 1));
    // The edit lock is granted to the second cursor before the commit. A record lock left over
    // from the append would stand in its way.
    ASSERT_EQ(other->GetCurrentRecord(read.data(), true), 0);
    std::vector<std::uint8_t> changed = image("P2", 200);
    // An image built from scratch has no identifier of its own. The one just read is carried over,
    // so that the post is for the same record and keeps its identifier.
    std::memcpy(changed.data() + RecordIdOffset, read.data() + RecordIdOffset, 4);
    other->ModifyRecord(changed.data(), true, false);
    cursor->SetIndexName(ShortString(""));
    ASSERT_TRUE(cursor->FindKey(false, image("GONE", 0).data(), read.data(), 0, false, 1));
    cursor->DeleteRecord(read.data(), false);
    env.Directory->CommitTransaction(true, false, false);
    // Switched off after the commit, and in the second half as well: the write lock has to last
    // until the transaction has ended.
    cursor->KeepWriteLockInTransaction(false);
    // The deleted place is taken again, under its own lock until the commit.
    env.Directory->StartTransaction(false);
    cursor->KeepWriteLockInTransaction(true);
    buffer = image("AGAIN", 7);
    cursor->AppendRecord(buffer.data(), true);
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), gone);
    // A reused place differs from a new one: it was part of the table before the transaction
    // began. The lock is on it now and must be gone after the commit below.
    EXPECT_TRUE(table.IsRecordLocked(static_cast<std::uint32_t>(gone)));
    env.Directory->CommitTransaction(true, false, false);
    cursor->KeepWriteLockInTransaction(false);
    EXPECT_FALSE(table.IsRecordLocked(static_cast<std::uint32_t>(gone)));
    auto fresh = env.OpenCursor("POLICY");
    fresh->SetIndexName(ShortString("ByNumber"));
    std::vector<std::string> names;
    fresh->SetToBegin();
    while (fresh->GetNextRecord(read.data()) == 0) names.push_back(StringField(read.data(), fields[1]));
    // Sorted by number: 0, 1, 3, 4, then AGAIN with 7, and P2 last because the second cursor gave
    // it 200. GONE and the two refused records are missing.
    EXPECT_EQ(names, (std::vector<std::string>{"P0", "P1", "P3", "P4", "AGAIN", "P2"}));
}

// A rolled-back append into a deleted record's place: record-number order shows the
// record deleted again, to this cursor and to another of the table.
TEST(ExclusiveTransactions, RollbackOfAReusedPlaceLeavesItDeletedInRecordOrder)
{
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        // A new environment for each pass, so the places start from the first record again and the
        // shared pass sees nothing of the exclusive one.
        TCursorEnv env;
        env.CreateTable("POLICY", fields, &primary, {});
        auto cursor = env.OpenCursor("POLICY", exclusive);
        // The second cursor exists only in the shared pass; the exclusive one runs with a single
        // cursor, and the loop at the end skips the empty pointer.
        auto watcher = exclusive ? nullptr : env.OpenCursor("POLICY");
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        auto append = [&](const std::string& name) {
            TRecordImage image(fields, cursor->GetRecordBufferSize());
            image.SetString(2, name).SetInteger(3, 1);
            std::vector<std::uint8_t> record(image.Data(), image.Data() + cursor->GetRecordBufferSize());
            cursor->AppendRecord(record.data(), true);
            return cursor->GetPhysicalRecordNumber();
        };
        for (int i = 0; i < 3; ++i) append("P" + std::to_string(i));
        const std::int32_t gone = append("GONE");
        // The append left the cursor on GONE, so this reads the record that is deleted next.
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
        cursor->DeleteRecord(buffer.data(), true);
        // Record-number order goes by the places in the table and not by keys. It is the order in
        // which a reused place that was not marked deleted again would show.
        cursor->SelectIndex(RecordNumberOrder);
        if (watcher) watcher->SelectIndex(RecordNumberOrder);
        env.Directory->StartTransaction(false);
        EXPECT_EQ(append("TEMP"), gone);
        cursor->SetToEnd();
        ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
        // Before the rollback TEMP is the last record in this order, which proves that the place
        // was visible and that its disappearance later is due to the rollback.
        EXPECT_EQ(StringField(buffer.data(), fields[1]), "TEMP");
        env.Directory->RollbackTransaction(false);
        for (TDataCursor* c : {cursor.get(), watcher.get()}) {
            if (c == nullptr) continue;
            c->SetToEnd();
            ASSERT_EQ(c->GetPriorRecord(buffer.data()), 0);
            // The walk back from the end must pass over the place and stop at P2. The watcher took
            // no part in the append and has to come to the same result.
            EXPECT_NE(c->GetPhysicalRecordNumber(), gone);
            EXPECT_EQ(StringField(buffer.data(), fields[1]), "P2");
            EXPECT_EQ(c->GetRecordCount(), 3);
        }
    }
}

// An exclusive open within a transaction that keeps the table shared is refused: the
// table object cannot turn exclusive under the transaction's locks.
TEST(ExclusiveTransactions, ExclusiveOpenOfATableTheTransactionKeepsSharedIsRefused)
{
    TCursorEnv env;
    CreateCounters(env);
    env.Directory->StartTransaction(false);
    // Opened and closed at once. The cursor is gone after this statement, yet the transaction
    // keeps the table, and keeps it in shared mode.
    env.OpenCursor("COUNTERS")->Close(false);
    TDataCursor exclusive(env.Directory);
    exclusive.SetTableName("COUNTERS");
    exclusive.SetExclusive(true);
    // The open has to fail with a code and leave the cursor usable, because the same object is
    // opened again after the commit.
    EXPECT_EQ(CodeOf([&] { exclusive.Open(); }), VELLUM_OSEACCES);
    env.Directory->CommitTransaction(true, false, false);
    // Without the transaction the exclusive cursor's appends reach the files.
    exclusive.Open();
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    TRecordImage image(fields, exclusive.GetRecordBufferSize());
    for (int i = 0; i < 3; ++i) {
        image.SetString(2, "X" + std::to_string(i));
        std::vector<std::uint8_t> buffer(image.Data(), image.Data() + exclusive.GetRecordBufferSize());
        exclusive.AppendRecord(buffer.data(), false);
    }
    exclusive.Close(false);
    // Counted by a new cursor after the exclusive one is closed, so the three records must be in
    // the files and not only in the first cursor's memory.
    EXPECT_EQ(env.OpenCursor("COUNTERS")->GetRecordCount(), CounterRecords + 3);
}

// A read bracket whose change check meets another user's write lock raises 10249 once; the
// cursor's next reads lock, resynchronise and release as before.
TEST_F(TwoCursors, ContendedReadDoesNotPoisonTheCursor)
{
    // Few and short attempts, so that the expected timeout comes quickly. The policy is not tied
    // to this test's objects, which is why the default is put back at the end.
    SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
    // The lock has to belong to another process. The helper is driven by text commands and answers
    // "ok", so the test knows the lock is in place before it goes on.
    auto peer = std::make_unique<testsupport::PeerProcess>(std::string(QM_TEST_BIN_DIR) + "/core_TablePeer_helper");
    ASSERT_EQ(peer->Ask("retry 3 1"), "ok");
    ASSERT_EQ(peer->Ask("open " + env_.Folder.Path() + " POLICY"), "ok");
    TDataSession session;
    TDataCursor c(session.OpenDataDirectory("Agency", env_.Folder.Dir()));
    c.SetTableName("POLICY");
    c.Open();
    std::vector<std::uint8_t> buffer(a_->GetRecordBufferSize());
    // One pass for reading the next record and one for going to a bookmark, as both begin with a
    // change check that can run into the lock.
    for (bool bookmark : {false, true}) {
        SCOPED_TRACE(bookmark ? "SetToBookmark" : "GetNextRecord");
        // Set again at the start of each pass, because the last part of the pass before switched
        // to the default detection.
        env_.Session->SetStrictChangeDetection(true);
        Read(*a_, 3);
        std::uint8_t mark[KeyBufferSize] = {};
        a_->GetBookmark(mark);
        ASSERT_EQ(peer->Ask("lockwrite POLICY"), "ok");
        EXPECT_EQ(CodeOf([&] {
                      if (bookmark)
                          a_->SetToBookmark(mark, false, false);
                      else
                          a_->GetNextRecord(buffer.data());
                  }),
                  VELLUM_LOCKTIMEOUT);
        ASSERT_EQ(peer->Ask("unlockwrite POLICY"), "ok");
        // The read that failed must not count as holding its lock. If it did, later reads would
        // take the table as locked and skip the check for changes.
        EXPECT_FALSE(a_->GetTable()->OperationReadLock().Held);
        // Another session's change is seen by the strict cursor's next read.
        std::vector<std::uint8_t> theirs(c.GetRecordBufferSize());
        c.SetToRecordNumber(3);
        ASSERT_EQ(c.GetCurrentRecord(theirs.data(), false), 0);
        ASSERT_EQ(c.GetCurrentRecord(theirs.data(), true), 0);
        // 500 in the first pass and 501 in the second, so that the second check cannot be met by a
        // value still held from the first.
        SetNumber(theirs, bookmark ? 501 : 500);
        c.ModifyRecord(theirs.data(), true, false);
        EXPECT_EQ(IntegerField(Read(*a_, 3).data(), fields_[2]), bookmark ? 501 : 500);
        EXPECT_FALSE(a_->GetTable()->OperationReadLock().Held);
        // With default detection a read that misses the cache gives its read lock back.
        env_.Session->SetStrictChangeDetection(false);
        // Without this the read could be answered from memory and would take no lock, which would
        // leave nothing to test.
        a_->DropTableCaches(false, false);
        Read(*a_, 4);
        EXPECT_FALSE(a_->GetTable()->OperationReadLock().Held);
        // The proof from outside: the other process gets the write lock only if this one has
        // really let go of its read lock, whatever the Held flag says.
        EXPECT_EQ(peer->Ask("lockwrite POLICY"), "ok");
        EXPECT_EQ(peer->Ask("unlockwrite POLICY"), "ok");
    }
    c.Close(false);
    RestoreDefaultLockRetryPolicy();
}

// ---- counters --------------------------------------------------------------------------

class Counters : public ::testing::TestWithParam<std::uint8_t> {
protected:
    // The protocol is a setting of the session, so this reaches only cursors of env_. Other
    // sessions and processes have to set the same one for themselves.
    void SetUp() override
    {
        CreateCounters(env_);
        env_.Session->SetLockProtocol(GetParam());
    }
    // Every increment adds one, so the sum must equal the number of increments; a lost update
    // makes it smaller. The two counts make sure that no record was added or dropped and that the
    // index agrees with the table.
    void ExpectSum(std::int64_t expected)
    {
        auto cursor = env_.OpenCursor("COUNTERS");
        int records = 0;
        EXPECT_EQ(CounterSum(*cursor, records), expected);
        EXPECT_EQ(records, CounterRecords);
        EXPECT_EQ(cursor->GetIndexRecordCount(), CounterRecords);
    }
    TCursorEnv env_;
};

// Three cursors take turns, two of them in one session and the third in another. Each one
// increments a record that the others have changed in the meantime, so it must not work from an
// outdated copy.
TEST_P(Counters, TwoCursorsAndTwoSessionsLoseNoUpdate)
{
    auto a = env_.OpenCursor("COUNTERS");
    auto b = env_.OpenCursor("COUNTERS");
    TDataSession other;
    other.SetLockProtocol(GetParam());
    TDataDirectory* directory = other.OpenDataDirectory("Agency", env_.Folder.Dir());
    TDataCursor c(directory);
    c.SetTableName("COUNTERS");
    c.Open();
    for (int i = 0; i < 200; ++i) {
        IncrementCounter(*a, 1 + i % CounterRecords);
        // The steps of 1, 3 and 7 send the cursors over the records at different speeds. They meet
        // again and again: with i = 0 all three increment record 1.
        IncrementCounter(*b, 1 + (i * 3) % CounterRecords);
        IncrementCounter(c, 1 + (i * 7) % CounterRecords);
    }
    c.Close(false);
    // 200 rounds with three increments each.
    ExpectSum(600);
}

// The helper runs eight times at once on the same folder, each with its own seed, so the processes
// meet on random records at times nobody controls. The sum is taken only after the last one has
// ended: 8 times 400 is 3,200.
TEST_P(Counters, EightProcessesLoseNoUpdate)
{
    constexpr int processes = 8;
    // 2,000 each in the long campaign; the suite runs a shorter one.
    constexpr int increments = 400;
    const std::string program = std::string(QM_TEST_BIN_DIR) + "/core_CursorCounter_helper";
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        // The order is that of the helper's command line: program, folder, protocol, count, seed.
        // The seeds run from 1 to 8.
        const std::vector<std::string> args{program, env_.Folder.Path(), std::to_string(GetParam()),
                                            std::to_string(increments), std::to_string(p + 1)};
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<char*> argv;
            // execv wants pointers to char but does not change the strings. They point into args,
            // which the child has as its own copy after the fork.
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the list by this null pointer. It returns only on failure,
            // and then the child must leave at once with _exit, or it would go on running the
            // tests as a second copy of the parent.
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The helper answers 0 on success and 2 on an engine error. A child ended by a signal, or
        // one whose program did not start and left with 127, fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    ExpectSum(static_cast<std::int64_t>(processes) * increments);
}

// Both counter tests run with both protocols, four runs in all; GetParam gives the one in use.
INSTANTIATE_TEST_SUITE_P(Protocols, Counters, ::testing::Values(std::uint8_t{lpPessimistic}, std::uint8_t{lpOptimistic}));

}  // namespace

namespace {

using namespace cursortest;

// At the end of the table there is no current record to copy, so the clone falls back on the last
// one. The identifier is cleared, so that the copy counts as a new record when it is appended.
TEST(RecordCopies, CloneAtEofCopiesTheLastRecordWithoutItsIdentifier)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("POLICY", fields, &primary, {});
    auto cursor = env.OpenCursor("POLICY");
    for (const char* name : {"A", "B"}) {
        TRecordImage image(fields, cursor->GetRecordBufferSize());
        image.SetString(2, name).SetInteger(3, 5);
        std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor->GetRecordBufferSize());
        cursor->AppendRecord(buffer.data(), false);
    }
    // The 0xEE filling shows that the identifier of 0 below was written by the clone and was not
    // there before.
    std::vector<std::uint8_t> copy(cursor->GetRecordBufferSize(), 0xEE);
    cursor->SetToEnd();
    ASSERT_EQ(cursor->CloneCurrentRecord(copy.data()), 0);
    EXPECT_EQ(StringField(copy.data(), fields[1]), "B");
    EXPECT_EQ(IntegerField(copy.data(), fields[2]), 5);
    EXPECT_EQ(RecordId(copy.data()), 0);
    // The copy under another name appends with the next identifier.
    copy[fields[1].Offset + 1] = 'C';
    cursor->AppendRecord(copy.data(), true);
    // A and B took 1 and 2. The append writes the new identifier back into the caller's buffer,
    // where it is read here.
    EXPECT_EQ(RecordId(copy.data()), 3);
}

// With the automatic numbering suppressed, the identifier in the buffer is stored as it is. The
// last value follows only upwards, and an identifier already taken is refused even when the name
// is new.
TEST(RecordIdentifiers, SuppressedIdentifiersAreKeptAndAnExistingOneIsRefused)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("POLICY", fields, &primary, {});
    auto cursor = env.OpenCursor("POLICY");
    cursor->SetSuppressAutoInc(true);
    // Returns the engine code instead of raising, so that accepted and refused appends can be
    // compared in the same way.
    auto append = [&](const char* name, std::int32_t id) {
        TRecordImage image(fields, cursor->GetRecordBufferSize());
        image.SetString(2, name);
        std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor->GetRecordBufferSize());
        PutI32(buffer.data() + RecordIdOffset, id);
        return CodeOf([&] { cursor->AppendRecord(buffer.data(), false); });
    };
    EXPECT_EQ(append("A", 50), 0);
    EXPECT_EQ(cursor->GetLastAutoIncValue(), 50);
    EXPECT_EQ(append("B", 7), 0);
    EXPECT_EQ(cursor->GetLastAutoIncValue(), 50) << "a lower identifier keeps the last value";
    // The name "C" is free, so the refusal can only come from the identifier 7, which B already
    // has.
    EXPECT_EQ(append("C", 7), VELLUM_KEYVIOL);
    EXPECT_EQ(cursor->GetIndexRecordCount(), 2);
    // A deleted record's identifier is refused too.
    cursor->SetToBegin();
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    // The identifier is noted before the delete, because the next append tries to use it again.
    const std::int32_t gone = RecordId(buffer.data());
    cursor->DeleteRecord(buffer.data(), false);
    EXPECT_EQ(append("D", gone), VELLUM_KEYVIOL);
    // The same name with an unused identifier is accepted, so the refusal just before was not
    // about "D" and left nothing behind.
    EXPECT_EQ(append("D", 51), 0);
}

// A modify refused by a unique key leaves the last identifier as it was, also when it brought
// a higher identifier of its own.
TEST(RecordIdentifiers, ARefusedModifyLeavesTheLastIdentifier)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("POLICY", fields, &primary, {});
    auto cursor = env.OpenCursor("POLICY");
    for (const char* name : {"A", "B"}) AppendRecord(*cursor, TRecordImage(fields, cursor->GetRecordBufferSize()).SetString(2, name));
    // Suppression lets the modify bring an identifier of its own, which is how the 1000 below gets
    // as far as the engine.
    cursor->SetSuppressAutoInc(true);
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    // The second step puts the cursor on B, the record to be modified.
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    TRecordImage clash(fields, cursor->GetRecordBufferSize());
    clash.SetString(2, "A");
    std::vector<std::uint8_t> changed(clash.Data(), clash.Data() + cursor->GetRecordBufferSize());
    // Two changes in one post: the name "A", which the unique key refuses, and an identifier far
    // above the last one. If the last value were raised before the keys are checked, it would stay
    // at 1000.
    PutI32(changed.data() + RecordIdOffset, 1000);
    EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(changed.data(), true, false); }), VELLUM_KEYVIOL);
    EXPECT_EQ(cursor->GetLastAutoIncValue(), 2);
    // Automatic numbering is needed again for the append that follows.
    cursor->SetSuppressAutoInc(false);
    EXPECT_EQ(RecordId(buffer.data()), 2);
    TRecordImage next(fields, cursor->GetRecordBufferSize());
    next.SetString(2, "C");
    std::vector<std::uint8_t> appended(next.Data(), next.Data() + cursor->GetRecordBufferSize());
    cursor->AppendRecord(appended.data(), false);
    // The next number is 3 and not 1001, so the refused post has left no gap in the numbering.
    EXPECT_EQ(RecordId(appended.data()), 3);
    // The cursor is destroyed first, so that the new one has to get the last identifier from the
    // table and not from this object.
    cursor.reset();
    EXPECT_EQ(env.OpenCursor("POLICY")->GetLastAutoIncValue(), 3);
}

}  // namespace
