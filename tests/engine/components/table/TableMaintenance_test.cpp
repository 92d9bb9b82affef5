// The table component's maintenance over real tables: TableName and its folder, Exists,
// RepairTable of a sound and a damaged table and against a second process that holds the
// table, OptimizeTable, CreateTable and the definitions read back, DeleteTable.

#include <filesystem>
#include <fstream>

#include "engine/components/session/EngineException.h"
#include "engine/components/table/VellumTable.h"
#include "platform/db/base/StringList.h"
#include "platform/win/Exceptions.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"
#include "tests/support/PeerProcess.h"

namespace datasettest {
namespace {

using platform::db::TIndexOptions;
using platform::db::Variant;

// Answers the engine code carried by an EVellumEngineError, or 0 when the call returns normally.
// An exception of another type is not caught here and fails the test, so a 0 cannot hide one.
EngineCode EngineCodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Catches whatever derives from std::exception and answers its text. Without a throw the answer is
// "", so a comparison with a real message also fails when the expected exception did not come.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Each TEST_F runs on its own fixture object, whose constructor creates and fills POLICY again. A
// test may therefore damage, reorder or write-protect the table without preparing it for the next
// one.
class TableMaintenance : public DataSetTest {
protected:
    TableMaintenance()
    {
        fields_ = cursortest::PolicyFields();
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{3}}, true);
        const TIndexDescriptor byName = MakeIndex(fields_, "ByName", {{2}}, false);
        // The last argument makes ByCode descending. The optimize test depends on that when it
        // sorts its expectation with std::greater.
        const TIndexDescriptor byCode = MakeIndex(fields_, "ByCode", {{4}, {3}}, true, true);
        CreateTable("POLICY", fields_, &primary, {byName, byCode});
        std::unique_ptr<TDataCursor> writer = OpenReader("POLICY");
        std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
        for (int k = 0; k < 40; ++k) {
            // 17 and 40 share no factor, so k = 0..39 yields each number from 1 to 40 exactly once
            // but out of order: 1, 18, 35, 12 and so on. The primary key never collides, and the
            // append order differs from the key order.
            const int number = (k * 17) % 40 + 1;
            char name[16];
            // 7 and 40 share no factor either, so the 40 names are distinct: number 1 gives N07,
            // number 18 gives N06.
            std::snprintf(name, sizeof name, "N%02d", (number * 7) % 40);
            TRecordImage image(fields_, writer->GetRecordBufferSize());
            // Field numbers count from 1 here, while fields_ is indexed from 0: field 3, the
            // Number, is fields_[2]. Odd numbers get code A and even ones B, 20 records each.
            image.SetString(2, name).SetInteger(3, number).SetString(4, number % 2 ? "A" : "B");
            std::memcpy(buffer.data(), image.Data(), buffer.size());
            writer->AppendRecord(buffer.data(), false);
        }
        writer->Close(false);
    }

    // Answers a closed component created with root as its owner, so tests use the raw pointer and
    // never delete it. Opening is left to the caller, because several tests need the closed state.
    TVellumTable* MakeTable(const std::string& name = "POLICY")
    {
        auto* table = CreateComponent<TVellumTable>(root.get());
        table->SetDatabaseName("Agency");
        // Set after the database name on purpose: a table name that contains a folder replaces
        // DatabaseName, and the reverse order would overwrite that folder with "Agency".
        table->SetTableName(name);
        return table;
    }
    // The Number values in the table's record order.
    std::vector<int> StoredOrder()
    {
        std::unique_ptr<TDataCursor> reader = OpenReader("POLICY");
        std::vector<std::uint8_t> buffer(reader->GetRecordBufferSize(), 0);
        std::vector<int> numbers;
        // Places the cursor before the first record, so the first GetNextRecord delivers it. A
        // nonzero result ends the loop, whether it means the end or an error, so a read error
        // shows up as a list that is too short.
        reader->SetToBegin();
        while (reader->GetNextRecord(buffer.data()) == 0) numbers.push_back(cursortest::IntegerField(buffer.data(), fields_[2]));
        reader->Close(false);
        return numbers;
    }

    std::vector<TFieldDescriptor> fields_;
};

