// Record operations against a model: appends, modifies (key and non-key fields), deletes
// and cancels on a table with a primary key and secondary indexes (unique and not,
// descending, case-insensitive, under a collated language too), every index walked and
// compared with a std::map after each batch and after a reopen; refused changes (a
// constraint, a unique key of the third index, a failing write) leave no trace. Then field
// access, constraints and defaults as tables of cases, bookmarks, and the lock protocols.

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CursorTableFixture.h"
#include "tests/support/WriteFault.h"

namespace {

using namespace cursortest;

// The fields of a record apart from its name, which is the map's key; the model holds committed
// records only.
struct TRow {
    std::int32_t Number = 0;
    std::string Code;
};
using TModel = std::map<std::string, TRow>;  // by Name

// ID, Name (primary), Number (maximum 1000000), Code (string 10).
std::vector<TFieldDescriptor> ModelFields()
{
    // Field numbers are one-based and the vector is zero-based: field 3, Number, is fields[2].
    std::vector<TFieldDescriptor> fields = PolicyFields(40);
    fields[2].MaxValue = "1000000";
    return fields;
}

// The parameter is the table's language; it goes to CreateTable and also shifts the random seed,
// so each language runs its own sequence of changes.
class RecordModel : public ::testing::TestWithParam<std::uint16_t> {
protected:
    void SetUp() override
    {
        fields_ = ModelFields();
        // Name and Code each have a unique index, so a change can be refused for either. The
        // others accept equal keys, and ByCodeNoCase orders by Code and then by Number.
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
        std::vector<TIndexDescriptor> secondaries{
            MakeIndex(fields_, "ByNumber", {{3}}, false),
            MakeIndex(fields_, "ByNumberDown", {{3}}, false, true),
            MakeIndex(fields_, "ByCode", {{4}}, true),
            MakeIndex(fields_, "ByCodeNoCase", {{4}, {3}}, false, false, true),
        };
        env_.CreateTable("POLICY", fields_, &primary, secondaries, GetParam());
        cursor_ = env_.OpenCursor("POLICY");
    }

    // Builds the full record image for an append or a modify. The record identifier stays unset,
    // so a modify has to add it with SetRecordId.
    std::vector<std::uint8_t> Image(const std::string& name, const TRow& row) const
    {
        TRecordImage image(fields_, cursor_->GetRecordBufferSize());
        image.SetString(2, name).SetInteger(3, row.Number).SetString(4, row.Code);
        return std::vector<std::uint8_t>(image.Data(), image.Data() + cursor_->GetRecordBufferSize());
    }

    // Every index holds exactly the model's records, in its own order, and nothing else.
    void CheckAgainstModel()
    {
        // The empty name selects the primary index.
        const char* names[] = {"", "ByNumber", "ByNumberDown", "ByCode", "ByCodeNoCase"};
        for (const char* index : names) {
            cursor_->SetIndexName(ShortString(index));
            std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
            std::vector<std::uint8_t> previousKey;
            // Three checks together prove the index exact: each name walked is in the model, none
            // comes twice, and the count equals the model's. A lost key shows only in the count.
            std::set<std::string> seen;
            cursor_->SetToBegin();
            while (cursor_->GetNextRecord(buffer.data()) == 0) {
                const std::string name = StringField(buffer.data(), fields_[1]);
                auto it = model_.find(name);
                ASSERT_NE(it, model_.end()) << index << ": " << name;
                EXPECT_EQ(IntegerField(buffer.data(), fields_[2]), it->second.Number) << name;
                EXPECT_EQ(StringField(buffer.data(), fields_[3]), it->second.Code) << name;
                EXPECT_TRUE(seen.insert(name).second) << index << " twice: " << name;
                std::vector<std::uint8_t> key(KeyBufferSize);
                // Key and comparison both follow the index now selected, so the one test below
                // serves ascending, descending and case-insensitive order alike.
                cursor_->BuildIndexKey(buffer.data(), key.data());
                if (!previousKey.empty()) {
                    // Equal neighbours are allowed, since several records may share a Number in
                    // the indexes that are not unique.
                    EXPECT_LE(cursor_->CompareKeys(previousKey.data(), key.data(), cursor_->CurrentIndexInfo().KeySize), 0)
                        << index;
                }
                previousKey = key;
            }
            EXPECT_EQ(seen.size(), model_.size()) << index;
        }
        // The count is asked of the index the loop selected last, ByCodeNoCase.
        EXPECT_EQ(cursor_->GetIndexRecordCount(), static_cast<std::int32_t>(model_.size()));
        CheckDeletedChain();
    }

