/*
 * Lets the user choose two folders and keeps them in an ini file. FormCreate fills both edit boxes
 * from the file, Browse replaces the text of one box, and only OK writes back, after checking that
 * each text names an existing folder. Paths are Windows-1252 in the file and in the folder calls
 * but Unicode in the boxes, so ToUi and FromUi stand at each crossing. The two boxes are saved
 * independently, and OK closes the window only when both were accepted.
 */
#include "apps/qmconfig/MainForm.h"

#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "platform/locale/Windows1252Case.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Edit.h"
#include "platform/ui/EventHandler.h"
#include "platform/ui/FolderBrowse.h"
#include "platform/win/FolderExists.h"
#include "platform/win/IniFile.h"
#include "platform/win/PathNames.h"
#include "platform/win/ProgramFolder.h"

namespace qmconfig {

using platform::ui::TEdit;

namespace {

const char* const kSettingsFile = "qms.ini";
const char* const kSection = "Directories";
const char* const kDataKey = "Data";
const char* const kScheduleKey = "Schedule";

// Windows-1252 text of the settings file and the path rules <-> the edit boxes.
QString ToUi(const std::string& text) { return QString::fromStdString(platform::win::Cp1252ToUtf8(text)); }

// A text with a character that has no Windows-1252 form names no folder: it answers "".
std::string FromUi(const QString& text)
{
    std::string out;
    if (!platform::win::Utf8ToCp1252(text.toStdString(), out)) out.clear();
    return out;
}

// Works byte by byte, so it has to run on Windows-1252 text, before ToUi turns it into UTF-8,
// where one letter can take several bytes.
std::string LowerCase(std::string text)
{
    // The cast to an unsigned byte matters where char is signed: 0xC9 must arrive as 201, not as
    // -55.
    for (char& c : text) c = static_cast<char>(platform::locale::LowerCase1252(static_cast<std::uint8_t>(c)));
    return text;
}

void ShowError(QWidget* owner, const char* text)
{
    platform::ui::TMessageRequest request;
    request.owner = owner;
    request.text = QString::fromLatin1(text);
    request.type = platform::ui::TMsgDlgType::mtError;
    request.buttons = platform::ui::mbOK;
    platform::ui::Dialogs().MessageDlg(request);
}

TEdit* MakeEdit(QWidget* page, const char* name)
{
    auto* edit = new TEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    edit->SetAutoSelect(false);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, Qt::white);
    edit->setPalette(palette);
    // The box ends at 12 + 388 = 400, which leaves 8 pixels before the Browse button at 408. Both
    // pages can use the same place because each box has its own page as parent.
    edit->setGeometry(12, 22, 388, 23);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Inside a QDialog, Qt would otherwise let a focused button take the Enter key; the
    // constructor names the default button itself.
    button->setAutoDefault(false);
    button->setGeometry(geometry);
    return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : TForm(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillmark Database Location Utility 2009"));
    // Minimize and maximize boxes, no system menu (so no close box): left through OK or Cancel.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    SetScreenCenter(true);
    SetFormFont(QStringLiteral("Arial"), 8, true);

    pageControl1_ = new QTabWidget(this);
    pageControl1_->setObjectName(QStringLiteral("PageControl1"));
    // The pages take 104 of the 151 pixels of height; OK and Cancel sit below them, from 116 to
    // 143.
    pageControl1_->setGeometry(0, 0, kClientWidth, 104);
    // Created without a parent: addTab below hands the page to the tab widget, which then owns it.
    tabSheet1_ = new QWidget;
    tabSheet1_->setObjectName(QStringLiteral("TabSheet1"));
    tabSheet2_ = new QWidget;
    tabSheet2_->setObjectName(QStringLiteral("TabSheet2"));
    pageControl1_->addTab(tabSheet1_, QStringLiteral("Data Directory"));
    pageControl1_->addTab(tabSheet2_, QStringLiteral("Schedule Data Directory"));
    pageControl1_->setCurrentIndex(0);

    pathEdit_ = MakeEdit(tabSheet1_, "PathEdit");
    speedButton1_ = MakeButton(tabSheet1_, "SpeedButton1", "Browse", QRect(408, 21, 75, 25));
    schEdit_ = MakeEdit(tabSheet2_, "SchEdit");
    speedButton2_ = MakeButton(tabSheet2_, "SpeedButton2", "Browse", QRect(408, 21, 75, 25));
    bitBtn1_ = MakeButton(this, "BitBtn1", "OK", QRect(326, 116, 80, 27));
    bitBtn2_ = MakeButton(this, "BitBtn2", "Cancel", QRect(414, 116, 80, 27));
    SetDefaultButton(bitBtn1_);
    SetCancelButton(bitBtn2_);

    browseForFolder1_ = new platform::ui::TBrowseForFolder(this);
    browseForFolder1_->setObjectName(QStringLiteral("BrowseForFolder1"));

    using platform::ui::Guarded;
    connect(bitBtn1_, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));
    connect(bitBtn2_, &QPushButton::clicked, this, Guarded([this] { BitBtn2Click(); }));
    connect(speedButton1_, &QPushButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));
    connect(speedButton2_, &QPushButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));

    // Has to come last, since it writes into the edit boxes made above.
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    const platform::win::TIniFile ini(kSettingsFile);
    const std::string programFolder = platform::win::GetProgramFolder();
    // The program folder is joined to "data" with nothing in between, so it must already end in a
    // delimiter. The default applies when the file has no such key. Because OK saves what the box
    // shows, the lower-cased form is also what goes back to the file, even if the user changed
    // nothing.
    pathEdit_->setText(ToUi(LowerCase(ini.ReadString(kSection, kDataKey, programFolder + "data"))));
    schEdit_->setText(ToUi(LowerCase(ini.ReadString(kSection, kScheduleKey, programFolder + "schdata"))));
}

