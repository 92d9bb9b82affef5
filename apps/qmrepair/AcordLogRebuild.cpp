/*
 * Rebuilds the log in four steps that Run calls in a fixed order: copy the old rows, empty the
 * table, add a row per form record, write back the old descriptions. The steps share snapshot_,
 * which keeps the old rows while the table is emptied and refilled, and log_, which FillLog opens
 * and RestoreDescriptions goes on using. An exception in a step travels up to Run, which calls
 * PutBack if the emptying had begun. Success and failure both pass through Reset, and the message
 * boxes come after it.
 */
#include "apps/qmrepair/AcordLogRebuild.h"

#include <QLabel>
#include <exception>
#include <vector>

#include "apps/qmrepair/DataFixMessages.h"
#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/RepairMessages.h"
#include "apps/qmrepair/RepairProgress.h"
#include "apps/qmrepair/RunScope.h"
#include "apps/qmrepair/SyncTable.h"
#include "engine/components/query/VellumQuery.h"
#include "platform/db/base/Component.h"
#include "platform/db/fields/Field.h"
#include "platform/db/memory/MemTable.h"
#include "platform/db/values/StoredDateTime.h"
#include "platform/ui/AnimatedIcon.h"
#include "platform/ui/Application.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ProgressBar.h"
#include "platform/win/Clock.h"
#include "platform/win/FolderExists.h"

namespace qmrepair {

using namespace platform::ui;
using platform::db::TField;
using platform::db::Variant;

namespace {

constexpr char kLogTable[] = "ACORDLOG.DAT";
constexpr char kCatalogue[] = "MENU.DAT";
constexpr char kCategoryFilter[] = "[Category ID] = 1";
constexpr char kEmptyLog[] = "DELETE FROM \"ACORDLOG.DAT\"";

platform::db::TDateTime Today()
{
    const platform::win::SYSTEMTIME now = platform::win::GetLocalTime();
    std::int32_t day = 0;
    platform::db::TryEncodeDate(now.wYear, now.wMonth, now.wDay, day);
    return platform::db::StoredDateToDateTime(day);
}

// One field's value into the field of the same place in another dataset: the stored form as
// it is (an unreadable date stays as it was), a BLOB by its bytes.
void CopyValue(const TField& from, TField& to)
{
    if (from.IsNull()) {
        to.Clear();
    } else if (from.IsBlob() || to.IsBlob() || from.DataSize() != to.DataSize() || from.DataType() != to.DataType()) {
        if (from.IsBlob())
            to.SetAsString(from.AsString());
        else
            to.SetValue(from.Value());
    } else {
        // Only fields of equal size and type get here. The buffer has the source's size, so a
        // larger target would read past its end.
        std::vector<std::uint8_t> stored(static_cast<std::size_t>(from.DataSize()));
        from.GetData(stored.data());
        to.SetData(stored.data());
    }
}

// Every field of the current row, by position.
void CopyRow(platform::db::TDataSet& from, platform::db::TDataSet& to)
{
    // The count is the source's, so the target needs at least as many fields, in the same order.
    for (int i = 0; i < from.Fields().Count(); ++i) CopyValue(from.Fields()[i], to.Fields()[i]);
}

Variant KeyValue(const TField& field, bool integer)
{
    // NULL stays NULL in the key instead of turning into 0 or an empty text.
    if (field.IsNull()) return Variant::Null();
    return integer ? Variant(field.AsInteger()) : Variant(field.AsString());
}

// Rethrows the stored error so that HandleException is called inside a catch block, with that
// error as the current one.
void ShowError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        TApplication::HandleException();
    }
}

}  // namespace