    // The free chain holds every deleted record once; the others are active.
    void CheckDeletedChain()
    {
        // Reads the table by physical place instead of through an index, so it finds records that
        // no index holds. Places not marked deleted must be as many as the model's records, and
        // the chain must reach as many places as are marked deleted.
        TDataTable& table = *cursor_->GetTable();
        const std::int32_t physical = cursor_->GetPhysicalRecordCount();
        std::int32_t deleted = 0;
        for (std::int32_t n = 1; n <= physical; ++n) {
            TRecord* r = nullptr;
            // A successful fetch pins the record, so each fetch here is paired with an unpin.
            ASSERT_TRUE(cursor_->FetchRecord(n, r));
            if (r->GetRecordState() == RecordDeleted) ++deleted;
            cursor_->UnpinRecord(r);
        }
        EXPECT_EQ(physical - deleted, static_cast<std::int32_t>(model_.size()));
        std::set<std::int32_t> chain;
        // Record numbers start at 1, so 0 ends the chain. The range is checked before the fetch,
        // and the set stops the walk at a number met twice, which would otherwise loop forever.
        for (std::int32_t n = table.GetDataFile().Header().FirstFreeRecord; n != 0;) {
            ASSERT_TRUE(n > 0 && n <= physical);
            ASSERT_TRUE(chain.insert(n).second) << "chain loops at " << n;
            TRecord* r = nullptr;
            ASSERT_TRUE(cursor_->FetchRecord(n, r));
            EXPECT_EQ(r->GetRecordState(), RecordDeleted);
            // The link is read while the record is still pinned.
            n = r->GetNextFree();
            cursor_->UnpinRecord(r);
        }
        EXPECT_EQ(static_cast<std::int32_t>(chain.size()), deleted);
    }

    // Positions on the k-th record of the primary order and answers its name.
    std::string PositionOn(std::size_t k, std::vector<std::uint8_t>& buffer, bool lock)
    {
        // Without a filter or range, the k-th record of the primary index is the k-th name; k
        // counts from 1.
        cursor_->SetIndexName(ShortString(""));
        EXPECT_TRUE(cursor_->SetToRecordNumber(static_cast<std::int32_t>(k)));
        std::vector<std::uint8_t> read(cursor_->GetRecordBufferSize());
        EXPECT_EQ(cursor_->GetCurrentRecord(read.data(), false), 0);
        // Callers pass an empty vector. The copy gives it the record's size before the locking
        // read below writes into it.
        buffer = read;
        if (lock) {
            EXPECT_EQ(cursor_->GetCurrentRecord(buffer.data(), true), 0);
        }
        return StringField(buffer.data(), fields_[1]);
    }

    // Tells whether a record other than the excepted one has this code, as a modified record may
    // keep its own. Appends pass an empty name, which excludes nobody because the model's names
    // all start with N.
    bool CodeTaken(const std::string& code, const std::string& except) const
    {
        for (const auto& [name, row] : model_)
            if (name != except && row.Code == code) return true;
        return false;
    }

