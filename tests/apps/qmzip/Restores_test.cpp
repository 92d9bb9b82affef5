// Restores of the data and schedule folders from a backup.

#include <deque>

#include "apps/qmzip/ListingText.h"
#include "platform/ui/QtDialogService.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "platform/ui/OwnerDrawListBox.h"
#include "tests/apps/qmzip/QmZipTestSupport.h"

namespace qmziptest {
namespace {

// Every test starts from an archive that the form's own backup command has made of three tables
// and a dot file. The contents at that moment are kept in backedUp as the expected result of a
// full restore.
class RestoreTest : public QmZipTest {
protected:
    void SetUp() override
    {
        MakeTables(data, {"SYSTEM", "CLIENTS", "FORMS"});
        WriteBytes(data + "/.hidden", "dot file");
        Form();
        dialogs.QueueChosenFolder(QString::fromStdString(backups));
        Trigger("BackupQuillmarkData1");
        // The name is the folder's name, the fixed date as month, day and year, and a running
        // number: data, 03042026, _1.
        archive = backups + "/data03042026_1.zip";
        ASSERT_TRUE(std::filesystem::exists(archive));
        backedUp = FolderBytes(data);
        // No archive may be current when a test begins, and the reset below drops the backup's
        // messages and requests, so that tests can count from zero.
        Trigger("FileCloseMn");
        dialogs = TScriptedDialogService();
    }

    // A header fault in SYSTEM.DAT, a table file gone, another changed, the dot file changed.
    void Damage()
    {
        std::string system = ReadBytes(data + "/SYSTEM.DAT");
        for (std::size_t i = 8; i < 12; ++i) system[i] = '\x7F';
        WriteBytes(data + "/SYSTEM.DAT", system);
        std::filesystem::remove(data + "/CLIENTS.DAT");
        std::string forms = ReadBytes(data + "/FORMS.DAT");
        // XOR with a nonzero value changes the byte whatever it was, so this file is sure to
        // differ from its backup while keeping its length.
        forms.back() ^= 0x55;
        WriteBytes(data + "/FORMS.DAT", forms);
        WriteBytes(data + "/.hidden", "changed");
    }

    // Only the two choosers are answered here. Answers to the replace questions come from a
    // separate queue and have to be queued by the caller beforehand.
    void Restore()
    {
        dialogs.QueueFileAnswer(QString::fromStdString(archive));
        dialogs.QueueChosenFolder(QString::fromStdString(data));
        Trigger("RestoreBackup1");
    }

    // Matching bytes alone would not show that a table is usable, so each one is opened through an
    // engine session of its own. OpenTable answers 0 on success; a table that did not open is not
    // closed.
    void ExpectTablesOpen()
    {
        vellum::TDataSession* session = vellum::CreateDataSession(false);
        vellum::TDataDirectory* directory = session->OpenDataDirectory("", data);
        for (const char* name : {"SYSTEM", "CLIENTS", "FORMS"}) {
            vellum::TDataTable* table = nullptr;
            EXPECT_EQ(directory->OpenTable(name, table, false, false, false, false, false, true), 0) << name;
            if (table != nullptr) directory->CloseTable(table, false, false, false);
        }
        session->CloseDataDirectory(directory);
        vellum::FreeDataSession(session);
    }

