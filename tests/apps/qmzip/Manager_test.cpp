// The commands of the archive manager, each with its boxes.

#include <sys/stat.h>

#include <QLabel>
#include <QToolButton>
#include <cstdlib>
#include <ctime>

#include "apps/qmzip/ListingText.h"
#include "platform/ui/OwnerDrawListBox.h"
#include "platform/win/FileApi.h"
#include "tests/apps/qmzip/QmZipTestSupport.h"

namespace qmziptest {
namespace {

// Each test starts from three small source files and an archive of them made by the zip program,
// so the expected entries come from a tool other than the form under test. The tests then drive
// the form by menu action names and compare the recorded boxes, the list and the files on disk.
class ManagerTest : public QmZipTest {
protected:
    void SetUp() override
    {
        files = temp / "files";
        std::filesystem::create_directory(files);
        // The three sizes are 3000, 17 and 15 bytes, which add up to the 3,032 in the expected
        // status texts. A change to any of these contents has to be carried into those texts.
        WriteBytes(files + "/a.txt", std::string(3000, 'a'));
        WriteBytes(files + "/B.txt", "bravo bravo bravo");
        // The test with the flipped byte searches the archive's raw bytes for this text, so the
        // entry has to be stored and not deflated.
        WriteBytes(files + "/c.ZIP", "stored as it is");
        // Old times, so the kit's entries are older than anything written now.
        for (const char* name : {"a.txt", "B.txt", "c.ZIP"}) SetTime(files + "/" + name, 1700000000);
        // The cd gives entry names without a folder part, and -X leaves out extra attributes such
        // as owner and extended times. ASSERT is used because no test body can run usefully
        // without the archive.
        ASSERT_EQ(Shell("cd '" + files + "' && zip -q -X '" + temp.Path() + "/sample.zip' a.txt B.txt c.ZIP").second, 0);
        sample = temp / "sample.zip";
    }
    // Sets both the access and the modification time, in whole seconds. The update test depends on
    // files and entries having equal times.
    static void SetTime(const std::string& path, std::time_t when)
    {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    // The file answer is queued first because the action runs to its end inside Trigger and asks
    // for the file on the way. The same order holds for every command here that shows a chooser.
    void Open(const std::string& archive)
    {
        dialogs.QueueFileAnswer(QString::fromStdString(archive));
        Trigger("FileOpenMn");
    }
    // Rows are matched by the entry name kept under UserRole, since the visible text also carries
    // tab-separated columns. If no row matches, the selection is left empty.
    void SelectOnly(const QString& name)
    {
        Form().FilesLb()->clearSelection();
        for (int row = 0; row < Form().FilesLb()->count(); ++row)
            if (Form().FilesLb()->item(row)->data(Qt::UserRole).toByteArray() == name.toUtf8())
                Form().FilesLb()->item(row)->setSelected(true);
    }
    // Texts() gathers messages until the service is reset, so this gives only those since the last
    // reset. Assigning a fresh value keeps the same object that the dialog scope refers to, but it
    // also drops recorded requests and answers not yet used.
    std::vector<std::string> TakeTexts()
    {
        std::vector<std::string> out = Texts();
        dialogs = TScriptedDialogService();
        return out;
    }

    std::string files, sample;
};

// Opening leaves all rows selected, so the extraction that follows needs no selection step and
// still yields the whole archive. The later steps use the same open archive.
TEST_F(ManagerTest, OpenListsAndSelectsEverythingSoExtractTakesAll)
{
    Open(sample);
    TMainFormFm& f = Form();
    EXPECT_EQ(f.windowTitle(), QString("sample.zip - Quillmark Zip"));
    EXPECT_EQ(TApplication::Title(), f.windowTitle());
    ASSERT_EQ(f.FilesLb()->count(), 3);
    EXPECT_EQ(f.FilesLb()->selectedItems().size(), 3);
    // Sorted without regard to case.
    EXPECT_TRUE(f.FilesLb()->item(0)->text().startsWith("a.txt\t"));
    // In byte order 'B' (0x42) comes before 'a' (0x61), so finding B.txt in second place shows
    // that the case is ignored.
    EXPECT_TRUE(f.FilesLb()->item(1)->text().startsWith("B.txt\t"));
    // The packed total is read from the form because it depends on how well zip compressed the
    // files. Only the entry count and the unpacked total are fixed here.
    EXPECT_EQ(f.StatusLb()->text(), QString("3 Entries, 3,032 Bytes, ") +
                                        QString::fromStdString(qmzip::FormatCount(f.TotalPacked())) + " Bytes.");
    EXPECT_FALSE(testsupport::SaveWindowPicture(f, "ManagerListed").isEmpty());

    const std::string target = temp / "out";
    dialogs.QueueChosenFolder(QString::fromStdString(target));
    dialogs.QueueMessageAnswer(mrYes);  // create the folder
    Trigger("EditExtractMn");
    EXPECT_EQ(Texts(), std::vector<std::string>{"The specified directory does not exist. Create it?"});
    // The maps hold names and contents, so a missing file, an extra file or a changed byte would
    // each fail this.
    EXPECT_EQ(FolderBytes(target), FolderBytes(files));
    EXPECT_EQ(dialogs.FolderRequests().back().folder.toStdString(), data + "/");  // starts at the data folder

    // No in the prompt ends it; a second extract with an existing file asks.
    dialogs.QueueChosenFolder(QString::fromStdString(temp / "other"));
    dialogs.QueueMessageAnswer(mrNo);
    Trigger("EditExtractMn");
    EXPECT_FALSE(std::filesystem::exists(temp / "other"));
    // The busy count has to return to zero on the refused path too, or the form would go on
    // counting as busy after the command ended.
    EXPECT_EQ(f.BusyCount(), 0);

    Trigger("FileCloseMn");
    EXPECT_EQ(f.windowTitle(), QString("Untitled - Quillmark Zip"));
    EXPECT_EQ(f.FilesLb()->count(), 0);
    EXPECT_TRUE(f.StatusLb()->text().isEmpty());
    EXPECT_TRUE(f.MainXz().ZipFileName.empty());
}

// The old file goes as soon as New is chosen, not at the first Add, and no question is shown. The
// path is nevertheless current from then on, which the following Add uses to create the archive.
TEST_F(ManagerTest, NewOverAnExistingFileDeletesIt)
{
    const std::string archive = temp / "new.zip";
    WriteBytes(archive, "old bytes");
    dialogs.QueueFileAnswer(QString::fromStdString(archive));
    Trigger("FileNewMn");
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_EQ(Form().windowTitle(), QString("new.zip - Quillmark Zip"));
    EXPECT_EQ(Form().MainXz().ZipFileName, archive);
    ASSERT_EQ(dialogs.FileRequests().size(), 1u);
    EXPECT_EQ(dialogs.FileRequests()[0].title, QString("New Archive"));
    EXPECT_TRUE(dialogs.FileRequests()[0].fileName.isEmpty());
    EXPECT_TRUE(Texts().empty());

    // Add in multidisk mode (the default): its message, then the listing. The name has two
    // delimiters after the drive colon.
    ASSERT_TRUE(Form().MainXz().MultidiskMode);
    // The literal holds two backslashes, and substr(1) drops the leading slash of the folder. With
    // files at /tmp/t/files the name becomes C:\\tmp/t/files/a.txt, mixing both kinds of
    // delimiter, and it must still find the file and store it as plain a.txt.
    dialogs.QueueFilesAnswer({QString::fromStdString("C:\\\\" + files.substr(1) + "/a.txt"),
                              QString::fromStdString(files + "/c.ZIP")});
    Trigger("EditAddMn");
    EXPECT_EQ(Texts(), std::vector<std::string>{"Add operation completed.  To test the archive, you must close it "
                                                "first, then select the test option from the file menu."});
    EXPECT_EQ(CheckedEntries(archive), (std::set<std::string>{"a.txt", "c.ZIP"}));
    // The verbose listing of unzip names the method of this one entry. An empty output, for
    // instance when the entry is missing, gives npos and fails as well.
    EXPECT_EQ(Shell("unzip -Zv '" + archive + "' c.ZIP | grep 'compression method'").first.find("none (stored)") !=
                  std::string::npos,
              true);
    EXPECT_EQ(Form().FilesLb()->count(), 2);
}

// The steps build on each other: the entry deleted first is the one that Update later adds, and
// the archive stays open throughout. Moving a step changes the expected messages of those after
// it.
TEST_F(ManagerTest, AddDeleteUpdateAndUpdateDateOutsideMultidiskMode)
{
    Form().MainXz().MultidiskMode = false;
    const std::string archive = temp / "work.zip";
    std::filesystem::copy_file(sample, archive);
    Open(archive);

    // Delete one entry.
    SelectOnly("B.txt");
    // B.txt goes without any question or closing message, as the empty texts below show.
    Trigger("EditDeleteMn");
    EXPECT_EQ(CheckedEntries(archive), (std::set<std::string>{"a.txt", "c.ZIP"}));
    EXPECT_EQ(Form().FilesLb()->count(), 2);
    EXPECT_TRUE(TakeTexts().empty());

    // Update with the files as they are: the two entries are up to date, B is added.
    dialogs.QueueFilesAnswer({QString::fromStdString(files + "/a.txt"), QString::fromStdString(files + "/B.txt"),
                              QString::fromStdString(files + "/c.ZIP")});
    // a.txt and c.ZIP on disk have the same time as their entries, so neither is newer and both
    // are skipped. Each skip gives its own message in the order of the chosen files, and one
    // summary follows.
    Trigger("EditUpdateMn");
    EXPECT_EQ(TakeTexts(), (std::vector<std::string>{"Skipping \"a.txt\", file is already up to date.",
                                                     "Skipping \"c.ZIP\", file is already up to date.",
                                                     "Some files were skipped while updating."}));
    EXPECT_EQ(CheckedEntries(archive), (std::set<std::string>{"a.txt", "B.txt", "c.ZIP"}));
    EXPECT_EQ(Form().FilesLb()->count(), 3);

    // Update ZIP Date: the archive's time becomes that of its newest entry.
    SetTime(archive, 1800000000);
    // The archive was just given a time far later than its entries' 1700000000, so the command has
    // a visible change to make.
    Trigger("EditUpdateZIPDateMn");
    EXPECT_TRUE(TakeTexts().empty());
    EXPECT_EQ(StatusText(), "3 Entries, 3,032 Bytes, " + qmzip::FormatCount(Form().TotalPacked()) + " Bytes.");
    struct stat info{};
    ::stat(archive.c_str(), &info);
    // ZIP entries keep their time in steps of two seconds, so the result may lie slightly off the
    // time that was set. A difference of up to two seconds passes.
    EXPECT_LT(std::llabs(static_cast<long long>(info.st_mtime) - 1700000000LL), 3) << info.st_mtime;

    // Add replaces an entry of the same name and writes at the chosen level.
    WriteBytes(files + "/a.txt", "new alpha");
    Trigger("Bestcompression");
    EXPECT_EQ(Form().MainXz().Compression, 9);
    EXPECT_TRUE(Item("Bestcompression")->isChecked());
    EXPECT_FALSE(Item("Normalcompression")->isChecked());
    dialogs.QueueFilesAnswer({QString::fromStdString(files + "/a.txt")});
    Trigger("EditAddMn");
    EXPECT_TRUE(TakeTexts().empty());  // no multidisk message
    // With -p unzip writes only the entry's bytes, so the text can be compared exactly, without a
    // header or an added newline.
    EXPECT_EQ(Shell("unzip -p '" + archive + "' a.txt").first, "new alpha");

    // Select All.
    Form().FilesLb()->clearSelection();
    Trigger("EditSelectAllMn");
    // Three rows also show that the Add above replaced a.txt and did not append a second entry of
    // that name.
    EXPECT_EQ(Form().FilesLb()->selectedItems().size(), 3);
}

// Three archives are tested in turn: a sound one, one with a password-protected entry and one with
// a damaged byte. TakeTexts after each keeps their messages apart.
TEST_F(ManagerTest, TestGivesItsBoxesAndLeavesNoArchiveCurrent)
{
    // Sound.
    dialogs.QueueFileAnswer(QString::fromStdString(sample));
    Trigger("FileTestMn");
    EXPECT_EQ(dialogs.FileRequests().back().title, QString("Test Archive"));
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"All files in the archive are OK."});
    EXPECT_TRUE(Form().MainXz().ZipFileName.empty());
    // The status text shows zeros here, whereas closing an archive leaves it empty.
    EXPECT_EQ(StatusText(), "0 Entries, 0 Bytes, 0 Bytes.");

