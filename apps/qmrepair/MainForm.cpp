/*
 * Runs the repair window: it lays out the controls, reads the folders, opens the default session
 * and carries a button click through to the tables. A repair click passes RunRepair, which refuses
 * a second run and holds the run scope, then RepairTables, which checks that the database is free,
 * lists the folder's tables and repairs them one by one. Messages are pumped between tables, so
 * busy_ is the state that keeps clicks and a close request from disturbing a run. Errors are not
 * handled inside the run; they end it and unwind to the click handler. Keys take a separate path,
 * through the event filter or keyPressEvent into PreviewKey.
 */
#include "apps/qmrepair/MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "apps/qmrepair/AcordLogRebuild.h"
#include "apps/qmrepair/DateFix.h"
#include "apps/qmrepair/VellumMaintenanceTable.h"
#include "apps/qmrepair/ProgramFolder.h"
#include "apps/qmrepair/RepairMessages.h"
#include "apps/qmrepair/RepairProgress.h"
#include "apps/qmrepair/RepairSettings.h"
#include "apps/qmrepair/RunScope.h"
#include "apps/qmrepair/SyncTable.h"
#include "engine/components/session/EngineException.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "platform/db/base/StringList.h"
#include "platform/ui/AnimatedIcon.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyState.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/EventHandler.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ProgressBar.h"
#include "platform/ui/ShellExecute.h"
#include "platform/win/FileApi.h"
#include "platform/win/FolderExists.h"
#include "platform/win/PathNames.h"

namespace qmrepair {

using namespace platform::ui;

namespace {

constexpr char kHint8961[] = "Fixes Error #8961";
// The longest table path the engine holds whole.
constexpr std::size_t kEnginePathLimit = 255;

// Converts from code page 1252 to UTF-8 first, because QString::fromStdString reads its input as
// UTF-8 and accented letters in a path would otherwise come out wrong.
QString ToQ(const std::string& text) { return QString::fromStdString(platform::win::Cp1252ToUtf8(text)); }

// Another holder of the table: the codes of an exclusive open that someone else prevents.
bool HeldByAnother(vellum::EngineCode code)
{
    return code == vellum::VELLUM_OSEACCES || code == vellum::VELLUM_TABLEOPEN || code == vellum::VELLUM_LOCKED;
}

// Fills just the members left empty, so a caller can replace one service and keep the other
// defaults. loginName is not filled here; TPasswordDlg has its own fallback for an empty one.
TRepairServices WithDefaults(TRepairServices services)
{
    if (!services.newTable) services.newTable = [] { return std::make_unique<TVellumMaintenanceTable>(); };
    if (!services.terminate)
        services.terminate = [] {
            // Queued, so the quit is handled only after control is back in the event loop; the
            // code that asked for it still returns normally through its callers.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        };
    if (!services.startProgram) services.startProgram = [](const std::string& program) { ShellExecute(program); };
    if (!services.pump) services.pump = [] { QCoreApplication::processEvents(); };
    if (!services.canCreateFileIn) services.canCreateFileIn = CanCreateFileIn;
    if (!services.newSyncTable)
        services.newSyncTable = [](platform::db::TComponent* owner) { return platform::db::CreateComponent<TSyncTable>(owner); };
    return services;
}

QToolButton* SpeedButton(QWidget* parent, const char* name, const char* caption, const char* hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromLatin1(caption));
    button->setToolTip(QString::fromLatin1(hint));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFixedHeight(30);
    return button;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(false);
    return box;
}

}  // namespace

// The order matters: services_ is complete before the body runs, and the controls exist before
// FormCreate, which uses canCreateFileIn and writes to lblNotice_. A failure in FormCreate is
// displayed and swallowed, so the form is still constructed, with whatever FormCreate had set up
// by then.
TMainForm::TMainForm(TRepairServices services, QWidget* parent)
    : TForm(parent), services_(WithDefaults(std::move(services)))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Quillmark Repair 2009"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setProperty("HelpContext", kHelpContext);
    setProperty("KeyPreview", true);
    SetScreenCenter(true);
    SetFormFont(QStringLiteral("Arial"), 8, false);
    setFixedSize(kClientWidth, kClientHeight);
    BuildComponents();
    try {
        FormCreate();
    } catch (...) {
        TApplication::HandleException();
    }
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildComponents()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    advPanel1_ = new QWidget(this);
    advPanel1_->setObjectName(QStringLiteral("AdvPanel1"));
    auto* grid = new QGridLayout(advPanel1_);
    grid->setContentsMargins(12, 10, 12, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);

