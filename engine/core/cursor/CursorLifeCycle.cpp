// Cursor life cycle: creation, open parameters, open, clone, close and the field list.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

// Takes a cursor from creation through open and clone to close. The constructor registers it with
// its directory and allocates its bitmaps, which live until the destructor, while the table,
// fields, record object and pages belong to one opening. Open gets the table from the directory
// and lets OpenLocal or OpenRemote set up the rest; if that fails, it runs Close, which also ends
// a normal opening. Options such as exclusive or read-only have to be set before Open. Close
// clears the callbacks, so they have to be set again for the next opening.
TDataCursor::TDataCursor(TDataDirectory* directory, bool isClone)
    : directory_(directory), isClone_(isClone), comparer_(*this), evaluation_(*this)
{
    if (directory_ != nullptr) directory_->AddCursor(this);
    stopWords_.SetSorted(true);
    stopWords_.SetDuplicates(TDuplicates::dupIgnore);
    visibleBitmap_ = AllocRecordsBitmap();
    rangeBitmap_ = AllocRecordsBitmap();
    activeRecordsBitmap_ = AllocRecordsBitmap();
    rangeStartKey_.assign(KeyBufferSize, 0);
    rangeEndKey_.assign(KeyBufferSize, 0xFF);
    remote_ = directory_ != nullptr && directory_->IsRemote();
    // A clone gets its twin from the clone request.
    if (!isClone_ && remote_) {
        try {
            CreateRemoteTwin();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the bitmaps
            // and the registration are given back here.
            ReleaseRecordsBitmap(visibleBitmap_);
            ReleaseRecordsBitmap(rangeBitmap_);
            ReleaseRecordsBitmap(activeRecordsBitmap_);
            if (directory_ != nullptr) directory_->RemoveCursor(this);
            throw;
        }
    }
}

TDataCursor::~TDataCursor()
{
    try {
        Close(true);
    } catch (...) {
        // A destructor cannot pass the failure of releasing the table on.
    }
    // A clone whose clone request failed has no twin on the server.
    if (!resultTable_ && IsRemote() && hasServerTwin_) FreeRemoteTwin();
    // Released after Close, which still resizes these bitmaps when the cursor is open.
    ReleaseRecordsBitmap(visibleBitmap_);
    ReleaseRecordsBitmap(rangeBitmap_);
    ReleaseRecordsBitmap(activeRecordsBitmap_);
    if (directory_ != nullptr) directory_->RemoveCursor(this);
}

TDataSession* TDataCursor::GetSession() const { return directory_ != nullptr ? directory_->GetSession() : nullptr; }

void TDataCursor::RaiseTableCode(EngineCode code) const
{
    RaiseTableError(code, GetDatabaseName().View(), tableName_.View());
}

void TDataCursor::RequireClosed() const
{
    // Open hands several of these options to the directory and Close uses some of them again, so
    // they must not change in between.
    if (open_) RaiseTableCode(VELLUM_TABLEOPEN);
}

// Reduces a path to the bare table name: " data/Orders.DAT " is trimmed, cut after the last slash
// or backslash and freed of its extension, which leaves "Orders".
void TDataCursor::SetTableName(std::string_view name)
{
    std::string_view trimmed = TrimBlanks(name);
    std::size_t cut = trimmed.find_last_of("/\\");
    if (cut != std::string_view::npos) trimmed.remove_prefix(cut + 1);
    tableName_ = RemoveFileExt(trimmed, ".DAT");
}

void TDataCursor::SetExclusive(bool value)
{
    RequireClosed();
    exclusive_ = value;
}

void TDataCursor::SetShareExclusive(bool value)
{
    RequireClosed();
    shareExclusive_ = value;
}

void TDataCursor::SetReadOnly(bool value)
{
    RequireClosed();
    readOnly_ = value;
}

void TDataCursor::SetInMemory(bool value)
{
    RequireClosed();
    inMemory_ = value;
}

void TDataCursor::SetQuerySource(bool value)
{
    RequireClosed();
    querySource_ = value;
}

void TDataCursor::SetTemporaryTable(bool value)
{
    RequireClosed();
    temporary_ = value;
}

void TDataCursor::SetMaintenance(bool value)
{
    RequireClosed();
    maintenance_ = value;
}