    // One entry with a password among plain ones: 40 after one warning.
    const std::string mixed = temp / "mixed.zip";
    // Two zip runs are needed because -P applies to all files of a run; the second adds an
    // encrypted B.txt beside the plain a.txt. The protected entry counts as skipped, so the
    // summary still says OK.
    ASSERT_EQ(Shell("cd '" + files + "' && zip -q '" + mixed + "' a.txt && zip -q -P secret '" + mixed + "' B.txt").second, 0);
    dialogs.QueueFileAnswer(QString::fromStdString(mixed));
    Trigger("FileTestMn");
    EXPECT_EQ(TakeTexts(), (std::vector<std::string>{"File \"B.txt\" failed test: invalid or no password to decrypt file.",
                                                     "All files tested in the archive are OK.\r(Some files were skipped)"}));

    // A flipped byte of a stored entry: CRC, then 200.
    std::string bytes = ReadBytes(sample);
    const std::size_t at = bytes.find("stored as it is");
    // The offset is used as an index next, so the test has to stop here if the text was not found.
    ASSERT_NE(at, std::string::npos);
    // Replacing 's' by 'S' keeps the length, so all sizes and offsets in the archive still hold
    // and only the checksum of c.ZIP disagrees.
    bytes[at] = 'S';
    const std::string broken = temp / "broken.zip";
    WriteBytes(broken, bytes);
    dialogs.QueueFileAnswer(QString::fromStdString(broken));
    Trigger("FileTestMn");
    EXPECT_EQ(TakeTexts(), (std::vector<std::string>{"File \"c.ZIP\" failed test: CRC does not check out.",
                                                     "Test failed - Errors in the archive."}));
}

TEST_F(ManagerTest, FixAndDeleteZipfile)
{
    Form().MainXz().MultidiskMode = false;
    const std::string archive = temp / "fix.zip";
    std::filesystem::copy_file(sample, archive);
    dialogs.QueueFileAnswer(QString::fromStdString(archive));
    Trigger("FixNormal1");
    EXPECT_EQ(dialogs.FileRequests().back().title, QString("Fix Archive"));
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"The specified Zip file has been fixed."});
    EXPECT_EQ(ReadBytes(archive), ReadBytes(sample));  // a sound archive stays as it is

    const std::string noise = temp / "noise.zip";
    // The fill byte is 'Z', so the file contains no "PK" signature at all and there is no entry
    // from which an archive could be rebuilt.
    WriteBytes(noise, std::string(5000, '\x5A'));
    dialogs.QueueFileAnswer(QString::fromStdString(noise));
    Trigger("FixAgressive1");
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"The specified Zip file is too corrupted to be fixed."});
    EXPECT_TRUE(Form().MainXz().ZipFileName.empty());

    dialogs.QueueFileAnswer(QString::fromStdString(archive));
    dialogs.QueueMessageAnswer(mrNo);
    Trigger("FileDeleteMn");
    EXPECT_EQ(dialogs.FileRequests().back().title, QString("Delete Archive"));
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"Are you sure you want to delete file\r\"" + archive + "\"?"});
    EXPECT_TRUE(std::filesystem::exists(archive));
    dialogs.QueueFileAnswer(QString::fromStdString(archive));
    dialogs.QueueMessageAnswer(mrYes);
    Trigger("FileDeleteMn");
    // The messages were cleared after the refused deletion, so the single one counted here is the
    // second confirmation. A successful deletion shows no further box.
    EXPECT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].buttons, mbYes | mbNo);
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtConfirmation);
    EXPECT_FALSE(std::filesystem::exists(archive));
}