    std::string archive;
    std::map<std::string, std::string> backedUp;
};

TEST_F(RestoreTest, WithAllTheFolderIsTheBackupByteForByte)
{
    Damage();
    // One All answers the first question and the rest with it, which is why exactly one message is
    // expected below.
    dialogs.QueueMessageAnswer(mrAll);
    Restore();
    EXPECT_EQ(FolderBytes(data), backedUp);
    ASSERT_FALSE(dialogs.Messages().empty());
    // The dot file is asked about first because '.' sorts before the letters.
    EXPECT_EQ(dialogs.Messages()[0].text.toStdString(),
              "The file \"" + data + "/.hidden\" already exists. Do you want to replace this file?");
    EXPECT_EQ(dialogs.Messages()[0].buttons, mbYes | mbNo | mbAbort | mbAll);
    EXPECT_EQ(dialogs.Messages().size(), 1u);
    ASSERT_EQ(dialogs.FileRequests().size(), 1u);
    EXPECT_EQ(dialogs.FileRequests()[0].title, QString("Open Zip/Archive"));
    ASSERT_EQ(dialogs.FolderRequests().size(), 1u);
    EXPECT_EQ(dialogs.FolderRequests()[0].folder.toStdString(), data + "/");
    EXPECT_EQ(StatusText(), std::to_string(backedUp.size()) + " Entries, " + qmzip::FormatCount(Form().TotalSize()) +
                                " Bytes, " + qmzip::FormatCount(Form().TotalPacked()) + " Bytes.");
    EXPECT_EQ(Form().windowTitle(), QString("data03042026_1.zip - Quillmark Zip"));
    ExpectTablesOpen();
}

TEST_F(RestoreTest, NoKeepsThatFile)
{
    Damage();
    // The No is used up by .hidden, the first file in order, and the All by the next existing
    // file. The expected folder is therefore the backup with only that one file left as it was.
    dialogs.QueueMessageAnswer(mrNo);
    dialogs.QueueMessageAnswer(mrAll);
    Restore();
    std::map<std::string, std::string> expected = backedUp;
    expected[".hidden"] = "changed";
    EXPECT_EQ(FolderBytes(data), expected);
}

// Files are restored in groups of one table. An abort inside a group undoes the files of that
// group already answered with Yes, while finished groups stay restored. The expected state is
// worked out from the questions actually asked.
TEST_F(RestoreTest, AbortAtTheThirdFileKeepsItsWholeTableAndLeavesNoTemporaryFile)
{
    Damage();
    const std::map<std::string, std::string> damaged = FolderBytes(data);
    dialogs.QueueMessageAnswer(mrYes);
    dialogs.QueueMessageAnswer(mrYes);
    dialogs.QueueMessageAnswer(mrAbort);
    Restore();
    EXPECT_EQ(Texts().back(), "The extracting operation was aborted.");
    EXPECT_EQ(dialogs.Messages().back().type, TMsgDlgType::mtInformation);
    // Sorted without regard to case: .hidden, CLIENTS.BLB, CLIENTS.DAT (gone, no question), ...
    std::vector<std::string> asked;
    // The file name lies between this prefix and the next quotation mark, so the question for the
    // dot file gives ".hidden". The closing abort message does not start with the prefix and is
    // passed over.
    const std::string prefix = "The file \"" + data + "/";
    for (const std::string& text : Texts())
        if (text.rfind(prefix, 0) == 0) asked.push_back(text.substr(prefix.size(), text.find('"', prefix.size()) - prefix.size()));
    ASSERT_EQ(asked.size(), 3u);
    // The table of the aborted question keeps all its files as they were, those answered
    // before it in that table too; the files of the tables before it are restored.
    const auto tableOf = [](const std::string& file) { return file.substr(0, file.find('.')); };
    const std::string aborted = tableOf(asked[2]);
    // The test needs a Yes and the Abort within the same table; otherwise it would not show that
    // an accepted file is put back.
    EXPECT_EQ(tableOf(asked[1]), aborted);
    // CLIENTS.DAT was deleted by the damage, so it adds one file to the folder, but only if the
    // aborted table is not its own.
    const bool clientsBack = !damaged.count("CLIENTS.DAT") && aborted != "CLIENTS";
    const std::map<std::string, std::string> now = FolderBytes(data);
    EXPECT_EQ(now.size(), damaged.size() + (clientsBack ? 1u : 0u));
    for (const auto& [name, bytes] : now) {
        // A file is new if it was accepted, or was missing and so restored without a question, and
        // its table was not aborted. The name .hidden has its dot at position 0 and gives an empty
        // table name, so it forms a group of its own and stays restored.
        const bool replaced =
            (name == asked[0] || name == asked[1] || (name == "CLIENTS.DAT" && !damaged.count(name))) && tableOf(name) != aborted;
        EXPECT_EQ(bytes, replaced ? backedUp.at(name) : damaged.at(name)) << name;
    }
}

TEST_F(RestoreTest, ACancelledOpenDoesNothingEvenWithAnArchiveCurrent)
{
    dialogs.QueueFileAnswer(QString::fromStdString(archive));
    Trigger("FileOpenMn");
    ASSERT_GT(Form().FilesLb()->selectedItems().size(), 0);
    Damage();
    const std::map<std::string, std::string> damaged = FolderBytes(data);
    // Only a folder answer is queued and no file answer, so the open chooser counts as cancelled.
    // The restore must end there and not fall back on the archive already open with its entries
    // selected; the empty folder requests show that it never got as far as the folder.
    dialogs.QueueChosenFolder(QString::fromStdString(data));
    Trigger("RestoreBackup1");
    EXPECT_EQ(FolderBytes(data), damaged);
    EXPECT_TRUE(dialogs.FolderRequests().empty());
    // Drops the folder answer that was deliberately left unused.
    dialogs = TScriptedDialogService();
}

TEST_F(RestoreTest, ScheduleRestoreAsksFirstAndCancelEndsIt)
{
    // Cancel in the first box has to end the command before any chooser, hence the check that no
    // file was requested.
    dialogs.QueueMessageAnswer(mrCancel);
    Trigger("RestoreQuillmarkScheduleData1");
    EXPECT_EQ(Texts(), std::vector<std::string>{"If you would like to restore your Quillmark Schedule Data, \rclick OK, "
                                                "locate your .ZIP file then select a drive/directory to restore to."});
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtInformation);
    EXPECT_EQ(dialogs.Messages()[0].buttons, mbOK | mbCancel);
    EXPECT_TRUE(dialogs.FileRequests().empty());