void TDataCursor::SetRestructure(bool value)
{
    RequireClosed();
    restructure_ = value;
}

// ---- callbacks ------------------------------------------------------------------------

void TDataCursor::SetPasswordCallback(void* owner, TPasswordCallback callback)
{
    callbacks_.Password = {callback, owner};
}

void TDataCursor::SetSteppedProgressCallback(void* owner, TSteppedProgressCallback callback)
{
    callbacks_.SteppedProgress = {callback, owner};
}

void TDataCursor::SetLogCallback(void* owner, TTextCallback callback) { callbacks_.Log = {callback, owner}; }

void TDataCursor::LogRepairMessage(std::string_view text)
{
    if (callbacks_.Log.IsSet()) callbacks_.Log.Procedure(callbacks_.Log.Owner, this, text);
}

void TDataCursor::SetProgressCallback(void* owner, TPercentCallback callback)
{
    callbacks_.OptimizeProgress = {callback, owner};
}

bool TDataCursor::AskPassword()
{
    // Without a callback the answer is no, and OpenLocal then refuses an encrypted table whose
    // password the session does not hold.
    if (!callbacks_.Password.IsSet()) return false;
    return callbacks_.Password.Procedure(callbacks_.Password.Owner, this);
}

// ---- open -----------------------------------------------------------------------------

void TDataCursor::Open(bool existsOnServer)
{
    // Opening an open cursor changes nothing; options and position stay as they are.
    if (open_) return;
    fields_.clear();
    TDataTable* table = nullptr;
    const int answer = directory_->OpenTable(tableName_.View(), table, querySource_, resultTable_, temporary_,
                                             inMemory_, shareExclusive_, exclusive_, maintenance_);
    // The directory reports a failure as a negated engine code, so an answer of -5 raises code 5.
    if (answer < 0) RaiseTableCode(static_cast<EngineCode>(-answer));
    table_ = table;
    // Set before the rest of the open, because Close returns at once on a cursor that is not open
    // and would then not release the table after a failure.
    open_ = true;
    try {
        if (remote_) OpenRemote(existsOnServer);
        else OpenLocal();
    } catch (...) {
        try {
            Close(true);
        } catch (...) {
            // The open's own failure is the one the caller hears of.
        }
        throw;
    }
}