    // Does random changes on table and model side by side, working out from the model beforehand
    // which code the engine must answer. A refused change leaves the model alone, so anything it
    // left in the table shows at the next check.
    void Run(int batches, int perBatch)
    {
        // The seed is fixed for each language, so a failure repeats. Adding, removing or
        // reordering a pick changes all that follows.
        std::mt19937 random(GetParam() + 11u);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // The pools are small enough that names and codes collide during a run, which is what
        // produces the key violations.
        auto newName = [&] { return "N" + std::to_string(pick(400)); };
        auto newCode = [&] { return "c" + std::to_string(pick(300)); };
        for (int batch = 0; batch < batches; ++batch) {
            for (int i = 0; i < perBatch; ++i) {
                // An empty model forces an append: the other operations need a record, and pick(0)
                // would divide by zero. Otherwise 0 to 3 append, 4 to 6 modify, 7 and 8 delete,
                // and 9 locks and cancels.
                const int op = model_.empty() ? 0 : pick(10);
                if (op < 4) {
                    const std::string name = newName();
                    // One number in five is 2000000, above the field's maximum of 1000000. Braces
                    // evaluate their values from left to right, so the picks come in a fixed
                    // order.
                    TRow row{pick(5) == 0 ? 2000000 : pick(50), newCode()};
                    std::vector<std::uint8_t> buffer = Image(name, row);
                    const bool failWrite = pick(12) == 0;
                    EngineCode expected = 0;
                    // The constraint comes before the keys: a record with too large a number and a
                    // taken name is expected to answer VELLUM_MAXVALERR, not VELLUM_KEYVIOL.
                    if (row.Number > 1000000) expected = VELLUM_MAXVALERR;
                    else if (model_.count(name) != 0 || CodeTaken(row.Code, "")) expected = VELLUM_KEYVIOL;
                    EngineCode code = 0;
                    // The write fault is used only where the append would succeed, so a non-zero
                    // code can come from nothing but the fault. The model stays as it was.
                    if (failWrite && expected == 0) {
                        code = static_cast<EngineCode>(testsupport::CodeWithFailingWrite(
                            1, ".IDX", [&] { cursor_->AppendRecord(buffer.data(), false); }));
                        EXPECT_NE(code, 0);
                        continue;
                    }
                    code = CodeOf([&] { cursor_->AppendRecord(buffer.data(), pick(2) == 0); });
                    ASSERT_EQ(code, expected) << "append " << name;
                    ++outcomes_[code];
                    if (code == 0) model_[name] = row;
                } else if (op < 7) {
                    std::vector<std::uint8_t> buffer;
                    // The pick is zero-based and the position one-based: with 20 records, 0 to 19
                    // becomes 1 to 20. The record is read with a lock, which the modify below
                    // relies on.
                    const std::string name = PositionOn(1 + static_cast<std::size_t>(pick(static_cast<int>(model_.size()))), buffer, true);
                    // Starts from the record's present values, so that at most one field differs
                    // in the new image.
                    TRow row = model_[name];
                    std::string newN = name;
                    const int what = pick(4);
                    if (what == 0) newN = newName();
                    if (what == 1) row.Number = pick(6) == 0 ? 3000000 : pick(50);
                    if (what == 2) row.Code = newCode();
                    // what == 3: nothing changes, no key is touched.
                    std::vector<std::uint8_t> image = Image(newN, row);
                    // The image is built from nothing, so it takes over the identifier of the
                    // record that was read.
                    SetRecordId(image, RecordId(buffer.data()));
                    EngineCode expected = 0;
                    // The name counts as taken only when it changes; otherwise the record would
                    // clash with itself.
                    if (row.Number > 1000000) expected = VELLUM_MAXVALERR;
                    else if ((newN != name && model_.count(newN) != 0) || CodeTaken(row.Code, name)) expected = VELLUM_KEYVIOL;
                    if (expected == 0 && pick(8) == 0) {
                        // One of the first index writes fails: the change is gone entirely, or
                        // (when the modify did not reach that write) it is whole.
                        const int code = testsupport::CodeWithFailingWrite(
                            1 + pick(3), ".IDX", [&] { cursor_->ModifyRecord(image.data(), true, false); });
                        // Called after either outcome: a modify that failed may still hold the
                        // lock, and no lock may be left in both cases.
                        cursor_->CancelRecord();
                        EXPECT_EQ(cursor_->LockedRecord(), 0u);
                        if (code != 0) {
                            ++failedWrites_["modify"];
                        } else {
                            // Erase and insert serve a rename as well as a change in place: from
                            // N5 to N9 the old entry goes, and with the name kept the entry is
                            // just replaced.
                            model_.erase(name);
                            model_[newN] = row;
                        }
                        continue;
                    }
                    const EngineCode code = CodeOf([&] { cursor_->ModifyRecord(image.data(), true, pick(2) == 0); });
                    ASSERT_EQ(code, expected) << "modify " << name << " to " << newN;
                    ++outcomes_[code + 100000];
                    // A refused modify keeps its record locked until the cancel. After a
                    // successful one nothing is cancelled, so the check below shows that the
                    // modify released the lock itself.
                    if (code != 0) cursor_->CancelRecord();
                    EXPECT_EQ(cursor_->LockedRecord(), 0u);
                    if (code == 0) {
                        model_.erase(name);
                        model_[newN] = row;
                    }
                } else if (op < 9) {
                    std::vector<std::uint8_t> buffer;
                    // Read without a lock, unlike for a modify: DeleteRecord takes and releases
                    // its own. No cancel follows, so the lock check after a failed write tests the
                    // delete alone.
                    const std::string name = PositionOn(1 + static_cast<std::size_t>(pick(static_cast<int>(model_.size()))), buffer, false);
                    if (pick(6) == 0) {
                        const int code = testsupport::CodeWithFailingWrite(
                            1 + pick(3), ".IDX", [&] { cursor_->DeleteRecord(buffer.data(), false); });
                        EXPECT_EQ(cursor_->LockedRecord(), 0u);
                        if (code != 0) {
                            ++failedWrites_["delete"];
                        } else {
                            // Code 0 means that the delete finished before the chosen write came
                            // up, so the record is really gone.
                            model_.erase(name);
                        }
                        continue;
                    }
                    ASSERT_EQ(CodeOf([&] { cursor_->DeleteRecord(buffer.data(), pick(2) == 0); }), 0);
                    model_.erase(name);
                } else {
                    std::vector<std::uint8_t> buffer;
                    // Lock and cancel without a change: the lock must be there after the read and
                    // gone after the cancel, and the model does not move.
                    PositionOn(1 + static_cast<std::size_t>(pick(static_cast<int>(model_.size()))), buffer, true);
                    EXPECT_NE(cursor_->LockedRecord(), 0u);
                    cursor_->CancelRecord();
                    EXPECT_EQ(cursor_->LockedRecord(), 0u);
                }
            }
            CheckAgainstModel();
        }
        // Keeps the comparisons meaningful: a model that stayed nearly empty would pass them
        // easily.
        EXPECT_GT(model_.size(), 20u);
        // The old cursor goes first. Assigning alone would open the new one while the old still
        // had the table open.
        cursor_.reset();
        cursor_ = env_.OpenCursor("POLICY");
        CheckAgainstModel();
    }

