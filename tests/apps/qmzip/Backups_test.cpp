// The dated backups of the data and schedule folders, and the data tables in use test.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <functional>

#include "apps/qmzip/ListingText.h"
#include "apps/qmzip/TablesInUseCheck.h"
#include "platform/ui/OwnerDrawListBox.h"
#include "tests/apps/qmzip/QmZipTestSupport.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/support/PeerProcess.h"

namespace qmziptest {
namespace {

const char* const kInUse =
    "The database is in use!  Make sure Quillmark is closed and try again.\r"
    "If you are sharing a database with other users, the users should close as well.";

// Runs the body in a forked child (the form and the scripted dialogs come along); true when it
// answered true. The child paints nothing: Qt's painting threads do not exist there.
bool PassesInChild(QWidget& form, const std::function<bool()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        form.hide();
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class BackupTest : public QmZipTest {
protected:
    void SetUp() override
    {
        MakeTables(data, {"SYSTEM", "CLIENTS", "FORMS"});
        WriteBytes(data + "/.hidden", "dot file");
        std::filesystem::create_directory(data + "/sub");
        WriteBytes(data + "/sub/not-taken.txt", "in a subfolder");
        std::filesystem::create_symlink(temp / "outside.txt", data + "/link.txt");
        WriteBytes(temp / "outside.txt", "outside");
    }
};

TEST_F(BackupTest, ThreeBackupsOnOneDayAreNumberedInOrder)
{
    Form();
    const std::map<std::string, std::string> files = FolderBytes(data);
    for (int n = 1; n <= 3; ++n) {
        dialogs.QueueChosenFolder(QString::fromStdString(backups));
        Trigger("BackupQuillmarkData1");
        const std::string name = "data03042026_" + std::to_string(n) + ".zip";
        const std::string archive = backups + "/" + name;
        ASSERT_TRUE(std::filesystem::exists(archive)) << name;
        EXPECT_EQ(CheckedEntries(archive), Names(files));
        // Every entry equals its file.
        for (const auto& [file, bytes] : files)
            EXPECT_EQ(Shell("unzip -p '" + archive + "' '" + file + "'").first, bytes) << file;
        ASSERT_EQ(dialogs.Messages().size(), static_cast<std::size_t>(n));
        const auto& box = dialogs.Messages().back();
        EXPECT_EQ(box.text.toStdString(), "OK, " + name + " has been copied to: " + backups);
        EXPECT_EQ(box.type, TMsgDlgType::mtConfirmation);
        EXPECT_EQ(box.buttons, mbOK);
        std::uint64_t size = 0;
        for (const auto& [file, bytes] : files) size += bytes.size();
        EXPECT_EQ(StatusText(), " " + std::to_string(files.size()) + " Entries, " + qmzip::FormatCount(size) +
                                    " Bytes, " + qmzip::FormatCount(Form().TotalPacked()) + " Bytes.");
        EXPECT_TRUE(Form().StatusLb()->isVisible());
        EXPECT_EQ(Form().MainXz().ZipFileName, archive);  // current, but the caption stays
        EXPECT_EQ(Form().windowTitle(), QString("Untitled - Quillmark Zip"));
        EXPECT_EQ(Form().FilesLb()->count(), static_cast<int>(files.size()));
        EXPECT_EQ(Form().BusyCount(), 0);
    }
    ASSERT_EQ(dialogs.FolderRequests().size(), 3u);
    EXPECT_EQ(dialogs.FolderRequests()[0].helpContext, 375);
    EXPECT_TRUE(dialogs.FolderRequests()[0].allowCreate);
    EXPECT_FALSE(testsupport::SaveWindowPicture(Form(), "BackupListed").isEmpty());
}

TEST_F(BackupTest, IntoTheDataFolderItselfLeavesOutItsOwnArchive)
{
    Form();
    const std::set<std::string> names = Names(FolderBytes(data));
    dialogs.QueueChosenFolder(QString::fromStdString(data));
    Trigger("BackupQuillmarkData1");
    EXPECT_EQ(CheckedEntries(data + "/data03042026_1.zip"), names);
}

TEST_F(BackupTest, IntoAFolderThatDoesNotExistCreatesIt)
{
    Form();
    dialogs.QueueChosenFolder(QString::fromStdString(backups + "/new/deeper"));
    Trigger("BackupQuillmarkData1");
    EXPECT_EQ(CheckedEntries(backups + "/new/deeper/data03042026_1.zip"), Names(FolderBytes(data)));
}

TEST_F(BackupTest, CancelledFolderChoiceDoesNothing)
{
    Form();
    Trigger("BackupQuillmarkData1");
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_TRUE(std::filesystem::is_empty(backups));
    EXPECT_EQ(Form().BusyCount(), 0);
}

TEST_F(BackupTest, SystemTableHeldByAnotherSessionShowsTheInUseBox)
{
    vellum::TDataSession* peer = vellum::CreateDataSession(false);
    vellum::TDataDirectory* directory = peer->OpenDataDirectory("", data);
    vellum::TDataTable* table = nullptr;
    ASSERT_EQ(directory->OpenTable("SYSTEM", table, false, false, false, false, false, false), 0);
    Form();
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkData1");
    EXPECT_EQ(Texts(), std::vector<std::string>{kInUse});
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
    EXPECT_TRUE(dialogs.FolderRequests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(backups));
    directory->CloseTable(table, false, false, false);
    peer->CloseDataDirectory(directory);
    vellum::FreeDataSession(peer);

    // Once the peer has closed it, the backup runs.
    Trigger("BackupQuillmarkData1");
    EXPECT_TRUE(std::filesystem::exists(backups + "/data03042026_1.zip"));
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
}

TEST_F(BackupTest, SystemTableHeldByAPeerProcessShowsTheInUseBox)
{
    testsupport::PeerProcess peer(tabletest::TablePeerProgram());
    ASSERT_EQ(peer.Ask("open " + data + " SYSTEM"), "ok");
    qmzip::TEngineTablesInUseCheck check;
    EXPECT_TRUE(check.InUse(data + "/system.dat"));
    Form();
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkData1");
    EXPECT_EQ(Texts(), std::vector<std::string>{kInUse});
    EXPECT_TRUE(std::filesystem::is_empty(backups));
    ASSERT_EQ(peer.Ask("close SYSTEM"), "ok");
    EXPECT_FALSE(check.InUse(data + "/SYSTEM.DAT"));
}

TEST_F(BackupTest, WithoutASystemTableNoInUseTestIsMade)
{
    std::filesystem::remove(data + "/SYSTEM.DAT");
    // A check that would refuse everything: it is never asked.
    class TAlwaysInUse : public qmzip::TTablesInUseCheck {
    public:
        bool InUse(const std::string&) override { return true; }
    };
    Form(std::make_unique<TAlwaysInUse>());
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkData1");
    EXPECT_EQ(CheckedEntries(backups + "/data03042026_1.zip"), Names(FolderBytes(data)));
}

TEST_F(BackupTest, ADamagedSystemTableIsBackedUp)
{
    std::string bytes = ReadBytes(data + "/SYSTEM.DAT");
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = '\xEE';
    WriteBytes(data + "/SYSTEM.DAT", bytes);
    Form();
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkData1");
    const std::string archive = backups + "/data03042026_1.zip";
    ASSERT_TRUE(std::filesystem::exists(archive)) << (Texts().empty() ? "" : Texts()[0]);
    EXPECT_EQ(Shell("unzip -p '" + archive + "' SYSTEM.DAT").first, bytes);
}

TEST_F(BackupTest, TheEngineCheckRaisesOtherErrorsOfTheOpen)
{
    std::string bytes = ReadBytes(data + "/SYSTEM.DAT");
    for (std::size_t i = 8; i < 12; ++i) bytes[i] = '\x7F';
    WriteBytes(data + "/SYSTEM.DAT", bytes);
    qmzip::TEngineTablesInUseCheck check;
    EXPECT_THROW(check.InUse(data + "/SYSTEM.DAT"), vellum::EVellumEngineError);
    EXPECT_FALSE(check.InUse(data + "/CLIENTS.DAT"));
}

TEST_F(BackupTest, AFolderWithoutFilesShowsTheAccessText)
{
    const std::string empty = temp / "empty";
    std::filesystem::create_directory(empty);
    WriteBytes(windows + "/qms.ini", "[Directories]\r\nSchedule=" + empty + "\r\n");
    Form();
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkScheduleData1");
    EXPECT_EQ(Texts(), std::vector<std::string>{"Could not access the Zip file or one of the files to process."});
    EXPECT_TRUE(std::filesystem::is_empty(backups));
    EXPECT_EQ(Form().BusyCount(), 0);
}

TEST_F(BackupTest, AMissingSourceFolderCreatesNothingAndAFailedBackupLeavesNoNewFolder)
{
    const std::string target = temp / "new-target";
    WriteBytes(windows + "/qms.ini",
               "[Directories]\r\nData=" + (temp / "no-data") + "\r\nSchedule=" + (temp / "no-schedule") + "\r\n");
    Form();
    for (const char* item : {"BackupQuillmarkData1", "BackupQuillmarkScheduleData1"}) {
        SCOPED_TRACE(item);
        dialogs = TScriptedDialogService();
        dialogs.QueueChosenFolder(QString::fromStdString(target));
        Trigger(item);
        EXPECT_EQ(Texts(), std::vector<std::string>{"Could not access the Zip file or one of the files to process."});
        EXPECT_TRUE(dialogs.FolderRequests().empty());  // checked before the folder is chosen
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(Form().BusyCount(), 0);
    }

    // A backup that fails into a folder the choice created takes the folder away again; an
    // existing folder stays.
    WriteBytes(windows + "/qms.ini", "[Directories]\r\nData=" + data + "\r\n");
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing folder" : "new folder");
        if (existed) std::filesystem::create_directory(target);
        dialogs = TScriptedDialogService();
        dialogs.QueueChosenFolder(QString::fromStdString(target));
        {
            platform::win::FileFaultScope faults;
            platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, 1, platform::win::ERROR_DISK_FULL, target);
            Trigger("BackupQuillmarkData1");
        }
        EXPECT_EQ(Texts(), std::vector<std::string>{"Disk full while adding."});
        EXPECT_EQ(std::filesystem::exists(target), existed);
        if (existed) {
            EXPECT_TRUE(std::filesystem::is_empty(target));
        }
    }
}

TEST_F(BackupTest, OnAFullDiskShowsItsTextLeavesNoArchiveAndTheNextTakesTheSameNumber)
{
    // Bytes that hardly compress, so that the archive outgrows the child's file-size limit.
    std::string noise(512 * 1024, '\0');
    std::uint32_t x = 1;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteBytes(data + "/NOISE.BIN", noise);
    Form();
    EXPECT_TRUE(PassesInChild(Form(), [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        dialogs.QueueChosenFolder(QString::fromStdString(backups));
        Trigger("BackupQuillmarkData1");
        return Texts() == std::vector<std::string>{"Disk full while adding."} && std::filesystem::is_empty(backups) &&
               Form().BusyCount() == 0;
    }));
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkData1");
    EXPECT_EQ(CheckedEntries(backups + "/data03042026_1.zip"), Names(FolderBytes(data)));
}

TEST_F(BackupTest, IntoTheRootFolderMakesTheArchiveThereAndNamesTheRoot)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the root folder is confined with chroot, which needs root";
    Form();
    const std::string root = temp.Path();
    EXPECT_TRUE(PassesInChild(Form(), [&] {
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) return false;
        ::setenv("WINDIR", "/Windows", 1);
        WriteBytes("/Windows/qms.ini", "[Directories]\r\nData=/data\r\n");
        dialogs.QueueChosenFolder("/");
        Trigger("BackupQuillmarkData1");
        return Texts() == std::vector<std::string>{"OK, data03042026_1.zip has been copied to: /"};
    }));
    // Checked outside, where unzip is.
    EXPECT_EQ(CheckedEntries(root + "/data03042026_1.zip"), Names(FolderBytes(data)));
}

TEST_F(BackupTest, TheScheduleFolderIsBackedUpWithItsOwnPrefix)
{
    MakeTables(schedule, {"SCHED"});
    Form();
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkScheduleData1");
    EXPECT_EQ(CheckedEntries(backups + "/schdata03042026_1.zip"), Names(FolderBytes(schedule)));
    EXPECT_EQ(Texts(), std::vector<std::string>{"OK, schdata03042026_1.zip has been copied to: " + backups});
}

}  // namespace
}  // namespace qmziptest
