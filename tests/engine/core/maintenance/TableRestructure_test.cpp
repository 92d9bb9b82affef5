// Restructure of a table with every field type: field add, drop, retype and reorder copy
// the records with their values; an index-only change rebuilds in place behind the ".IBK";
// a definitions-only change touches no record.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/engine/core/maintenance/RewriteTestSupport.h"

namespace {

using namespace rewritetest;
namespace fs = std::filesystem;
namespace win = platform::win;

// Checks the names directly in the folder and not in its subfolders: the first one that starts
// with a digit ends the search with false. An empty folder gives true, and the table's own files,
// such as "POLICY.IDX", do not count.
bool NoTemporaryFiles(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] >= '0' && name[0] <= '9') return false;
    }
    return true;
}

// Keeps a log of the questions a restructure asks and holds the fixed answers to them. The tests
// below meet these kinds: 0 for a record whose append failed, 1 for a key already held (with the
// index name), 2 for a required field without a value, 3 for a dropped field, 4 for a value that
// does not fit its new field.
struct TAsked {
    std::vector<std::pair<int, std::string>> Questions;
    bool Continue = true;
    // Stays false so that later questions still arrive; the tests that count one question per
    // record depend on it.
    bool StopAsking = false;
};

// The callback behind TAsked: owner is the pointer installed together with it, so the TAsked must
// outlive the restructure. The text is copied into the log because a string_view does not keep its
// characters alive.
void Ask(void* owner, TDataCursor*, int kind, std::string_view text, bool& continueWork, bool& stopAsking)
{
    auto* asked = static_cast<TAsked*>(owner);
    asked->Questions.emplace_back(kind, std::string(text));
    continueWork = asked->Continue;
    stopAsking = asked->StopAsking;
}

// The table's definition as the restructure takes it.
TDefinition CurrentDefinition(TCursorEnv& env, const std::string& name)
{
    // Encryption, password, locale, sort order and BLOB block size are not read from the table and
    // keep the defaults of TDefinition. A test on an encrypted table has to set Encrypted and
    // Password again, or the restructure is asked for a plain table.
    TDefinition d;
    auto cursor = env.OpenCursor(name, true);
    TDataTable& table = *cursor->GetTable();
    // Field positions start at 1. The descriptors are copied by value, so the definition stays
    // usable after the cursor is gone.
    for (int p = 1; p <= table.GetFieldCount(); ++p) d.Fields.push_back(*table.GetFieldDescriptor(static_cast<std::uint16_t>(p)));
    d.SecondaryCount = table.GetSecondaryIndexCount();
    // The bound is inclusive because slot 0 comes before the secondary indexes: with three
    // secondaries the slots 0, 1, 2 and 3 are copied, and an index added by a test lands in slot
    // 4.
    for (int s = 0; s <= d.SecondaryCount; ++s) d.Indexes[static_cast<std::size_t>(s)] = table.GetIndexDescriptor(s);
    d.Indexes[SysTextSlot] = table.GetIndexDescriptor(SysTextSlot);
    d.Description = cursor->GetTableDescription();
    d.UserMajorVersion = cursor->GetUserMajorVersion();
    d.UserMinorVersion = cursor->GetUserMinorVersion();
    return d;
}

// Each test starts from a freshly filled POLICY table and compares with before_, the snapshot
// taken before anything is restructured. The usual path is CurrentDefinition, a change to it,
// Restructure, then a second Snapshot.
class TableRestructure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Private files get a folder apart from the table's, so leftovers can be looked for in
        // each and faults can be aimed at the private one alone.
        env_.Session->SetPrivateDir(private_.Dir());
        TDefinition d = AllTypesDefinition();
        CreateWith(*MaintenanceCursor(env_, "POLICY"), d);
        FillAllTypes(env_, "POLICY", 30);
        before_ = Snapshot(env_, "POLICY");
    }
    // Runs one restructure with a cursor of its own and passes the definition on unchanged.
    // Without asked, no handler is installed and the last argument turns questions off. The
    // default of -1 for lastAutoInc asks for no higher counter, and by default no backup is kept.
    void Restructure(TDefinition& d, TAsked* asked = nullptr, std::int32_t lastAutoInc = -1, bool noBackup = true)
    {
        auto cursor = MaintenanceCursor(env_, "POLICY");
        if (asked != nullptr) cursor->Callbacks().RestructureQuestion = {Ask, asked};
        cursor->RestructureTable(d.LocaleId, d.SortOrderId, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted,
                                 d.Password, d.Description, d.BlobBlockSize, d.FieldCount(), d.Fields.data(),
                                 d.SecondaryCount, d.Indexes.data(), true, lastAutoInc, nullptr, TCharSet(),
                                 TCharSet(), noBackup, false, asked != nullptr);
        // Reached when the call returns normally, which includes a copy stopped by an answer; an
        // error passes through to the caller's CodeOf.
        EXPECT_FALSE(cursor->IsOpen());
    }
    // Values of the named field by identifier.
    static std::map<std::int32_t, std::string> Column(const TSnapshot& s, const std::string& field)
    {
        // Snapshot values have the form "field=value". For the field "Name" and the text
        // "Name=Ann" the prefix is found at position 0 and substr(5) gives "Ann". The "=" in the
        // prefix keeps a longer field name with the same start from matching. A field the table
        // lacks gives an empty map.
        std::map<std::int32_t, std::string> column;
        for (const auto& [id, values] : s.Values)
            for (const std::string& v : values)
                if (v.rfind(field + "=", 0) == 0) column[id] = v.substr(field.size() + 1);
        return column;
    }

    TCursorEnv env_;
    testsupport::TempFolder private_;
    // Reference state, with values by identifier and index orders by slot; a test that rebuilds
    // POLICY with other data needs its own starting snapshot or must take this one again.
    TSnapshot before_;
};

