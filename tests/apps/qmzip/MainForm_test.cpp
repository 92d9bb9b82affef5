// The window of qmzip: its components and menus, the settings of [Zip], the menu state and
// the busy state.

#include <QActionGroup>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusTipEvent>
#include <QToolButton>

#include "apps/qmzip/UseHTMLHelp.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/HeaderBar.h"
#include "platform/ui/OwnerDrawListBox.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "platform/win/ProgramFolder.h"
#include "tests/apps/qmzip/QmZipTestSupport.h"

namespace qmziptest {
namespace {

struct TItem {
    const char* name;
    const char* caption;
    const char* menu;
};

const TItem kItems[] = {
    {"FileNewMn", "New Zipfile", "FileMn"},
    {"FileOpenMn", "Open Zipfile", "FileMn"},
    {"FileCloseMn", "Close Zipfile", "FileMn"},
    {"FileTestMn", "Test Zipfile", "FileMn"},
    {"FileFixMn", "Fix Zipfile", "FileMn"},
    {"FixNormal1", "Normal", "FileFixMnMenu"},
    {"FixAgressive1", "Aggressive", "FileFixMnMenu"},
    {"FileDeleteMn", "Delete Zipfile", "FileMn"},
    {"BackupQuillmarkData1", "&Backup Quillmark Data", "FileMn"},
    {"RestoreBackup1", "&Restore Quillmark Data", "FileMn"},
    {"BackupQuillmarkScheduleData1", "Backup Quillmark Schedule Data", "FileMn"},
    {"RestoreQuillmarkScheduleData1", "Restore Quillmark Schedule Data", "FileMn"},
    {"FileExitMn", "Exit", "FileMn"},
    {"EditAddMn", "Add", "EditMn"},
    {"EditDeleteMn", "Delete", "EditMn"},
    {"EditExtractMn", "Extract", "EditMn"},
    {"EditUpdateMn", "Update", "EditMn"},
    {"EditUpdateZIPDateMn", "Update ZIP Date", "EditMn"},
    {"EditSelectAllMn", "Select All", "EditMn"},
    {"OptionsUseTempFileMn", "Use Temp File", "OptionsMn"},
    {"MultidiskmodeMn", "Multidisk mode", "OptionsMn"},
    {"NoCompression", "Store without compression", "OptionsMn"},
    {"Fastestcompression", "Fastest", "OptionsMn"},
    {"Normalcompression", "Normal", "OptionsMn"},
    {"Bestcompression", "Best", "OptionsMn"},
    {"ClearDisksMn", "Clear disks", "OptionsMn"},
    {"HelpAboutMn", "&Contents", "HelpMn"},
    {"HelpAboutItem", "About", "HelpMn"},
};

TEST_F(QmZipTest, ComponentsMenusAndWindow)
{
    TMainFormFm& f = Form();
    EXPECT_EQ(f.objectName(), QString("MainFormFm"));
    EXPECT_EQ(f.windowTitle(), QString("Untitled - Quillmark Zip"));
    EXPECT_EQ(TApplication::Title(), QString("Untitled - Quillmark Zip"));
    EXPECT_EQ(f.ClientArea()->size(), QSize(616, 430));
    EXPECT_EQ(f.minimumWidth(), f.width());
    EXPECT_EQ(f.font().pointSize(), 8);
    EXPECT_EQ(f.property("HelpContext").toInt(), 375);
    EXPECT_EQ(qmzip::TUseHTMLHelp::Instance().HelpFile(), platform::win::GetProgramFolder() + "QMHELP.CHM");

    auto* header = f.findChild<THeaderBar*>("FilesHd");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height(), 24);
    EXPECT_EQ(header->geometry().top(), 0);
    const std::pair<QString, int> sections[] = {{"Name", 85},   {"Date", 62},  {"Time", 55}, {"Size", 70},
                                                {"Packed", 70}, {"Ratio", 40}, {"Path", 40}};
    ASSERT_EQ(header->SectionCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(header->SectionText(i), sections[i].first);
        EXPECT_GE(header->sectionSize(i), sections[i].second);
        EXPECT_EQ(header->sectionResizeMode(i), QHeaderView::Fixed);
    }
    auto* list = f.findChild<TOwnerDrawListBox*>("FilesLb");
    ASSERT_NE(list, nullptr);
    // The widest text of each column fits it in the list's font, with the 2 pixels the line
    // keeps free at the aligned side: any 8.3 name, any date, time, 32-bit size and ratio.
    const QFontMetrics metrics(list->font());
    const auto fits = [&](int section, const QString& text) {
        EXPECT_LE(metrics.horizontalAdvance(text) + 2, header->sectionSize(section)) << text.toStdString();
    };
    for (const QChar c : QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")) {
        fits(0, QString(8, c) + "." + QString(3, c));
    }
    for (const QChar d : QStringLiteral("0123456789")) {
        fits(1, QString(2, d) + "/" + QString(2, d) + "/" + QString(4, d));
        fits(2, QString(2, d) + ":" + QString(2, d) + ":" + QString(2, d));
        const QString size = QString(1, d) + "," + QString(3, d) + "," + QString(3, d) + "," + QString(3, d);
        fits(3, size);
        fits(4, size);
    }
    fits(5, QStringLiteral("100%"));
    EXPECT_EQ(list->ItemHeight(), 16);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(list->Sorted());
    EXPECT_EQ(list->frameShape(), QFrame::NoFrame);
    auto* panel = f.findChild<QWidget*>("StatusPn");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->height(), 27);
    EXPECT_EQ(panel->geometry().bottom(), f.ClientArea()->height() - 1);
    for (const char* name : {"StatusLb", "HintLb"}) {
        auto* label = f.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->parentWidget(), panel);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 128));
        EXPECT_EQ(label->font().pointSize(), 9);
    }
    EXPECT_TRUE(f.StatusLb()->isVisible());
    EXPECT_FALSE(f.HintLb()->isVisible());
    auto* progress = f.findChild<QProgressBar*>("ProgressGa");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->width(), 147);
    auto* abort = f.findChild<QToolButton*>("AbortSb");
    ASSERT_NE(abort, nullptr);
    EXPECT_FALSE(abort->isEnabled());

    auto* add = f.findChild<TFileDialog*>("AddFilesDg");
    auto* create = f.findChild<TFileDialog*>("NewZipDg");
    auto* open = f.findChild<TFileDialog*>("OpenZipDg");
    ASSERT_TRUE(add && create && open);
    EXPECT_EQ(add->Request().title, QString("Add Files"));
    EXPECT_EQ(add->Filter(), QString("All files (*.*)|*.*"));
    EXPECT_TRUE(add->Request().multiSelect);
    EXPECT_TRUE(add->Request().mustExist);
    EXPECT_EQ(create->Request().title, QString("New Archive"));
    EXPECT_EQ(create->Request().defaultExtension, QString("ZIP"));
    EXPECT_EQ(create->Filter(), QString("Zip file (*.ZIP)|*.ZIP|All files (*.*)|*.*"));
    EXPECT_TRUE(create->Request().overwritePrompt && create->Request().createPrompt);
    EXPECT_EQ(create->Request().kind, TFileRequest::TKind::Save);
    EXPECT_EQ(open->Request().defaultExtension, QString("ZIP"));
    EXPECT_EQ(open->Filter(), create->Filter());
    EXPECT_TRUE(open->Request().mustExist);

    const platform::zip::TZipKit& kit = f.MainXz();
    EXPECT_EQ(kit.Compression, 6);
    EXPECT_TRUE(kit.MultidiskMode);
    EXPECT_EQ(kit.StoredExtensions, ".ZIP;.LZH;.ARC;.ARJ;.ZOO");
    EXPECT_FALSE(kit.UsePaths);

    auto* bar = f.findChild<QMenuBar*>("MainMn");
    ASSERT_NE(bar, nullptr);
    QStringList menus;
    for (QAction* action : bar->actions()) menus << action->menu()->objectName() + "=" + action->text();
    EXPECT_EQ(menus, QStringList({"FileMn=File", "EditMn=Edit", "OptionsMn=Options", "HelpMn=Help"}));
    for (const TItem& item : kItems) {
        QAction* action = Item(item.name);
        ASSERT_NE(action, nullptr) << item.name;
        EXPECT_EQ(action->text(), QString(item.caption)) << item.name;
        bool inMenu = false;
        for (QObject* owner : action->associatedObjects())
            if (owner->objectName() == item.menu) inMenu = true;
        EXPECT_TRUE(inMenu) << item.name;
    }
    EXPECT_FALSE(Item("ClearDisksMn")->isVisible());
    EXPECT_EQ(Item("BackupQuillmarkData1")->statusTip(), QString("Backup Quillmark Data Tables."));
    EXPECT_EQ(Item("RestoreBackup1")->statusTip(), QString("Restore Quillmark Data Tables."));
    EXPECT_FALSE(testsupport::SaveWindowPicture(f, "MainForm").isEmpty());

    // Help: Contents asks for the contents topic; About shows one information box.
    Trigger("HelpAboutMn");
    EXPECT_EQ(qmzip::TUseHTMLHelp::Instance().LastCall().command, qmzip::HH_DISPLAY_TOPIC);
    Trigger("HelpAboutItem");
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtInformation);
    EXPECT_EQ(dialogs.Messages()[0].buttons, mbOK);
}