TEST_F(TableMaintenance, TableNameSplitsAFolderIntoDatabaseName)
{
    struct TCase {
        std::string Given;
        std::string Database;  // "" keeps "Agency"
        std::string Table;
    };
    const std::string linux = folder.Path() + "/MENU.DAT";
    std::string linuxFolder = folder.Path() + "/";
    // DatabaseName is expected with backslashes even for a folder given with slashes, so the
    // expected value is converted in the same way.
    std::replace(linuxFolder.begin(), linuxFolder.end(), '/', '\\');
    const std::vector<TCase> cases{
        {"C:\\Data\\MENU.DAT", "C:\\Data\\", "MENU.DAT"},
        {"C:/Data/MENU.DAT", "C:\\Data\\", "MENU.DAT"},
        {linux, linuxFolder, "MENU.DAT"},
        {"MENU.DAT", "Agency", "MENU.DAT"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Given);
        TVellumTable* table = MakeTable("X");
        // Each case starts from database "Agency" and table "X". A bare MENU.DAT must therefore
        // leave "Agency" standing, while the names with a folder must replace both values.
        table->SetTableName(c.Given);
        EXPECT_EQ(c.Database, table->DatabaseName());
        EXPECT_EQ(c.Table, table->TableName());
    }
    TVellumTable* table = MakeTable("X");
    // The name is 303 characters long. The refusal has to come before anything is stored, which
    // the unchanged "X" below shows.
    EXPECT_THROW(table->SetTableName("C:\\" + std::string(300, 'a')), platform::EDatabaseError);
    EXPECT_EQ("X", table->TableName());

    // A table named by its absolute path opens through the engine's path rules.
    TVellumTable* byPath = CreateComponent<TVellumTable>(root.get());
    byPath->SetTableName(folder.Path() + "/POLICY.DAT");
    byPath->Open();
    EXPECT_EQ(40, byPath->RecordCount());
}

TEST_F(TableMaintenance, ExistsAnswersForOpenUnnamedMissingAndPresentTables)
{
    TVellumTable* table = MakeTable();
    EXPECT_TRUE(table->Exists());
    // Exists must work on a closed table without leaving it held. The later check on the opened
    // table shows that the answer does not depend on the component being closed.
    EXPECT_FALSE(table->AnyDBFlag());
    table->Open();
    EXPECT_TRUE(table->Exists());
    table->Close();
    // An empty name is a plain "no" for Exists, whereas Open raises an error for the same state.
    EXPECT_FALSE(MakeTable("")->Exists());
    EXPECT_FALSE(MakeTable("NOSUCH")->Exists());
    EXPECT_EQ("Missing table name.", MessageOf([&] { MakeTable("")->Open(); }));
}

TEST_F(TableMaintenance, RepairOfASoundAndOfADamagedTableAnswersTheEnginesResult)
{
    TVellumTable* table = MakeTable();
    std::vector<std::string> log;
    int progress = 0;
    // Both handlers capture locals of this test by reference, while the table belongs to root and
    // outlives them. They may only be called from within this body.
    table->OnRepairLog = [&](TVellumTable&, const std::string& line) { log.push_back(line); };
    table->OnRepairProgress = [&](TVellumTable&, const std::string&, std::int16_t) { ++progress; };
    EXPECT_TRUE(table->RepairTable(false));
    EXPECT_FALSE(log.empty());
    EXPECT_GT(progress, 0);
    EXPECT_FALSE(table->AnyDBFlag());
    EXPECT_FALSE(table->Active());

    // Damage: the index pages cut off behind the header.
    std::filesystem::resize_file(TablePath("POLICY", ".IDX"), 4096 + 100);
    // The result tells whether the table was found sound, not whether the repair succeeded. The
    // first run finds the cut index and answers false; the second run finds what the first one
    // rebuilt and answers true.
    EXPECT_FALSE(table->RepairTable(false));
    EXPECT_TRUE(table->RepairTable(false));
    // Opening on a secondary index and counting all 40 records proves that the rebuilt index is
    // usable and that no record was lost.
    table->SetIndexName("ByName");
    table->Open();
    EXPECT_EQ(40, table->RecordCount());
    table->Close();
    table->Open();
    // Repair needs the dataset closed. It refuses an open one with an error instead of closing it
    // silently.
    EXPECT_EQ("Cannot perform this operation on an open dataset", MessageOf([&] { table->RepairTable(false); }));
}