// The cases build on each other: each takes its definition from the table the previous one left,
// so "Extra" is still there when the fields are reversed. Comparing columns by name keeps the
// checks independent of field order.
TEST_F(TableRestructure, FieldChangesCopyTheRecordsWithTheirValues)
{
    struct TCase {
        const char* Name;
        void (*Change)(TDefinition&);
    };
    const TCase cases[] = {
        {"add a field with a default",
         [](TDefinition& d) {
             // The default is given as text and has to arrive in the records as a binary integer,
             // which the check on "Extra" below reads back.
             TFieldDescriptor f = MakeField(99, "Extra", fldInteger);
             f.DefaultValue = "42";
             d.Fields.push_back(f);
         }},
        {"reorder the fields", [](TDefinition& d) { std::reverse(d.Fields.begin() + 1, d.Fields.end()); }},
        {"widen a string", [](TDefinition& d) { d.Field("Code").Size = 30; }},
        {"integer to large integer", [](TDefinition& d) { d.Field("Small").FieldType = fldLargeInt; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDefinition d = CurrentDefinition(env_, "POLICY");
        const TSnapshot start = Snapshot(env_, "POLICY");
        c.Change(d);
        TAsked asked;
        Restructure(d, &asked);
        // None of the four changes loses data, so a question here would mean that a value was
        // judged not to fit.
        EXPECT_TRUE(asked.Questions.empty());
        const TSnapshot after = Snapshot(env_, "POLICY");
        // Every record once, no deleted places, the same identifiers and counter.
        EXPECT_EQ(after.Values.size(), before_.Values.size());
        // The physical count equals the number of live records only if the records were really
        // copied; a change of definitions alone would keep the deleted places.
        EXPECT_EQ(after.PhysicalCount, static_cast<std::int32_t>(before_.Values.size()));
        EXPECT_EQ(after.LastAutoInc, before_.LastAutoInc);
        // "Code" and "Small" are not in this list: they are the two fields whose size or type the
        // cases change.
        for (const char* field : {"ID", "Name", "Born", "Notes", "Flag", "Count", "Ratio", "Amount", "Raw", "At",
                                  "Stamp", "W", "Big", "Photo", "Var"})
            EXPECT_EQ(Column(after, field), Column(before_, field)) << field;
        EXPECT_EQ(after.IndexOrders.at(1), before_.IndexOrders.at(1));
        // The copy's indexes, written bottom-up, give every order as before and verify.
        EXPECT_EQ(after.IndexOrders, before_.IndexOrders);
        EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
        if (std::string(c.Name) == "add a field with a default") {
            for (const auto& [id, v] : Column(after, "Extra")) {
                // The column holds the raw bytes of the field, so the number is decoded from them
                // instead of comparing with the text "42".
                EXPECT_EQ(GetI32(reinterpret_cast<const std::uint8_t*>(v.data())), 42);
            }
        }
        (void)start;
    }
}

// Runs two copies: the first goes on through its questions and loses data as announced, the second
// is stopped at its first question and must change nothing.
TEST_F(TableRestructure, DroppedAndShortenedFieldsAskTheirQuestions)
{
    TDefinition d = CurrentDefinition(env_, "POLICY");
    d.Fields.erase(d.Fields.begin() + 13);  // W
    // Five characters keep "Name " of "Name 12", so the copy has to ask before it cuts the value.
    d.Field("Name").Size = 5;               // "Name 12" does not fit
    TAsked asked;
    Restructure(d, &asked);
    int dropped = 0;
    int cut = 0;
    for (const auto& [kind, text] : asked.Questions) {
        if (kind == 3 && text == "W") ++dropped;
        if (kind == 4 && text == "Name") ++cut;
    }
    // A dropped field is asked about once for each live record, not once for the table.
    EXPECT_EQ(dropped, static_cast<int>(before_.Values.size()));
    EXPECT_GT(cut, 0);
    const TSnapshot after = Snapshot(env_, "POLICY");
    EXPECT_EQ(Column(after, "W").size(), 0u);
    EXPECT_EQ(Column(after, "Photo"), Column(before_, "Photo"));

    // A stopped copy leaves the table as it was.
    TDefinition again = CurrentDefinition(env_, "POLICY");
    // Position 10 still holds Raw, because W was removed from behind it at position 13.
    again.Fields.erase(again.Fields.begin() + 10);  // Raw
    TAsked stop;
    stop.Continue = false;
    // The first restructure has already changed the table, so the stopped copy is measured against
    // this snapshot and not against before_.
    const TSnapshot kept = Snapshot(env_, "POLICY");
    Restructure(again, &stop);
    // One question and no second shows that the refusal ends the copy at the first record.
    EXPECT_EQ(stop.Questions.size(), 1u);
    EXPECT_EQ(Snapshot(env_, "POLICY").Values, kept.Values);
}

TEST_F(TableRestructure, RenameTouchesNoRecordAndTheCounterNeverGoesDown)
{
    TDefinition d = CurrentDefinition(env_, "POLICY");
    d.Field("Name").FieldName = "FullName";
    d.Description = "Renamed";
    // Asks for a counter of 5, lower than the one the table has reached; the check below expects
    // the old counter to stand, since a lower one could hand out identifiers already in use.
    Restructure(d, nullptr, 5);
    const TSnapshot after = Snapshot(env_, "POLICY");
    // Deleted places are still there: nothing was copied.
    EXPECT_EQ(after.PhysicalCount, before_.PhysicalCount);
    // The values are found under the new name, so old and new fields are not matched by name.
    EXPECT_EQ(Column(after, "FullName"), Column(before_, "Name"));
    EXPECT_EQ(after.LastAutoInc, before_.LastAutoInc);
    // The definition already matches the table here, so the raised counter is the one thing left
    // to change.
    Restructure(d, nullptr, before_.LastAutoInc + 100);
    EXPECT_EQ(Snapshot(env_, "POLICY").LastAutoInc, before_.LastAutoInc + 100);
}

TEST_F(TableRestructure, NewStopWordsRebuildOnlyTheTextIndex)
{
    TDefinition d = CurrentDefinition(env_, "POLICY");
    TLanguageStringList words;
    words.Add("policy");
    words.Add("claim");
    auto cursor = MaintenanceCursor(env_, "POLICY");
    // Called directly because the Restructure helper passes no stop words.
    cursor->RestructureTable(d.LocaleId, d.SortOrderId, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted,
                             d.Password, d.Description, d.BlobBlockSize, d.FieldCount(), d.Fields.data(),
                             d.SecondaryCount, d.Indexes.data(), true, -1, &words, TCharSet(), TCharSet(), true, false,
                             false);
    const TSnapshot after = Snapshot(env_, "POLICY");
    // An unchanged physical count, deleted places included, shows that the records were not copied
    // for the sake of the text index.
    EXPECT_EQ(after.PhysicalCount, before_.PhysicalCount);
    EXPECT_EQ(after.Values, before_.Values);
    EXPECT_EQ(after.IndexOrders, before_.IndexOrders);
    // The restructure was asked to keep no backup, so the ".IBK" must be gone once it succeeds.
    EXPECT_FALSE(fs::exists(env_.Folder.File("POLICY.IBK")));
    auto reopened = env_.OpenCursor("POLICY", true);
    const TLanguageStringList& stored = reopened->GetTextIndexStopWords();
    ASSERT_EQ(stored.Count(), 2);
    // Looks for both words without fixing the order in which they are stored.
    EXPECT_EQ(stored.IndexOf("claim") >= 0 && stored.IndexOf("policy") >= 0, true);
}

// Field 6 is Flag, with two different values among the live records, so a unique index over it
// must refuse nearly all of them. The same definition is used twice, which works because the
// stopped run leaves the table as it was.
TEST_F(TableRestructure, UniqueIndexOverDuplicatesIsBuiltInPlace)
{
    TDefinition d = CurrentDefinition(env_, "POLICY");
    d.AddSecondary("UniqueFlag", {6}, true);
    // Stopped: the index file comes back from its ".IBK".
    TAsked stop;
    stop.Continue = false;
    Restructure(d, &stop);
    // An assertion, not an expectation, since the next line reads the first element.
    ASSERT_EQ(stop.Questions.size(), 1u);
    EXPECT_EQ(stop.Questions[0], std::make_pair(1, std::string("UniqueFlag")));
    EXPECT_FALSE(fs::exists(env_.Folder.File("POLICY.IBK")));
    TSnapshot after = Snapshot(env_, "POLICY");
    EXPECT_EQ(after.Values, before_.Values);
    EXPECT_EQ(after.IndexOrders, before_.IndexOrders);

    // Continued: the two first records of each flag stay, the others are deleted.
    TAsked go;
    Restructure(d, &go, -1, false);
    // The first record of each flag value is kept without a question and each further one asks: 20
    // live records would give 18 questions.
    EXPECT_EQ(go.Questions.size(), before_.Values.size() - 2);
    EXPECT_TRUE(fs::exists(env_.Folder.File("POLICY.IBK")));
    after = Snapshot(env_, "POLICY");
    EXPECT_EQ(after.Values.size(), 2u);
    // Slot 4 is the new index, behind the three secondaries the table already had.
    EXPECT_EQ(after.IndexOrders.at(4).size(), 2u);
    // In place, refused records turn into deleted places, so the physical count stays while the
    // number of values falls to 2.
    EXPECT_EQ(after.PhysicalCount, before_.PhysicalCount);
}

// Two unique indexes built in place: a record refused for one of them takes none of its
// keys, so the question of each refused record names the first index whose key an earlier
// kept record holds, as a model kept in physical order finds it.
TEST_F(TableRestructure, TwoUniqueIndexesRefuseRecordsInPhysicalOrder)
{
    // Index definitions count fields from 1 and snapshot values count from 0: field 8 is v[7] and
    // field 3 is v[2] in the model below.
    TDefinition d = CurrentDefinition(env_, "POLICY");
    d.AddSecondary("UniqueCount", {8}, true);
    d.AddSecondary("UniqueName", {3}, true);
    std::set<std::string> counts, names, seenNames;
    std::vector<std::pair<int, std::string>> expected;
    std::size_t kept = 0, apart = 0;
    for (std::int32_t id : before_.PhysicalOrder) {
        const std::vector<std::string>& v = before_.Values.at(id);
        // A name only a refused record held before: refused if refused records kept keys.
        if (counts.count(v[7]) == 0 && names.count(v[2]) == 0 && seenNames.count(v[2]) != 0) ++apart;
        seenNames.insert(v[2]);
        // UniqueCount was added first and is checked first, so a record that clashes in both
        // indexes is reported under that name alone.
        if (counts.count(v[7]) != 0) {
            expected.emplace_back(1, "UniqueCount");
        } else if (names.count(v[2]) != 0) {
            expected.emplace_back(1, "UniqueName");
        } else {
            counts.insert(v[7]);
            names.insert(v[2]);
            ++kept;
        }
    }
    // Without at least one record like C above, a rebuild that wrongly kept the keys of refused
    // records would pass as well.
    ASSERT_GT(apart, 0u);
    TAsked go;
    Restructure(d, &go);
    // Compares the whole sequence, so kind, index name and order must all agree with the model.
    EXPECT_EQ(go.Questions, expected);
    const TSnapshot after = Snapshot(env_, "POLICY");
    EXPECT_EQ(after.Values.size(), kept);
    EXPECT_EQ(after.IndexOrders.at(4).size(), kept);
    EXPECT_EQ(after.IndexOrders.at(5).size(), kept);
    EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
}

// Continued for two duplicates and then stopped: the table is exactly as it was and takes
// new records. Without a question handler the duplicates go with their BLOBs, and the
// table verifies sound.
TEST_F(TableRestructure, AStoppedOrUnaskedUniqueRebuildLeavesASoundTable)
{
    TDefinition d = CurrentDefinition(env_, "POLICY");
    d.AddSecondary("UniqueFlag", {6}, true);
    // Asked is compared before it is raised: with Continues = 2 the answers are yes at 0, yes at 1
    // and no at 2, which makes three questions. The state is declared outside the cursor's block
    // so that it outlives the callback that points to it.
    struct TThenStop {
        int Continues = 2;
        int Asked = 0;
    } state;
    {
        auto cursor = MaintenanceCursor(env_, "POLICY");
        cursor->Callbacks().RestructureQuestion = {
            [](void* owner, TDataCursor*, int, std::string_view, bool& continueWork, bool&) {
                auto* s = static_cast<TThenStop*>(owner);
                continueWork = s->Asked++ < s->Continues;
            },
            &state};
        cursor->RestructureTable(d.LocaleId, d.SortOrderId, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted,
                                 d.Password, d.Description, d.BlobBlockSize, d.FieldCount(), d.Fields.data(),
                                 d.SecondaryCount, d.Indexes.data(), true, -1, nullptr, TCharSet(), TCharSet(), true,
                                 false, true);
    }
    EXPECT_EQ(state.Asked, 3);
    TSnapshot after = Snapshot(env_, "POLICY");
    // Two duplicates had already been given up when the third answer stopped the work; they have
    // to be back with their index entries.
    EXPECT_EQ(after.Values, before_.Values);
    EXPECT_EQ(after.IndexOrders, before_.IndexOrders);
    EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
    {
        auto cursor = OpenTable(env_, "POLICY", false);
        std::vector<std::uint8_t> record(cursor->GetRecordBufferSize(), 0);
        cursor->ClearRecordBuffer(record.data());
        // Field 2 is the one field filled in, so the record's Flag stays blank and adds a third
        // key value for the unique index rebuilt below.
        PutText(*cursor, record.data(), FieldAt(*cursor, 2), "C9999");
        EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(record.data(), false); }), 0);
    }

    // No handler this time: the duplicates are removed without a question and the restructure
    // still succeeds.
    Restructure(d);
    after = Snapshot(env_, "POLICY");
    EXPECT_EQ(after.IndexOrders.at(4).size(), 3u);  // True, False and the added record's blank
    EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
}

