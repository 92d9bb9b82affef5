/*
 * Runs an archive window over one kit object, mainXz_, whose archive name, file list and options
 * carry the state from one menu handler to the next. A handler that does archive work typically
 * enters the busy state, asks for an archive or files, fills those fields, calls the kit and hands
 * the result code to ZipResultMessage. During the call the kit reports back through callbacks that
 * fill the list, the totals and the progress bar, and one of them pumps events so that an abort
 * can get through. Backups and restores use the same fields and list.
 */
#include "apps/qmzip/MainForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "apps/qmzip/UseHTMLHelp.h"
#include "apps/qmzip/ListingText.h"
#include "apps/qmzip/ZipMessages.h"
#include "apps/qmzip/ZipSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventHandler.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/HeaderBar.h"
#include "platform/ui/OwnerDrawListBox.h"
#include "platform/ui/SelectDirectory.h"
#include "platform/win/Clock.h"
#include "platform/win/Exceptions.h"
#include "platform/win/FileApi.h"
#include "platform/win/FolderExists.h"
#include "platform/win/PathNames.h"
#include "platform/win/ProgramFolder.h"

namespace qmzip {

using namespace platform::ui;
namespace zip = platform::zip;

namespace {

const char* const kUntitled = "Untitled - Quillmark Zip";
const char* const kCaptionEnd = " - Quillmark Zip";
const char* const kZipFilter = "Zip file (*.ZIP)|*.ZIP|All files (*.*)|*.*";
const char* const kInUseText =
    "The database is in use!  Make sure Quillmark is closed and try again.\r"
    "If you are sharing a database with other users, the users should close as well.";

// Windows-1252 texts of the kit and the engine <-> Qt.
QString ToQ(const std::string& text) { return QString::fromStdString(platform::win::Cp1252ToUtf8(text)); }

// An operating-system path from a dialog as an engine path.
std::string EnginePath(const QString& osPath) { return platform::win::FromOSPath(osPath.toStdString()); }

QString OSPath(const std::string& enginePath) { return QString::fromStdString(platform::win::ToOSPath(enginePath)); }

// False for a folder as well as for a path whose attributes cannot be read.
bool FileExists(const std::string& path)
{
    const std::uint32_t attributes = platform::win::GetFileAttributes(path);
    return attributes != platform::win::INVALID_FILE_ATTRIBUTES && (attributes & platform::win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "mmddyyyy" of the current local date.
std::string BackupDate()
{
    // A single clock reading supplies all three parts, so the text cannot mix two days around
    // midnight.
    const platform::win::SYSTEMTIME now = platform::win::GetLocalTime();
    return TwoDigits(now.wMonth) + TwoDigits(now.wDay) + std::to_string(now.wYear);
}

// A chosen folder as the place of a new archive: no trailing delimiter, except the root.
std::string FolderOfChoice(const QString& chosen)
{
    std::string folder = EnginePath(chosen);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// The pattern with each "#" as the one of `characters` that makes it widest in the font.
QString WidestText(const QFontMetrics& metrics, const char* characters, const char* pattern)
{
    // A null character marks that nothing has been chosen yet, so the first candidate is taken at
    // once, and a later one must be strictly wider to replace it. If "0" wins, "##:##:##" becomes
    // "00:00:00".
    QChar widest;
    for (const char* c = characters; *c != '\0'; ++c)
        if (widest.isNull() || metrics.horizontalAdvance(QLatin1Char(*c)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(*c);
    QString text = QString::fromLatin1(pattern);
    text.replace(QLatin1Char('#'), widest);
    return text;
}

// A listing column at least `given` pixels wide that holds the text with the line's margins.
int ColumnWidth(const QFontMetrics& metrics, int given, const QString& widest)
{
    constexpr int kMargins = 6;  // 2 at the aligned side as drawn, and room to the next column
    // With 62 given, a text 50 pixels wide leaves the column at 62, and one of 70 widens it to 76.
    return std::max(given, metrics.horizontalAdvance(widest) + kMargins);
}

// Creates a chosen folder that does not exist yet, with the folders above it that are
// missing, and removes them again (those left empty) unless kept. Throws platform::Exception
// "Unable to create directory" when the folder cannot be made.
class TCreatedFolders {
public:
    explicit TCreatedFolders(const QString& folder)
    {
        // The missing folders must be noted before mkpath makes them. For "/a/b/c" with only "/a"
        // present the list is "/a/b/c", "/a/b", the order in which they can be removed again. For
        // an existing folder the list stays empty and nothing is created or removed.
        for (QString at = QDir::cleanPath(folder); !QFileInfo::exists(at); at = QFileInfo(at).path()) made_.push_back(at);
        if (!made_.empty() && !QDir().mkpath(folder)) {
            // Called by hand because the destructor does not run for an object whose constructor
            // throws; mkpath may have made some of the folders before it failed.
            Remove();
            throw platform::Exception("Unable to create directory");
        }
    }
    ~TCreatedFolders() { Remove(); }
    TCreatedFolders(const TCreatedFolders&) = delete;
    TCreatedFolders& operator=(const TCreatedFolders&) = delete;
    // With the list forgotten, the destructor has nothing left to remove.
    void Keep() { made_.clear(); }

private:
    void Remove()
    {
        for (const QString& folder : made_) QDir().rmdir(folder);  // only an empty one goes
        made_.clear();
    }
    std::vector<QString> made_;  // deepest first
};

// An empty name gives the folder with its delimiter ("/d" becomes "/d/"), which EditExtractMnClick
// uses; an empty folder gives the name alone.
std::string InFolder(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' || folder.back() == '\\' ? folder + name : folder + "/" + name;
}

}  // namespace

// A null check object is replaced by the engine's own. The order of the steps below matters: the
// components' layout takes in the menu bar, the callbacks use the widgets, and FormCreate sets
// menu ticks and labels that must exist by then.
TMainFormFm::TMainFormFm(std::unique_ptr<TTablesInUseCheck> inUse, QWidget* parent)
    : TForm(parent), inUse_(inUse ? std::move(inUse) : std::make_unique<TEngineTablesInUseCheck>())
{
    setObjectName(QStringLiteral("MainFormFm"));
    setWindowTitle(QStringLiteral("Quillmark Backup"));
    SetScreenCenter(true);
    SetFormFont(QStringLiteral("Arial"), 8, false);
    setProperty("HelpContext", kHelpContext);

    // FormCreate replaces the compression level and the multidisk mode with the stored settings
    // before the constructor ends, and leaves the stored extensions and the path option as set
    // here.
    mainXz_.Compression = 6;
    mainXz_.MultidiskMode = true;
    mainXz_.StoredExtensions = ".ZIP;.LZH;.ARC;.ARJ;.ZOO";
    mainXz_.UsePaths = false;

    BuildMenus();
    BuildComponents();
    ConnectKitEvents();
    // The menu bar takes its height from the window, so it is added to leave the client area its
    // full height.
    resize(kClientWidth, kClientHeight + mainMn_->sizeHint().height());
    FormCreate();
}

TMainFormFm::~TMainFormFm() = default;

// The member pointer is copied into the lambda and called on this form, so one helper serves all
// handlers without parameters. With the form as context, Qt drops the connection when the form
// goes.
QAction* TMainFormFm::AddItem(QMenu* menu, const char* name, const char* caption, void (TMainFormFm::*handler)())
{
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, Guarded([this, handler] { (this->*handler)(); }));
    return action;
}

void TMainFormFm::BuildMenus()
{
    mainMn_ = new QMenuBar(this);
    mainMn_->setObjectName(QStringLiteral("MainMn"));
    // Keeps the bar inside the window on platforms with a global menu bar; the height sum in the
    // constructor counts on that.
    mainMn_->setNativeMenuBar(false);

    fileMn_ = mainMn_->addMenu(QStringLiteral("File"));
    fileMn_->setObjectName(QStringLiteral("FileMn"));
    AddItem(fileMn_, "FileNewMn", "New Zipfile", &TMainFormFm::FileNewMnClick);
    AddItem(fileMn_, "FileOpenMn", "Open Zipfile", &TMainFormFm::FileOpenMnClickHandler);
    fileCloseMn_ = AddItem(fileMn_, "FileCloseMn", "Close Zipfile", &TMainFormFm::FileCloseMnClick);
    fileMn_->addSeparator();
    fileTestMn_ = AddItem(fileMn_, "FileTestMn", "Test Zipfile", &TMainFormFm::FileTestMnClick);
    fileFixMn_ = fileMn_->addMenu(QStringLiteral("Fix Zipfile"));
    // The menu and the action that opens it are two objects with names of their own; FileMnPopup
    // enables and disables the action.
    fileFixMn_->setObjectName(QStringLiteral("FileFixMnMenu"));
    fileFixMn_->menuAction()->setObjectName(QStringLiteral("FileFixMn"));
    AddItem(fileFixMn_, "FixNormal1", "Normal", &TMainFormFm::FixNormal1Click);
    AddItem(fileFixMn_, "FixAgressive1", "Aggressive", &TMainFormFm::FixAgressive1Click);
    fileDeleteMn_ = AddItem(fileMn_, "FileDeleteMn", "Delete Zipfile", &TMainFormFm::FileDeleteMnClick);
    fileMn_->addSeparator();
    AddItem(fileMn_, "BackupQuillmarkData1", "&Backup Quillmark Data", &TMainFormFm::BackupQuillmarkData1Click)
        ->setStatusTip(QStringLiteral("Backup Quillmark Data Tables."));
    AddItem(fileMn_, "RestoreBackup1", "&Restore Quillmark Data", &TMainFormFm::RestoreBackup1Click)
        ->setStatusTip(QStringLiteral("Restore Quillmark Data Tables."));
    AddItem(fileMn_, "BackupQuillmarkScheduleData1", "Backup Quillmark Schedule Data",
            &TMainFormFm::BackupQuillmarkScheduleData1Click);
    AddItem(fileMn_, "RestoreQuillmarkScheduleData1", "Restore Quillmark Schedule Data",
            &TMainFormFm::RestoreQuillmarkScheduleData1Click);
    fileMn_->addSeparator();
    AddItem(fileMn_, "FileExitMn", "Exit", &TMainFormFm::FileExitMnClick);

    editMn_ = mainMn_->addMenu(QStringLiteral("Edit"));
    editMn_->setObjectName(QStringLiteral("EditMn"));
    editAddMn_ = AddItem(editMn_, "EditAddMn", "Add", &TMainFormFm::EditAddMnClick);
    editDeleteMn_ = AddItem(editMn_, "EditDeleteMn", "Delete", &TMainFormFm::EditDeleteMnClick);
    editExtractMn_ = AddItem(editMn_, "EditExtractMn", "Extract", &TMainFormFm::EditExtractMnClickHandler);
    editUpdateMn_ = AddItem(editMn_, "EditUpdateMn", "Update", &TMainFormFm::EditUpdateMnClick);
    editUpdateZIPDateMn_ = AddItem(editMn_, "EditUpdateZIPDateMn", "Update ZIP Date", &TMainFormFm::EditUpdateZIPDateMnClick);
    editMn_->addSeparator();
    editSelectAllMn_ = AddItem(editMn_, "EditSelectAllMn", "Select All", &TMainFormFm::EditSelectAllMnClick);

    optionsMn_ = mainMn_->addMenu(QStringLiteral("Options"));
    optionsMn_->setObjectName(QStringLiteral("OptionsMn"));
    optionsUseTempFileMn_ = AddItem(optionsMn_, "OptionsUseTempFileMn", "Use Temp File", &TMainFormFm::OptionsUseTempFileMnClick);
    multidiskmodeMn_ = AddItem(optionsMn_, "MultidiskmodeMn", "Multidisk mode", &TMainFormFm::MultidiskmodeMnClick);
    optionsMn_->addSeparator();
    noCompression_ = AddItem(optionsMn_, "NoCompression", "Store without compression", &TMainFormFm::NoCompressionClick);
    fastestcompression_ = AddItem(optionsMn_, "Fastestcompression", "Fastest", &TMainFormFm::FastestcompressionClick);
    normalcompression_ = AddItem(optionsMn_, "Normalcompression", "Normal", &TMainFormFm::NormalcompressionClick);
    bestcompression_ = AddItem(optionsMn_, "Bestcompression", "Best", &TMainFormFm::BestcompressionClick);
    for (QAction* item : {optionsUseTempFileMn_, multidiskmodeMn_}) item->setCheckable(true);
    // The compression items are radio items: one exclusive group (a stored level of no item ticks none).
    auto* compression = new QActionGroup(optionsMn_);
    compression->setObjectName(QStringLiteral("CompressionGroup"));
    // Qt changes a tick on the click itself, and under this policy clicking the ticked item clears
    // it. SetCompression ends with OptionsMnPopup, which sets the ticks from the level again.
    compression->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* item : {noCompression_, fastestcompression_, normalcompression_, bestcompression_}) {
        item->setCheckable(true);
        compression->addAction(item);
    }
    AddItem(optionsMn_, "ClearDisksMn", "Clear disks", &TMainFormFm::ClearDisksMnClick)->setVisible(false);

    helpMn_ = mainMn_->addMenu(QStringLiteral("Help"));
    helpMn_->setObjectName(QStringLiteral("HelpMn"));
    AddItem(helpMn_, "HelpAboutMn", "&Contents", &TMainFormFm::HelpAboutMnClick);
    AddItem(helpMn_, "HelpAboutItem", "About", &TMainFormFm::HelpAboutItemClick);

    // Item states are worked out as a menu opens, so code that changes the archive, the list or
    // the selection need not update the menus.
    connect(fileMn_, &QMenu::aboutToShow, this, Guarded([this] { FileMnPopup(); }));
    connect(editMn_, &QMenu::aboutToShow, this, Guarded([this] { EditMnPopup(); }));
    connect(optionsMn_, &QMenu::aboutToShow, this, Guarded([this] { OptionsMnPopup(); }));
}

void TMainFormFm::BuildComponents()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setMenuBar(mainMn_);
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("ClientArea"));
    outer->addWidget(client_);

    auto* layout = new QVBoxLayout(client_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    filesHd_ = new THeaderBar(client_);
    filesHd_->setObjectName(QStringLiteral("FilesHd"));
    filesHd_->setFixedHeight(24);
    // The given widths, widened where the widest text of the column does not fit the font.
    const QFontMetrics metrics(font());
    // The order is the column index DrawListLine uses, 0 for the name to 6 for the path. A listing
    // line has six fields but the header seven sections, because the path is split off the entry
    // name.
    const std::pair<const char*, int> sections[] = {
        {"Name", ColumnWidth(metrics, 85, WidestText(metrics, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", "########.###"))},
        {"Date", ColumnWidth(metrics, 62, WidestText(metrics, "0123456789", "##/##/####"))},
        {"Time", ColumnWidth(metrics, 55, WidestText(metrics, "0123456789", "##:##:##"))},
        {"Size", ColumnWidth(metrics, 70, WidestText(metrics, "0123456789", "#,###,###,###"))},
        {"Packed", ColumnWidth(metrics, 70, WidestText(metrics, "0123456789", "#,###,###,###"))},
        {"Ratio", ColumnWidth(metrics, 40, QStringLiteral("100%"))},
        {"Path", 40}};
    for (const auto& [text, width] : sections) filesHd_->AddSection(QString::fromLatin1(text), width);
    filesHd_->SetResizable(false);
    layout->addWidget(filesHd_);

    filesLb_ = new TOwnerDrawListBox(client_);
    filesLb_->setObjectName(QStringLiteral("FilesLb"));
    filesLb_->SetItemHeight(16);
    filesLb_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Sorting means a row number says nothing about an entry's place in the archive, so each row
    // carries its entry name as data.
    filesLb_->SetSorted(true);
    filesLb_->setFrameShape(QFrame::NoFrame);
    filesLb_->OnDrawItem = [this](QPainter& painter, const QStyleOptionViewItem& option, int row) {
        DrawListLine(painter, option, row);
    };
    layout->addWidget(filesLb_, 1);

    statusPn_ = new QWidget(client_);
    statusPn_->setObjectName(QStringLiteral("StatusPn"));
    statusPn_->setFixedHeight(27);
    auto* status = new QHBoxLayout(statusPn_);
    status->setContentsMargins(4, 2, 4, 2);
    QFont labelFont(font());
    labelFont.setPointSize(9);
    QPalette navy;
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    // Both labels sit in the same bar, and ApplicationHint shows one and hides the other.
    for (QLabel** label : {&statusLb_, &hintLb_}) {
        *label = new QLabel(statusPn_);
        (*label)->setFont(labelFont);
        (*label)->setPalette(navy);
        status->addWidget(*label, 1);
    }
    statusLb_->setObjectName(QStringLiteral("StatusLb"));
    hintLb_->setObjectName(QStringLiteral("HintLb"));
    hintLb_->hide();
    progressGa_ = new QProgressBar(statusPn_);
    progressGa_->setObjectName(QStringLiteral("ProgressGa"));
    progressGa_->setFixedWidth(147);
    // The range matches the percentage that OnStatus passes on unchanged.
    progressGa_->setRange(0, 100);
    progressGa_->setValue(0);
    status->addWidget(progressGa_);
    abortSb_ = new QToolButton(statusPn_);
    abortSb_->setObjectName(QStringLiteral("AbortSb"));
    abortSb_->setText(QStringLiteral("Abort"));
    abortSb_->setEnabled(false);
    status->addWidget(abortSb_);
    connect(abortSb_, &QToolButton::clicked, this, Guarded([this] { AbortSbClick(); }));
    layout->addWidget(statusPn_);

    addFilesDg_ = new TFileDialog(TFileRequest::TKind::Open, this);
    addFilesDg_->setObjectName(QStringLiteral("AddFilesDg"));
    addFilesDg_->Request().title = QStringLiteral("Add Files");
    addFilesDg_->SetFilter(QStringLiteral("All files (*.*)|*.*"));
    addFilesDg_->Request().multiSelect = true;
    addFilesDg_->Request().mustExist = true;

    newZipDg_ = new TFileDialog(TFileRequest::TKind::Save, this);
    newZipDg_->setObjectName(QStringLiteral("NewZipDg"));
    newZipDg_->Request().title = QStringLiteral("New Archive");
    newZipDg_->Request().defaultExtension = QStringLiteral("ZIP");
    newZipDg_->SetFilter(QString::fromLatin1(kZipFilter));
    // The question about an existing file has to come from the dialog, since FileNewMnClick
    // deletes the chosen file without asking again.
    newZipDg_->Request().overwritePrompt = true;
    newZipDg_->Request().createPrompt = true;

    openZipDg_ = new TFileDialog(TFileRequest::TKind::Open, this);
    openZipDg_->setObjectName(QStringLiteral("OpenZipDg"));
    openZipDg_->Request().defaultExtension = QStringLiteral("ZIP");
    openZipDg_->SetFilter(QString::fromLatin1(kZipFilter));
    openZipDg_->Request().mustExist = true;
}

void TMainFormFm::ConnectKitEvents()
{
    // Makes one callback for each verb: "Adding " and a file a.txt show Adding "a.txt". and set
    // the bar back to 0. The lambda keeps the bare pointer to the verb, so only texts that live as
    // long as the form, such as literals, may be passed.
    const auto announce = [this](const char* verb) {
        return [this, verb](const std::string& name) {
            SetStatus(std::string(verb) + "\"" + name + "\".");
            progressGa_->setValue(0);
        };
    };
    mainXz_.OnAdding = announce("Adding ");
    mainXz_.OnUpdating = announce("Updating ");
    mainXz_.OnExtracting = announce("Extracting ");
    mainXz_.OnTesting = announce("Testing ");
    mainXz_.OnDeleting = announce("Deleting ");
    mainXz_.OnFixing = announce("Fixing ");
    mainXz_.OnStatus = [this](int percent) { progressGa_->setValue(percent); };
    mainXz_.OnListing = [this](const zip::TZipEntryInfo& entry) {
        // The row shows the formatted line, but the entry name is stored beside it byte for byte:
        // the line has control characters replaced, and the kit needs the exact name later. The
        // totals grow here, entry by entry, which is why ClearList has to reset them.
        filesLb_->AddLine(ToQ(ListingLine(entry)), QByteArray::fromStdString(entry.Name));
        totalSize_ += entry.Size;
        totalPacked_ += entry.CompressedSize;
        ++entryCount_;
    };
    mainXz_.OnSkippingFile = [this](const std::string& name, int reason) {
        // The text depends on testing_, which FileTestMnClick holds true for the length of a test.
        Ask(SkippingFileText(name, reason, testing_), TMsgDlgType::mtWarning, mbOK);
        progressGa_->setValue(0);
    };
    mainXz_.OnReplace = [this](const std::string& path) {
        switch (Ask("The file \"" + path + "\" already exists. Do you want to replace this file?",
                    TMsgDlgType::mtConfirmation, mbYes | mbNo | mbAbort | mbAll)) {
        case mrYes: return zip::REPLACE_YES;
        case mrNo: return zip::REPLACE_NO;
        case mrAll: return zip::REPLACE_ALL;
        // Abort, or a box ended in some other way, stops the operation. Abort() does not leave
        // this callback, so an answer is still due, and it must be the one that keeps the existing
        // file.
        default: mainXz_.Abort(); return zip::REPLACE_NO;
        }
    };
    // A disk number of 0 or below asks for the last disk of the set; any answer but OK aborts.
    mainXz_.OnNewdisk = [this](int disk) {
        const std::string text = disk > 0 ? "Please insert disk #" + std::to_string(disk) + " of the set."
                                          : std::string("Please insert the last disk of the set.");
        if (Ask(text, TMsgDlgType::mtConfirmation, mbOK | mbCancel) != mrOk) mainXz_.Abort();
    };
    // Lets repaints and clicks on Abort arrive while a kit call is running. It also lets in any
    // other input, which is why SetBusy disables the menus and FormClose refuses to close while
    // busy.
    mainXz_.OnPump = [] { QCoreApplication::processEvents(); };
}

void TMainFormFm::FormCreate()
{
    // The settings have to be in the kit object before OptionsMnPopup, which reads the ticks from
    // there.
    const TZipSettings settings = ReadZipSettings();
    mainXz_.Compression = settings.compression;
    mainXz_.MultidiskMode = settings.multidisk;
    mainXz_.UseTempFile = settings.tempFile;
    OptionsMnPopup();
    ApplicationHint(QString());
    TUseHTMLHelp::Instance().SetHelpFile(platform::win::GetProgramFolder() + "QMHELP.CHM");
    // Taken after the constructor's resize, so the starting width becomes the smallest one the
    // user can set.
    minimumWidth_ = width();
    setMinimumWidth(minimumWidth_);
    setWindowTitle(QString::fromLatin1(kUntitled));
    TApplication::SetTitle(windowTitle());
}

void TMainFormFm::FormClose(TCloseAction& action)
{
    if (busy_ > 0) {
        // The kit pumps messages during an operation; the form must outlive it.
        action = TCloseAction::caNone;
        return;
    }
    // Reached only when the form really closes, so a refused close writes nothing. The values go
    // in by position and the last two are both flags, so their order must follow the fields of
    // TZipSettings.
    WriteZipSettings({mainXz_.Compression, mainXz_.MultidiskMode, mainXz_.UseTempFile});
    action = TCloseAction::caFree;
}

bool TMainFormFm::event(QEvent* event)
{
    // Menu items with a status tip send it to the window as this event. An empty tip, sent when
    // the pointer leaves the item, brings the status text back; returning true marks the event as
    // handled.
    if (event->type() == QEvent::StatusTip) {
        ApplicationHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return TForm::event(event);
}

void TMainFormFm::ApplicationHint(const QString& hint)
{
    // Exactly one of the two labels is left visible, depending on whether there is a hint.
    hintLb_->setText(hint);
    hintLb_->setVisible(!hint.isEmpty());
    statusLb_->setVisible(hint.isEmpty());
}

TModalResult TMainFormFm::Ask(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    TMessageRequest request;
    request.owner = this;
    // Callers pass Windows-1252 text, as the kit's names are; the conversion to Qt's text happens
    // here once for all boxes.
    request.text = ToQ(text);
    request.type = type;
    request.buttons = buttons;
    return Dialogs().MessageDlg(request);
}

void TMainFormFm::SetStatus(const std::string& text) { statusLb_->setText(ToQ(text)); }

QString TMainFormFm::TotalsText() const
{
    // The first byte count is the full size and the second the packed size, as in "3 Entries,
    // 1,200 Bytes, 800 Bytes."
    return ToQ(FormatCount(entryCount_) + " Entries, " + FormatCount(totalSize_) + " Bytes, " +
               FormatCount(totalPacked_) + " Bytes.");
}

// ---- the busy state, the list and the result boxes

void TMainFormFm::SetBusy(bool enter)
{
    // Entries are counted so that busy states can nest: after two enters, the first leave keeps
    // the form busy and the second frees it. A leave at 0 stays at 0.
    if (enter) ++busy_;
    else if (busy_ > 0) --busy_;
    const bool idle = busy_ == 0;
    for (QMenu* menu : {fileMn_, editMn_, optionsMn_, helpMn_}) menu->menuAction()->setEnabled(idle);
    filesLb_->setEnabled(idle);
    // Abort is offered only during an operation, and then only when the kit works through a
    // temporary file.
    abortSb_->setEnabled(!idle && mainXz_.UseTempFile);
    if (idle) unsetCursor();
    else setCursor(Qt::WaitCursor);
    // Leaving writes the totals over whatever status text was set during the operation, so text
    // meant to stay must be set after the leave, as BackupFolder does.
    if (!enter) {
        progressGa_->setValue(0);
        statusLb_->setText(TotalsText());
    }
    ApplicationHint(QString());
}

void TMainFormFm::ClearList()
{
    // The list and the three totals belong together: OnListing adds to both, so clearing one
    // without the other would show wrong sums after the next listing.
    filesLb_->clear();
    totalSize_ = 0;
    totalPacked_ = 0;
    entryCount_ = 0;
}

void TMainFormFm::RefreshArchiveList()
{
    ClearList();
    filesLb_->BeginUpdate();
    int code = 0;
    try {
        code = mainXz_.ListContents();
    } catch (...) {
        // Updates must be switched on again on this path too, or the list would stay frozen after
        // a failed listing.
        filesLb_->EndUpdate();
        throw;
    }
    filesLb_->EndUpdate();
    // A missing file gets no message: a new archive has a name but no file until something is
    // added, and its list is simply empty.
    if (code != zip::ZIP_FILE_NOT_FOUND) ZipResultMessage(code, "reading archive contents");
    progressGa_->setValue(0);
}

int TMainFormFm::ZipResultMessage(int code, const std::string& op)
{
    const TZipResultText result = ZipResultText(code, op);
    // A result without text shows no box, yet its class is still returned, so callers can test for
    // kResultError either way.
    if (!result.text.empty()) Ask(result.text, result.type, mbOK);
    return result.resultClass;
}

void TMainFormFm::CollectSelectedFiles()
{
    for (int row = 0; row < filesLb_->count(); ++row) {
        QListWidgetItem* item = filesLb_->item(row);
        // Takes the name bytes stored with the row, not its text, so that a name with control
        // characters still matches its entry.
        if (item->isSelected()) mainXz_.FilesToProcess.push_back(item->data(Qt::UserRole).toByteArray().toStdString());
    }
}

void TMainFormFm::DrawListLine(QPainter& painter, const QStyleOptionViewItem& option, int row)
{
    QListWidgetItem* item = filesLb_->item(row);
    const std::string name = ShownEntryName(item->data(Qt::UserRole).toByteArray().toStdString());
    const QString line = item->text();
    // The columns below read fields 1 to 5 by index, so a shorter line is padded to six fields
    // first.
    QStringList fields = line.split(QLatin1Char('\t'));
    while (fields.size() < 6) fields.push_back(QString());

    const bool enabled = (option.state & QStyle::State_Enabled) != 0 && filesLb_->isEnabled();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    QColor colour = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // Comes after the selection colour on purpose: while the list is disabled, selected rows are
    // drawn in the disabled colour as well.
    if (!enabled) colour = option.palette.color(QPalette::Disabled, QPalette::Text);
    painter.setPen(colour);

    const QRect rect = option.rect;
    int left = rect.left();
    // Draws one cell and moves left past it, so the columns must be drawn in header order with
    // none left out. A right edge of 0 or more replaces the section width.
    const auto column = [&](int index, const QString& text, Qt::Alignment align, int right = -1) {
        const int width = right >= 0 ? right - left : filesHd_->sectionSize(index);
        const QRect cell(left, rect.top(), width, rect.height());
        painter.save();
        // Keeps a long text from running into the next column; the save and restore around it lift
        // the clip again for the following cell.
        painter.setClipRect(cell);
        QRect textRect = cell;
        if (align & Qt::AlignRight) textRect.adjust(0, 0, -2, 0);
        else if (align & Qt::AlignLeft) textRect.adjust(2, 0, 0, 0);
        painter.drawText(textRect, static_cast<int>(align | Qt::AlignVCenter) | Qt::TextSingleLine, text);
        painter.restore();
        left += width;
    };
    column(0, ToQ(EntryFileNamePart(name)), Qt::AlignLeft);
    column(1, fields[1], Qt::AlignRight);
    column(2, fields[2], Qt::AlignRight);
    column(3, fields[3], Qt::AlignRight);
    column(4, fields[4], Qt::AlignRight);
    column(5, fields[5], Qt::AlignHCenter);
    // The path runs to the end of the row instead of its section's 40 pixels. QRect::right() is
    // the last pixel inside, hence the 1: with left at 400 and right() at 599 the cell is 200
    // wide.
    column(6, ToQ(EntryFolderPart(name)), Qt::AlignLeft, rect.right() + 1);
}

// ---- menu state

void TMainFormFm::FileMnPopup()
{
    // An empty archive name means that none is open. Test and Fix put their own archive into that
    // field and clear it afterwards, which would lose an open one, so they are offered only when
    // there is none.
    const bool current = !mainXz_.ZipFileName.empty();
    fileCloseMn_->setEnabled(current);
    fileFixMn_->menuAction()->setEnabled(!current && !mainXz_.MultidiskMode);
    fileDeleteMn_->setEnabled(!current);
    fileTestMn_->setEnabled(!current);
}

void TMainFormFm::EditMnPopup()
{
    const bool current = !mainXz_.ZipFileName.empty();
    const bool multidisk = mainXz_.MultidiskMode;
    const bool empty = filesLb_->count() == 0;
    const bool selected = !filesLb_->selectedItems().isEmpty();
    // In multidisk mode files can be added only while the list is empty, and deleting, updating
    // and the date change are off altogether.
    editAddMn_->setEnabled(current && (!multidisk || empty));
    editDeleteMn_->setEnabled(selected && !multidisk);
    editExtractMn_->setEnabled(selected);
    editUpdateMn_->setEnabled(current && !multidisk);
    editUpdateZIPDateMn_->setEnabled(!empty && !multidisk);
    editSelectAllMn_->setEnabled(!empty);
}

void TMainFormFm::OptionsMnPopup()
{
    const bool multidisk = mainXz_.MultidiskMode;
    // Multidisk mode hides the tick but leaves the kit's value alone, so the earlier choice shows
    // again when the mode is switched off.
    optionsUseTempFileMn_->setChecked(mainXz_.UseTempFile && !multidisk);
    optionsUseTempFileMn_->setEnabled(!multidisk);
    multidiskmodeMn_->setChecked(multidisk);
    noCompression_->setChecked(mainXz_.Compression == 0);
    fastestcompression_->setChecked(mainXz_.Compression == 1);
    normalcompression_->setChecked(mainXz_.Compression == 6);
    bestcompression_->setChecked(mainXz_.Compression == 9);
}

// ---- File menu

void TMainFormFm::SetCurrentArchive(const std::string& archive)
{
    // An empty name closes the archive as far as the form is concerned. For "/a/b.zip" the caption
    // becomes "b.zip - Quillmark Zip", and the application title follows it.
    mainXz_.ZipFileName = archive;
    setWindowTitle(archive.empty() ? QString::fromLatin1(kUntitled) : ToQ(FileNamePart(archive) + kCaptionEnd));
    TApplication::SetTitle(windowTitle());
}

bool TMainFormFm::ChooseArchive(const char* title, std::string& archive)
{
    // One dialog serves opening, testing, fixing and deleting, so the title is set on each call.
    // On cancel the caller's archive text is left untouched.
    openZipDg_->Request().title = QString::fromLatin1(title);
    if (!openZipDg_->Execute(this)) return false;
    archive = EnginePath(openZipDg_->FileName());
    return true;
}

void TMainFormFm::FileNewMnClick()
{
    TBusyScope busy(*this);
    newZipDg_->SetFileName(QString());
    if (!newZipDg_->Execute(this)) return;
    const std::string archive = EnginePath(newZipDg_->FileName());
    ClearList();
    statusLb_->clear();
    // An existing file is removed so that adding starts from nothing. If it cannot be deleted, the
    // form is left with no open archive and not with the old one under a cleared list.
    if (FileExists(archive) && !platform::win::DeleteFile(archive)) {
        SetCurrentArchive(std::string());
        ZipResultMessage(zip::ZIP_ACCESS, "");
        return;
    }
    // Only the name is set; no file is made at this point.
    SetCurrentArchive(archive);
}

bool TMainFormFm::FileOpenMnClick()
{
    TBusyScope busy(*this);
    std::string archive;
    if (!ChooseArchive("Open Zip/Archive", archive)) return false;
    SetCurrentArchive(archive);
    RefreshArchiveList();
    // The restore handlers depend on this: they extract the selected rows, so a freshly opened
    // archive is restored whole.
    filesLb_->selectAll();
    return true;
}

void TMainFormFm::FileCloseMnClick()
{
    // Only the form lets go of the archive here; the kit is not called and the file is not
    // touched.
    SetCurrentArchive(std::string());
    ClearList();
    statusLb_->clear();
}

void TMainFormFm::FileTestMnClick()
{
    TBusyScope busy(*this);
    std::string archive;
    if (!ChooseArchive("Test Archive", archive)) return;
    // Set directly and not through SetCurrentArchive, so the caption does not name an archive that
    // is only borrowed for the test.
    mainXz_.ZipFileName = archive;
    SetStatus("Testing archive " + archive);
    testing_ = true;
    int code = 0;
    try {
        code = mainXz_.TestZip();
    } catch (...) {
        // Both values must be put back before the exception goes on; otherwise later skip messages
        // would use the wording of a test, and the File menu would take the archive for an open
        // one.
        testing_ = false;
        mainXz_.ZipFileName.clear();
        throw;
    }
    testing_ = false;
    if (code == zip::ZIP_OK) Ask("All files in the archive are OK.", TMsgDlgType::mtInformation, mbOK);
    else if (code == zip::ZIP_SKIPPED)
        Ask("All files tested in the archive are OK.\r(Some files were skipped)", TMsgDlgType::mtInformation, mbOK);
    else ZipResultMessage(code, "testing");
    mainXz_.ZipFileName.clear();
}

void TMainFormFm::FixNormal1Click() { FixZipFile(false); }

void TMainFormFm::FixAgressive1Click() { FixZipFile(true); }

void TMainFormFm::FixZipFile(bool aggressive)
{
    TBusyScope busy(*this);
    std::string archive;
    if (!ChooseArchive("Fix Archive", archive)) return;
    mainXz_.ZipFileName = archive;
    int code = 0;
    try {
        code = mainXz_.FixZip(aggressive);
    } catch (...) {
        // As in the test, the borrowed name may not outlive the operation, whichever way it ends.
        mainXz_.ZipFileName.clear();
        throw;
    }
    if (code == zip::ZIP_OK) Ask("The specified Zip file has been fixed.", TMsgDlgType::mtInformation, mbOK);
    else if (code == zip::ZIP_BAD_ARCHIVE)
        Ask("The specified Zip file is too corrupted to be fixed.", TMsgDlgType::mtInformation, mbOK);
    else ZipResultMessage(code, "fixing");
    mainXz_.ZipFileName.clear();
}

void TMainFormFm::FileDeleteMnClick()
{
    TBusyScope busy(*this);
    std::string archive;
    if (!ChooseArchive("Delete Archive", archive)) return;
    // Any answer but Yes, closing the box included, leaves the file alone.
    if (Ask("Are you sure you want to delete file\r\"" + archive + "\"?", TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    if (!platform::win::DeleteFile(archive)) ZipResultMessage(zip::ZIP_ACCESS, "");
}

void TMainFormFm::FileExitMnClick() { close(); }

// ---- Edit menu

void TMainFormFm::EditAddMnClick()
{
    TBusyScope busy(*this);
    if (!addFilesDg_->Execute(this)) return;
    std::vector<std::string> names;
    for (const QString& file : addFilesDg_->Files()) names.push_back(EnginePath(file));
    FixDriveRootPaths(names);
    mainXz_.FilesToProcess = names;
    SetStatus("Adding selected files.");
    // On an error the list is not read again and keeps showing what was there before the add.
    if (ZipResultMessage(mainXz_.AddFiles(zip::ADD_MODE_ADD), "adding") == kResultError) return;
    // The advice to close first matches FileMnPopup, which keeps the test item disabled while an
    // archive is open.
    if (mainXz_.MultidiskMode)
        Ask("Add operation completed.  To test the archive, you must close it first, then select the test option "
            "from the file menu.",
            TMsgDlgType::mtInformation, mbOK);
    RefreshArchiveList();
}

void TMainFormFm::EditDeleteMnClick()
{
    TBusyScope busy(*this);
    CollectSelectedFiles();
    SetStatus("Deleting selected files.");
    ZipResultMessage(mainXz_.DeleteFiles(), "deleting");
    // Read again whatever the result was, so the list shows what the archive holds now even if the
    // delete stopped partway.
    RefreshArchiveList();
}

void TMainFormFm::EditExtractMnClick()
{
    TBusyScope busy(*this);
    QString folder = OSPath(GetDataFolder());
    // Ends without a message; RestoreBackup1Click gets here too when the opened archive has no
    // entries to select.
    if (filesLb_->selectedItems().isEmpty()) return;
    if (!SelectDirectory(folder, sdAllowCreate | sdPerformCreate | sdPrompt, kHelpContext, this)) return;
    const std::string target = FolderOfChoice(folder);
    // Asked before anything is extracted, so that tables in use are not written over. The empty
    // name makes InFolder add the delimiter that DataTablesInUse expects at the end of a folder.
    if (DataTablesInUse(InFolder(target, std::string()))) return;
    CollectSelectedFiles();
    mainXz_.ExtractDirectory = target;
    SetStatus("Extracting selected files.");
    ZipResultMessage(mainXz_.ExtractFiles(zip::EXTRACT_MODE_PLAIN), "extracting");
}

void TMainFormFm::EditUpdateMnClick()
{
    TBusyScope busy(*this);
    if (!addFilesDg_->Execute(this)) return;
    mainXz_.FilesToProcess.clear();
    for (const QString& file : addFilesDg_->Files()) mainXz_.FilesToProcess.push_back(EnginePath(file));
    SetStatus("Updating files.");
    if (ZipResultMessage(mainXz_.AddFiles(zip::ADD_MODE_UPDATE), "updating") != kResultError) RefreshArchiveList();
}

void TMainFormFm::EditUpdateZIPDateMnClick()
{
    TBusyScope busy(*this);
    SetStatus("Updating ZIP date.");
    ZipResultMessage(mainXz_.UpdateZipDate(), "updating zip date");
}

void TMainFormFm::EditSelectAllMnClick() { filesLb_->selectAll(); }

// ---- Options and Help menus, abort

void TMainFormFm::OptionsUseTempFileMnClick()
{
    // The kit's value is flipped and the tick then set from it, so the tick Qt has already changed
    // on the click does not count.
    mainXz_.UseTempFile = !mainXz_.UseTempFile;
    OptionsMnPopup();
}

void TMainFormFm::MultidiskmodeMnClick()
{
    mainXz_.MultidiskMode = !mainXz_.MultidiskMode;
    OptionsMnPopup();
}

void TMainFormFm::SetCompression(int level)
{
    mainXz_.Compression = level;
    OptionsMnPopup();
}

void TMainFormFm::HelpAboutMnClick() { TUseHTMLHelp::Instance().Help(HELP_CONTENTS, 0); }

void TMainFormFm::HelpAboutItemClick()
{
    Ask("Quillmark Backup\rBacks up and restores the Quillmark data and schedule folders, and manages zip archives.",
        TMsgDlgType::mtInformation, mbOK);
}

void TMainFormFm::AbortSbClick()
{
    // The click comes in through OnPump, with the kit call still on the stack; Abort() is the
    // request to stop, and the handler that began the operation goes on once the kit returns.
    if (Ask("Are you sure you want to abort the current process?", TMsgDlgType::mtWarning, mbOK | mbCancel) == mrOk)
        mainXz_.Abort();
}

// ---- backups and restores

bool TMainFormFm::DataTablesInUse(const std::string& folder)
{
    // This one table stands for the whole folder. The name is simply appended, so the folder must
    // end in a delimiter; a folder without the table counts as not in use.
    const std::string table = folder + "system.dat";
    if (!FileExists(table)) return false;
    try {
        if (!inUse_->InUse(table)) return false;
    } catch (const platform::EDatabaseError&) {
        // Held by nobody, but damaged: such a table is backed up and restored over.
        return false;
    }
    Ask(kInUseText, TMsgDlgType::mtError, mbOK);
    return true;
}

void TMainFormFm::BackupQuillmarkData1Click()
{
    const std::string source = GetDataFolder();
    // Comes before the folder dialog, so a backup that cannot run stops before the user has chosen
    // anything.
    if (DataTablesInUse(source)) return;
    BackupFolder(source, "data");
}

void TMainFormFm::BackupQuillmarkScheduleData1Click() { BackupFolder(GetScheduleFolder(), "schdata"); }

void TMainFormFm::BackupFolder(const std::string& source, const std::string& prefix)
{
    try {
        // A folder that cannot be read is told before anything is chosen or created.
        if (!platform::win::DirectoryExists(source)) {
            ZipResultMessage(zip::ZIP_ACCESS, "adding");
            return;
        }
        QString chosen = OSPath(platform::win::GetProgramFolder());
        // Unlike the restores, this call does not pass sdPerformCreate: the chosen folder may
        // still be missing, and TCreatedFolders makes it so that it can be undone.
        if (!SelectDirectory(chosen, sdAllowCreate, kHelpContext, this)) return;
        // The folders the choice creates are taken away again when the backup fails.
        TCreatedFolders created(chosen);
        TBusyScope busy(*this);
        const std::string folder = FolderOfChoice(chosen);
        // The pattern is joined on directly, so the source must end in a delimiter.
        mainXz_.FilesToProcess = {source + "*.*"};
        std::string name;
        // Looks for the first free number of the day, so an earlier backup is not written over: if
        // data01022000_1.zip exists, the name becomes data01022000_2.zip.
        for (int n = 1;; ++n) {
            name = prefix + BackupDate() + "_" + std::to_string(n) + ".zip";
            mainXz_.ZipFileName = InFolder(folder, name);
            if (!FileExists(mainXz_.ZipFileName)) break;
        }
        const int code = mainXz_.AddFiles(zip::ADD_MODE_ADD);
        // A folder with nothing to add gets the text of a folder that cannot be read.
        const int resultClass = ZipResultMessage(code == zip::ZIP_NOTHING_TO_DO ? zip::ZIP_ACCESS : code, "adding");
        // Lists the archive just written; the entry count this leaves behind is part of the
        // success test below.
        RefreshArchiveList();
        // Left early because leaving writes the totals into the status label, which would replace
        // the text set further down, and because the closing box should appear with the form idle.
        busy.Leave();
        // Success needs all three: no error, a file on disk and at least one listed entry.
        // Returning before Keep() lets the destructor remove the new folders, though one that
        // holds a file stays.
        if (resultClass == kResultError || !FileExists(mainXz_.ZipFileName) || entryCount_ == 0) return;
        created.Keep();
        statusLb_->setText(" " + TotalsText());
        statusLb_->show();
        Ask("OK, " + name + " has been copied to: " + EnginePath(chosen), TMsgDlgType::mtConfirmation, mbOK);
    } catch (const std::exception&) {
        // The backups end silently on any error.
    }
}

void TMainFormFm::RestoreBackup1Click()
{
    // The two steps are joined by the selection: opening selects every entry and extracting takes
    // what is selected. A cancelled choice of archive ends the restore here.
    if (!FileOpenMnClick()) return;
    EditExtractMnClick();
}

void TMainFormFm::RestoreQuillmarkScheduleData1Click()
{
    if (Ask("If you would like to restore your Quillmark Schedule Data, \rclick OK, locate your .ZIP file then select "
            "a drive/directory to restore to.",
            TMsgDlgType::mtInformation, mbOK | mbCancel) != mrOk)
        return;
    if (!FileOpenMnClick()) return;
    QString folder = OSPath(GetScheduleFolder());
    if (filesLb_->selectedItems().isEmpty()) return;
    if (!SelectDirectory(folder, sdAllowCreate | sdPerformCreate | sdPrompt, kHelpContext, this)) return;
    // The busy state entered while opening the archive has ended by now, so the extraction needs
    // one of its own.
    TBusyScope busy(*this);
    CollectSelectedFiles();
    mainXz_.ExtractDirectory = FolderOfChoice(folder);
    SetStatus("Extracting selected files.");
    ZipResultMessage(mainXz_.ExtractFiles(zip::EXTRACT_MODE_PLAIN), "extracting");
}

}  // namespace qmzip