TEST_F(QmZipTest, HintsFromStatusTipsReplaceTheStatusLine)
{
    TMainFormFm& f = Form();
    f.StatusLb()->setText("3 Entries, 1 Bytes, 1 Bytes.");
    QStatusTipEvent tip(QStringLiteral("Backup Quillmark Data Tables."));
    QCoreApplication::sendEvent(f.MainMn(), &tip);
    EXPECT_TRUE(f.HintLb()->isVisible());
    EXPECT_FALSE(f.StatusLb()->isVisible());
    EXPECT_EQ(f.HintLb()->text(), QString("Backup Quillmark Data Tables."));
    QStatusTipEvent none{QString()};
    QCoreApplication::sendEvent(f.MainMn(), &none);
    EXPECT_FALSE(f.HintLb()->isVisible());
    EXPECT_TRUE(f.StatusLb()->isVisible());
    EXPECT_EQ(f.StatusLb()->text(), QString("3 Entries, 1 Bytes, 1 Bytes."));
}

struct TSettingsCase {
    const char* name;
    const char* zipSection;  // appended to qms.ini
    int level;
    bool multidisk, tempFile;
    const char* ticked;  // the compression item ticked, or ""
};

class SettingsTest : public QmZipTest, public ::testing::WithParamInterface<TSettingsCase> {};