// A copy into new unique indexes judges each record as its key-by-key append would, in
// physical order: the questions of its fields first, then the first unique index whose key
// an earlier copied record holds, then an identifier one holds. The table verifies sound.
TEST_F(TableRestructure, CopiedRecordsAreRefusedInPhysicalOrder)
{
    // A clash of identifiers is reported under the name of the index in SysDeletedSlot. It is read
    // from the table here, in a block that lets go of the cursor before the restructures start.
    std::string idIndex;
    {
        auto cursor = env_.OpenCursor("POLICY", true);
        idIndex = cursor->GetTable()->GetIndexDescriptor(SysDeletedSlot).Name.Str();
    }
    struct TCase {
        const char* Name;
        void (*Change)(TDefinition&);
    };
    const TCase cases[] = {
        {"drop a field, two new unique indexes",
         [](TDefinition& d) {
             d.Fields.erase(d.Fields.begin() + 13);  // W
             d.AddSecondary("UniqueCount", {8}, true);
             d.AddSecondary("UniqueName", {3}, true);
         }},
        {"a cut name under a unique index",
         [](TDefinition& d) {
             d.Field("Name").Size = 5;
             d.AddSecondary("UniqueName", {3}, true);
         }},
        {"counts mapped into the identifier",
         [](TDefinition& d) {
             // Moves the identifier role from ID to Count, so that a record's count becomes its
             // new identifier where it can.
             d.Field("ID").SubType = 0;
             d.Field("Count").SubType = fldstAutoInc;
         }},
    };
    const std::map<std::int32_t, std::string> counts = Column(before_, "Count");
    const std::map<std::int32_t, std::string> names = Column(before_, "Name");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string which = c.Name;
        TDefinition d = CurrentDefinition(env_, "POLICY");
        c.Change(d);
        // The model: physical order, what each record's fields ask, then its keys.
        std::vector<std::pair<int, std::string>> expected;
        std::set<std::string> heldCounts, heldNames;
        std::set<std::int32_t> mapped, heldIds;
        for (std::int32_t id : before_.PhysicalOrder) {
            const std::string count = counts.at(id);
            std::string name = names.at(id);
            std::int32_t identifier = id;
            if (which == "drop a field, two new unique indexes") {
                // Comes before the key checks, so a record that is refused afterwards has still
                // asked about W.
                expected.emplace_back(3, "W");
                if (heldCounts.count(count) != 0) {
                    expected.emplace_back(1, "UniqueCount");
                    continue;
                }
                if (heldNames.count(name) != 0) {
                    expected.emplace_back(1, "UniqueName");
                    continue;
                }
                // Taking the count before the identifier check does no harm, since the identifiers
                // in this case are the old ones and cannot clash.
                heldCounts.insert(count);
            } else if (which == "a cut name under a unique index") {
                // A blank name is not cut and asks nothing, but "NULL" still counts as a key in
                // heldNames: a second blank name is refused like other duplicates.
                if (name != "NULL") {
                    expected.emplace_back(4, "Name");
                    name = name.substr(0, 5);
                }
                if (heldNames.count(name) != 0) {
                    expected.emplace_back(1, "UniqueName");
                    continue;
                }
            } else if (count != "NULL") {
                const std::int32_t value = GetI32(reinterpret_cast<const std::uint8_t*>(count.data()));
                // A positive count not met before becomes the identifier; otherwise the record
                // asks and keeps its old one. Example: id 5 with count 9 becomes 9. A later id 9
                // with count 9 asks about Count, falls back to 9, finds it held and is refused
                // under the identifier index. A blank count keeps the old identifier without a
                // question.
                if (value > 0 && mapped.count(value) == 0)
                    identifier = value;
                else
                    expected.emplace_back(4, "Count");
                // The count is marked as used before the identifier check, so it stays used even
                // if this record is then refused.
                if (value > 0) mapped.insert(value);
            }
            if (heldIds.count(identifier) != 0) {
                expected.emplace_back(1, idIndex);
                continue;
            }
            // Reached by kept records alone, so a refused record leaves neither its name nor its
            // identifier behind.
            heldNames.insert(name);
            heldIds.insert(identifier);
        }
        // Makes sure that the case really refuses a record; otherwise the order of refusals would
        // not be tested.
        ASSERT_LT(heldIds.size(), before_.Values.size());
        TAsked go;
        Restructure(d, &go);
        EXPECT_EQ(go.Questions, expected);
        const TSnapshot after = Snapshot(env_, "POLICY");
        std::set<std::int32_t> ids;
        for (const auto& [id, values] : after.Values) ids.insert(id);
        EXPECT_EQ(ids, heldIds);
        // A key left behind by a refused record would make that index longer than the number of
        // kept records.
        for (const auto& [slot, order] : after.IndexOrders) EXPECT_EQ(order.size(), heldIds.size()) << slot;
        EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
        // The next case starts from the original table.
        TDefinition fresh = AllTypesDefinition();
        CreateWith(*MaintenanceCursor(env_, "POLICY"), fresh, true);
        FillAllTypes(env_, "POLICY", 30);
        // The model uses before_ in each case, which is valid only while filling the table again
        // gives exactly the same values.
        ASSERT_EQ(Snapshot(env_, "POLICY").Values, before_.Values);
    }
}