    // OK: the archive goes into the chosen schedule folder, created after the question.
    dialogs.QueueMessageAnswer(mrOk);
    dialogs.QueueFileAnswer(QString::fromStdString(archive));
    dialogs.QueueChosenFolder(QString::fromStdString(temp / "restored"));
    // This Yes is for the question about creating the folder, which comes after the folder was
    // chosen.
    dialogs.QueueMessageAnswer(mrYes);
    Trigger("RestoreQuillmarkScheduleData1");
    EXPECT_EQ(Texts().back(), "The specified directory does not exist. Create it?");
    EXPECT_EQ(FolderBytes(temp / "restored"), backedUp);
    // Nothing is left in the queues, so every question that was prepared for was really asked.
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
}

// A restore that fails at any write, flush or rename leaves each table (its .DAT, .IDX and
// .BLB) either entirely as it was or entirely as in the backup, and every table opens.
TEST_F(RestoreTest, AFailureAtAnyFileLeavesEachTableOldOrNewNeverMixed)
{
    // The tables as they stand before the restore: more records than in the backup.
    {
        vellum::TDataSession* session = vellum::CreateDataSession(false);
        vellum::TDataDirectory* directory = session->OpenDataDirectory("", data);
        for (const char* name : {"SYSTEM", "CLIENTS", "FORMS"}) {
            vellum::TDataTable* table = nullptr;
            ASSERT_EQ(directory->OpenTable(name, table, false, false, false, false, false, true), 0) << name;
            // The added records make each .DAT differ from its backup. Without that, old and
            // restored tables could not be told apart.
            tabletest::AppendRecords(*table, 7);
            directory->CloseTable(table, false, false, false);
        }
        session->CloseDataDirectory(directory);
        vellum::FreeDataSession(session);
    }
    // Taken after the tables and the session are closed, so the files hold the added records.
    const std::map<std::string, std::string> old = FolderBytes(data);
    for (const auto& [name, bytes] : backedUp) {
        if (name.find(".DAT") != std::string::npos) {
            EXPECT_NE(old.at(name), bytes) << name;
        }
    }
    const auto tableOf = [](const std::string& file) { return file.substr(0, file.find('.')); };

    using platform::win::TFileOperation;
    const std::pair<TFileOperation, const char*> operations[] = {
        {TFileOperation::Write, "write"}, {TFileOperation::Flush, "flush"}, {TFileOperation::Rename, "rename"}};
    for (const auto& [operation, opName] : operations) {
        // Round nth makes the nth call of the operation fail. If a restore made 9 renames, rounds
        // 1 to 9 would each break one of them, and round 10 would meet no fault, check the
        // complete result and leave the loop.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(opName) + " " + std::to_string(nth));
            // The round before may have restored some tables, so the folder is rebuilt from the
            // old contents each time.
            std::filesystem::remove_all(data);
            std::filesystem::create_directory(data);
            for (const auto& [name, bytes] : old) WriteBytes(data + "/" + name, bytes);
            dialogs = TScriptedDialogService();
            dialogs.QueueFileAnswer(QString::fromStdString(archive));
            dialogs.QueueChosenFolder(QString::fromStdString(data));
            dialogs.QueueMessageAnswer(mrAll);  // replace every file
            bool hit = false;
            {
                platform::win::FileFaultScope faults;
                // Faults are limited to the data folder and to this block, so the setup of the
                // next round and the checks below run with working file access.
                platform::win::FileFaults::Arm(operation, nth, platform::win::ERROR_DISK_FULL, data);
                Trigger("RestoreBackup1");
                // Read while the fault scope is still open. Fewer calls than nth mean that the
                // fault was never reached.
                hit = platform::win::FileFaults::Calls(operation) >= nth;
            }
            const std::map<std::string, std::string> now = FolderBytes(data);
            EXPECT_EQ(Names(now), Names(old));  // no temporary file left, nothing lost
            std::map<std::string, std::set<std::string>> states;  // table -> "old", "new"
            for (const auto& [name, bytes] : now) {
                // The contents are compared with both states, and a file that equals neither was
                // written only in part or mixed.
                const bool isOld = old.count(name) != 0 && bytes == old.at(name);
                const bool isNew = backedUp.count(name) != 0 && bytes == backedUp.at(name);
                EXPECT_TRUE(isOld || isNew) << name;
                const bool tableFile = name.find(".DAT") != std::string::npos || name.find(".IDX") != std::string::npos ||
                                       name.find(".BLB") != std::string::npos;
                // A file alike in both times tells nothing.
                if (tableFile && isOld != isNew) states[tableOf(name)].insert(isNew ? "new" : "old");
            }
            for (const auto& [table, seen] : states) EXPECT_EQ(seen.size(), 1u) << table;
            ExpectTablesOpen();
            if (!hit) {
                EXPECT_EQ(now, backedUp);
                break;
            }
            // Closes whatever archive the failed restore left current, so that the next round
            // starts like the first.
            Trigger("FileCloseMn");
            // The loop has no other upper bound; this stops it if the fault were hit again and
            // again.
            ASSERT_LT(nth, 200);
        }
    }
    dialogs = TScriptedDialogService();
}