    repairBtn_ = SpeedButton(advPanel1_, "RepairBtn", "Repair &Data", kHint8961);
    repairSchBtn_ = SpeedButton(advPanel1_, "RepairSchBtn", "Repair &Schedule", kHint8961);
    rebuildAcordBtn_ = SpeedButton(advPanel1_, "RebuildAcordBtn", "Rebuild ACORD Log", "Deletes Invalid Entries in ACORDLOG");
    fixDupeBtn_ = SpeedButton(advPanel1_, "FixDupeBtn", "Fix Duplicate Key Error",
                              "Fixes Duplicate Key and Invalid Stamp Errors");
    overwriteIdxChk_ = CheckBox(advPanel1_, "OverwriteIdxChk", "Rebuild Indexes");
    compactChk_ = CheckBox(advPanel1_, "CompactChk", "Compact");
    aniIcon1_ = new TAnimatedIcon(advPanel1_);
    aniIcon1_->setObjectName(QStringLiteral("AniIcon1"));
    aniIcon1_->setFixedSize(32, 32);
    // Hidden after a run, the icon keeps its place, so the commands beside it do not move.
    QSizePolicy iconPolicy = aniIcon1_->sizePolicy();
    iconPolicy.setRetainSizeWhenHidden(true);
    aniIcon1_->setSizePolicy(iconPolicy);

    grid->addWidget(repairBtn_, 0, 0);
    grid->addWidget(repairSchBtn_, 0, 1);
    grid->addWidget(rebuildAcordBtn_, 1, 0);
    grid->addWidget(fixDupeBtn_, 1, 1);
    grid->addWidget(overwriteIdxChk_, 2, 0);
    grid->addWidget(compactChk_, 2, 1);
    // Column 2, spanning all three rows, so the icon is centred beside both button rows and the
    // check boxes.
    grid->addWidget(aniIcon1_, 0, 2, 3, 1, Qt::AlignCenter);
    outer->addWidget(advPanel1_, 1);

    lblNotice_ = new QLabel(this);
    lblNotice_->setObjectName(QStringLiteral("lblNotice"));
    lblNotice_->setAlignment(Qt::AlignCenter);
    QFont bold = lblNotice_->font();
    bold.setBold(true);
    lblNotice_->setFont(bold);
    outer->addWidget(lblNotice_);

    advProgressBar1_ = new TProgressBar(this);
    advProgressBar1_->setObjectName(QStringLiteral("AdvProgressBar1"));
    advProgressBar1_->SetPosition(0);
    advProgressBar1_->SetSteps(0);
    advProgressBar1_->setFixedHeight(18);
    advProgressBar1_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #87ceeb; }"));
    outer->addWidget(advProgressBar1_);

    openDialog1_ = new TFileDialog(TFileRequest::TKind::Open, this);
    openDialog1_->setObjectName(QStringLiteral("OpenDialog1"));
    winXP1_ = new QObject(this);
    winXP1_->setObjectName(QStringLiteral("WinXP1"));

    connect(repairBtn_, &QToolButton::clicked, this, Guarded([this] { RepairBtnClick(); }));
    connect(repairSchBtn_, &QToolButton::clicked, this, Guarded([this] { RepairSchBtnClick(); }));
    connect(rebuildAcordBtn_, &QToolButton::clicked, this, Guarded([this] { RebuildAcordBtnClick(); }));
    connect(fixDupeBtn_, &QToolButton::clicked, this, Guarded([this] { FixDupeBtnClick(); }));