// A copy whose appends meet write failures, each answered with going on: the records whose
// append failed are left out with every key they had gathered, and the table verifies sound
// with the others; a copy that stops leaves the old table.
TEST_F(TableRestructure, FailedAppendsOfTheCopyTakeTheirKeysBack)
{
    // With room for just 1024 bytes of BLOB data, writes fall due while records are still being
    // appended, which is where the failures have to strike.
    env_.Session->BlobCacheBytes = 2 * 512;
    int leftOut = 0;
    // Tries the write calls 1, 4, 7 and so on up to 58. Records left out in one pass stay out, so
    // each pass compares with its own starting snapshot.
    for (int nth = 1; nth <= 60; nth += 3) {
        SCOPED_TRACE(nth);
        TDefinition d = CurrentDefinition(env_, "POLICY");
        // Number and name change with each pass because the fields of earlier copies remain in the
        // table: 201 "More1", then 204 "More4".
        d.Fields.push_back(MakeField(static_cast<std::uint16_t>(200 + nth), ("More" + std::to_string(nth)).c_str(),
                                     fldInteger));
        const TSnapshot start = Snapshot(env_, "POLICY");
        TAsked go;
        int code = 0;
        {
            win::FileFaultScope faults;
            win::FileFaults::Arm(win::TFileOperation::Write, nth, win::ERROR_DISK_FULL);
            code = CodeOf([&] { Restructure(d, &go); });
        }
        const TSnapshot after = Snapshot(env_, "POLICY");
        if (code != 0) {
            // Compares the number of records alone; the values would differ by the added field if
            // the new table had already taken its place.
            EXPECT_EQ(after.Values.size(), start.Values.size());
            continue;
        }
        std::size_t failures = 0;
        for (const auto& [kind, text] : go.Questions) failures += kind == 0 ? 1 : 0;
        // Each record left out must have been announced by a question of kind 0: 25 records with 2
        // such questions leave 23.
        EXPECT_EQ(after.Values.size() + failures, start.Values.size());
        for (const auto& [slot, order] : after.IndexOrders) EXPECT_EQ(order.size(), after.Values.size()) << slot;
        EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
        leftOut += static_cast<int>(failures);
        // Without records left there are no more appends that could fail.
        if (after.Values.empty()) break;
    }
    // Guards against a loop in which the failures all struck outside the appends and the key
    // removal was never exercised.
    EXPECT_GT(leftOut, 0);
}