    static void SetRecordId(std::vector<std::uint8_t>& image, std::int32_t id) { PutI32(image.data() + RecordIdOffset, id); }

    // Declared before the cursor and so destroyed after it, as the cursor works on the
    // environment's table.
    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_;
    TModel model_;
    // The offset keeps both kinds apart in one map: a successful append counts under 0, a
    // successful modify under 100000.
    std::map<int, int> outcomes_;  // append and modify results (modify + 100000)
    std::map<std::string, int> failedWrites_;  // changes refused by an injected write failure
};

TEST_P(RecordModel, RandomChangesMatchTheModelAndRefusedOnesLeaveNoTrace)
{
    // Six batches of 60 make 360 operations, with a full check after each batch.
    Run(6, 60);
    // Every kind of outcome was met.
    for (int code : {0, int(VELLUM_KEYVIOL), int(VELLUM_MAXVALERR)}) {
        // Guards against a run that passes because it never met a case. A changed seed, pool or
        // share of operations can fail here without any engine error. A code never met reads as 0,
        // since the map creates the entry.
        EXPECT_GT(outcomes_[code], 0) << "append " << code;
        EXPECT_GT(outcomes_[code + 100000], 0) << "modify " << code;
    }
    EXPECT_GT(failedWrites_["modify"], 0);
    EXPECT_GT(failedWrites_["delete"], 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, RecordModel, ::testing::Values(std::uint16_t{0}, std::uint16_t{0x0409}));

// The names each index of the table walks through, in its order.
std::vector<std::string> NamesByIndex(TDataCursor& cursor, const std::vector<TFieldDescriptor>& fields, const char* index)
{
    // The index stays selected on return, so a caller that needs another one must select it again.
    // Any non-zero code ends the walk, and an error then shows as a list that is too short.
    cursor.SetIndexName(ShortString(index));
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    std::vector<std::string> names;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) names.push_back(StringField(buffer.data(), fields[1]));
    return names;
}

// UndoInsert takes back a record whose key one slot refused because another record holds
// it: the record's keys leave every other slot, the refusing slot keeps the other record's
// key, and the record joins the free chain, where the next append finds it.
TEST(UndoInsert, TakesBackEveryOtherKeyAndFreesTheRecord)
{
    struct TCase {
        const char* What;
        std::uint8_t Slot;
        std::uint16_t Field;  // the field that clashes with record B's
        const char* Value;
    };
    // Slot 2 is ByCode, the second secondary index. Field numbers are one-based, so 2 is Name and
    // 4 is Code.
    const TCase cases[] = {
        {"primary refused", PrimaryIndexSlot, 2, "B"},
        {"unique secondary refused", 2, 4, "dup"},
    };
    const char* indexes[] = {"", "ByNumber", "ByCode"};
    using TNames = std::vector<std::string>;
    // B has number 7 and code dup, C has 3 and c: by name B, C, but by number and by code C, B. D
    // then comes with 9 and a, so it is last by number and first by code.
    const TNames afterUndo[] = {{"B", "C"}, {"C", "B"}, {"C", "B"}};
    const TNames afterAppend[] = {{"B", "C", "D"}, {"C", "B", "D"}, {"D", "C", "B"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TCursorEnv env;
        const std::vector<TFieldDescriptor> fields = PolicyFields(40);
        const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
        env.CreateTable("POLICY", fields, &primary,
                        {MakeIndex(fields, "ByNumber", {{3}}, false), MakeIndex(fields, "ByCode", {{4}}, true)});
        auto cursor = env.OpenCursor("POLICY");
        const std::size_t size = cursor->GetRecordBufferSize();
        AppendRecord(*cursor, TRecordImage(fields, size).SetString(2, "B").SetInteger(3, 7).SetString(4, "dup"));
        // Record A starts with values that clash with nothing, so a normal append puts its keys
        // into all three indexes. It lies between the other two, so its place can come back only
        // through the free chain.
        const std::int32_t a =
            AppendRecord(*cursor, TRecordImage(fields, size).SetString(2, "Z").SetInteger(3, 5).SetString(4, "z"));
        AppendRecord(*cursor, TRecordImage(fields, size).SetString(2, "C").SetInteger(3, 3).SetString(4, "c"));
        {
            // Record A as an insert would leave it when the slot refused its clashing key: its
            // other keys in place, none of its own in that slot.
            TWriteLock lock(*cursor->GetTable());
            TRecord* record = nullptr;
            ASSERT_TRUE(cursor->FetchRecord(a, record));
            std::vector<std::uint8_t> image(record->GetBuffer(), record->GetBuffer() + size);
            std::uint8_t key[KeyBufferSize] = {};
            // A's own key leaves the refusing slot first. It is built from the old value, so this
            // has to come before the image changes.
            cursor->SetCurrentIndex(c.Slot);
            cursor->BuildIndexKey(image.data(), key);
            cursor->DeleteKey(key);
            const TFieldDescriptor& field = fields[c.Field - 1u];
            // The value begins one byte after the field's offset. Clearing its whole size first
            // leaves nothing of the old value behind the new one.
            std::memset(&image[field.Offset + 1u], 0, field.PhysicalSize);
            std::memcpy(&image[field.Offset + 1u], c.Value, std::strlen(c.Value));
            // From here A's key for the refusing slot is made from the same value as B's. An undo
            // that deleted by key there too would take B's key out, which the name lists below
            // would show.
            record->AssignFields(image.data());
            cursor->SetCurrentIndex(PrimaryIndexSlot);
            cursor->UndoInsert(*record, c.Slot);
            cursor->UnpinRecord(record);
        }
        EXPECT_EQ(cursor->GetIndexRecordCount(), 2);
        {
            TRecord* record = nullptr;
            ASSERT_TRUE(cursor->FetchRecord(a, record));
            EXPECT_EQ(record->GetRecordState(), RecordDeleted);
            cursor->UnpinRecord(record);
        }
        EXPECT_EQ(cursor->GetTable()->GetDataFile().Header().FirstFreeRecord, a);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(NamesByIndex(*cursor, fields, indexes[i]), afterUndo[i]) << indexes[i];
        // The append must answer A's number: it takes the freed place instead of adding a fourth
        // record.
        EXPECT_EQ(AppendRecord(*cursor, TRecordImage(fields, size).SetString(2, "D").SetInteger(3, 9).SetString(4, "a")),
                  a);
        // The first pass looks through the cursor that made the changes, the second through one
        // opened anew, so the result must also have reached the files.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(NamesByIndex(*cursor, fields, indexes[i]), afterAppend[i]) << indexes[i] << " " << pass;
            EXPECT_EQ(cursor->GetIndexRecordCount(), 3) << pass;
            cursor.reset();
            cursor = env.OpenCursor("POLICY");
        }
    }
}

// An append onto a free chain whose next link is damaged is refused with the corruption
// error before the place is taken: a key it put in already goes back, no index holds it.
TEST(AppendRecord, ADamagedFreeChainRefusesTheAppendAndLeavesNoKeyOfIt)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(40);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("POLICY", fields, &primary,
                    {MakeIndex(fields, "ByNumber", {{3}}, false), MakeIndex(fields, "ByCode", {{4}}, true)});
    auto cursor = env.OpenCursor("POLICY");
    const std::size_t size = cursor->GetRecordBufferSize();
    AppendRecord(*cursor, TRecordImage(fields, size).SetString(2, "B").SetInteger(3, 7).SetString(4, "b"));
    const std::int32_t gone =
        AppendRecord(*cursor, TRecordImage(fields, size).SetString(2, "Z").SetInteger(3, 5).SetString(4, "z"));
    AppendRecord(*cursor, TRecordImage(fields, size).SetString(2, "C").SetInteger(3, 3).SetString(4, "c"));
    std::vector<std::uint8_t> buffer(size);
    cursor->SetIndexName(ShortString(""));
    TRecordImage z(fields, size);
    // Only the name is filled in, which is enough for a search on the one field of the primary
    // index. The record found lands in the buffer that the delete needs.
    z.SetString(2, "Z");
    ASSERT_TRUE(cursor->FindKey(false, z.Data(), buffer.data(), 0, false, 1));
    cursor->DeleteRecord(buffer.data(), false);
    ASSERT_EQ(cursor->GetTable()->GetDataFile().Header().FirstFreeRecord, gone);
    {
        TWriteLock lock(*cursor->GetTable());
        TRecord* record = nullptr;
        ASSERT_TRUE(cursor->FetchRecord(gone, record));
        // The table has three places, so 1000000 points far outside it. The head of the chain
        // stays valid; only the link after it is damaged.
        record->SetNextFree(1000000);
        cursor->UnpinRecord(record);
    }
    TRecordImage d(fields, size);
    // D clashes with no key and breaks no constraint, so the damaged link is the only reason to
    // refuse it. A key left behind would put D last in all three lists.
    d.SetString(2, "D").SetInteger(3, 9).SetString(4, "d");
    std::vector<std::uint8_t> image(d.Data(), d.Data() + size);
    EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(image.data(), false); }), VELLUM_FILECORRUPT);
    EXPECT_EQ(cursor->GetIndexRecordCount(), 2);
    const std::vector<std::string> names[] = {{"B", "C"}, {"C", "B"}, {"B", "C"}};
    const char* indexes[] = {"", "ByNumber", "ByCode"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NamesByIndex(*cursor, fields, indexes[i]), names[i]) << indexes[i];
}

