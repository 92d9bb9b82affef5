// Restores of the data and schedule folders from a backup.

#include "apps/qmzip/ListingText.h"
#include "platform/ui/OwnerDrawListBox.h"
#include "tests/apps/qmzip/QmZipTestSupport.h"

namespace qmziptest {
namespace {

class RestoreTest : public QmZipTest {
protected:
    void SetUp() override
    {
        MakeTables(data, {"SYSTEM", "CLIENTS", "FORMS"});
        WriteBytes(data + "/.hidden", "dot file");
        Form();
        dialogs.QueueChosenFolder(QString::fromStdString(backups));
        Trigger("BackupQuillmarkData1");
        archive = backups + "/data03042026_1.zip";
        ASSERT_TRUE(std::filesystem::exists(archive));
        backedUp = FolderBytes(data);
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
        forms.back() ^= 0x55;
        WriteBytes(data + "/FORMS.DAT", forms);
        WriteBytes(data + "/.hidden", "changed");
    }

    void Restore()
    {
        dialogs.QueueFileAnswer(QString::fromStdString(archive));
        dialogs.QueueChosenFolder(QString::fromStdString(data));
        Trigger("RestoreBackup1");
    }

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
    dialogs.QueueMessageAnswer(mrAll);
    Restore();
    EXPECT_EQ(FolderBytes(data), backedUp);
    ASSERT_FALSE(dialogs.Messages().empty());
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
    dialogs.QueueMessageAnswer(mrNo);
    dialogs.QueueMessageAnswer(mrAll);
    Restore();
    std::map<std::string, std::string> expected = backedUp;
    expected[".hidden"] = "changed";
    EXPECT_EQ(FolderBytes(data), expected);
}

TEST_F(RestoreTest, AbortAtTheThirdFileKeepsTheRestAndLeavesNoTemporaryFile)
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
    const std::string prefix = "The file \"" + data + "/";
    for (const std::string& text : Texts())
        if (text.rfind(prefix, 0) == 0) asked.push_back(text.substr(prefix.size(), text.find('"', prefix.size()) - prefix.size()));
    ASSERT_EQ(asked.size(), 3u);
    const std::map<std::string, std::string> now = FolderBytes(data);
    EXPECT_EQ(now.size(), damaged.size() + (damaged.count("CLIENTS.DAT") ? 0u : 1u));
    for (const auto& [name, bytes] : now) {
        const bool replaced = name == asked[0] || name == asked[1] || (name == "CLIENTS.DAT" && !damaged.count(name));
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
    dialogs.QueueChosenFolder(QString::fromStdString(data));
    Trigger("RestoreBackup1");
    EXPECT_EQ(FolderBytes(data), damaged);
    EXPECT_TRUE(dialogs.FolderRequests().empty());
    dialogs = TScriptedDialogService();
}

TEST_F(RestoreTest, ScheduleRestoreAsksFirstAndCancelEndsIt)
{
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
    dialogs.QueueMessageAnswer(mrYes);
    Trigger("RestoreQuillmarkScheduleData1");
    EXPECT_EQ(Texts().back(), "The specified directory does not exist. Create it?");
    EXPECT_EQ(FolderBytes(temp / "restored"), backedUp);
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
}

}  // namespace
}  // namespace qmziptest