TEST_P(SettingsTest, AreReadIntoTheKitAndTheTicksAndWrittenBackOnClose)
{
    const TSettingsCase& c = GetParam();
    const std::string before = "; kept\r\n[Directories]\r\nData=" + data + "\r\nSchedule=" + schedule +
                               "\r\n[Other]\r\nx = 1\r\n" + c.zipSection;
    WriteBytes(windows + "/qms.ini", before);
    TMainFormFm& f = Form();
    EXPECT_EQ(f.MainXz().Compression, c.level);
    EXPECT_EQ(f.MainXz().MultidiskMode, c.multidisk);
    EXPECT_EQ(f.MainXz().UseTempFile, c.tempFile);
    for (const char* item : {"NoCompression", "Fastestcompression", "Normalcompression", "Bestcompression"})
        EXPECT_EQ(Item(item)->isChecked(), std::string(item) == c.ticked) << item;
    EXPECT_EQ(Item("MultidiskmodeMn")->isChecked(), c.multidisk);
    EXPECT_EQ(Item("OptionsUseTempFileMn")->isChecked(), c.tempFile && !c.multidisk);

    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());  // the form frees itself
    const std::string after = ReadBytes(windows + "/qms.ini");
    const std::string expected = std::string("Compression=") + std::to_string(c.level) + "\r\nMultidisk=" +
                                 (c.multidisk ? "1" : "0") + "\r\nTempfile=" + (c.tempFile ? "1" : "0") + "\r\n";
    const std::size_t kept = before.find("[Other]") + std::string("[Other]\r\nx = 1\r\n").size();
    EXPECT_EQ(after.substr(0, kept), before.substr(0, kept));
    EXPECT_NE(after.find("[Zip]\r\n"), std::string::npos);
    for (const std::string key : {"Compression=", "Multidisk=", "Tempfile="}) {
        const std::size_t at = after.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        const std::size_t line = expected.find(key);
        EXPECT_EQ(after.substr(at, after.find("\r\n", at) - at), expected.substr(line, expected.find("\r\n", line) - line));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsTest,
    ::testing::Values(TSettingsCase{"NoZipSection", "", 6, true, false, "Normalcompression"},
                      TSettingsCase{"Best", "[Zip]\r\nCompression=9\r\nMultidisk=0\r\nTempfile=1\r\n", 9, false, true,
                                    "Bestcompression"},
                      TSettingsCase{"ThreeTicksNothing", "[Zip]\r\nCompression=3\r\nMultidisk=7\r\n", 3, true, false, ""},
                      TSettingsCase{"FortyTwoIsNormal", "[Zip]\r\nCompression=42\r\nTempfile=-2\r\n", 6, true, true,
                                    "Normalcompression"},
                      TSettingsCase{"TextIsNormal", "[Zip]\r\nCompression=nine\r\nMultidisk=no\r\n", 6, true, false,
                                    "Normalcompression"},
                      TSettingsCase{"Store", "[Zip]\r\nCompression=0\r\nMultidisk=0\r\n", 0, false, false,
                                    "NoCompression"}),
    [](const ::testing::TestParamInfo<TSettingsCase>& info) { return std::string(info.param.name); });