TEST_F(TableRestructure, NewPasswordIsKnownOnlyDuringTheCopy)
{
    TDefinition d = CurrentDefinition(env_, "POLICY");
    d.Encrypted = true;
    // The surrounding spaces are dropped: the table ends up with the password "vault", as checked
    // below.
    d.Password = " vault ";
    ASSERT_FALSE(env_.Session->HasPassword("vault"));
    Restructure(d);
    EXPECT_FALSE(env_.Session->HasPassword("vault"));
    // The session has to know the password before Snapshot can open the encrypted table.
    env_.Session->AddPassword("vault");
    const TSnapshot after = Snapshot(env_, "POLICY");
    EXPECT_EQ(after.Values, before_.Values);
    auto cursor = env_.OpenCursor("POLICY", true);
    EXPECT_TRUE(cursor->IsTableEncrypted());
    EXPECT_EQ(cursor->GetTablePassword().Str(), "vault");
    cursor->Close(false);
    env_.Session->RemovePassword("vault");

    // Also when records fail: a new required field without a default.
    env_.Session->AddPassword("vault");
    TDefinition bad = CurrentDefinition(env_, "POLICY");
    bad.Encrypted = true;
    bad.Password = "other";
    bad.Fields.push_back(MakeField(99, "Extra", fldInteger));
    // Existing records have no value for the new field and it has no default, so their copy raises
    // a question of kind 2. The new password must leave the session on this path too.
    bad.Fields.back().Required = true;
    TAsked asked;
    Restructure(bad, &asked);
    EXPECT_FALSE(env_.Session->HasPassword("other"));
    ASSERT_FALSE(asked.Questions.empty());
    EXPECT_EQ(asked.Questions[0], std::make_pair(2, std::string("Extra")));
}