TEST_F(TableMaintenance, RepairAgainstAnotherProcessFailsWithTheExclusiveOpenErrorAndLeavesNothingOpen)
{
    TVellumTable* table = MakeTable();
    {
        // The peer lives only in this block, so it is destroyed before the second peer starts
        // further down.
        testsupport::PeerProcess peer(PeerProgram(), {folder.Path()});
        // ASSERT rather than EXPECT: if the peer did not get the table, the checks that follow
        // would say nothing about a conflict.
        ASSERT_EQ("ok", peer.Ask("open POLICY"));
        const EngineCode code = EngineCodeOf([&] { table->RepairTable(false); });
        // Which of the three codes arrives is left open. The exclusive Open below must then give
        // the very same one, so repair and Open are held to one behaviour.
        EXPECT_TRUE(code == VELLUM_OSEACCES || code == VELLUM_LOCKED || code == VELLUM_TABLEOPEN) << code;
        EXPECT_FALSE(table->Active());
        EXPECT_FALSE(table->AnyDBFlag());
        // The exclusive open of the table component is refused the same way.
        table->SetExclusive(true);
        EXPECT_EQ(code, EngineCodeOf([&] { table->Open(); }));
        EXPECT_FALSE(table->AnyDBFlag());
        ASSERT_EQ("ok", peer.Ask("close"));
    }
    // Nothing of this process holds the table: the other process opens it exclusively.
    testsupport::PeerProcess peer(PeerProgram(), {folder.Path()});
    // An exclusive open in another process would be refused if the failed repair or the failed
    // Open had left a handle behind in this one.
    EXPECT_EQ("ok", peer.Ask("open POLICY exclusive"));
    ASSERT_EQ("ok", peer.Ask("close"));
}

TEST_F(TableMaintenance, ReadOnlyStaysSetWhenTheEngineOpenedTheTableReadOnly)
{
    // Sets each existing file of the table to owner read only, replacing its former permissions.
    // The existence check skips an extension the table has no file for.
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
        if (std::filesystem::exists(TablePath("POLICY", ext)))
            std::filesystem::permissions(TablePath("POLICY", ext), std::filesystem::perms::owner_read);
    TVellumTable* table = MakeTable();
    table->Open();
    // The test never sets ReadOnly itself. Open turned it on when the files could not be written,
    // and closing the table does not reset it.
    EXPECT_TRUE(table->ReadOnly());
    EXPECT_FALSE(table->CanModify());
    table->Close();
    EXPECT_TRUE(table->ReadOnly());
    // Repair has to write, so it does not fall back to read-only as Open does but reports the
    // access error.
    EXPECT_EQ(VELLUM_OSEACCES, EngineCodeOf([&] { table->RepairTable(false); }));
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
        if (std::filesystem::exists(TablePath("POLICY", ext)))
            std::filesystem::permissions(TablePath("POLICY", ext), std::filesystem::perms::owner_all);
}

TEST_F(TableMaintenance, OptimizeTwiceLeavesTheSecondIndexOrderAndNoBackupsWhenAsked)
{
    TVellumTable* table = MakeTable();
    // Starts at -1 so that the 100 below can only come from the handler, whose last call must
    // report completion.
    int last = -1;
    table->OnOptimizeProgress = [&](TVellumTable&, std::int16_t percent) { last = percent; };
    table->OptimizeTable("ByName", true);
    EXPECT_EQ(100, last);
    table->OptimizeTable("ByCode", true);
    std::vector<int> expected = StoredOrder();
    std::vector<std::pair<std::string, int>> byCode;
    // StoredOrder yields only numbers, so the code is derived again by the rule the constructor
    // used: odd is A, even is B.
    for (int n : expected) byCode.emplace_back(n % 2 ? "A" : "B", n);
    std::vector<std::pair<std::string, int>> sorted = byCode;
    // Pairs compare by code first and then by number, so the descending order is B40, B38 down to
    // B2, then A39 down to A1. The records must now be stored that way, with nothing left of the
    // earlier ByName order.
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    EXPECT_EQ(sorted, byCode);
    // The second argument decides about backups: after two runs with true none may exist, while
    // the run with false below leaves a .DBK file.
    for (const char* ext : {".DBK", ".IBK", ".BBK"}) EXPECT_FALSE(std::filesystem::exists(TablePath("POLICY", ext)));
    EXPECT_FALSE(table->AnyDBFlag());
    table->OptimizeTable("", false);
    EXPECT_TRUE(std::filesystem::exists(TablePath("POLICY", ".DBK")));
    EXPECT_EQ(VELLUM_INVALIDINDEXNAME, EngineCodeOf([&] { table->OptimizeTable("NoSuchIndex", true); }));
}