void TDataCursor::OpenLocal(bool headersRead)
{
    // The table can make the cursor read-only but does not lift a read-only state the caller asked
    // for.
    if (table_->IsReadOnly()) readOnly_ = true;
    readOnlyAttribute_ = table_->IsReadOnlyAttribute();
    if (readOnlyAttribute_) readOnly_ = true;

    // A table kept open by a transaction holds changes its files do not show yet; the
    // headers of kept caches that an earlier open checked are not checked again.
    if (headersRead && !maintenance_ && !restructure_ && table_->GetOpenCount() == 1 && !table_->InTransaction() &&
        !table_->HeadersCheckedBefore()) {
        const bool wasHeld = table_->OperationReadLock().Held;
        table_->LockRead();
        // True only if this call obtained the lock. A lock that was held before belongs to someone
        // else and must stay in place after the check.
        const bool taken = !wasHeld && table_->OperationReadLock().Held;
        try {
            table_->CheckHeaders();
            table_->SetHeadersChecked();
        } catch (...) {
            if (taken) table_->UnlockRead();
            throw;
        }
        if (taken) table_->UnlockRead();
    }

    if (table_->IsEncrypted()) {
        TDataSession* session = GetSession();
        const ShortString password = table_->GetPassword();
        // Ends when the session holds the password. A callback that says yes without having added
        // the right one is asked again, and a refusal fails the open.
        while (session == nullptr || !session->HasPassword(password.View())) {
            if (!AskPassword()) RaiseTableCode(VELLUM_NOTSUFFTABLERIGHTS);
        }
    }

    localeId_ = table_->GetLocaleId();
    sortOrderId_ = table_->GetSortOrderId();
    // Depends on the two language values just read, and comes before key work that needs the
    // character tables.
    LoadCharOrder();
    stopWords_.SetLanguage(localeId_, sortOrderId_);
    SaveChangeCounts();
    // Also sets recordBufferSize_, by which the record object below is sized.
    BuildFieldList();
    // Borrowed from the table's store of record objects; Close hands it back.
    currentRecord_ = table_->PopRecordObject();
    currentRecord_->SetRecordSize(recordBufferSize_);
    currentRecord_->ClearBuffer(false);
    positionPage_ = std::make_unique<TPage>();
    workPage_ = std::make_unique<TPage>();
    walkLeaf_.reset();
    walkIndexChoice_ = {};
    DropScanRun();
    walkRangesCondition_ = nullptr;
    rangeStartStamp_ = {};
    rangeLeafImage_ = 0;
    positionEntry_ = 1;
    positionNumber_ = 1;
    physicalRecordNumber_ = 0;
    rangeStartKey_.assign(KeyBufferSize, 0);
    rangeEndKey_.assign(KeyBufferSize, 0xFF);
    rangeActive_ = false;
    rangeFirstPosition_ = 1;
    // Together with a first position of 1 this spans the table; with no records the range is 1 to
    // 0 and so empty.
    rangeLastPosition_ = table_->GetRecordCount();
    bitmapMode_ = false;
    atBof_ = false;
    atEof_ = false;
    offBookmark_ = 0;
    textParamsLoaded_ = false;
    textParamsChanged_ = false;

    // A maintenance open ends here, with no index loaded and no record sought. Code that then
    // works with keys has to choose a slot and call LoadIndexInfo itself.
    if (maintenance_) return;

    // Comes before the order is chosen and the first record is sought, so that both meet the
    // rebuilt index.
    if (table_->TakeIndexRebuild()) {
        RebuildDeletedIndex();
        table_->IndexRebuilt();
    }

    // A query source starts in record number order, other cursors in the primary index.
    // LoadIndexInfo reads the slot, so it is set first.
    index_.Slot = querySource_ ? RecordNumberOrder : PrimaryIndexSlot;
    LoadIndexInfo();
    ComputeBitmapMode();
    if (bitmapMode_ && querySource_) DeferBitmaps();
    else if (bitmapMode_) RebuildVisibleBitmap();
    // A query source is walked from its first record or a key when its statement runs: its
    // open reads no record.
    if (querySource_)
        StartForwardWalk();
    else
        SetToBegin();
}

// Copies the table's descriptors, whose positions count from 1, into the cursor's own list and
// notes which kinds of field occur. The cursor can then change its list without touching the
// table's.
void TDataCursor::BuildFieldList()
{
    const std::uint16_t count = table_->GetFieldCount();
    // With the room reserved up front, adding a descriptor does not move the ones already copied.
    fields_.reserve(count);
    hasAutoInc_ = hasConstraints_ = hasDefaults_ = hasComputed_ = false;
    for (std::uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* stored = table_->GetFieldDescriptor(position);
        if (stored == nullptr) RaiseTableCode(VELLUM_HEADERCORRUPT);
        // Copied once, in place: a descriptor carries seven texts of full capacity.
        TFieldDescriptor& field = fields_.emplace_back(*stored);
        if (field.IsAutoInc()) hasAutoInc_ = true;
        if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) hasConstraints_ = true;
        if (!field.DefaultValue.empty()) hasDefaults_ = true;
        if (field.Computed) hasComputed_ = true;
        // Fields of a result table keep the origin stored with them; unless the cursor is a query
        // source, just the origin field number is set anew.
        if (!resultTable_)
            StampOrigin(field);
        else if (!querySource_)
            field.OriginFieldNumber = static_cast<std::int16_t>(field.FieldNumber);
    }
    recordBufferSize_ = table_->GetRecordSize();
}

// Records where a field comes from as table and field name, so Total in table Orders becomes
// "Orders.Total".
void TDataCursor::StampOrigin(TFieldDescriptor& field) const
{
    // Capacity 100: a longer origin loses its end.
    field.OriginName = tableName_.View().substr(0, FieldOriginCapacity);
    field.OriginName += '.';
    field.OriginName += field.FieldName.View();
    field.OriginName.SetLength(std::min(field.OriginName.size(), FieldOriginCapacity));
    field.OriginFieldNumber = static_cast<std::int16_t>(field.FieldNumber);
    // The database name in remote sessions, the folder otherwise.
    field.OriginDatabase = directory_->GetDatabaseName().View().substr(0, FieldOriginCapacity);
}

