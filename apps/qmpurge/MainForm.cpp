/*
 * Shows the removal list in a grid and removes the forms the user ticked. For each ticked row that
 * has an entry in the built-in table, the run deletes the menu row, then the image files, then the
 * list row itself. OK and Cancel both end in the terminate service, whose default closes the
 * window through the event queue; FormClose then reopens the list if needed and clears the ticks
 * that are left. The menu rows and the list are in the data folder, the image files in the
 * program's folder.
 */
#include "apps/qmpurge/MainForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <optional>

#include "apps/qmpurge/ExeFolder.h"
#include "apps/qmpurge/FormRemovalTable.h"
#include "apps/qmpurge/PurgeSettings.h"
#include "apps/qmpurge/VellumRemovalQuery.h"
#include "engine/components/table/VellumTable.h"
#include "platform/db/base/Component.h"
#include "platform/db/fields/Field.h"
#include "platform/db/links/DataSource.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyState.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/EventHandler.h"
#include "platform/win/FileApi.h"

namespace qmpurge {

using namespace platform::ui;
using platform::db::TField;

namespace {

constexpr char kLabel1[] = "Click  each check box then click OK to remove those ";
constexpr char kLabel2[] = "Forms from your system.  Click Cancel to Abort. ";
constexpr char kRemovedText[] = "OK, Selected Forms removed from your System!";
// The ObjectID of the table entry is appended as digits, so removal ID 3 ends the statement with
// "ObjectID = 4".
constexpr char kMenuDelete[] = "DELETE FROM \"MENU.DAT\" WHERE ObjectID = ";

// A directory with that name does not count as the file.
bool FileExists(const std::string& path)
{
    const std::uint32_t attributes = platform::win::GetFileAttributes(path);
    return attributes != platform::win::INVALID_FILE_ATTRIBUTES &&
           (attributes & platform::win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

QPushButton* BitBtn(QWidget* parent, const char* name, const char* caption, QStyle::StandardPixmap icon)
{
    auto* button = new QPushButton(parent->style()->standardIcon(icon), QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(90, 28);
    return button;
}

QLabel* Label(QWidget* parent, const char* name, const char* text)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

TMainForm::TMainForm(TPurgeServices services, QWidget* parent)
    : TForm(parent), services_(std::move(services)), components_(std::make_unique<platform::db::TComponent>(nullptr))
{
    // The defaults have to be in place before BuildComponents, which already calls newQuery.
    if (!services_.newQuery) services_.newQuery = [](platform::db::TComponent* owner) { return NewVellumRemovalQuery(owner); };
    if (!services_.deleteFile) services_.deleteFile = [](const std::string& path) { return platform::win::DeleteFile(path); };
    // The form is the context object of the queued call, so Qt drops the call if the form is
    // destroyed first.
    if (!services_.terminate)
        services_.terminate = [this] {
            // Closing the main form first runs FormClose; the quit acts once the handler returned.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    close();
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        };
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Remove Selected Forms 2009"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    SetScreenCenter(true);
    setFixedSize(kClientWidth, kClientHeight);
    BuildComponents();
    // A list that cannot be opened is reported, but construction still completes and the form
    // exists without an open table.
    try {
        FormCreate();
    } catch (...) {
        TApplication::HandleException();
    }
}

TMainForm::~TMainForm()
{
    // The query was created with components_ as its owner, so it goes first. Both go here in the
    // body, before the base class destructor deletes the child widgets.
    wwDelQry_.reset();
    components_.reset();  // the table closes while the grid still listens
}

void TMainForm::BuildComponents()
{
    wwDeleteTbl_ = platform::db::CreateComponent<vellum::TVellumTable>(components_.get());
    wwDeleteTbl_->SetName("wwDeleteTbl");
    // A bare name for now; FormCreate sets the full path before the table is opened.
    wwDeleteTbl_->SetTableName("QMPURGE.DAT");
    DefineRemovalList(*wwDeleteTbl_);

    wwDeleteTblDS_ = platform::db::CreateComponent<platform::db::TDataSource>(components_.get());
    wwDeleteTblDS_->SetName("wwDeleteTblDS");
    wwDeleteTblDS_->SetDataSet(wwDeleteTbl_);

    // The service must return a query, since the result is used at once without a null test.
    wwDelQry_ = services_.newQuery(components_.get());
    wwDelQry_->SetMaxRowCount(-1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(4);
    label1_ = Label(this, "Label1", kLabel1);
    label2_ = Label(this, "Label2", kLabel2);
    layout->addWidget(label1_);
    layout->addWidget(label2_);
    layout->addSpacing(6);

    wwDBGrid1_ = new TDataGrid(this);
    wwDBGrid1_->setObjectName(QStringLiteral("wwDBGrid1"));
    wwDBGrid1_->setFont(FormFont(QStringLiteral("Arial"), 9, true));
    wwDBGrid1_->SetOptions(dgEditing | dgTitles | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgCancelOnExit |
                           dgConfirmDelete);
    wwDBGrid1_->SetColumns({{"Del", "Remove", 5, false, true}, {"FormName", "Acord Form Name", 50, true, false}});
    wwDBGrid1_->SetDataSource(wwDeleteTblDS_);
    layout->addWidget(wwDBGrid1_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bitBtn1_ = BitBtn(this, "BitBtn1", "OK", QStyle::SP_DialogOkButton);
    bitBtn2_ = BitBtn(this, "BitBtn2", "Cancel", QStyle::SP_DialogCancelButton);
    buttons->addWidget(bitBtn1_);
    buttons->addSpacing(16);
    buttons->addWidget(bitBtn2_);
    buttons->addStretch(1);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    SetDefaultButton(bitBtn1_);
    SetCancelButton(bitBtn2_);
    connect(bitBtn1_, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));
    connect(bitBtn2_, &QPushButton::clicked, this, Guarded([this] { BitBtn2Click(); }));
}

void TMainForm::DefineRemovalList(vellum::TVellumTable& table)
{
    auto& fields = table.FieldDefs();
    // Cleared first, so that calling this on a table which already has definitions does not add
    // them twice.
    fields.Clear();
    fields.Add("ID", platform::db::ftInteger);
    fields.Add("FormName", platform::db::ftString, 60);
    fields.Add("Del", platform::db::ftBoolean);
    auto& indexes = table.IndexDefs();
    indexes.Clear();
    indexes.Add("wwDeleteTblIndex1", "ID", {platform::db::ixPrimary, platform::db::ixUnique});
    indexes.Add("FormNameKey", "FormName", {platform::db::ixCaseInsensitive});
    table.SetStoreDefs(true);
    // Rows are shown and walked in form name order regardless of case, not in ID order.
    table.SetIndexName("FormNameKey");
}

void TMainForm::FormCreate()
{
    // The folder ends in a delimiter, so the name holds exactly one before "qmpurge.dat".
    wwDeleteTbl_->SetTableName(GetDataFolder() + "qmpurge.dat");
    wwDeleteTbl_->Open();
    // The DELETE statement names MENU.DAT without a path; this folder is where the query looks for
    // it.
    wwDelQry_->SetDatabaseName(GetDataFolder());
}

void TMainForm::BitBtn1Click()
{
    try {
        // Held in an optional so that the busy state can end before the message box or an error
        // appears, rather than at the end of the block.
        std::optional<TBusyState> hourglass(std::in_place, nullptr, nullptr);
        // Remembers whether the controls are enabled again, so that a failure after that point,
        // such as in the message box, does not enable them a second time.
        bool controlsEnabled = false;
        try {
            RemoveTickedForms();
            // The grid shows what is left before the box comes up.
            wwDeleteTbl_->EnableControls();
            controlsEnabled = true;
            hourglass.reset();
            TMessageRequest request;
            request.owner = this;
            request.text = QString::fromLatin1(kRemovedText);
            request.type = TMsgDlgType::mtInformation;
            request.buttons = mbOK;
            Dialogs().MessageDlg(request);
            // The default only queues the close, so ResetAfterRun below still closes the table
            // before FormClose opens it again. A failed run never gets here, and the window stays
            // open.
            services_.terminate();
        } catch (...) {
            hourglass.reset();
            try {
                ResetAfterRun(!controlsEnabled);
            } catch (...) {
                // The run's own failure is the one shown.
            }
            throw;
        }
        // Outside the inner try, so a failure in this reset is shown without running the reset
        // twice.
        ResetAfterRun(false);
    } catch (...) {
        TApplication::HandleException();
    }
}

void TMainForm::RemoveTickedForms()
{
    vellum::TVellumTable& table = *wwDeleteTbl_;
    table.DisableControls();
    table.CheckBrowseMode();  // the grid's pending edit is posted
    table.First();
    // Next is called only for rows that stay. Delete leaves the cursor on the following row, so a
    // Next after it would skip one: with A and B both ticked, deleting A already makes B current.
    while (!table.Eof()) {
        const TField& del = table.FieldByName("Del");
        // A Del that was never set counts as not ticked.
        if (del.IsNull() || !del.AsBoolean()) {
            table.Next();
            continue;
        }
        const TField& id = table.FieldByName("ID");
        const TFormRemovalEntry* entry = id.IsNull() ? nullptr : FindFormRemoval(id.AsInteger());
        if (entry == nullptr) {
            table.Next();  // stays on the list, still ticked
            continue;
        }
        // The list row is deleted last, so if the statement fails, the form is still on the list
        // for another run. State group entries have no menu row and go straight to their files.
        if (entry->objectId) {
            wwDelQry_->Close();
            // The query is reused for each row; without clearing, the new statement would be added
            // to the previous one.
            wwDelQry_->ClearSQL();
            wwDelQry_->AddSQL(kMenuDelete + std::to_string(*entry->objectId));
            wwDelQry_->ExecSQL();
        }
        // The result is ignored, so a file that is already gone does not stop the run.
        for (const std::string& file : entry->files) services_.deleteFile(ExeFolder() + file);
        table.Delete();
    }
}

void TMainForm::ResetAfterRun(bool enableControls)
{
    // Each step runs even when one before it failed; the first failure is shown.
    std::exception_ptr first;
    auto step = [&](auto action) {
        try {
            action();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    if (enableControls) step([&] { wwDeleteTbl_->EnableControls(); });
    step([&] { wwDeleteTbl_->Close(); });
    step([&] { wwDelQry_->Close(); });
    // After a successful run BitBtn1Click shows this failure; after a failed one it drops it in
    // favour of the run's own.
    if (first) std::rethrow_exception(first);
}

void TMainForm::UntickAll()
{
    vellum::TVellumTable& table = *wwDeleteTbl_;
    table.DisableControls();
    try {
        table.First();
        // Del is not part of the active index, so posting it does not move the row and the walk
        // meets each row once.
        while (!table.Eof()) {
            table.Edit();
            table.FieldByName("Del").SetAsBoolean(false);
            table.Post();
            table.Next();
        }
    } catch (...) {
        table.EnableControls();  // on every path, so the grid never stays frozen
        throw;
    }
    table.EnableControls();
}

void TMainForm::BitBtn2Click()
{
    UntickAll();
    services_.terminate();
}

void TMainForm::FormClose(TCloseAction& action)
{
    // The window closes whatever happens here; a failure is shown on the way.
    action = TCloseAction::caHide;
    try {
        // Without a list file there is nothing to untick, and the action is already set.
        if (!FileExists(GetDataFolder() + "qmpurge.dat")) return;
        try {
            // After an OK run the table was closed by ResetAfterRun, so it is opened again here.
            // Ticked rows without a table entry, which the run left alone, lose their tick now.
            wwDeleteTbl_->Open();
            UntickAll();
        } catch (...) {
            // Closes the table on the failure path too, before the error is passed on to be shown.
            wwDeleteTbl_->Close();
            throw;
        }
        wwDeleteTbl_->Close();
    } catch (...) {
        TApplication::HandleException();
    }
}

}  // namespace qmpurge
