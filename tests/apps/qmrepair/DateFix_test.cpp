// The date fix over real folders: which values it clears, which tables it reports, its
// progress, its boxes and what precedes the run.
#include "tests/apps/qmrepair/DataFixTestSupport.h"
#include "tests/apps/qmrepair/QmRepairTestSupport.h"

#include <algorithm>
#include <stdexcept>

#include "apps/qmrepair/DataFixMessages.h"
#include "apps/qmrepair/DateFix.h"

namespace qmrepairtest {
namespace {

using namespace platform::db;
using Boxes_t = std::vector<std::pair<std::string, TMsgDlgType>>;
namespace surgeon = vellum::repairtest::surgeon;

const std::string kFixed = qmrepair::kInvalidRecordsFixed;

// Needed for the expected texts, because the fix reports folder and table names in lower case. The
// unsigned char parameter keeps tolower defined for characters above 127.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A valid timestamp and an unreadable one (its day is outside the calendar).
constexpr double kStamp = 730000.0 * 86400000.0 + 5;
// Timestamps count milliseconds, 86400000 to a day, so this is five days below zero. The fix looks
// at ftDate columns only, and this value has to survive it.
constexpr double kBadStamp = -5.0 * 86400000.0;

// Only D1 and D2, at indexes 1 and 2, are dates the fix may clear. T, S and Txt hold odd values as
// well, to show that other types are left alone.
const std::vector<TColumn> kDatesColumns = {
    {"ID", ftInteger}, {"D1", ftDate}, {"D2", ftDate}, {"T", ftTime}, {"S", ftDateTime}, {"Txt", ftString, 20},
};
// Day leads the primary key here, so clearing it moves the record within the very index a run may
// be walking.
const std::vector<TColumn> kKeyColumns = {{"Day", ftDate}, {"ID", ftInteger}, {"Name", ftString, 10}};

// The message a table's open raises, "" when it opens.
std::string OpenError(const std::string& folder, const std::string& name)
{
    // The test takes the engine's own text this way and compares the warning with it, instead of
    // repeating the wording.
    auto table = TableOn(folder, name);
    try {
        table->SetExclusive(true);
        table->Open();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The message of clearing the first record's field.
std::string ClearError(const std::string& folder, const std::string& name, const std::string& field)
{
    // Gives the reason the engine refuses a NULL in the field. The table needs at least one
    // record, and if the post is accepted the record really is changed.
    auto table = TableOn(folder, name);
    table->Open();
    table->Edit();
    table->FieldByName(field).Clear();
    try {
        table->Post();
    } catch (const std::exception& e) {
        // A refused post leaves the edit open, so it is dropped before the table is destroyed.
        table->Cancel();
        return e.what();
    }
    table->Cancel();
    return "(posted)";
}

// Puts one table of each kind the fix can meet into the data folder, so that a single click shows
// what is cleared, what is reported and what is left as it was.
class DateFixTest : public QmRepairTest {
public:
    void MakeFolder()
    {
        MakeTable(data, "SYSTEM", {{"ID", ftInteger}, {"Name", ftString, 10}}, {{"", "ID", {ixPrimary, ixUnique}}},
                  {{std::int64_t{1}, "sys"}});
        // The two date columns put values on both sides of the limits: 0, -1, 3652060 and
        // 2147483647 must go, while 1, 5000 and 3652059 must stay. Row 6 is NULL throughout and
        // row 7 is valid throughout.
        MakeTable(data, "DATES", kDatesColumns, {{"", "ID", {ixPrimary, ixUnique}}},
                  {
                      {std::int64_t{1}, std::int64_t{0}, std::int64_t{5000}, std::int64_t{3600000}, kStamp, "13/45/2004"},
                      {std::int64_t{2}, std::int64_t{-1}, Null, std::int64_t{-5}, kBadStamp, "13/45/2004"},
                      {std::int64_t{3}, std::int64_t{3652060}, std::int64_t{1}, Null, Null, "x"},
                      {std::int64_t{4}, std::int64_t{2147483647}, std::int64_t{3652059}, std::int64_t{86400000}, kStamp, Null},
                      {std::int64_t{5}, std::int64_t{0}, std::int64_t{-1}, Null, Null, "two"},
                      {std::int64_t{6}, Null, Null, Null, Null, Null},
                      {std::int64_t{7}, std::int64_t{1}, std::int64_t{3652059}, std::int64_t{0}, kStamp, "valid"},
                  });
        // Five of the ten days are unreadable, at both ends of the index. After the fix six
        // records have a NULL day, and only the ID in the key keeps them unique. The ID also lets
        // the test match records after they have moved.
        const std::vector<TRow> keyRows = {
            {std::int64_t{700000}, std::int64_t{1}, "a"},     {std::int64_t{0}, std::int64_t{2}, "b"},
            {std::int64_t{800000}, std::int64_t{3}, "c"},     {std::int64_t{-1}, std::int64_t{4}, "d"},
            {std::int64_t{3652060}, std::int64_t{5}, "e"},    {std::int64_t{730000}, std::int64_t{6}, "f"},
            {std::int64_t{2147483647}, std::int64_t{7}, "g"}, {Null, std::int64_t{8}, "h"},
            {std::int64_t{-2147483647 - 1}, std::int64_t{9}, "i"}, {std::int64_t{1}, std::int64_t{10}, "j"},
        };
        MakeTable(data, "KEYASC", kKeyColumns, {{"", "Day;ID", {ixPrimary, ixUnique}}}, keyRows);
        // In descending order the cleared records move the other way, so both directions of the
        // index are covered.
        MakeTable(data, "KEYDESC", kKeyColumns, {{"", "Day;ID", {ixPrimary, ixUnique, ixDescending}}}, keyRows);
        // Day is required. The raw 0 is accepted when the table is filled, but the fix cannot
        // replace it with NULL, so the table has to be reported and its rows kept.
        MakeTable(data, "REQ", {{"ID", ftInteger}, {"Day", ftDate, 0, true}}, {{"", "ID", {ixPrimary, ixUnique}}},
                  {{std::int64_t{1}, std::int64_t{0}}, {std::int64_t{2}, std::int64_t{700000}}});
        // Made as a sound table with a day worth clearing, because the header can be damaged only
        // once the files exist and are closed.
        MakeTable(data, "BROKEN", {{"ID", ftInteger}, {"Day", ftDate}}, {{"", "ID", {ixPrimary, ixUnique}}},
                  {{std::int64_t{1}, std::int64_t{0}}});
        // A header fault that makes the open raise 8961: the name of field 2 blanked.
        surgeon::PutFieldByte(data + "BROKEN.DAT", 2, vellum::field_descriptor_offset::Name, 0);
        // Comes after BROKEN in name order, so its cleared day proves that a table that fails to
        // open does not end the run.
        MakeTable(data, "LATER", {{"ID", ftInteger}, {"Day", ftDate}}, {{"", "ID", {ixPrimary, ixUnique}}},
                  {{std::int64_t{1}, std::int64_t{-1}}, {std::int64_t{2}, std::int64_t{9000}}});
        // Holds both limits, a NULL and an unreadable timestamp, but no unreadable date, so its
        // files must stay the same byte for byte.
        MakeTable(data, "CLEAN", {{"ID", ftInteger}, {"Day", ftDate}, {"At", ftDateTime}},
                  {{"", "ID", {ixPrimary, ixUnique}}},
                  {{std::int64_t{1}, std::int64_t{1}, kBadStamp}, {std::int64_t{2}, Null, Null},
                   {std::int64_t{3}, std::int64_t{3652059}, kStamp}});
    }

    // The recorded messages pile up within a test; passing the count taken before a click gives
    // the boxes of that click alone.
    std::vector<std::pair<std::string, TMsgDlgType>> BoxesFrom(std::size_t first) const
    {
        std::vector<std::pair<std::string, TMsgDlgType>> out;
        for (std::size_t i = first; i < dialogs.Messages().size(); ++i)
            out.emplace_back(dialogs.Messages()[i].text.toStdString(), dialogs.Messages()[i].type);
        return out;
    }
};

// The values a day column holds after the fix: unreadable days NULL, the rest as they were.
TCell Fixed(const TCell& day)
{
    // A NULL cell gives no pointer and passes through. Otherwise 1 and 3652059 are kept, while 0
    // and 3652060 become NULL.
    const auto* value = std::get_if<std::int64_t>(&day);
    if (value == nullptr) return day;
    return (*value >= 1 && *value <= 3652059) ? day : Null;
}

std::vector<TRow> FixedRows(std::vector<TRow> rows, const std::vector<std::size_t>& dayColumns)
{
    for (TRow& row : rows)
        for (std::size_t c : dayColumns) row[c] = Fixed(row[c]);
    return rows;
}

// The rows sorted by ID (column idColumn), for tables whose order the fix changes.
std::vector<TRow> ById(std::vector<TRow> rows, std::size_t idColumn)
{
    // Every row needs a non-NULL integer in idColumn, since std::get throws on any other
    // alternative.
    std::sort(rows.begin(), rows.end(), [&](const TRow& a, const TRow& b) {
        return std::get<std::int64_t>(a[idColumn]) < std::get<std::int64_t>(b[idColumn]);
    });
    return rows;
}

TEST_F(DateFixTest, ClearsExactlyTheUnreadableDatesAndNamesTheTablesItCouldNotCheck)
{
    MakeFolder();
    std::map<std::string, std::vector<TRow>> before;
    // BROKEN is left out because it cannot be opened, and is compared by file hash instead.
    for (const char* name : {"DATES", "KEYASC", "KEYDESC", "REQ", "LATER", "CLEAN"}) before[name] = ReadTable(data, name);
    const auto hashes = FolderHashes(data);
    const std::string brokenError = OpenError(data, "BROKEN");
    // Makes sure the damage has the intended effect before the warning is compared with its text.
    ASSERT_NE(brokenError.find("8961"), std::string::npos) << brokenError;

    // Starts at a value the progress bar does not take, so a run without any box cannot pass for a
    // finished one.
    int positionAtBox = -1;
    std::vector<bool> idleAtBox;
    dialogs.SetBeforeMessage([&](const TMessageRequest&) {
        positionAtBox = Form().AdvProgressBar1()->Position();
        idleAtBox.push_back(!Form().Busy());
    });
    // One click handles all eight tables; what follows compares rows, files, boxes and window
    // state with what was taken before it.
    QTest::mouseClick(Form().FixDupeBtn(), Qt::LeftButton);
    dialogs.SetBeforeMessage(nullptr);

    struct TCase {
        const char* table;
        std::vector<TRow> expected;
    };
    // REQ and CLEAN expect their earlier rows unchanged: in the first the engine refuses the NULL,
    // in the second there is nothing to clear. The key tables have their day in column 0.
    const TCase cases[] = {
        {"DATES", FixedRows(before["DATES"], {1, 2})},
        {"KEYASC", FixedRows(before["KEYASC"], {0})},
        {"KEYDESC", FixedRows(before["KEYDESC"], {0})},
        {"REQ", before["REQ"]},
        {"LATER", FixedRows(before["LATER"], {1})},
        {"CLEAN", before["CLEAN"]},
    };
    TTableMaker maker(data);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.table);
        const std::vector<TRow> after = ReadTable(data, c.table);
        const bool keyed = std::string(c.table).rfind("KEY", 0) == 0;
        if (keyed) {
            // Both sides are sorted by ID, because the cleared days have changed the index order
            // in which ReadTable returns the rows.
            EXPECT_EQ(ById(after, 1), ById(c.expected, 1));
            // Equal rows do not prove that the moved index entries are sound, so the table is
            // verified as well.
            EXPECT_TRUE(maker.Verify(c.table));
        } else {
            EXPECT_EQ(after, c.expected);
        }
    }
    // Time, timestamp and string of DATES are untouched, also where they are unreadable.
    EXPECT_EQ(std::get<std::int64_t>(ReadTable(data, "DATES")[1][3]), -5);
    EXPECT_EQ(std::get<double>(ReadTable(data, "DATES")[1][4]), kBadStamp);
    // Nothing of BROKEN and CLEAN was written.
    const auto after = FolderHashes(data);
    for (const char* file : {"BROKEN.DAT", "BROKEN.IDX", "CLEAN.DAT", "CLEAN.IDX", "SYSTEM.DAT"}) {
        // Compares only files that were there before the run, as not every table needs each of the
        // listed files.
        if (hashes.count(file)) {
            EXPECT_EQ(after.at(file), hashes.at(file)) << file;
        }
    }

    // One line for each table in name order, with the folder and name in lower case and the
    // engine's message after them. ClearError opens REQ for editing, so it is called after the
    // file hashes have been compared.
    const std::string warning = std::string(qmrepair::kTablesNotChecked) + "\r\n" + Lower(data) + "broken: " +
                                brokenError + "\r\n" + Lower(data) + "req: " + ClearError(data, "REQ", "Day");
    EXPECT_EQ(BoxesFrom(0), (Boxes_t{{warning, TMsgDlgType::mtWarning}, {kFixed, TMsgDlgType::mtInformation}}));
    EXPECT_EQ(positionAtBox, 100);
    // Both closing boxes come up while the form is still busy and the bar stands at 100. After an
    // exception the reset comes first instead, as a later test shows.
    EXPECT_EQ(idleAtBox, (std::vector<bool>{false, false}));
    EXPECT_EQ(Form().LblNotice()->text().toStdString(), "Data Path: " + data);
    EXPECT_EQ(quits, 0);
    ExpectIdle();
}

// The tables are made in another order and with mixed case, so the expected sequence can only come
// from sorting the lowered names.
TEST_F(DateFixTest, ProgressAndNoticeFollowTheTablesInOrder)
{
    for (const char* name : {"SYSTEM", "Alpha", "MiXed"})
        MakeTable(data, name, {{"ID", ftInteger}, {"Day", ftDate}}, {{"", "ID", {ixPrimary, ixUnique}}},
                  {{std::int64_t{1}, std::int64_t{0}}});
    std::vector<int> positions;
    std::vector<std::string> notices;
    std::vector<int> steps;
    onPump = [&] {
        positions.push_back(Form().AdvProgressBar1()->Position());
        notices.push_back(Form().LblNotice()->text().toStdString());
        steps.push_back(Form().AdvProgressBar1()->Steps());
    };
    QTest::mouseClick(Form().FixDupeBtn(), Qt::LeftButton);
    EXPECT_EQ(Boxes(), (Boxes_t{{kFixed, TMsgDlgType::mtInformation}}));
    // Whole percentages of three tables, rounded: 1/3 gives 33, 2/3 gives 67 and the last gives
    // 100.
    EXPECT_EQ(positions, (std::vector<int>{33, 67, 100}));
    EXPECT_EQ(steps, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(notices, (std::vector<std::string>{Lower(data) + "alpha", Lower(data) + "mixed", Lower(data) + "system"}));
    EXPECT_EQ(Form().LblNotice()->text().toStdString(), "Data Path: " + data);
    for (const char* name : {"SYSTEM", "Alpha", "MiXed"}) {
        EXPECT_EQ(ReadTable(data, name), (std::vector<TRow>{{std::int64_t{1}, Null}})) << name;
    }
    ExpectIdle();
}

TEST_F(DateFixTest, AFolderThatLostItsTablesAfterTheInUseCheckHandsOverToQmConfig)
{
    MakeTable(data, "SYSTEM", {{"ID", ftInteger}}, {{"", "ID", {ixPrimary, ixUnique}}}, {});
    // The folder empties between the in-use check and the listing of its tables.
    qmrepair::TRepairServices services = Services();
    // The in-use check gets its table from this factory. The table deletes the files in its
    // destructor, so they vanish only after the check has finished with them.
    services.newTable = [this] {
        struct TEmptyingTable : TRecordingTable {
            // A local class cannot capture the fixture's data path, so the folder is handed in and
            // kept as a copy.
            TEmptyingTable(std::vector<TCall>& calls, std::string folder) : TRecordingTable(calls), folder(std::move(folder)) {}
            ~TEmptyingTable() override
            {
                for (const char* extension : {".DAT", ".IDX", ".BLB"}) std::filesystem::remove(folder + "SYSTEM" + extension);
            }
            std::string folder;
        };
        return std::make_unique<TEmptyingTable>(calls, data);
    };
    // The window is built by hand so that it takes the altered services.
    form = new TMainForm(services);
    form->show();
    QTest::mouseClick(Form().FixDupeBtn(), Qt::LeftButton);
    EXPECT_EQ(Boxes(), (Boxes_t{{qmrepair::kDataFilesMissing, TMsgDlgType::mtError}}));
    EXPECT_TRUE(QmConfigRan());
    EXPECT_EQ(quits, 1);
    ExpectIdle();
}

TEST_F(DateFixTest, WhatPrecedesTheRunKeepsEveryFileAsItWas)
{
    MakeFolder();
    const auto before = FolderHashes(data);
    {
        // The peer keeps SYSTEM open from another process, which the program must notice before it
        // writes anything. The block ends the peer before the second run below.
        testsupport::PeerProcess peer(tabletest::TablePeerProgram());
        ASSERT_EQ(peer.Ask("open " + data + " SYSTEM"), "ok");
        QTest::mouseClick(Form().FixDupeBtn(), Qt::LeftButton);
        EXPECT_EQ(Boxes(), (Boxes_t{{qmrepair::kDatabaseInUse, TMsgDlgType::mtError}}));
        // Quitting is only counted here, so the same window can be used again for the second run.
        EXPECT_EQ(quits, 1);
        ASSERT_EQ(peer.Ask("close SYSTEM"), "ok");
    }
    EXPECT_TRUE(FolderHashes(data) == before);
    ExpectIdle();

    // A plain exception from a seam ends the run: the reset first, then its box, and no
    // closing box.
    onPump = [] { throw std::runtime_error("pump failed"); };
    // Stays false if no box appears, so the check below also fails when the exception goes
    // unreported.
    bool idleAtBox = false;
    dialogs.SetBeforeMessage([&](const TMessageRequest&) {
        idleAtBox = !Form().Busy() && Form().AdvPanel1()->isEnabled() && QApplication::overrideCursor() == nullptr &&
                    !Form().AniIcon1()->Animate() && Form().AdvProgressBar1()->Position() == 0;
    });
    const std::size_t shown = dialogs.Messages().size();
    QTest::mouseClick(Form().FixDupeBtn(), Qt::LeftButton);
    dialogs.SetBeforeMessage(nullptr);
    EXPECT_EQ(BoxesFrom(shown), (Boxes_t{{"pump failed", TMsgDlgType::mtError}}));
    EXPECT_TRUE(idleAtBox);
    ExpectIdle();
}

TEST_F(DateFixTest, ACloseRequestAndF2DuringTheRunChangeNothing)
{
    MakeFolder();
    int pumps = 0;
    onPump = [&] {
        ++pumps;
        form->close();
        QTest::keyClick(form.data(), Qt::Key_F2);
    };
    QTest::mouseClick(Form().FixDupeBtn(), Qt::LeftButton);
    // One pump for each of the eight tables of MakeFolder, with BROKEN and REQ counted although
    // they end in the warning.
    EXPECT_EQ(pumps, 8);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(dialogs.Messages().size(), 2u);
    EXPECT_EQ(dialogs.Messages().back().text.toStdString(), kFixed);
    // LATER comes after several pumps in name order, so its cleared day shows that the close
    // requests did not cut the run short.
    EXPECT_EQ(ReadTable(data, "LATER")[0][1], Null);
    ExpectIdle();
}

// Checks the test for an unreadable day on its own, with each limit, its outer neighbour and the
// extremes of a 32-bit value.
TEST(DateUnreadable, TheStoredDaysOutsideTheCalendar)
{
    vellum::TComponentsScope components;
    testsupport::TempFolder temp;
    const std::string folder = temp / "Days/";
    std::filesystem::create_directories(folder);
    const std::int64_t days[] = {0, -1, 1, 3652059, 3652060, 2147483647, -2147483647 - 1, 730000};
    std::vector<TRow> rows;
    // The IDs follow the array, so walking the table by primary index stays in step with the loop
    // over days below.
    for (std::size_t i = 0; i < std::size(days); ++i) rows.push_back({std::int64_t(i), days[i]});
    // ID 99 sorts last, so after eight steps the cursor stands on this NULL record, which does not
    // count as unreadable.
    rows.push_back({std::int64_t{99}, Null});
    MakeTable(folder, "DAYS", {{"ID", ftInteger}, {"Day", ftDate}}, {{"", "ID", {ixPrimary, ixUnique}}}, rows);
    auto table = TableOn(folder, "DAYS");
    table->Open();
    for (const std::int64_t day : days) {
        SCOPED_TRACE(day);
        EXPECT_EQ(qmrepair::DateUnreadable(table->FieldByName("Day")), day < 1 || day > 3652059);
        table->Next();
    }
    EXPECT_FALSE(qmrepair::DateUnreadable(table->FieldByName("Day")));  // NULL
}

}  // namespace
}  // namespace qmrepairtest
