#pragma once
// TDataDirectory: one open database of a session: a folder of table files or
// the in-memory database "Memory". It keeps the shared tables (TDataTable) of that
// database so that every cursor of the session opening the same table works through one
// table object, decides exclusive use, creates, deletes and renames tables for the
// cursors, lists and tests table names, makes temporary table names and runs transactions
// over all its tables. A few closed tables keep their caches (their files closed) for their
// next open while their files show no change. Routines that answer an int answer 0 or a
// negated engine code that the cursor raises; exceptions of the table objects pass through.
//
// Table names are normalised here: trimmed, and a trailing ".DAT" (any case) stripped
// before they are stored or compared, so one table never gets two shared objects.
//
// A directory of a remote session has no path: it names a database of the server, which
// gave it its server handle, and its names, tests and transactions are requests.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/base/ShortString.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/values/FieldDescriptor.h"

namespace vellum {

class TDataSession;
class TDataTable;
class TDataCursor;
class TDataQuery;

class TDataDirectory {
public:
    TDataDirectory(TDataSession* session, std::string_view databaseName, std::string_view path);
    // Rolls back (which ends any open transaction of its tables), then frees every table.
    virtual ~TDataDirectory();
    TDataDirectory(const TDataDirectory&) = delete;
    TDataDirectory& operator=(const TDataDirectory&) = delete;

    TDataSession* GetSession() const { return session_; }
    std::int32_t GetServerHandle() const { return serverHandle_; }
    void SetServerHandle(std::int32_t handle) { serverHandle_ = handle; }
    bool IsRemote() const;
    const ShortString& DatabaseName() const { return databaseName_; }
    // The folder with a trailing delimiter, or empty ("Memory" without a path).
    const ShortString& GetPath() const { return path_; }
    // The database item of error messages: the database name in remote and server sessions,
    // else the path.
    ShortString GetDatabaseName() const;
    bool InTransaction() const { return inTransaction_; }

    // Use count (16-bit, not below 0).
    void AddRef();
    void Release();
    std::uint16_t UseCount() const { return useCount_; }

    // Cursors and statements are registered only in server sessions; elsewhere the calls
    // do nothing. The directory does not own them.
    void AddCursor(TDataCursor* cursor);
    void RemoveCursor(TDataCursor* cursor);
    void AddStatement(TDataQuery* statement);
    void RemoveStatement(TDataQuery* statement);

    // Closed tables that kept their caches for their next open.
    std::size_t KeptTableCount() const { return keptTables_.size(); }
    // The shared tables, first to last.
    std::size_t TableCount() const { return tables_.size(); }
    TDataTable* Table(std::size_t index) const { return tables_[index].get(); }
    // The shared table of that name and in-memory flag, or none.
    TDataTable* FindTable(std::string_view name, bool inMemory) const;

    // Names of the ".DAT" files of the path (found without regard to case) without their
    // extension; the in-memory name space for the database "Memory".
    void GetTableNames(std::vector<std::string>& names);
    bool TableExists(std::string_view name, bool inMemory);

    // Out table is set when the answer is 0. forRepair: the open of a verification or repair
    // (TDataTable::Open).
    int OpenTable(std::string_view name, TDataTable*& table, bool querySource, bool resultTable, bool temporary,
                  bool inMemory, bool shareExclusive, bool exclusive, bool forRepair = false);
    int CloseTable(TDataTable* table, bool dropTemporary, bool querySource, bool resultTable);
    int CreateTable(std::string_view name, bool inMemory, bool temporary, std::uint16_t localeId,
                    std::uint16_t sortId, const TFieldDescriptor* fields, std::uint16_t fieldCount,
                    std::uint32_t blobBlockSize, const ShortString& description, const ShortString& password,
                    bool encrypted, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                    const TIndexDescriptor* indexes, int secondaryIndexCount, std::int64_t fileHoldBytes = 0);
    // A temporary table under the first free name of MakeTempTableName, its files created
    // exclusively; when a file of that name appears meanwhile (a clash), the next name is
    // tried. Answers 0 with the name (".DAT" included) or a negated code.
    int CreateTempTable(bool inMemory, ShortString& name, std::uint16_t localeId, std::uint16_t sortId,
                        const TFieldDescriptor* fields, std::uint16_t fieldCount, std::uint32_t blobBlockSize,
                        const ShortString& description, const ShortString& password, bool encrypted,
                        std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                        const TIndexDescriptor* indexes, int secondaryIndexCount);
    int DeleteTable(std::string_view name, bool inMemory);
    // takeBack: moving a table back where it was (see TDataTable::RenameTable).
    int RenameTable(std::string_view name, std::string_view newName, bool backup, bool inMemory,
                    bool takeBack = false);

    // Transactions over every table. noRequest keeps a remote directory from sending the
    // request (the SQL engine mirrors a server-side transaction on the client).
    void StartTransaction(bool noRequest);
    void CommitTransaction(bool end, bool forceFlush, bool noRequest);
    void RollbackTransaction(bool noRequest);
    // Told of every commit before it runs, with its end flag (counts commits for tests).
    using TCommitObserver = void (*)(void* owner, bool end);
    void SetCommitObserver(void* owner, TCommitObserver observer)
    {
        commitObserverOwner_ = owner;
        commitObserver_ = observer;
    }

    // A table name stored and compared by the directory: trimmed, a trailing ".DAT" (any
    // case) stripped.
    static ShortString NormalizeTableName(std::string_view name);

private:
    // Remote branches (engine/core/remote/RemoteDirectoryBranches.cpp).
    void RemoteGetTableNames(std::vector<std::string>& names);
    bool RemoteTableExists(std::string_view name, bool inMemory);
    void RemoteTransactionRequest(std::uint16_t code, bool end = false, bool forceFlush = false);

    bool IsMemoryDatabase() const;
    // A table is in use when it has cursors or is in a transaction.
    static bool InUse(const TDataTable& table);
    void RemoveTable(TDataTable* table);
    // Tables whose last close kept their caches (TDataTable::HoldsKeptCaches), oldest
    // first, at most MaxKeptTables: the next open of the name takes one up again.
    static constexpr std::size_t MaxKeptTables = 4;
    void KeepClosedTable(TDataTable* table);
    // Moves the kept table of that name back to the shared tables; none when there is none.
    TDataTable* TakeKeptTable(std::string_view name, bool inMemory);
    void DropKeptTable(std::string_view name, bool inMemory);

    TDataSession* session_;
    std::int32_t serverHandle_ = 0;
    ShortString databaseName_;
    ShortString path_;
    std::vector<std::unique_ptr<TDataTable>> tables_;
    std::vector<std::unique_ptr<TDataTable>> keptTables_;
    std::vector<TDataCursor*> cursors_;
    std::vector<TDataQuery*> statements_;
    std::uint16_t useCount_ = 0;
    bool inTransaction_ = false;
    TCommitObserver commitObserver_ = nullptr;
    void* commitObserverOwner_ = nullptr;
};

// The first name of the first 5 digits of abs(current thread id) + n + ".DAT" (n = 0, 1,
// ...) for which TableExists is false.
ShortString MakeTempTableName(TDataDirectory& directory, bool inMemory);

}  // namespace vellum