TEST_F(QmZipTest, AFailedSettingsWriteOnCloseIsShownAndKeepsTheOldFile)
{
    const std::string before = "[Directories]\r\nData=" + data + "\r\n[Registration]\r\nSerial=123456\r\n"
                               "[Zip]\r\nCompression=6\r\n";
    WriteBytes(windows + "/qms.ini", before);
    TMainFormFm& f = Form();
    Item("Bestcompression")->trigger();
    {
        platform::win::FileFaultScope faults;
        platform::win::FileFaults::Arm(platform::win::TFileOperation::Flush, 1, platform::win::ERROR_DISK_FULL,
                                       windows, -1);
        f.close();
    }
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].text.toStdString(), "Unable to write to " + windows + "/qms.ini");
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(ReadBytes(windows + "/qms.ini"), before);
    EXPECT_EQ(Names(FolderBytes(windows)), std::set<std::string>{"qms.ini"});
}

TEST_F(QmZipTest, TheCompressionChoicesAreOneGroupOfRadioItems)
{
    TMainFormFm& f = Form();
    const QActionGroup* group = Item("NoCompression")->actionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isExclusive());
    const std::vector<std::pair<const char*, int>> choices{
        {"Fastestcompression", 1}, {"Bestcompression", 9}, {"NoCompression", 0}, {"Normalcompression", 6}};
    for (const auto& [name, level] : choices) EXPECT_EQ(Item(name)->actionGroup(), group) << name;
    EXPECT_EQ(group->actions().size(), 4);
    for (const auto& [name, level] : choices) {
        Item(name)->trigger();
        EXPECT_EQ(f.MainXz().Compression, level) << name;
        for (const auto& [other, otherLevel] : choices) EXPECT_EQ(Item(other)->isChecked(), other == name) << name << " " << other;
        // Choosing the ticked item again keeps it ticked.
        Item(name)->trigger();
        EXPECT_TRUE(Item(name)->isChecked()) << name;
    }
}

TEST_F(QmZipTest, ALevelReadFromTheSettingsIsUsed)
{
    WriteBytes(windows + "/qms.ini", "[Directories]\r\nData=" + data + "\r\n[Zip]\r\nCompression=9\r\n");
    WriteBytes(data + "/notes.txt", std::string(20000, 'a') + std::string(20000, 'b'));
    dialogs.QueueChosenFolder(QString::fromStdString(backups));
    Trigger("BackupQuillmarkData1");
    const auto [verbose, rc] = Shell("unzip -Zv '" + backups + "/data03042026_1.zip'");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(verbose.find("maximum"), std::string::npos) << verbose;
}