// A copy whose swap fails at any rename leaves the complete table, old or new, and no
// temporary table; an in-place rebuild whose index writes fail comes back from its ".IBK".
TEST_F(TableRestructure, FailuresLeaveTheCompleteTable)
{
    int failures = 0;
    // Moves the failing rename one further on each pass until a run succeeds, which means that the
    // failure no longer hits a step that matters.
    for (int nth = 1; nth <= 20; ++nth) {
        SCOPED_TRACE(nth);
        TDefinition d = CurrentDefinition(env_, "POLICY");
        // A pass that failed late may have left the new table in place, with its extra field. A
        // fresh number and name keep the next pass from adding the same field twice.
        d.Fields.push_back(MakeField(static_cast<std::uint16_t>(100 + nth), ("Extra" + std::to_string(nth)).c_str(),
                                     fldInteger));
        int code = 0;
        {
            // The block ends the fault scope before the checks, so that their own file work is not
            // hit.
            win::FileFaultScope faults;
            win::FileFaults::Arm(win::TFileOperation::Rename, nth, win::ERROR_SHARING_VIOLATION);
            code = CodeOf([&] { Restructure(d); });
        }
        const TSnapshot after = Snapshot(env_, "POLICY");
        for (const char* field : {"ID", "Code", "Name", "Notes", "Amount", "Photo"})
            EXPECT_EQ(Column(after, field), Column(before_, field)) << field;
        EXPECT_TRUE(NoTemporaryFiles(env_.Folder.Path()));
        EXPECT_TRUE(NoTemporaryFiles(private_.Path()));
        if (code == 0) break;
        ++failures;
    }
    EXPECT_GT(failures, 0);

    const TSnapshot start = Snapshot(env_, "POLICY");
    TDefinition d = CurrentDefinition(env_, "POLICY");
    d.AddSecondary("ByRatio", {9, 2});
    // A cache of two pages makes the rebuild write index pages while it runs, so the third write
    // to the index file comes before the work is finished.
    env_.Session->IndexCacheBytes = 2 * IndexPageSize;
    {
        win::FileFaultScope faults;
        win::FileFaults::Arm(win::TFileOperation::Write, 3, win::ERROR_DISK_FULL, "POLICY.IDX");
        EXPECT_NE(CodeOf([&] { Restructure(d); }), 0);
    }
    const TSnapshot after = Snapshot(env_, "POLICY");
    EXPECT_EQ(after.Values, start.Values);
    EXPECT_EQ(after.IndexOrders, start.IndexOrders);
    EXPECT_FALSE(fs::exists(env_.Folder.File("POLICY.IBK")));
}

}  // namespace