void TDataCursor::SetFieldDescriptors(const std::vector<TFieldDescriptor>& fields,
                                      TEvaluationServices* expressionServices)
{
    // Validation works on a copy, so a list that is refused leaves the cursor's fields as they
    // were.
    std::vector<TFieldDescriptor> checked = fields;
    ValidateFieldDescriptors(true, checked.data(), static_cast<int>(checked.size()), false);
    fields_ = std::move(checked);
    recordBufferSize_ = table_ != nullptr ? table_->GetRecordSize() : 0;
    hasComputed_ = false;
    for (TFieldDescriptor& field : fields_) {
        if (!field.Computed) continue;
        // A computed value lies behind the table's record: a has-value byte and the value.
        hasComputed_ = true;
        // Computed values are laid one behind the other: after a record of 100 bytes, values of 8
        // and 20 bytes start at 100 and 109, and the buffer grows to 130.
        field.Offset = static_cast<std::uint16_t>(recordBufferSize_);
        recordBufferSize_ += field.PhysicalSize + 1u;
    }
    computeEvaluation_.SetBinding(expressionServices);
    // An existing record object must grow with the layout, or the computed values would lie beyond
    // its buffer.
    if (currentRecord_) currentRecord_->SetRecordSize(recordBufferSize_);
}

void TDataCursor::FillFieldOrigins(std::vector<TFieldDescriptor>& fields) const
{
    for (TFieldDescriptor& field : fields) StampOrigin(field);
}

// Positions count from 1, and one outside the list gives null. The pointer becomes stale when the
// list is rebuilt or cleared, as SetFieldDescriptors and Close do.
const TFieldDescriptor* TDataCursor::CursorField(int position) const
{
    if (position < 1 || position > static_cast<int>(fields_.size())) return nullptr;
    return &fields_[static_cast<std::size_t>(position - 1)];
}

void TDataCursor::RebuildDeletedIndex()
{
    // The whole rebuild runs as one action under the write lock: it reads each physical record,
    // builds the index from the keys and sets the record count.
    UnderWriteLock([this] {
        table_->SetInternalPrimaryIndex(true);
        const std::uint8_t previous = index_.Slot;
        // The system slot is the current index just for the build; the previous slot is put back
        // and loaded again at the end.
        index_.Slot = SysDeletedSlot;
        LoadIndexInfo();
        std::int32_t active = 0;
        const std::int32_t count = GetPhysicalRecordCount();
        std::uint8_t key[KeyBufferSize];
        std::unique_ptr<TIndexBuilder> builder = NewIndexBuilder();
        for (std::int32_t n = 1; n <= count; ++n) {
            TRecord* record = nullptr;
            // A false answer means the record was not delivered, and the same number is asked for
            // again.
            while (!table_->GetRecord(this, static_cast<std::uint32_t>(n), record, TReadDirection::Forward, false,
                                      true)) {
            }
            if (record->GetRecordState() == RecordActive) ++active;
            BuildRecordIdKey(record->GetBuffer(), key);
            // Unpinned after the key is built, because BuildRecordIdKey reads the record's buffer.
            table_->UnpinRecord(record);
            builder->Add(key, n);
        }
        BuildIndexBottomUp(*builder, false);
        // The index holds deleted records too, but the count does not: 10 physical records with 3
        // deleted and 7 active give 10 keys and a count of 7.
        table_->SetRecordCount(active);
        index_.Slot = previous;
        LoadIndexInfo();
    });
}