    // Must stay after the last control is created: findChildren sees what exists now, and a
    // control added later would get its keys without the preview.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// Reads the folders and prepares the default session. The private folder is set before the session
// is activated, and the notice is written as soon as the data folder is known, so it already shows
// if a later step throws.
void TMainForm::FormCreate()
{
    helpFile_ = ProgramFolder() + "qmhelp.chm";
    const TRepairFolders folders = ReadRepairFolders(ProgramFolder());
    DataFolder = folders.data;
    SetNotice(kDataPath + DataFolder);
    ScheduleFolder = folders.schedule;
    vellum::TVellumSession* session = vellum::DefaultSession();
    session->SetPrivateDir(ChoosePrivateDir(ProgramFolder(), services_.canCreateFileIn));
    session->SetActive(true);
}

void TMainForm::FormClose(TCloseAction& action)
{
    // A run pumps messages between tables; the form must outlive it.
    action = busy_ ? TCloseAction::caNone : TCloseAction::caFree;
}

// The key travels by reference, so a zero set by the table editor handler comes back to PreviewKey
// as consumed.
void TMainForm::FormKeyDown(int& key, Qt::KeyboardModifiers shift) { TableEditorKeyDown(key, shift); }

// The worker is a temporary that lives until Run returns; the friend declaration in the header
// lets it use the form's private members.
void TMainForm::RebuildAcordBtnClick() { TAcordLogRebuild(*this).Run(); }

void TMainForm::FixDupeBtnClick() { TDateFix(*this).Run(); }

// FormKeyDown goes first, so a handler that zeroes F1 also suppresses the help. After an exception
// the key counts as consumed, which keeps it from the focused control once the error has been
// shown.
bool TMainForm::PreviewKey(QKeyEvent* event)
{
    int key = event->key();
    try {
        FormKeyDown(key, event->modifiers());
        if (key == Qt::Key_F1) {
            ShowHelp(helpFile_, HELP_CONTEXT, kHelpContext);
            key = 0;
        }
    } catch (...) {
        TApplication::HandleException();
        return true;
    }
    return key == 0;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Keys delivered to the form itself are left to keyPressEvent, which does its own preview.
    if (event->type() == QEvent::KeyPress && watched != this) return PreviewKey(static_cast<QKeyEvent*>(event));
    return TForm::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    if (PreviewKey(event)) return;
    TForm::keyPressEvent(event);
}

void TMainForm::ShowBox(const char* text, int type)
{
    TMessageRequest request;
    request.owner = this;
    request.text = QString::fromLatin1(text);
    request.type = static_cast<TMsgDlgType>(type);
    request.buttons = mbOK;
    Dialogs().MessageDlg(request);
}

void TMainForm::SetNotice(const std::string& text) { lblNotice_->setText(ToQ(text)); }

void TMainForm::RepairBtnClick() { RunRepair(DataFolder); }

void TMainForm::RepairSchBtnClick() { RunRepair(ScheduleFolder); }

// Common path of both repair buttons. A click that arrives through the message pump during a run
// finds busy_ set and is dropped. The Compact box is read once here and holds for the whole run.
void TMainForm::RunRepair(const std::string& folder)
{
    // The reset runs on every path before an error reaches the error display.
    if (busy_) return;
    TRunScope scope(busy_, advPanel1_, aniIcon1_, advProgressBar1_);
    RepairTables(folder, compactChk_->isChecked());
}

// Tests for other users by opening SYSTEM.DAT exclusively and closing it again. It looks in
// DataFolder even when the schedule folder is about to be repaired. A missing file or a table in
// use shows a box, asks for termination and returns false; an engine error with another code
// returns true.
bool TMainForm::CheckDatabaseFree()
{
    std::unique_ptr<TMaintenanceTable> table = services_.newTable();
    table->SetSessionName("Default");
    const std::string system = DataFolder + "SYSTEM.DAT";
    // Tested before the open, so that an absent file gets its own message and is not judged by an
    // engine code in the catch below.
    if (!platform::win::FileExists(system)) {
        ShowBox(kFilesMissing, static_cast<int>(TMsgDlgType::mtError));
        services_.terminate();
        return false;
    }
    // The name and the exclusive flag may be set only while the table is closed.
    table->SetActive(false);
    table->SetTableName(system);
    table->SetExclusive(true);
    try {
        table->SetActive(true);
    } catch (const vellum::EVellumEngineError& e) {
        if (!HeldByAnother(e.ErrorCode)) return true;  // damage: the repair meets it
        ShowBox(kDatabaseInUse, static_cast<int>(TMsgDlgType::mtError));
        services_.terminate();
        return false;
    }
    // Gives up the exclusive hold before the repair comes to this same table. Closing has to
    // precede SetExclusive, which needs a closed table.
    table->SetActive(false);
    table->SetExclusive(false);
    return true;
}

// A folder that does not exist leaves the list empty and so ends the same way as a folder without
// tables.
bool TMainForm::ListTables(const std::string& folder, platform::db::TStringList& names)
{
    names.SetSorted(true);
    if (platform::win::DirectoryExists(folder)) vellum::DefaultSession()->GetTableNames(folder, names);
    if (names.Count() > 0) return true;
    ShowBox(kDataFilesMissing, static_cast<int>(TMsgDlgType::mtError));
    services_.startProgram(ProgramFolder() + "qmconfig.exe");
    services_.terminate();
    return false;
}

// Repairs the tables in list order through one reused table object, which works because the
// maintenance calls leave nothing open between names. An exception skips the remaining tables and
// the closing message.
void TMainForm::RepairTables(const std::string& folder, bool compact)
{
    if (!CheckDatabaseFree()) return;

    platform::db::TStringList names;
    if (!ListTables(folder, names)) return;

    aniIcon1_->SetAnimate(true);
    const int count = names.Count();
    advProgressBar1_->SetSteps(count);
    std::unique_ptr<TMaintenanceTable> table = services_.newTable();
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + names[i];
        // The limit applies to folder and name together: a 20-character folder with a
        // 235-character name makes 255 and passes, while 236 makes 256 and raises. The raise ends
        // the whole run, not just this table.
        if (path.size() > kEnginePathLimit) vellum::RaiseTableError(vellum::VELLUM_INTERNALLIMIT, folder, names[i]);
        table->SetTableName(path);
        lblNotice_->setText(ToQ(path).toLower());
        table->SetExclusive(true);
        table->RepairTable(overwriteIdxChk_->isChecked());
        if (compact) {
            platform::db::TStringList indexes;
            indexes.Clear();
            // The names are collected before the first OptimizeTable call, so the loop walks a
            // fixed list. The true argument means the old files are not kept as backups.
            table->GetIndexNames(indexes);
            for (int k = 0; k < indexes.Count(); ++k) table->OptimizeTable(indexes[k], true);
        }
        // i + 1 counts the finished tables, so four tables pass (1, 4) up to (4, 4). Once the bar
        // stands at 100 it is held there.
        advProgressBar1_->SetPosition(advProgressBar1_->Position() < 100 ? RepairProgressPosition(i + 1, count) : 100);
        // Lets the window repaint and react between tables. Clicks and close requests can arrive
        // here, which is why RunRepair and FormClose look at busy_.
        services_.pump();
    }
    // Reached only when each listed table went through without an exception; it fills the bar
    // whatever the last step gave.
    advProgressBar1_->SetPosition(100);
    // Replaces the last table path with the data folder, also after a run over the schedule
    // folder.
    SetNotice(kDataPath + DataFolder);
    ShowBox(kFinished, static_cast<int>(TMsgDlgType::mtInformation));
}

}  // namespace qmrepair