// "FORM1" passes, and so does a name with a single dot; "sub\FORM1", "c:FORM1" and "a..b" do not.
bool PlainTableName(const std::string& name)
{
    return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

TAcordLogRebuild::TAcordLogRebuild(TMainForm& form) : form_(form) {}

TAcordLogRebuild::~TAcordLogRebuild() = default;

void TAcordLogRebuild::Run()
{
    if (form_.busy_) return;
    if (!form_.CheckDatabaseFree()) return;
    std::exception_ptr failure;
    std::exception_ptr putBackFailure;
    {
        // The block ends this scope before a message box opens, so the boxes appear after the
        // run's busy state is over.
        TRunScope scope(form_.busy_, form_.advPanel1_, form_.aniIcon1_, form_.advProgressBar1_);
        bool emptying = false;
        try {
            TakeSnapshot();
            // Set before EmptyLog, not after it, because a delete that fails midway may already
            // have removed rows. While it is false the log is untouched and snapshot_ may still be
            // null, so PutBack must not run.
            emptying = true;
            EmptyLog();
            FillLog();
            RestoreDescriptions();
        } catch (...) {
            failure = std::current_exception();
            if (emptying) {
                try {
                    // The run's own tables go first, since PutBack empties the log and opens it
                    // through another table. log_ points into components_ and would dangle, hence
                    // the null.
                    components_.reset();
                    log_ = nullptr;
                    PutBack();
                } catch (...) {
                    putBackFailure = std::current_exception();
                }
            }
        }
        Reset();
    }
    if (failure) {
        ShowError(failure);
        if (putBackFailure) ShowError(putBackFailure);
        return;
    }
    TMessageRequest request;
    request.owner = &form_;
    request.text = QString::fromLatin1(kAcordLogUpdated);
    request.type = TMsgDlgType::mtCustom;
    request.buttons = mbOK;
    Dialogs().MessageDlg(request);
}

// The owner deletes the table, so callers hold a plain pointer. An empty fileName leaves the table
// name to be set later.
TSyncTable* TAcordLogRebuild::NewTable(platform::db::TComponent* owner, const std::string& fileName)
{
    TSyncTable* table = form_.services_.newSyncTable(owner);
    table->SetSessionName("Default");
    if (!fileName.empty()) table->SetTableName(form_.DataFolder + fileName);
    return table;
}

std::unique_ptr<TSyncTable> TAcordLogRebuild::NewTemporaryTable(const std::string& fileName)
{
    std::unique_ptr<TSyncTable> table(form_.services_.newSyncTable(nullptr));
    table->SetSessionName("Default");
    table->SetTableName(form_.DataFolder + fileName);
    return table;
}

std::unique_ptr<platform::db::TMemTable> SnapshotOf(platform::db::TDataSet& log)
{
    auto snapshot = std::make_unique<platform::db::TMemTable>(nullptr);
    for (int i = 0; i < log.Fields().Count(); ++i) {
        const TField& field = log.Fields()[i];
        // Same fields in the same order as the log, which is what lets CopyRow match them by
        // position in both directions.
        snapshot->FieldDefs().Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
    snapshot->Open();
    // Each row goes in ahead of the one copied last, so the snapshot holds the log reversed.
    log.First();
    while (!log.Eof()) {
        snapshot->Insert();
        CopyRow(log, *snapshot);
        snapshot->Post();
        log.Next();
    }
    return snapshot;
}

void TAcordLogRebuild::TakeSnapshot()
{
    // A table without owner, gone at the end of this method, so it is not in the way when EmptyLog
    // runs next.
    std::unique_ptr<TSyncTable> log = NewTemporaryTable(kLogTable);
    log->Open();
    snapshot_ = SnapshotOf(*log);
    log->Close();
}

void TAcordLogRebuild::EmptyLog()
{
    auto query = std::make_unique<vellum::TVellumQuery>(nullptr);
    query->SetDatabaseName(form_.DataFolder);
    query->SQL().Clear();
    query->SQL().Add(kEmptyLog);
    query->ExecSQL();
    query->Close();
}

void TAcordLogRebuild::FillLog()
{
    // Kept in a member because log_ must stay open after this method, for RestoreDescriptions.
    components_ = std::make_unique<platform::db::TComponent>(nullptr);
    log_ = NewTable(components_.get(), kLogTable);
    log_->Open();
    TSyncTable* catalogue = NewTable(components_.get(), kCatalogue);
    catalogue->SetFilterText(kCategoryFilter);
    catalogue->SetFiltered(true);
    catalogue->Open();
    // One table object serves all the forms; it gets its name in the loop and is closed before
    // each change of name.
    TSyncTable* forms = NewTable(components_.get(), "");

    TProgressBar& bar = *form_.advProgressBar1_;
    const int rows = catalogue->RecordCount();
    bar.SetSteps(rows);
    const TField& tableName = catalogue->FieldByName("TName");
    catalogue->First();
    for (int row = 1; !catalogue->Eof(); ++row) {
        // Lets the window handle events during the run. A second start from there ends at the
        // busy_ test in Run.
        form_.services_.pump();
        bar.SetPosition(bar.Position() < 100 ? RepairProgressPosition(row, rows) : 100);
        forms->Close();
        const std::string name = tableName.AsString();
        const std::string file = name + ".DAT";
        // An entry with an unusable name or without a file adds no rows and is no error. An
        // exception from a table that does exist ends the whole fill, so that no log with missing
        // forms is kept.
        if (PlainTableName(name) && platform::win::FileExists(form_.DataFolder + file)) {
            forms->SetTableName(form_.DataFolder + file);
            form_.SetNotice(kCheckingPrefix + file + kCheckingSuffix);
            forms->Open();
            AddFormRows(*catalogue, *forms);
        }
        catalogue->Next();
    }
    forms->Close();
    catalogue->Close();
}

void TAcordLogRebuild::AddFormRows(TSyncTable& catalogue, TSyncTable& forms)
{
    // Pairs of references, looked up once per form table. The source fields follow the current
    // record, so the same pairs serve each row of the loop.
    struct TCopy {
        TField& to;
        const TField& from;
    };
    const TField& id = forms.FieldByName("ID");
    const TField& entered = forms.FieldByName("Date Entered");
    const TCopy copies[] = {
        {log_->FieldByName("CustomerID"), forms.FieldByName("CustomerID")},
        {log_->FieldByName("FormID"), id},
        {log_->FieldByName("FormName"), catalogue.FieldByName("ObjectDesc")},
        {log_->FieldByName("Policy Number"), forms.FieldByName("Policy Number")},
        {log_->FieldByName("ObjectID"), catalogue.FieldByName("ObjectID")},
        {log_->FieldByName("ObjectName"), catalogue.FieldByName("ObjectName")},
    };
    TField& dateEntered = log_->FieldByName("DateEntered");
    TField& acordId = log_->FieldByName("AcordID");
    // Read once, as the catalogue stays on its row while the form's records are gone through.
    const std::string objectName = catalogue.FieldByName("ObjectName").AsString();

    forms.First();
    while (!forms.Eof()) {
        log_->Insert();
        for (const TCopy& copy : copies) copy.to.SetValue(copy.from.Value());
        if (!entered.IsNull())
            dateEntered.SetValue(entered.Value());
        else
            SetHoldDate(dateEntered, objectName, id);
        // Rebuilt rows get new AcordID values; the old ones live on only in the snapshot and
        // return only through PutBack.
        acordId.SetAsInteger(log_->NextKey());
        log_->Post();
        forms.Next();
        form_.services_.pump();
    }
}

void TAcordLogRebuild::SetHoldDate(TField& dateEntered, const std::string& objectName, const TField& id)
{
    // For objectName "25S" and ID 7 this opens 25SHOLD.DAT with the filter "[CertID] = 7". Any
    // other objectName but "28" goes straight to today's date.
    const char* hold = objectName == "25S" ? "25SHOLD.DAT" : objectName == "28" ? "28HOLD.DAT" : nullptr;
    if (hold != nullptr && !id.IsNull()) {
        std::unique_ptr<TSyncTable> table = NewTemporaryTable(hold);
        table->SetFiltered(true);
        table->SetFilterText("[CertID] = " + std::to_string(id.AsLargeInt()));
        table->Open();
        table->First();
        if (!table->Eof()) {
            const TField& date = table->FieldByName("Date");
            // Only the first matching row counts: if its date is NULL, later matches are not tried
            // and today's date is used.
            if (!date.IsNull()) {
                dateEntered.SetValue(date.Value());
                return;
            }
        }
    }
    dateEntered.SetAsDateTime(Today());
}

void TAcordLogRebuild::RestoreDescriptions()
{
    const TField& formName = snapshot_->FieldByName("FormName");
    const TField& formId = snapshot_->FieldByName("FormID");
    const TField& description = snapshot_->FieldByName("Description");
    TField& logDescription = log_->FieldByName("Description");
    // The row copied last stands first; the old log's first row comes last, so its
    // description is the one that stays.
    snapshot_->First();
    while (!snapshot_->Eof()) {
        // Skipping NULL keeps a row without a description from erasing one already written for the
        // same form name and number.
        if (!description.IsNull()) {
            log_->First();
            const Variant key(std::vector<Variant>{KeyValue(formName, false), KeyValue(formId, true)});
            // An old row whose form is no longer in the rebuilt log finds no match, and its
            // description is dropped.
            if (log_->Locate("FormName;FormID", key, {platform::db::loCaseInsensitive})) {
                log_->Edit();
                logDescription.SetAsString(description.AsString());
                log_->Post();
            }
        }
        snapshot_->Next();
    }
}

void TAcordLogRebuild::PutBack()
{
    // Takes out whatever the broken-off fill had added, so that the old rows do not end up beside
    // new ones.
    EmptyLog();
    std::unique_ptr<TSyncTable> log = NewTemporaryTable(kLogTable);
    log->Open();
    // Walking backwards undoes the reversal: log rows 1, 2, 3 lie in the snapshot as 3, 2, 1 and
    // are appended as 1, 2, 3.
    snapshot_->Last();
    while (!snapshot_->Bof()) {
        log->Append();
        CopyRow(*snapshot_, *log);
        log->Post();
        snapshot_->Prior();
    }
    log->Close();
}

void TAcordLogRebuild::Reset()
{
    snapshot_.reset();
    components_.reset();
    log_ = nullptr;
    form_.aniIcon1_->setVisible(false);
    form_.advProgressBar1_->SetPosition(0);
    form_.SetNotice(kDataPath + form_.DataFolder);
}

}  // namespace qmrepair