// The scripted service, except that folder choices show the real chooser, in which a name is
// typed and Return pressed as a person would.
class TTypedFolderDialogs : public TScriptedDialogService {
public:
    void QueueTypedFolder(const std::string& text) { typed_.push_back(text); }
    std::optional<QString> ChooseFolder(const TFolderRequest& request) override
    {
        // The base class keeps the request for later checks, and its answer is thrown away because
        // the real chooser gives the result.
        TScriptedDialogService::ChooseFolder(request);  // recorded only
        // With no name queued the choice counts as cancelled, and no real chooser opens that
        // nobody would close.
        if (typed_.empty()) return std::nullopt;
        // Arranged before the chooser opens, since the call below does not return until the
        // chooser is closed.
        testsupport::TypeIntoNextFileDialog(QString::fromStdString(typed_.front()));
        typed_.pop_front();
        return TQtDialogService().ChooseFolder(request);
    }

private:
    std::deque<std::string> typed_;
};

// One row describes a command by what it asks before and after the folder choice, so that a single
// loop can queue the right answers for each of them.
struct TCommandCase {
    const char* name;
    const char* item;
    bool backup;             // makes an archive in the folder; else restores into it
    bool asksFirst;          // the schedule restore's question before anything
    bool opensBefore;        // Extract: the archive is opened by Open Zipfile first
    const char* archiveName; // backups
};