// The abort question comes up while the replace question is still being handled, so the two are
// nested. The test checks that the extraction stops, that the second file is left alone and that
// the form survives the close request.
TEST_F(ManagerTest, AbortButtonAndACloseRequestDuringAnExtraction)
{
    TMainFormFm& f = Form();
    f.MainXz().UseTempFile = true;
    Open(sample);
    const std::string target = temp / "target";
    std::filesystem::create_directory(target);
    // Two of the three targets exist beforehand, so without the abort there would be a second
    // replace question, for B.txt.
    WriteBytes(target + "/a.txt", "mine");
    WriteBytes(target + "/B.txt", "mine too");
    // While the first replace question is up: a close request, and the abort button.
    bool acted = false;
    // The hook acts once, and only for a replace question. The click below brings up a message of
    // its own while the hook is running, and the guard keeps that one from starting the sequence
    // again.
    dialogs.SetBeforeMessage([&](const TMessageRequest& request) {
        if (acted || !request.text.startsWith("The file")) return;
        acted = true;
        // The close is queued and then delivered by processEvents, so it reaches the form in the
        // middle of the extraction, as a user's click would.
        QMetaObject::invokeMethod(&f, &QWidget::close, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.AbortSb()->isEnabled());
        f.AbortSb()->click();
    });
    dialogs.QueueChosenFolder(QString::fromStdString(target));
    // The inner question is answered first: the abort box takes this OK while the replace box is
    // still waiting for its Yes.
    dialogs.QueueMessageAnswer(mrOk);   // the abort question
    dialogs.QueueMessageAnswer(mrYes);  // the replace question
    Trigger("EditExtractMn");
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    dialogs.SetBeforeMessage(nullptr);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"The file \"" + target + "/a.txt\" already exists. Do you want to replace this file?",
                                                 "Are you sure you want to abort the current process?",
                                                 "The extracting operation was aborted."}));
    EXPECT_EQ(dialogs.Messages()[1].type, TMsgDlgType::mtWarning);
    EXPECT_EQ(dialogs.Messages()[1].buttons, mbOK | mbCancel);
    EXPECT_EQ(ReadBytes(target + "/B.txt"), "mine too");
    // Had the close scheduled the form for deletion, this would carry it out now. The QPointer is
    // then checked before f is used again, because f would otherwise refer to a destroyed form.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(form.isNull());
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.AbortSb()->isEnabled());
}

