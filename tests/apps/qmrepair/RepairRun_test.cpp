// The repair run over real folders: what precedes it, its progress, its calls and its results.
#include "tests/apps/qmrepair/QmRepairTestSupport.h"

#include <algorithm>

#include "engine/storage/tables/DataFile.h"

namespace qmrepairtest {
namespace {

using Boxes_t = std::vector<std::pair<std::string, TMsgDlgType>>;
namespace surgeon = vellum::repairtest::surgeon;

// Held as std::string so that they compare directly with the box texts, which the tests convert
// from QString.
const std::string kInUse = qmrepair::kDatabaseInUse;
const std::string kFilesMissing = qmrepair::kFilesMissing;
const std::string kDataFilesMissing = qmrepair::kDataFilesMissing;
const std::string kFinished = qmrepair::kFinished;

// A header fault that makes a normal open raise 8961: the name of field 2 blanked.
void DamageHeader(const std::string& dataFile)
{
    surgeon::PutFieldByte(dataFile, 2, vellum::field_descriptor_offset::Name, 0);
}

// Presses one button per case and compares the boxes, the quit request, the file hashes of both
// folders and the qmconfig marker with what the case expects.
TEST_F(QmRepairTest, WhatPrecedesTheRunDecidesWhetherItRuns)
{
    struct TCase {
        const char* name;
        std::function<void(QmRepairTest&)> setUp;
        bool schedule;  // the button pressed
        Boxes_t boxes;
        bool quit;
        bool changed;  // whether any file of the two folders changed
        // Whether the qmconfig stub must have left its marker.
        bool qmconfig;
    };
    // The first case shows that SYSTEM.DAT is looked for in the data folder even when the schedule
    // button is pressed. The next three show that a schedule folder without tables starts qmconfig
    // if it is there, and ends the program either way.
    const TCase cases[] = {
        {"no SYSTEM.DAT, schedule pressed with a complete schedule folder",
         [](QmRepairTest& t) {
             t.MakeData();
             t.MakeSchedule();
             std::filesystem::remove(t.data + "SYSTEM.DAT");
         },
         true, {{kFilesMissing, TMsgDlgType::mtError}}, true, false, false},
        {"schedule folder without tables",
         [](QmRepairTest& t) {
             t.MakeData();
             // A file that is no table makes the folder non-empty, so the case depends on the
             // tables and not on an empty folder.
             WriteBytes(t.schedule + "notes.txt", "x");
         },
         true, {{kDataFilesMissing, TMsgDlgType::mtError}}, true, false, true},
        {"schedule folder missing",
         [](QmRepairTest& t) {
             t.MakeData();
             std::filesystem::remove_all(t.schedule);
         },
         true, {{kDataFilesMissing, TMsgDlgType::mtError}}, true, false, true},
        {"no qmconfig in the program folder",
         [](QmRepairTest& t) {
             t.MakeData();
             std::filesystem::remove(t.program + "qmconfig");
         },
         true, {{kDataFilesMissing, TMsgDlgType::mtError}}, true, false, false},
        {"SYSTEM.DAT with header damage",
         [](QmRepairTest& t) {
             t.MakeData();
             // A header that a normal open refuses must not stop the run, since mending it is the
             // run's job. Verify confirms the result below.
             DamageHeader(t.data + "SYSTEM.DAT");
         },
         false, {{kFinished, TMsgDlgType::mtInformation}}, false, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QmRepairTest& t = *this;
        // A fresh form and folders for each case.
        if (form) delete form.data();
        // Both folders are removed whole because the cases delete and damage files in them. The
        // marker goes as well, or a qmconfig started by an earlier case would count for this one.
        std::filesystem::remove_all(data);
        std::filesystem::remove_all(schedule);
        std::filesystem::remove(marker);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(schedule);
        // One case deletes the stub, so it is written again each time.
        InstallQmConfigStub();
        calls.clear();
        quits = 0;
        // The dialog service keeps its messages from case to case. Remembering the count lets the
        // checks below read only the boxes of this one.
        const std::size_t shown = dialogs.Messages().size();

        c.setUp(t);
        // Taken after setUp, so that the files it removes or damages do not count as changes made
        // by the run.
        const auto before = std::pair(FolderHashes(data), FolderHashes(schedule));
        // Form() builds the form on its first use, which is here, after the folders have been
        // prepared.
        QTest::mouseClick(c.schedule ? Form().RepairSchBtn() : Form().RepairBtn(), Qt::LeftButton);
        Boxes_t boxes;
        for (std::size_t i = shown; i < dialogs.Messages().size(); ++i)
            boxes.emplace_back(dialogs.Messages()[i].text.toStdString(), dialogs.Messages()[i].type);
        EXPECT_EQ(boxes, c.boxes);
        for (std::size_t i = shown; i < dialogs.Messages().size(); ++i) EXPECT_EQ(dialogs.Messages()[i].buttons, mbOK);
        // The terminate seam only counts, so the form outlives a quit request and can still be
        // checked for the idle state.
        EXPECT_EQ(quits, c.quit ? 1 : 0);
        EXPECT_EQ(std::pair(FolderHashes(data), FolderHashes(schedule)) != before, c.changed);
        if (c.qmconfig) {
            // qmconfig runs detached, so the marker may come late; QmConfigRan looks up to 500
            // times, 10 ms apart, about five seconds in all.
            EXPECT_TRUE(QmConfigRan());
        } else {
            EXPECT_FALSE(std::filesystem::exists(marker));
        }
        if (!c.quit) {
            EXPECT_TRUE(TTableMaker(data).Verify("SYSTEM"));
        }
        ExpectIdle();
    }
}

// With SYSTEM open in another process, both buttons must report the database as in use, ask to
// quit, and leave the files of both folders as they were.
TEST_F(QmRepairTest, SystemTableHeldByAPeerProcessEndsTheProgramUntouched)
{
    MakeData();
    MakeSchedule();
    testsupport::PeerProcess peer(tabletest::TablePeerProgram());
    ASSERT_EQ(peer.Ask("open " + data + " SYSTEM"), "ok");
    // Hashed once the peer has the table open, so whatever its opening does to the files is not
    // blamed on the run.
    const auto before = std::pair(FolderHashes(data), FolderHashes(schedule));
    // The same form takes both presses, because the first quit request is only counted. Hence two
    // boxes and two quits.
    for (bool scheduleButton : {false, true}) {
        QTest::mouseClick(scheduleButton ? Form().RepairSchBtn() : Form().RepairBtn(), Qt::LeftButton);
    }
    EXPECT_EQ(Boxes(), (Boxes_t{{kInUse, TMsgDlgType::mtError}, {kInUse, TMsgDlgType::mtError}}));
    EXPECT_EQ(dialogs.Messages()[0].text.count(QLatin1Char('\r')), 1);
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(CallsOf("repair").empty());
    EXPECT_TRUE(std::pair(FolderHashes(data), FolderHashes(schedule)) == before);
    ExpectIdle();
}

// Samples the bar and the notice at each pump and again when the closing box appears, first for
// three tables and then for a single one.
TEST_F(QmRepairTest, ProgressAndNoticeFollowTheTablesInOrder)
{
    for (int tables : {3, 1}) {
        SCOPED_TRACE(tables);
        if (form) delete form.data();
        for (const std::string& folder : {data, schedule}) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
        }
        // Only SYSTEM is made in the data folder. The schedule run needs it there but does not
        // count it as a step.
        MakeData({}, {});
        {
            TTableMaker maker(schedule);
            // The names are out of order and in mixed case, so that both the sorting and the
            // lower-case notice can be seen. The pass with one table makes only Zeta.
            const char* names[] = {"Zeta", "alpha", "MiXed"};
            for (int i = 0; i < tables; ++i) maker.Make(names[i], TTableKind::PrimaryOnly, 4, {1});
        }
        const std::size_t shown = dialogs.Messages().size();
        std::vector<int> positions;
        std::vector<std::string> notices;
        // The seam calls this before it processes events. The lists compared below hold one entry
        // per table, so the run must pump exactly once for each.
        onPump = [&] {
            positions.push_back(Form().AdvProgressBar1()->Position());
            notices.push_back(Form().LblNotice()->text().toStdString());
            EXPECT_EQ(Form().AdvProgressBar1()->Steps(), tables);
        };
        // No real position is -1, so the value shows whether the hook ran.
        int positionAtBox = -1;
        std::string noticeAtBox;
        // After a good run the box appears while the bar still stands at 100, and the bar returns
        // to 0 only afterwards, as ExpectIdle checks. A failed run resets first.
        dialogs.SetBeforeMessage([&](const TMessageRequest&) {
            positionAtBox = Form().AdvProgressBar1()->Position();
            noticeAtBox = Form().LblNotice()->text().toStdString();
        });
        QTest::mouseClick(Form().RepairSchBtn(), Qt::LeftButton);
        // The hook refers to locals of this pass and must be gone before they are.
        dialogs.SetBeforeMessage(nullptr);

        ASSERT_EQ(dialogs.Messages().size(), shown + 1);
        EXPECT_EQ(dialogs.Messages().back().text.toStdString(), kFinished);
        // 1 of 3 rounds to 33 and 2 of 3 to 67; a single table goes straight to 100.
        EXPECT_EQ(positions, (tables == 3 ? std::vector<int>{33, 67, 100} : std::vector<int>{100}));
        std::string folder = schedule;
        // The notice shows the whole path in lower case, folder included. The unsigned char
        // parameter keeps std::tolower defined for bytes above 127.
        std::transform(folder.begin(), folder.end(), folder.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::vector<std::string> expected =
            tables == 3 ? std::vector<std::string>{folder + "alpha", folder + "mixed", folder + "zeta"}
                        : std::vector<std::string>{folder + "zeta"};
        EXPECT_EQ(notices, expected);
        EXPECT_EQ(positionAtBox, 100);
        // The notice is already back to the data folder, in its real spelling, although the
        // schedule folder was repaired.
        EXPECT_EQ(noticeAtBox, "Data Path: " + data);
        // TableName keeps the real spelling.
        std::vector<std::string> tableNames;
        for (const TCall& c : CallsOf("repair")) tableNames.push_back(c.table);
        EXPECT_EQ(tableNames.back(), "Zeta");
        // Emptied so that the next pass does not find the repairs of this one.
        calls.clear();
        ExpectIdle();
        EXPECT_EQ(quits, 0);
    }
}

// Runs the same form twice, with the box ticked and then cleared, and expects each repair to carry
// the state of the box at that time.
TEST_F(QmRepairTest, RebuildIndexesIsPassedToEveryRepair)
{
    MakeData({"POLICY", "RATES"}, {"CLIENT"});
    for (bool ticked : {true, false}) {
        calls.clear();
        Form().OverwriteIdxChk()->setChecked(ticked);
        QTest::mouseClick(Form().RepairBtn(), Qt::LeftButton);
        const std::vector<TCall> repairs = CallsOf("repair");
        // Three named tables and the SYSTEM that MakeData adds make four.
        ASSERT_EQ(repairs.size(), 4u);
        for (const TCall& c : repairs) EXPECT_EQ(c.flag, ticked) << c.table;
        EXPECT_TRUE(CallsOf("optimize").empty());
        // The in-use check opened SYSTEM.DAT exclusively first.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), (TCall{"open", "SYSTEM.DAT", true, {}}));
    }
}

TEST_F(QmRepairTest, CompactRewritesOncePerSecondaryIndexWithoutBackups)
{
    MakeData({"POLICY"}, {"CLIENT"});
    MakeSchedule();
    std::map<std::string, std::vector<TRecordValues>> before;
    {
        // The maker lives only in this block, so it is gone before the run opens the tables.
        TTableMaker maker(data);
        for (const char* name : {"CLIENT", "POLICY", "SYSTEM"}) before[name] = maker.Records(name);
    }
    Form().CompactChk()->setChecked(true);
    QTest::mouseClick(Form().RepairBtn(), Qt::LeftButton);
    EXPECT_EQ(Boxes(), (Boxes_t{{kFinished, TMsgDlgType::mtInformation}}));

    // Opens are left out so that the list shows just the order of the maintenance steps.
    std::vector<TCall> maintenance;
    for (const TCall& c : calls)
        if (c.op != "open") maintenance.push_back(c);
    // Each table is repaired before its index names are read, and then rewritten once per name.
    // CLIENT and SYSTEM have no secondary index and get no rewrite; POLICY has two and gets two.
    // The true flag asks for no backups.
    EXPECT_EQ(maintenance, (std::vector<TCall>{
                               {"repair", "CLIENT", false, {}},
                               {"indexes", "CLIENT", false, {}},
                               {"repair", "POLICY", false, {}},
                               {"indexes", "POLICY", false, {}},
                               {"optimize", "POLICY", true, "ByName"},
                               {"optimize", "POLICY", true, "ByCount"},
                               {"repair", "SYSTEM", false, {}},
                               {"indexes", "SYSTEM", false, {}},
                           }));
    // The recorded flag shows only what was asked for; looking through the folders shows that no
    // backup file was left.
    for (const std::string& folder : {data, schedule})
        for (const auto& [name, hash] : FolderHashes(folder)) {
            const std::string extension = std::filesystem::path(name).extension().string();
            EXPECT_TRUE(extension != ".DBK" && extension != ".IBK" && extension != ".BBK") << name;
        }

    TTableMaker maker(data);
    for (const auto& [name, records] : before) {
        SCOPED_TRACE(name);
        // Tables without a rewrite must keep their record order. For POLICY the stable sort leaves
        // records of equal Count in the order they had before.
        std::vector<TRecordValues> expected = records;
        if (name == "POLICY")  // the order of the last index rewritten: Count, then the identifier
            std::stable_sort(expected.begin(), expected.end(),
                             [](const TRecordValues& a, const TRecordValues& b) { return a.Count < b.Count; });
        EXPECT_EQ(maker.Records(name), expected);
        EXPECT_TRUE(maker.Verify(name));
    }
    // Eight records were made and numbers 3 and 6 deleted, which leaves six.
    EXPECT_EQ(before["POLICY"].size(), 6u);  // the deleted records are gone
    EXPECT_EQ(before["POLICY"].front().Notes, MemoText(1));
    ExpectIdle();
}

// Checks that a failing table ends the run, that the form is reset before the error box appears,
// and that the tables after it are left alone.
TEST_F(QmRepairTest, AnErrorOnTheFourthOfTenTablesStopsTheRunAfterTheReset)
{
    MakeData({}, {});
    {
        TTableMaker maker(schedule);
        // Dividing by ten pads the number to two digits: 4 gives T04 and 10 gives T10. Without the
        // zero T10 would sort before T2, and the fourth table would not be T04.
        for (int i = 1; i <= 10; ++i) maker.Make("T" + std::to_string(i / 10) + std::to_string(i % 10), TTableKind::PrimaryOnly, 3, {2});
    }
    testsupport::PeerProcess peer(tabletest::TablePeerProgram());
    ASSERT_EQ(peer.Ask("open " + schedule + " T04"), "ok");
    std::map<std::string, std::uint64_t> before = FolderHashes(schedule);
    bool idleAtBox = false;
    // Samples the form while the box is coming up; a check after the click could not tell a reset
    // before the box from one after it.
    dialogs.SetBeforeMessage([&](const TMessageRequest&) {
        idleAtBox = !Form().Busy() && Form().AdvPanel1()->isEnabled() && QApplication::overrideCursor() == nullptr &&
                    !Form().AniIcon1()->Animate() && Form().AdvProgressBar1()->Position() == 0;
    });
    QTest::mouseClick(Form().RepairSchBtn(), Qt::LeftButton);
    dialogs.SetBeforeMessage(nullptr);

    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
    EXPECT_TRUE(dialogs.Messages()[0].text.startsWith("Vellum Engine Error # ")) << dialogs.Messages()[0].text.toStdString();
    EXPECT_TRUE(idleAtBox);
    std::vector<std::string> repaired;
    for (const TCall& c : CallsOf("repair")) repaired.push_back(c.table);
    // T04 is in the list because the recorder notes a repair before passing it to the engine.
    // Nothing after it was tried.
    EXPECT_EQ(repaired, (std::vector<std::string>{"T01", "T02", "T03", "T04"}));
    const std::map<std::string, std::uint64_t> after = FolderHashes(schedule);
    for (int i = 5; i <= 10; ++i)
        for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
            const std::string name = "T" + std::to_string(i / 10) + std::to_string(i % 10) + extension;
            // A table need not have all three files, so only those that existed before are
            // compared.
            if (before.count(name)) {
                EXPECT_EQ(after.at(name), before.at(name)) << name;
            }
        }
    EXPECT_EQ(quits, 0);
    // The pointer is checked first because Form() would build a new form if the old one were gone,
    // and the checks below would then pass on the wrong one.
    ASSERT_TRUE(form);
    EXPECT_TRUE(Form().isVisible());
    ExpectIdle();
    ASSERT_EQ(peer.Ask("close T04"), "ok");
}

// Damages one table in its header and another in a record, then expects a single run to leave both
// sound and to keep the undamaged records.
TEST_F(QmRepairTest, RepairOfDamagedFoldersLeavesEveryTableSound)
{
    MakeData({"POLICY"}, {"CLIENT"});
    DamageHeader(data + "CLIENT.DAT");
    // A record fault: an unknown state byte in the first record of POLICY.
    {
        // The engine itself gives the place of the first record. The cursor is closed and the
        // maker gone before the raw bytes are edited.
        const std::uint64_t offset = [&] {
            TTableMaker maker(data);
            vellum::TDataCursor cursor(&maker.Directory());
            cursor.SetTableName("POLICY");
            cursor.Open();
            const std::uint64_t first = cursor.GetTable()->GetDataFile().RecordOffset(1);
            cursor.Close(false);
            return first;
        }();
        surgeon::EditBytes(data + "POLICY.DAT", [&](std::vector<std::uint8_t>& bytes) { bytes[offset + vellum::RecordStateOffset] = 0x77; });
    }
    // Proves that the header damage takes effect: a normal open of CLIENT fails now, so the later
    // success must come from the repair.
    EXPECT_THROW(
        {
            TTableMaker maker(data);
            vellum::TDataCursor cursor(&maker.Directory());
            cursor.SetTableName("CLIENT");
            cursor.Open();
        },
        vellum::EVellumEngineError);

    QTest::mouseClick(Form().RepairBtn(), Qt::LeftButton);
    EXPECT_EQ(Boxes(), (Boxes_t{{kFinished, TMsgDlgType::mtInformation}}));
    TTableMaker maker(data);
    for (const char* name : {"CLIENT", "POLICY", "SYSTEM"}) EXPECT_TRUE(maker.Verify(name)) << name;
    std::vector<std::int32_t> clientIds, policyIds;
    for (const TRecordValues& r : maker.Records("CLIENT")) clientIds.push_back(r.Id);
    for (const TRecordValues& r : maker.Records("POLICY")) policyIds.push_back(r.Id);
    // Six records less the deleted 2 and 4: the blanked header name cost CLIENT no record.
    EXPECT_EQ(clientIds, (std::vector<std::int32_t>{1, 3, 5, 6}));
    // Every record whose bytes were not damaged is still there.
    for (std::int32_t id : {2, 4, 5, 7, 8}) EXPECT_NE(std::find(policyIds.begin(), policyIds.end(), id), policyIds.end()) << id;
}

}  // namespace
}  // namespace qmrepairtest