// ---- clone ----------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TDataCursor::Clone()
{
    if (remote_) return TCursorRemote::Clone(*this);
    TReadScope read(*this);
    auto clone = std::make_unique<TDataCursor>(directory_, true);
    clone->tableName_ = tableName_;
    clone->exclusive_ = exclusive_;
    // Taken from exclusive_ on purpose: the clone opens the same table again and has to share it
    // if this cursor holds it exclusively.
    clone->shareExclusive_ = exclusive_;
    clone->readOnly_ = readOnly_;
    clone->inMemory_ = inMemory_;
    clone->resultTable_ = resultTable_;
    clone->querySource_ = querySource_;
    clone->Open();
    // Has to follow Open, which clears the field list and fills it from the table, without the
    // computed fields this cursor may have.
    clone->SetFieldDescriptors(fields_, computeEvaluation_.Binding());
    // Selected before the range is copied, since the range keys are in the layout of this index.
    clone->SelectIndex(index_.Slot);
    if (rangeActive_) {
        clone->rangeStartKey_ = rangeStartKey_;
        clone->rangeEndKey_ = rangeEndKey_;
        clone->rangeActive_ = true;
        clone->RecomputeRangeAndFilters();
    }
    CopyFiltersTo(*clone);
    std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(KeyBufferSize), 0);
    GetBookmark(bookmark.data());
    // Both flags together mean that there is no record to stand on, so no bookmark is followed.
    if (atBof_ && atEof_) {
        clone->SetEmptyPosition();
    } else {
        clone->SetToBookmark(bookmark.data(), false, false);
        // The flags are copied after the move, so that they match this cursor whatever the
        // positioning did to them.
        clone->atBof_ = atBof_;
        clone->atEof_ = atEof_;
    }
    return clone;
}

// ---- close ----------------------------------------------------------------------------

void TDataCursor::Close(bool dropTemporary)
{
    if (!open_) return;
    if (remote_) CloseRemote();
    EndAppendRun();
    // Every step is tried and the cursor ends closed, its table released; the first failure
    // passes on once. An older server's free-all request fails like the close request,
    // quietly: the cursor closes all the same.
    std::exception_ptr failure;
    // Runs one piece of the closing and keeps the first exception, so that a failure does not keep
    // the later pieces from running.
    const auto step = [&failure](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    try {
        FreeBlobBuffers(true, true);
    } catch (...) {
        if (!remote_) failure = std::current_exception();
    }
    openBlobs_.clear();
    filters_.clear();
    bitmapMode_ = false;
    bitmapsDeferred_ = false;
    visibleBitmap_->SetSize(0);
    rangeBitmap_->SetSize(0);
    activeRecordsBitmap_->SetSize(0);
    activeRecordsCurrent_ = false;
    activeRecordsAllSet_ = false;
    visibleCount_ = 0;
    rangeActive_ = false;
    // Needs the table, so it runs well before ReleaseTable.
    if (textParamsChanged_) step([this] { WriteTextIndexParams(); });
    if (currentRecord_) table_->PushRecordObject(std::move(currentRecord_));
    positionPage_.reset();
    workPage_.reset();
    DropScanRun();
    scanRun_.reset();
    scanRunBytes_ = 0;
    positionEntry_ = positionNumber_ = physicalRecordNumber_ = 0;
    // Both flags set is the state Clone treats as having no record.
    atBof_ = atEof_ = true;
    // The edit lock and the failed-post latch end with the cursor.
    recordChanged_ = false;
    if (lockedRecord_ != 0) {
        step([this] {
            // The table is asked first, because the lock may already be gone although the cursor
            // still remembers the record.
            if (!remote_ && table_->IsCursorLocked(lockedRecord_)) UnlockRecord(lockedRecord_);
        });
        lockedRecord_ = 0;
    }
    if (readLockTaken_) {
        // Cleared before the unlock, so that a failing unlock is not tried a second time.
        readLockTaken_ = false;
        step([this] { table_->UnlockRead(); });
    }
    // The last step that can fail, and it comes after the record object, the edit lock and the
    // read lock have gone back through table_.
    step([&] { ReleaseTable(dropTemporary); });
    localeId_ = sortOrderId_ = 0;
    fields_.clear();
    index_ = TCurrentIndex();
    recordBufferSize_ = 0;
    hasAutoInc_ = hasConstraints_ = hasDefaults_ = hasComputed_ = false;
    callbacks_ = TCursorCallbacks();
    textParamsLoaded_ = textParamsChanged_ = false;
    open_ = false;
    // Raised when the cursor is already closed, so a second Close after the exception does
    // nothing.
    if (failure) std::rethrow_exception(failure);
}

void TDataCursor::ReleaseTable(bool dropTemporary)
{
    TDataTable* table = table_;
    // Cleared before the directory is called, so the cursor keeps no pointer to the table even if
    // closing it fails.
    table_ = nullptr;
    const int answer = directory_->CloseTable(table, dropTemporary, querySource_, resultTable_);
    if (answer < 0) RaiseTableCode(static_cast<EngineCode>(-answer));
}

}  // namespace vellum