namespace {

// A table without BLOB fields is read and copied in runs past both record caches: a new
// field, plain and encrypted, leaves every value as it was, the new field at its default in
// every record, every index over every record and a sound table.
TEST_F(TableRestructure, WideTablesWithoutBlobsGainAFieldInRuns)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TDefinition d = WideDefinition();
        d.Encrypted = encrypted;
        if (encrypted) {
            d.Password = "secret";
            env_.Session->AddPassword("secret");
        }
        // POLICY already exists from SetUp; the last argument lets the new definition replace it.
        CreateWith(*MaintenanceCursor(env_, "POLICY"), d, true);
        FillWide(env_, "POLICY", 2600);
        const TSnapshot start = Snapshot(env_, "POLICY");
        TDefinition changed = CurrentDefinition(env_, "POLICY");
        // CurrentDefinition does not carry encryption over, so without these two lines the
        // encrypted pass would turn the table into a plain one.
        changed.Encrypted = encrypted;
        changed.Password = d.Password;
        changed.Fields.push_back(MakeField(9, "Extra", fldInteger));
        changed.Fields.back().DefaultValue = "5";
        TAsked asked;
        Restructure(changed, &asked);
        EXPECT_TRUE(asked.Questions.empty());
        const TSnapshot after = Snapshot(env_, "POLICY");
        ASSERT_EQ(after.Values.size(), start.Values.size());
        for (const auto& [id, values] : after.Values) {
            ASSERT_EQ(values.size(), start.Values.at(id).size() + 1);
            // The new field was added at the end, so dropping the last value must give exactly the
            // old record.
            EXPECT_EQ(std::vector<std::string>(values.begin(), values.end() - 1), start.Values.at(id));
        }
        const std::map<std::int32_t, std::string> extra = Column(after, "Extra");
        ASSERT_FALSE(extra.empty());
        // Compares the stored bytes with those of the first record: one same value throughout, and
        // with the next check not NULL, shows that the default reached each record.
        for (const auto& [id, value] : extra) EXPECT_EQ(value, extra.begin()->second) << id;
        EXPECT_NE(extra.begin()->second, "NULL");
        EXPECT_EQ(after.IndexOrders, start.IndexOrders);
        EXPECT_EQ(after.LastAutoInc, start.LastAutoInc);
        EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
    }
}