struct TMenuCase {
    bool current, multidisk, listEmpty, selected, tempFile;
    // Enabled: Close, Fix, Delete Zipfile, Test; Add, Delete, Extract, Update, Update ZIP Date, Select All;
    // Use Temp File; ticked: Use Temp File, Multidisk.
    std::string expected;
};

TEST_F(QmZipTest, MenuStateTable)
{
    WriteBytes(temp / "a.txt", "alpha");
    WriteBytes(temp / "b.txt", "beta");
    ASSERT_EQ(Shell("cd '" + temp.Path() + "' && zip -q list.zip a.txt b.txt").second, 0);
    const std::vector<TMenuCase> cases = {
        {false, false, true, false, false, "0111" "000000" "1" "00"},
        {false, true, true, false, true, "0011" "000000" "0" "01"},
        {true, false, true, false, true, "1000" "100100" "1" "10"},
        {true, true, true, false, false, "1000" "100000" "0" "01"},
        {true, false, false, false, false, "1000" "100111" "1" "00"},
        {true, false, false, true, false, "1000" "111111" "1" "00"},
        {true, true, false, true, true, "1000" "001001" "0" "01"},
        {false, false, false, true, false, "0111" "011011" "1" "00"},
    };
    TMainFormFm& f = Form();
    for (const TMenuCase& c : cases) {
        f.MainXz().ZipFileName.clear();
        f.MainXz().MultidiskMode = c.multidisk;
        f.MainXz().UseTempFile = c.tempFile;
        f.FilesLb()->clear();
        if (!c.listEmpty) {
            f.MainXz().ZipFileName = temp / "list.zip";
            f.RefreshArchiveList();
            f.FilesLb()->clearSelection();
            if (c.selected) f.FilesLb()->item(0)->setSelected(true);
        }
        f.MainXz().ZipFileName = c.current ? temp / "list.zip" : std::string();
        f.FileMnPopup();
        f.EditMnPopup();
        f.OptionsMnPopup();
        std::string got;
        for (const char* name : {"FileCloseMn", "FileFixMn", "FileDeleteMn", "FileTestMn", "EditAddMn", "EditDeleteMn",
                                 "EditExtractMn", "EditUpdateMn", "EditUpdateZIPDateMn", "EditSelectAllMn",
                                 "OptionsUseTempFileMn"})
            got += Item(name)->isEnabled() ? '1' : '0';
        got += Item("OptionsUseTempFileMn")->isChecked() ? '1' : '0';
        got += Item("MultidiskmodeMn")->isChecked() ? '1' : '0';
        EXPECT_EQ(got, c.expected) << c.current << c.multidisk << c.listEmpty << c.selected << c.tempFile;

        // The abort button: only while busy, and only with Use Temp File.
        f.SetBusy(true);
        EXPECT_EQ(f.AbortSb()->isEnabled(), c.tempFile);
        EXPECT_FALSE(f.FilesLb()->isEnabled());
        EXPECT_FALSE(f.MainMn()->actions()[0]->isEnabled());
        f.SetBusy(false);
        EXPECT_FALSE(f.AbortSb()->isEnabled());
        EXPECT_TRUE(f.FilesLb()->isEnabled());
        EXPECT_TRUE(f.MainMn()->actions()[3]->isEnabled());
    }
}

TEST_F(QmZipTest, BusyCounterNeverBelowZeroAndCloseIsIgnoredWhileBusy)
{
    TMainFormFm& f = Form();
    f.SetBusy(false);
    EXPECT_EQ(f.BusyCount(), 0);
    f.SetBusy(true);
    f.SetBusy(true);
    EXPECT_EQ(f.BusyCount(), 2);
    EXPECT_TRUE(f.StatusLb()->isVisible());
    EXPECT_FALSE(f.close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(form.isNull());
    EXPECT_TRUE(f.isVisible());
    f.SetBusy(false);
    f.SetBusy(false);
    EXPECT_EQ(f.BusyCount(), 0);
    EXPECT_EQ(f.StatusLb()->text(), QString("0 Entries, 0 Bytes, 0 Bytes."));
    EXPECT_TRUE(f.StatusLb()->isVisible());
    EXPECT_FALSE(f.HintLb()->isVisible());
}

}  // namespace
}  // namespace qmziptest