TEST_F(ManagerTest, OptionToggles)
{
    TMainFormFm& f = Form();
    ASSERT_TRUE(f.MainXz().MultidiskMode);
    Trigger("MultidiskmodeMn");
    EXPECT_FALSE(f.MainXz().MultidiskMode);
    EXPECT_FALSE(Item("MultidiskmodeMn")->isChecked());
    EXPECT_TRUE(Item("OptionsUseTempFileMn")->isEnabled());
    Trigger("OptionsUseTempFileMn");
    EXPECT_TRUE(f.MainXz().UseTempFile);
    EXPECT_TRUE(Item("OptionsUseTempFileMn")->isChecked());
    for (const auto& [item, level] : std::vector<std::pair<const char*, int>>{
             {"NoCompression", 0}, {"Fastestcompression", 1}, {"Normalcompression", 6}, {"Bestcompression", 9}}) {
        Trigger(item);
        // Each choice has to change the component's level as well as the tick in the menu.
        EXPECT_EQ(f.MainXz().Compression, level) << item;
        EXPECT_TRUE(Item(item)->isChecked()) << item;
    }
    Trigger("MultidiskmodeMn");
    EXPECT_FALSE(Item("OptionsUseTempFileMn")->isChecked());  // unticked in multidisk mode
    // Turning multidisk mode back on clears only the tick; the setting itself keeps its value.
    // Code that needs the setting cannot go by the menu.
    EXPECT_TRUE(f.MainXz().UseTempFile);
    Trigger("ClearDisksMn");
    EXPECT_TRUE(Texts().empty());
}

TEST_F(ManagerTest, NewdiskAndSkipEventsShowTheirBoxes)
{
    TMainFormFm& f = Form();
    dialogs.QueueMessageAnswer(mrCancel);
    // The events are raised directly, so no archive is needed. The number 2 is put into the text,
    // while 0 selects the wording for the last disk. Cancel in the first box leaves an abort
    // request on the component.
    f.MainXz().RaiseNewdisk(2);
    EXPECT_TRUE(f.MainXz().AbortRequested());
    f.MainXz().RaiseNewdisk(0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Please insert disk #2 of the set.", "Please insert the last disk of the set."}));
    EXPECT_EQ(dialogs.Messages()[0].buttons, mbOK | mbCancel);
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtConfirmation);
}

}  // namespace
}  // namespace qmziptest