const TCommandCase kCommands[] = {
    {"BackupData", "BackupQuillmarkData1", true, false, false, "data03042026_1.zip"},
    {"BackupSchedule", "BackupQuillmarkScheduleData1", true, false, false, "schdata03042026_1.zip"},
    {"RestoreData", "RestoreBackup1", false, false, false, ""},
    {"RestoreSchedule", "RestoreQuillmarkScheduleData1", false, true, false, ""},
    {"Extract", "EditExtractMn", false, false, true, ""},
};

// Runs five commands with three kinds of folder, fifteen cases in all. Each has its own dialog
// service, so leftovers of one case cannot answer the questions of another.
TEST_F(RestoreTest, EveryFolderChoiceTakesAnExistingFolderANewOneAndATypedAbsolutePath)
{
    // Gives the schedule backup a file to store; the fixture creates this folder empty.
    WriteBytes(schedule + "/SCHED.TXT", "schedule");
    const std::map<std::string, std::string> scheduleBytes = FolderBytes(schedule);
    for (const TCommandCase& c : kCommands) {
        for (const char* kind : {"existing", "new", "new/"}) {
            SCOPED_TRACE(std::string(c.name) + " " + kind);
            const std::string folder = temp / (std::string(c.name) + "-" + (kind[0] == 'e' ? "old" : "made"));
            // "new" and "new/" both give a name such as BackupData-made, so the folder of the case
            // before has to go first.
            std::filesystem::remove_all(folder);
            const bool exists = kind[0] == 'e';
            if (exists) std::filesystem::create_directory(folder);
            TTypedFolderDialogs typed;
            // Puts the typing service in place of the fixture's one until the end of this case. It
            // is declared after the service so that it ends before it.
            TDialogServiceScope typedScope(typed);
            if (c.opensBefore) {
                typed.QueueFileAnswer(QString::fromStdString(archive));
                Trigger("FileOpenMn");
            }
            if (c.asksFirst) typed.QueueMessageAnswer(mrOk);
            // Extract has already used its file answer in the separate open command, and a backup
            // asks for no archive, so only the two restores get one here.
            if (!c.backup && !c.opensBefore) typed.QueueFileAnswer(QString::fromStdString(archive));
            typed.QueueTypedFolder(folder + (std::string(kind) == "new/" ? "/" : ""));
            // Backups are given no answer for this question, as they are expected to make a new
            // folder without asking.
            if (!c.backup && !exists) typed.QueueMessageAnswer(mrYes);  // create it
            Trigger(c.item);
            EXPECT_EQ(typed.UnusedAnswers(), 0u);
            ASSERT_TRUE(std::filesystem::is_directory(folder));
            if (c.backup) {
                EXPECT_EQ(Names(FolderBytes(folder)), std::set<std::string>{c.archiveName});
                const std::set<std::string> entries = CheckedEntries(folder + "/" + c.archiveName);
                // A backup is checked by entry names against the folder it was made from, a
                // restore below by contents.
                EXPECT_EQ(entries, Names(std::string(c.name) == "BackupData" ? backedUp : scheduleBytes));
                ASSERT_FALSE(typed.Messages().empty());
                // The folder is named without a final slash, also when it was typed with one.
                EXPECT_EQ(typed.Messages().back().text.toStdString(),
                          std::string("OK, ") + c.archiveName + " has been copied to: " + folder);
            } else {
                EXPECT_EQ(FolderBytes(folder), backedUp);
            }
            Trigger("FileCloseMn");
        }
    }
}

}  // namespace
}  // namespace qmziptest