void TForm1::BitBtn1Click()
{
    platform::win::TIniFile ini(kSettingsFile);
    // Two separate statements rather than one && expression, so the schedule folder is still
    // checked and saved when the data folder is refused. With one bad box the good one is written,
    // one error is shown and the window stays open.
    const bool dataWritten = WriteIfFolder(ini, kDataKey, pathEdit_,
        "Invalid directory.  Use Browse to locate\ryour Data directory or click Cancel to abort.");
    const bool scheduleWritten = WriteIfFolder(ini, kScheduleKey, schEdit_,
        "Invalid directory.  Use Browse to locate\ryour Schedule directory or click Cancel to abort.");
    if (dataWritten && scheduleWritten) close();
}

bool TForm1::WriteIfFolder(platform::win::TIniFile& ini, const char* key, TEdit* edit, const char* invalidText)
{
    // The text that is checked is the very text that is written; on a refusal the key keeps its
    // old value.
    const std::string folder = FromUi(edit->text());
    if (!platform::win::DirectoryExists(folder)) {
        ShowError(this, invalidText);
        return false;
    }
    ini.WriteString(kSection, key, folder);
    return true;
}

// Nothing is rolled back: a key saved by an earlier OK that failed on the other box stays saved.
void TForm1::BitBtn2Click() { close(); }

void TForm1::SpeedButton1Click() { BrowseInto(pathEdit_); }

void TForm1::SpeedButton2Click() { BrowseInto(schEdit_); }

void TForm1::BrowseInto(TEdit* edit)
{
    const std::string current = FromUi(edit->text());
    // A typed path that is not an existing folder is not passed on to the browse dialog.
    if (platform::win::DirectoryExists(current)) browseForFolder1_->SetFolderName(current);
    // FolderName is read only after Execute reports a choice; a cancelled dialog leaves the box as
    // it was. The ini file is not touched until OK.
    if (browseForFolder1_->Execute() && platform::win::DirectoryExists(browseForFolder1_->FolderName()))
        edit->setText(ToUi(LowerCase(browseForFolder1_->FolderName())));
}

// Since closing frees the form, it must be created with new, as QmConfigStart does.
void TForm1::FormClose(platform::ui::TCloseAction& action) { action = platform::ui::TCloseAction::caFree; }

}  // namespace qmconfig