TEST_F(TableMaintenance, CreateTableGivesTheDefinitionsBackAndRefusesWhatTheEngineWouldCut)
{
    TVellumTable* table = MakeTable("NEWONE");
    auto& defs = table->FieldDefs();
    // The third argument is the size and the fourth marks the field as required. Types without a
    // size leave it out.
    defs.Add("Code", platform::db::ftString, 12, true);
    defs.Add("Amount", platform::db::ftFloat);
    defs.Add("Count", platform::db::ftInteger);
    defs.Add("Small", platform::db::ftSmallint);
    defs.Add("Flag", platform::db::ftBoolean);
    defs.Add("Price", platform::db::ftCurrency);
    defs.Add("Exact", platform::db::ftBCD, 2);
    defs.Add("Day", platform::db::ftDate);
    defs.Add("Clock", platform::db::ftTime);
    defs.Add("Stamp", platform::db::ftDateTime);
    defs.Add("Big", platform::db::ftLargeint);
    defs.Add("Raw", platform::db::ftBytes, 4);
    defs.Add("Notes", platform::db::ftMemo);
    defs.Add("Pic", platform::db::ftBlob);
    defs.Add("Auto", platform::db::ftAutoInc);
    defs.Add("Word", platform::db::ftWord);
    table->IndexDefs().Add("", "Code", TIndexOptions{platform::db::ixPrimary, platform::db::ixUnique});
    table->IndexDefs().Add("ByAmount", "Amount;Count", TIndexOptions{platform::db::ixDescending});
    table->IndexDefs().Add("ByCodeCi", "Code", TIndexOptions{platform::db::ixCaseInsensitive});
    table->IndexDefs().Add("ByBig", "Big", TIndexOptions{platform::db::ixUnique});
    table->CreateTable();
    EXPECT_FALSE(table->AnyDBFlag());

    // A second component reads the definitions back from the table, so the comparison does not
    // merely look at the lists filled in above.
    TVellumTable* reader = MakeTable("NEWONE");
    reader->FieldDefs().Update();
    ASSERT_EQ(defs.Count(), reader->FieldDefs().Count());
    for (int i = 0; i < defs.Count(); ++i) {
        SCOPED_TRACE(defs[i].Name);
        EXPECT_EQ(defs[i].Name, reader->FieldDefs()[i].Name);
        EXPECT_EQ(defs[i].DataType, reader->FieldDefs()[i].DataType);
        EXPECT_EQ(defs[i].Required, reader->FieldDefs()[i].Required);
    }
    EXPECT_EQ(12, reader->FieldDefs()[0].Size);
    // Index 6, counted from 0, is Exact, the BCD field defined with size 2.
    EXPECT_EQ(2, reader->FieldDefs()[6].Size);
    reader->IndexDefs().Update();
    ASSERT_EQ(4, reader->IndexDefs().Count());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table->IndexDefs()[i].Name, reader->IndexDefs()[i].Name);
        EXPECT_EQ(table->IndexDefs()[i].Fields, reader->IndexDefs()[i].Fields);
        EXPECT_TRUE(table->IndexDefs()[i].Options == reader->IndexDefs()[i].Options);
    }
    platform::db::TStringList names;
    reader->GetIndexNames(names);
    // The table has four index definitions but only three names, because GetIndexNames leaves out
    // the unnamed primary index.
    ASSERT_EQ(3, names.Count());
    EXPECT_EQ("ByAmount", names[0]);

    // The refusals.
    struct TRefusal {
        const char* Label;
        std::function<void(TVellumTable&)> Define;
        std::string Message;
        EngineCode Code;
    };
    const std::vector<TRefusal> refusals{
        {"unknown key field",
         [](TVellumTable& t) { t.IndexDefs().Add("ByNone", "Nope", {}); }, "Field 'Nope' not found", 0},
        {"17 key fields",
         [](TVellumTable& t) {
             std::string list;
             // Builds "A;A;...;A" with 17 entries, one more than the 16 the message allows.
             // Repeating the same field does no harm, as the expected error is about the count.
             for (int i = 0; i < 17; ++i) list += (i ? ";" : "") + std::string("A");
             t.IndexDefs().Add("Wide", list, {});
         },
         "Index Wide has more than 16 fields", 0},
        {"long field name", [](TVellumTable& t) { t.FieldDefs().Add(std::string(31, 'F'), platform::db::ftInteger); }, "",
         VELLUM_INVALIDFIELDNAME},
        {"long index name", [](TVellumTable& t) { t.IndexDefs().Add(std::string(31, 'I'), "A", {}); }, "",
         VELLUM_INVALIDINDEXNAME},
    };
    for (const TRefusal& r : refusals) {
        SCOPED_TRACE(r.Label);
        TVellumTable* bad = MakeTable("BAD");
        bad->FieldDefs().Add("A", platform::db::ftInteger);
        r.Define(*bad);
        // A nonzero Code selects the comparison by engine code; 0 means that the refusal is
        // recognized by its text, and Message is then filled in.
        if (r.Code != 0)
            EXPECT_EQ(r.Code, EngineCodeOf([&] { bad->CreateTable(); }));
        else
            EXPECT_EQ(r.Message, MessageOf([&] { bad->CreateTable(); }));
        // The refused CreateTable must leave no table behind. All rounds share the name BAD, so a
        // leftover would also disturb the next one.
        EXPECT_FALSE(bad->Exists());
    }

    table->DeleteTable();
    EXPECT_FALSE(table->Exists());
    EXPECT_FALSE(std::filesystem::exists(TablePath("NEWONE", ".DAT")));
}