// AppendRecords leaves the table that appending one by one leaves (a freed place reused,
// identifiers in order); a batch that a unique key or a failing write refuses leaves none
// of its records in any index, and the identifiers it drew stay used.
TEST(AppendRecords, ABatchIsItsAppendsInOrderAndARefusedBatchLeavesNoRecordOfIt)
{
    const std::vector<TFieldDescriptor> fields = PolicyFields(40);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    const std::vector<TIndexDescriptor> secondaries{MakeIndex(fields, "ByNumber", {{3}}, false),
                                                    MakeIndex(fields, "ByCode", {{4}}, true)};
    const char* indexes[] = {"", "ByNumber", "ByCode"};
    TCursorEnv env;
    env.CreateTable("ONE", fields, &primary, secondaries);
    env.CreateTable("BATCH", fields, &primary, secondaries);
    auto one = env.OpenCursor("ONE");
    auto batch = env.OpenCursor("BATCH");
    const std::size_t size = one->GetRecordBufferSize();
    // Numbers repeat on purpose: for i from 0 to 5 they are 0, 2, 4, 1, 3, 0, so ByNumber also has
    // to order equal keys the same way in both tables. The code follows the name, so a repeated
    // name repeats both unique keys.
    auto image = [&](const std::string& name, int i) {
        return TRecordImage(fields, size).SetString(2, name).SetInteger(3, (i * 7) % 5).SetString(4, "c" + name);
    };
    auto rows = [&](const std::vector<std::string>& names) {
        // The records lie one buffer size apart, the distance given to AppendRecords as its last
        // argument. Only the record size is copied, and the rest of each stretch stays zero.
        std::vector<std::uint8_t> bytes(names.size() * size, 0);
        for (std::size_t i = 0; i < names.size(); ++i)
            std::memcpy(bytes.data() + i * size, image(names[i], static_cast<int>(i)).Data(),
                        one->GetTable()->GetRecordSize());
        return bytes;
    };
    // Takes the raw bytes of each physical place, deleted ones included, so that comparing two
    // tables also compares where records lie and which identifiers they have.
    auto records = [&](TDataCursor& cursor) {
        std::vector<std::vector<std::uint8_t>> images;
        for (std::int32_t n = 1; n <= cursor.GetPhysicalRecordCount(); ++n) {
            TRecord* r = nullptr;
            EXPECT_TRUE(cursor.FetchRecord(n, r));
            images.emplace_back(r->GetBuffer(), r->GetBuffer() + cursor.GetTable()->GetRecordSize());
            cursor.UnpinRecord(r);
        }
        return images;
    };
    auto byIndex = [&](TDataCursor& cursor) {
        std::vector<std::vector<std::string>> names;
        for (const char* index : indexes) names.push_back(NamesByIndex(cursor, fields, index));
        return names;
    };
    // Both tables get the same past: four records, then the second deleted. The first record
    // appended next should take place 2 and the other five places 5 to 9.
    for (TDataCursor* cursor : {one.get(), batch.get()}) {
        for (int i = 0; i < 4; ++i) AppendRecord(*cursor, image("R" + std::to_string(i), i));
        DeleteRecord(*cursor, 2);
    }
    const std::vector<std::string> names{"R4", "R5", "R6", "R7", "R8", "R9"};
    for (std::size_t i = 0; i < names.size(); ++i) AppendRecord(*one, image(names[i], static_cast<int>(i)));
    std::vector<std::uint8_t> bytes = rows(names);
    WriterCursor(*batch)->AppendRecords(bytes.data(), names.size(), size);
    EXPECT_EQ(byIndex(*batch), byIndex(*one));
    EXPECT_EQ(records(*batch), records(*one));
    // Three records were left and six came.
    EXPECT_EQ(batch->GetIndexRecordCount(), 9);

    const auto before = byIndex(*batch);
    // X1 and X2 are acceptable and R5 exists already, so the refusal comes at the third record,
    // when the batch has two others to take back.
    std::vector<std::uint8_t> clash = rows({"X1", "X2", "R5"});
    EXPECT_EQ(CodeOf([&] { WriterCursor(*batch)->AppendRecords(clash.data(), 3, size); }), VELLUM_KEYVIOL);
    std::vector<std::uint8_t> more = rows({"Y1", "Y2", "Y3"});
    EXPECT_NE(testsupport::CodeWithFailingWrite(1, ".IDX",
                                                [&] { WriterCursor(*batch)->AppendRecords(more.data(), 3, size); }),
              0);
    EXPECT_EQ(byIndex(*batch), before);
    EXPECT_EQ(batch->GetIndexRecordCount(), 9);
    std::int32_t active = 0;
    std::int32_t highestId = 0;
    for (const auto& r : records(*batch)) {
        // Places of refused records may remain in the file, so only active ones are counted. The
        // highest identifier is taken over all places, so one that a refused record left behind
        // counts too.
        if (r[RecordStateOffset] == RecordActive) ++active;
        highestId = std::max(highestId, GetI32(r.data() + RecordIdOffset));
    }
    EXPECT_EQ(active, 9);
    // The next record takes an identifier none of the refused ones had.
    AppendRecord(*batch, image("Z", 0));
    const auto after = records(*batch);
    // Searched by identifier and not by place, because the new record may reuse a freed one.
    bool found = false;
    for (const auto& r : after)
        if (r[RecordStateOffset] == RecordActive && GetI32(r.data() + RecordIdOffset) > highestId) found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(batch->GetIndexRecordCount(), 10);
}

}  // namespace