namespace qmrepairtest {
namespace {

// One table fits the engine's path limit and one does not. The first must be repaired, and the
// second refused with an error instead of being opened under a shortened name.
TEST_F(QmRepairTest, ATablePathTooLongForTheEngineIsRefusedAndNeverCut)
{
    MakeData({}, {});
    // A schedule folder the engine still holds, whose table paths pass 255 characters.
    std::string folder = schedule;
    while (folder.size() < 240) folder += std::string(std::min<std::size_t>(60, 240 - folder.size()), 'd') + "/";
    // The path grows by pieces of at most 60 letters, since a single folder name of that total
    // length would be close to the usual file system limit.
    std::filesystem::create_directories(folder);
    // The settings are rewritten before the first call of Form(), so the form is built with the
    // long schedule folder already in them.
    WriteBytes(windows + "/qms.ini", "[Directories]\r\nData=" + data + "\r\nSchedule=" + folder + "\r\n");
    const std::string aside = temp / "aside/";
    std::filesystem::create_directories(aside);
    {
        TTableMaker maker(folder);
        maker.Make("AGENCY", TTableKind::PrimaryOnly, 3, {});
        // The engine makes no table it could not name whole; this one is moved in afterwards.
        TTableMaker other(aside);
        other.Make("LONGERTABLENAME", TTableKind::PrimaryOnly, 3, {});
    }
    // Moves every file of the table, whatever its extension. Both folders lie under the same
    // temporary folder, so a plain rename is enough.
    for (const auto& item : std::filesystem::directory_iterator(aside))
        std::filesystem::rename(item.path(), folder + item.path().filename().string());
    // When the last piece is cut to fit, the folder comes to 241 characters: 247 with AGENCY, 256
    // with LONGERTABLENAME. These checks stop the test if the temporary path makes the lengths
    // miss the limit.
    ASSERT_LE((folder + "AGENCY").size(), 255u);
    ASSERT_GT((folder + "LONGERTABLENAME").size(), 255u);
    const auto before = FolderHashes(folder);

    QTest::mouseClick(Form().RepairSchBtn(), Qt::LeftButton);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_TRUE(dialogs.Messages()[0].text.startsWith("Vellum Engine Error # 9482")) << dialogs.Messages()[0].text.toStdString();
    std::vector<std::string> repaired;
    for (const TCall& c : CallsOf("repair")) repaired.push_back(c.table);
    // AGENCY sorts first and is repaired. The long name never reaches RepairTable, or the recorder
    // would have listed it.
    EXPECT_EQ(repaired, std::vector<std::string>{"AGENCY"});
    EXPECT_EQ(FolderHashes(folder).at("LONGERTABLENAME.DAT"), before.at("LONGERTABLENAME.DAT"));
    ExpectIdle();
}

}  // namespace
}  // namespace qmrepairtest