// The writes of such a copy fail in turn, each answered with going on: a run that could not
// be written goes out with the next, the record whose append met the failure is left out
// with its keys, and the others keep their values in a sound table; without an answer the
// old table stays.
TEST_F(TableRestructure, FailedRunWritesOfACopyLeaveOutOnlyTheRecordsAsked)
{
    TDefinition wide = WideDefinition();
    CreateWith(*MaintenanceCursor(env_, "POLICY"), wide, true);
    FillWide(env_, "POLICY", 2600);
    int leftOut = 0;
    for (int nth = 1; nth <= 40; ++nth) {
        SCOPED_TRACE(nth);
        TDefinition d = CurrentDefinition(env_, "POLICY");
        d.Fields.push_back(MakeField(static_cast<std::uint16_t>(200 + nth), ("More" + std::to_string(nth)).c_str(),
                                     fldInteger));
        const TSnapshot start = Snapshot(env_, "POLICY");
        TAsked go;
        int code = 0;
        int calls = 0;
        {
            win::FileFaultScope faults;
            // Limited to the private folder, where the copy is written, so writes to the table's
            // own folder are not counted.
            win::FileFaults::Arm(win::TFileOperation::Write, nth, win::ERROR_DISK_FULL, private_.Dir());
            // Even passes answer each question with going on, odd ones have no handler. If an odd
            // pass still succeeds, its empty log makes the count below demand that no record is
            // missing.
            code = CodeOf([&] { Restructure(d, nth % 2 == 0 ? &go : nullptr); });
            calls = win::FileFaults::Calls(win::TFileOperation::Write);
        }
        const TSnapshot after = Snapshot(env_, "POLICY");
        if (code != 0) {
            // A copy that ends in an error must leave the old table, so here whole values are
            // compared, without the new field.
            EXPECT_EQ(after.Values, start.Values);
            continue;
        }
        std::size_t failures = 0;
        for (const auto& [kind, text] : go.Questions) failures += kind == 0 ? 1 : 0;
        EXPECT_EQ(after.Values.size() + failures, start.Values.size());
        for (const auto& [id, values] : after.Values)
            EXPECT_EQ(std::vector<std::string>(values.begin(), values.end() - 1), start.Values.at(id)) << id;
        for (const auto& [slot, order] : after.IndexOrders) EXPECT_EQ(order.size(), after.Values.size()) << slot;
        EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
        leftOut += static_cast<int>(failures);
        // Fewer writes than nth means the failure was never reached, and higher numbers would not
        // reach it either.
        if (calls < nth) break;
    }
    EXPECT_GT(leftOut, 0);
}

}  // namespace
