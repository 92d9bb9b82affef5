// TDataDirectory: the shared tables of one database and its transactions.

#include "engine/core/session/DataDirectory.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/files/StorageFiles.h"
#include "platform/win/LastError.h"
#include "platform/win/Process.h"

namespace vellum {

namespace {

constexpr std::string_view DataExtension = ".DAT";

// Runs each step, keeping the first error for the end.
class TFirstError {
public:
    // Runs one action and swallows what it throws, so that the steps after it still run. The error
    // surfaces only through RethrowIfAny, which the caller must call at the end.
    template <typename F>
    void Step(F&& action)
    {
        try {
            action();
        } catch (...) {
            if (!first_) first_ = std::current_exception();
        }
    }
    // Takes an error caught outside Step. One that is already stored stays, as later failures are
    // often just consequences of it.
    void Keep(std::exception_ptr error)
    {
        if (!first_) first_ = error;
    }
    bool Failed() const { return static_cast<bool>(first_); }
    void RethrowIfAny()
    {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

}  // namespace

TDataDirectory::TDataDirectory(TDataSession* session, std::string_view databaseName, std::string_view path)
    : session_(session), databaseName_(databaseName), path_(path)
{
}

TDataDirectory::~TDataDirectory()
{
    try {
        // Passing true keeps the destructor from sending a request to the server.
        RollbackTransaction(true);
    } catch (...) {
        // Freeing always goes on: the tables' destructors close what is left.
    }
    // Registered cursors and statements belong to a server session, which this system
    // never runs; the directory does not own them.
    cursors_.clear();
    statements_.clear();
    // The kept tables go before the listed ones, which are then destroyed one by one from the
    // back.
    keptTables_.clear();
    while (!tables_.empty()) tables_.pop_back();
}

ShortString TDataDirectory::GetDatabaseName() const
{
    // Server and remote sessions know a database by its name, a local one by its path. Without a
    // session the path is the answer.
    if (session_ != nullptr && (session_->IsServerSession() || session_->IsRemote())) return databaseName_;
    return path_;
}

bool TDataDirectory::IsMemoryDatabase() const { return SameNameNoCase(TrimBlanks(databaseName_.View()), "Memory"); }

void TDataDirectory::AddRef()
{
    // The count stops at 65535 and does not wrap to 0.
    if (useCount_ < 0xFFFF) ++useCount_;
}

void TDataDirectory::Release()
{
    // Only lowers the count and stops at 0. Reaching 0 does not free the directory here.
    if (useCount_ > 0) --useCount_;
}

void TDataDirectory::AddCursor(TDataCursor* cursor)
{
    // Outside a server session nothing is registered, and the call returns without an error.
    if (session_ == nullptr || !session_->IsServerSession() || cursor == nullptr) return;
    cursors_.push_back(cursor);
}

void TDataDirectory::RemoveCursor(TDataCursor* cursor)
{
    // A cursor that was never registered is simply not found, so callers need not know whether
    // AddCursor took it.
    auto it = std::find(cursors_.begin(), cursors_.end(), cursor);
    if (it != cursors_.end()) cursors_.erase(it);
}

void TDataDirectory::AddStatement(TDataQuery* statement)
{
    if (session_ == nullptr || !session_->IsServerSession() || statement == nullptr) return;
    statements_.push_back(statement);
}

void TDataDirectory::RemoveStatement(TDataQuery* statement)
{
    auto it = std::find(statements_.begin(), statements_.end(), statement);
    if (it != statements_.end()) statements_.erase(it);
}

// Gives the name under which tables are looked up. " orders.dat" and "orders .DAT" both become
// "orders"; the second trim removes the blank that stood before the extension. Case is kept,
// because the comparisons ignore it.
ShortString TDataDirectory::NormalizeTableName(std::string_view name)
{
    std::string_view trimmed = TrimBlanks(name);
    if (trimmed.size() >= DataExtension.size() &&
        SameNameNoCase(trimmed.substr(trimmed.size() - DataExtension.size()), DataExtension)) {
        trimmed.remove_suffix(DataExtension.size());
        trimmed = TrimBlanks(trimmed);
    }
    return ShortString(trimmed);
}

// Searches the listed tables only, not the kept ones. An in-memory table and a disk table may
// share a name, so both the name and the kind must match.
TDataTable* TDataDirectory::FindTable(std::string_view name, bool inMemory) const
{
    const ShortString key = NormalizeTableName(name);
    for (const auto& table : tables_) {
        if (table->IsInMemory() == inMemory && SameNameNoCase(table->TableName().View(), key.View()))
            return table.get();
    }
    return nullptr;
}

// A table with no opens left can still be in use, because a running transaction holds on to its
// files and locks.
bool TDataDirectory::InUse(const TDataTable& table) { return table.GetOpenCount() > 0 || table.InTransaction(); }

// Destroys the table, so the caller's pointer is dead afterwards. A table that is not listed is
// left alone.
void TDataDirectory::RemoveTable(TDataTable* table)
{
    auto it = std::find_if(tables_.begin(), tables_.end(), [table](const auto& t) { return t.get() == table; });
    if (it == tables_.end()) return;
    // Out of the list first: a destructor that fails to close cannot leave a stale entry.
    std::unique_ptr<TDataTable> owned = std::move(*it);
    tables_.erase(it);
}

// Moves a closed table from the list to the kept ones, where its caches wait for the next open.
// Ownership moves along and the object's address stays the same.
void TDataDirectory::KeepClosedTable(TDataTable* table)
{
    auto it = std::find_if(tables_.begin(), tables_.end(), [table](const auto& t) { return t.get() == table; });
    if (it == tables_.end()) return;
    std::unique_ptr<TDataTable> owned = std::move(*it);
    tables_.erase(it);
    keptTables_.push_back(std::move(owned));
    // New entries go to the back, so the front one is the table closed longest ago, and it is the
    // one destroyed when the limit is passed.
    if (keptTables_.size() > MaxKeptTables) keptTables_.erase(keptTables_.begin());
}

// The reverse of KeepClosedTable. The name must already be normalized, since it is compared as it
// stands. The table comes back closed, and the caller has to open it.
TDataTable* TDataDirectory::TakeKeptTable(std::string_view name, bool inMemory)
{
    auto it = std::find_if(keptTables_.begin(), keptTables_.end(), [&](const auto& t) {
        return t->IsInMemory() == inMemory && SameNameNoCase(t->TableName().View(), name);
    });
    if (it == keptTables_.end()) return nullptr;
    std::unique_ptr<TDataTable> owned = std::move(*it);
    keptTables_.erase(it);
    tables_.push_back(std::move(owned));
    return tables_.back().get();
}

// Called before files are created, deleted or renamed, so that no kept table can later serve
// caches of files that have changed underneath it.
void TDataDirectory::DropKeptTable(std::string_view name, bool inMemory)
{
    const ShortString key = NormalizeTableName(name);
    std::erase_if(keptTables_, [&](const auto& t) {
        return t->IsInMemory() == inMemory && SameNameNoCase(t->TableName().View(), key.View());
    });
}

// ---- names ---------------------------------------------------------------------------------

void TDataDirectory::GetTableNames(std::vector<std::string>& names)
{
    names.clear();
    if (IsRemote()) return RemoteGetTableNames(names);
    // Nothing is put between the path and the mask, so a folder path must already end in its
    // separator. The result is the path followed by "*.DAT".
    ShortString mask = path_;
    mask += "*";
    mask += DataExtension;
    ListStorageFiles(names, mask, IsMemoryDatabase(), false);
}

bool TDataDirectory::TableExists(std::string_view name, bool inMemory)
{
    const ShortString key = NormalizeTableName(name);
    // A listed table counts as existing without a look at the storage or a request to the server.
    if (FindTable(key.View(), inMemory) != nullptr) return true;
    if (IsRemote()) return RemoteTableExists(name, inMemory);
    ShortString file = path_;
    file += key.View();
    file += DataExtension;
    return StorageFileExists(file, inMemory);
}

namespace {

// The first 5 digits of abs(current thread id), then n, then ".DAT".
ShortString TempTableName(std::uint32_t n)
{
    // Thread ids are unsigned, so large ones turn negative in this cast. The absolute value is
    // taken in 64 bits, where even the lowest 32-bit number has one.
    const auto id = static_cast<std::int32_t>(platform::win::GetCurrentThreadId());
    std::string prefix = std::to_string(std::llabs(static_cast<long long>(id)));
    // Thread 1234567 with n = 3 gives "123453.DAT". Threads whose ids start alike share a prefix,
    // so the name is only a candidate that callers must test.
    if (prefix.size() > 5) prefix.resize(5);
    return ShortString(prefix + std::to_string(n) + std::string(DataExtension));
}

}  // namespace

ShortString MakeTempTableName(TDataDirectory& directory, bool inMemory)
{
    // Counts up until a name is free. The name is not reserved, so another thread or process can
    // take it before the caller creates the table.
    for (std::uint32_t n = 0;; ++n) {
        ShortString name = TempTableName(n);
        if (!directory.TableExists(name.View(), inMemory)) return name;
    }
}

// ---- tables --------------------------------------------------------------------------------

int TDataDirectory::OpenTable(std::string_view name, TDataTable*& table, bool querySource, bool resultTable,
                              bool temporary, bool inMemory, bool shareExclusive, bool exclusive, bool forRepair)
{
    // Three cases follow: a table in use gets one more open, an idle listed or kept one is set up
    // again and opened, and an unknown one is created as an object. All end with the table in the
    // list.
    const ShortString key = NormalizeTableName(name);
    TDataTable* found = FindTable(key.View(), inMemory);
    if (found == nullptr) found = TakeKeptTable(key.View(), inMemory);
    if (found != nullptr && InUse(*found)) {
        // Exclusive access on either side rules out a second open. If one cursor has the table
        // shared, an exclusive request gets -VELLUM_OSEACCES, unless shareExclusive is set.
        if ((found->IsExclusive() || exclusive) && found->GetOpenCount() > 0 && !shareExclusive)
            return -VELLUM_OSEACCES;
        // A table a transaction keeps open shared cannot turn exclusive under its locks.
        if (exclusive && !found->IsExclusive() && found->GetOpenCount() == 0) return -VELLUM_OSEACCES;
        found->Open();
    } else if (found != nullptr) {
        // An idle object still has the settings of its last use, so they are replaced before its
        // files are opened.
        found->SetExclusive(exclusive);
        found->SetInMemory(inMemory);
        found->SetTemporary(temporary);
        try {
            found->Open(forRepair);
        } catch (...) {
            // The failed table leaves the list unless something still uses it. The original error
            // goes on to the caller.
            if (!InUse(*found)) RemoveTable(found);
            throw;
        }
        // A table opened during a transaction has to join it, or its changes would escape the
        // commit and rollback of the others.
        if (inTransaction_) {
            try {
                found->StartTransaction();
            } catch (...) {
                // Errors of this cleanup are swallowed, so the caller sees why the transaction
                // could not start.
                try {
                    found->RollbackTransaction();
                    found->Close(true);
                } catch (...) {
                }
                if (!InUse(*found)) RemoveTable(found);
                throw;
            }
        }
    } else {
        // The local owner holds the table until it is open and in the transaction. If either step
        // throws, the object is destroyed and the list has not changed.
        auto created = std::make_unique<TDataTable>(this, key.View(), exclusive, inMemory, temporary);
        created->Open(forRepair);
        if (inTransaction_) created->StartTransaction();
        found = created.get();
        tables_.push_back(std::move(created));
    }
    // Equal flags mean a plain open with both false, or one with both true. A table opened only as
    // a source or only as a result is not counted as a user. CloseTable uses the same test, so the
    // two must change together.
    if (querySource == resultTable) found->IncUserCount();
    table = found;
    return 0;
}

int TDataDirectory::CloseTable(TDataTable* table, bool dropTemporary, bool querySource, bool resultTable)
{
    // The pointer is compared with the list before it is used, so a table this directory does not
    // hold yields -VELLUM_OSENOENT.
    auto it = std::find_if(tables_.begin(), tables_.end(), [table](const auto& t) { return t.get() == table; });
    if (table == nullptr || it == tables_.end()) return -VELLUM_OSENOENT;
    // A close that fails still gives the table up: its files are closed by then.
    std::exception_ptr failure;
    try {
        // A source or a cursor's table may keep its caches for its next open.
        if (table->GetOpenCount() > 0) table->Close(dropTemporary, !resultTable && !inTransaction_);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a table with neither opens nor a transaction leaves the list, and it is kept or
    // destroyed depending on whether it still holds caches. After that the caller must not use the
    // pointer.
    if (table->GetOpenCount() == 0 && !table->InTransaction()) {
        if (table->HoldsKeptCaches()) KeepClosedTable(table);
        else RemoveTable(table);
    } else if (querySource == resultTable) table->DecUserCount();
    // Thrown last, so the list and the counts are already right when the caller sees the error.
    if (failure) std::rethrow_exception(failure);
    return 0;
}

int TDataDirectory::CreateTable(std::string_view name, bool inMemory, bool temporary, std::uint16_t localeId,
                                std::uint16_t sortId, const TFieldDescriptor* fields, std::uint16_t fieldCount,
                                std::uint32_t blobBlockSize, const ShortString& description,
                                const ShortString& password, bool encrypted, std::uint16_t userMajorVersion,
                                std::uint16_t userMinorVersion, const TIndexDescriptor* indexes,
                                int secondaryIndexCount, std::int64_t fileHoldBytes)
{
    const ShortString key = NormalizeTableName(name);
    TDataTable* table = FindTable(key.View(), inMemory);
    // An idle listed table is reused for the new files, but one in use is refused before anything
    // is touched.
    if (table != nullptr && InUse(*table)) return -VELLUM_OSEACCES;
    DropKeptTable(key.View(), inMemory);
    std::unique_ptr<TDataTable> created;
    if (table == nullptr) {
        // Stays outside the list until the files exist, so a failed create leaves no entry behind.
        created = std::make_unique<TDataTable>(this, key.View(), true, inMemory, temporary);
        table = created.get();
    }
    table->SetExclusive(true);
    table->SetInMemory(inMemory);
    table->SetTemporary(temporary);
    table->SetFileHoldBytes(fileHoldBytes);
    table->CreateTable(localeId, sortId, fields, fieldCount, blobBlockSize, description, password, encrypted,
                       userMajorVersion, userMinorVersion, indexes, secondaryIndexCount);
    // From here the directory owns the table, and OpenTable can find it by name.
    if (created) tables_.push_back(std::move(created));
    return 0;
}

int TDataDirectory::CreateTempTable(bool inMemory, ShortString& name, std::uint16_t localeId, std::uint16_t sortId,
                                    const TFieldDescriptor* fields, std::uint16_t fieldCount,
                                    std::uint32_t blobBlockSize, const ShortString& description,
                                    const ShortString& password, bool encrypted, std::uint16_t userMajorVersion,
                                    std::uint16_t userMinorVersion, const TIndexDescriptor* indexes,
                                    int secondaryIndexCount)
{
    for (std::uint32_t n = 0;; ++n) {
        // Each candidate is written to the caller's name, which on return holds the one that was
        // used.
        name = TempTableName(n);
        if (TableExists(name.View(), inMemory)) continue;
        try {
            return CreateTable(name.View(), inMemory, true, localeId, sortId, fields, fieldCount, blobBlockSize,
                               description, password, encrypted, userMajorVersion, userMinorVersion, indexes,
                               secondaryIndexCount);
        } catch (const EVellumEngineError& e) {
            // A clash: the exclusive create met a file or a link of that name, or one of the
            // three names exists now (the failed create removed its own files).
            const ShortString key = NormalizeTableName(name.View());
            // Only a name clash moves on to the next number. Any other failure, such as a full
            // disk, would repeat with every name, so it is rethrown below.
            bool clash = e.OSErrorCode == platform::win::ERROR_FILE_EXISTS ||
                         e.OSErrorCode == platform::win::ERROR_ALREADY_EXISTS;
            // TableExists looks only for the .DAT file when it checks the storage. A leftover .IDX
            // or .BLB can therefore pass that test and still make the create fail.
            for (std::string_view ext : {".DAT", ".IDX", ".BLB"}) {
                ShortString file = path_;
                file += key.View();
                file += ext;
                clash = clash || StorageFileExists(file, inMemory);
            }
            if (!clash) throw;
        }
    }
}

int TDataDirectory::DeleteTable(std::string_view name, bool inMemory)
{
    const ShortString key = NormalizeTableName(name);
    TDataTable* table = FindTable(key.View(), inMemory);
    // A table a running transaction keeps is in use as well as one with cursors.
    if (table != nullptr && InUse(*table)) return -VELLUM_OSEACCES;
    DropKeptTable(key.View(), inMemory);
    if (table != nullptr) {
        // The entry goes only after the files are deleted. If the deletion throws, the table stays
        // listed.
        table->DeleteTable();
        RemoveTable(table);
        return 0;
    }
    // With no listed object a temporary one does the work. It never enters the list and ends with
    // this call.
    TDataTable shortLived(this, key.View(), false, inMemory, false);
    shortLived.DeleteTable();
    return 0;
}

int TDataDirectory::RenameTable(std::string_view name, std::string_view newName, bool backup, bool inMemory,
                                bool takeBack)
{
    const ShortString key = NormalizeTableName(name);
    TDataTable* table = FindTable(key.View(), inMemory);
    if (table != nullptr && InUse(*table)) return -VELLUM_OSEACCES;
    const ShortString target(TrimBlanks(newName));
    DropKeptTable(key.View(), inMemory);
    // The new name is cleared as well, because a table kept under it would describe files other
    // than the renamed ones.
    DropKeptTable(target.View(), inMemory);
    if (table != nullptr) {
        table->RenameTable(target, backup, takeBack);
        // The object carries the old name: it must not serve the renamed files.
        RemoveTable(table);
        return 0;
    }
    TDataTable shortLived(this, key.View(), false, inMemory, false);
    shortLived.RenameTable(target, backup, takeBack);
    return 0;
}

// ---- transactions --------------------------------------------------------------------------

void TDataDirectory::StartTransaction(bool noRequest)
{
    // Transactions do not nest, so a second start does nothing and sends no request.
    if (inTransaction_) return;
    try {
        // The server is asked first. If it refuses, no local table has been started.
        if (IsRemote() && !noRequest) RemoteTransactionRequest(remote::REQUEST_STARTTXN);
        for (auto& table : tables_) table->StartTransaction();
    } catch (...) {
        // No table stays in the transaction, and none keeps a byte of it.
        for (auto& table : tables_) {
            try {
                table->RollbackTransaction();
            } catch (...) {
            }
        }
        throw;
    }
    // Set only after all tables have started, so a failed start leaves the directory outside a
    // transaction.
    inTransaction_ = true;
}

void TDataDirectory::CommitTransaction(bool end, bool forceFlush, bool noRequest)
{
    // Runs before the request and any locking, so the observer is told of the attempt and not of
    // its success.
    if (commitObserver_ != nullptr) commitObserver_(commitObserverOwner_, end);
    TFirstError errors;
    const std::size_t count = tables_.size();
    try {
        if (IsRemote() && !noRequest) RemoteTransactionRequest(remote::REQUEST_COMMITTXN, end, forceFlush);
        // Each phase covers all tables before the next one begins. No table flushes until every
        // lock is held, and none keeps its commit until every flush has succeeded, so a failure
        // can still be taken back everywhere.
        for (std::size_t i = count; i-- > 0;) tables_[i]->CommitLock();
        for (std::size_t i = count; i-- > 0;) tables_[i]->CommitFlush(end, forceFlush);
        for (std::size_t i = count; i-- > 0;) tables_[i]->KeepCommit();
    } catch (...) {
        errors.Keep(std::current_exception());
        // A failed commit lands neither in part nor later: every table's files as before it.
        for (std::size_t i = count; i-- > 0;) {
            // Each table is taken back in its own step, so one that fails does not stop the rest.
            if (tables_[i]->InTransaction()) errors.Step([&] { tables_[i]->TakeBackCommit(); });
        }
    }
    // A failed interval commit ends the transaction too: its locks are all given back.
    const bool final = end || errors.Failed();
    // Runs from the back because RemoveTable erases entries. With tables A, B and C, removing B at
    // index 1 shifts only C, which is already done, and A is still at index 0.
    for (std::size_t i = count; i-- > 0;) {
        TDataTable* table = tables_[i].get();
        errors.Step([&] { table->CommitEnd(final); });
        // Such a table was held by the transaction alone. Its last user closed it earlier, so it
        // is closed and destroyed now.
        if (table->GetOpenCount() == 0 && !table->InTransaction()) {
            errors.Step([&] { table->Close(true); });
            RemoveTable(table);
        }
    }
    // An interval commit keeps the directory in the transaction: tables opened later join.
    if (final) inTransaction_ = false;
    // Thrown after all tables are settled. The first error is the one that made the commit fail,
    // not one from the cleanup.
    errors.RethrowIfAny();
}

void TDataDirectory::RollbackTransaction(bool noRequest)
{
    TFirstError errors;
    // The client's tables leave the transaction whatever the server answers.
    if (IsRemote() && !noRequest) errors.Step([&] { RemoteTransactionRequest(remote::REQUEST_ROLLBACKTXN); });
    // Goes backwards for the same reason as the commit, as tables can leave the list on the way.
    for (std::size_t i = tables_.size(); i-- > 0;) {
        TDataTable* table = tables_[i].get();
        errors.Step([&] { table->RollbackTransaction(); });
        if (table->GetOpenCount() == 0 && !table->InTransaction()) {
            errors.Step([&] { table->Close(true); });
            RemoveTable(table);
        }
    }
    // Cleared even when a step failed. Otherwise the next StartTransaction would return at once
    // and start nothing.
    inTransaction_ = false;
    errors.RethrowIfAny();
}

}  // namespace vellum