TEST_F(TableMaintenance, AnOpenThatFailsAfterTheCursorOpenedLeavesNothingOpen)
{
    TVellumTable* table = MakeTable();
    table->SetExclusive(true);
    table->SetIndexName("NoSuchIndex");
    // The wrong index name makes Open fail although the table itself exists, and whatever was
    // opened on the way has to be released again.
    EXPECT_EQ(VELLUM_INVALIDINDEXNAME, EngineCodeOf([&] { table->Open(); }));
    EXPECT_FALSE(table->Active());
    EXPECT_FALSE(table->AnyDBFlag());
    // The exclusive cursor is gone: another exclusive open succeeds.
    TVellumTable* other = MakeTable();
    other->SetExclusive(true);
    other->Open();
    EXPECT_TRUE(other->Active());
}

TEST_F(TableMaintenance, OneComponentOpensTablesOfOtherShapesOneAfterTheOther)
{
    std::vector<TFieldDescriptor> two = {cursortest::MakeField(1, "Key", fldInteger), cursortest::MakeField(2, "Day", fldDate)};
    // Works on the completed vector, before the index descriptor and the table are made from it.
    cursortest::LayOutFields(two);
    const TIndexDescriptor primary = MakeIndex(two, "", {{1}}, true);
    CreateTable("SMALL", two, &primary, {});
    TVellumTable* table = MakeTable("POLICY");
    // Goes to the other shape and back, so fields kept from either table would show in the count
    // or in the first name.
    for (const char* name : {"POLICY", "SMALL", "POLICY"}) {
        SCOPED_TRACE(name);
        // In the first round the table is not open yet, so Close must also be harmless on a closed
        // table.
        table->Close();
        table->SetTableName(name);
        table->Open();
        EXPECT_EQ(table->Fields().Count(), std::string(name) == "SMALL" ? 2 : 4);
        EXPECT_EQ(table->Fields()[0].FieldName(), std::string(name) == "SMALL" ? "Key" : "ID");
    }
}

TEST_F(TableMaintenance, GetIndexNamesOfATableWithOnlyAPrimaryIndexIsEmpty)
{
    const TIndexDescriptor primary = MakeIndex(fields_, "", {{3}}, true);
    CreateTable("PLAIN", fields_, &primary);
    platform::db::TStringList names;
    // The entry put in beforehand tells a cleared list from one that was simply never touched: the
    // count of 0 requires GetIndexNames to empty it.
    names.Add("stale");
    MakeTable("PLAIN")->GetIndexNames(names);
    EXPECT_EQ(0, names.Count());
}

}  // namespace
}  // namespace datasettest
