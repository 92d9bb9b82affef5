/*
 * Builds and throws the engine's exceptions from one process-wide record of the last error.
 * RaiseTableError and its siblings forward to the full RaiseEngineError, which reads the thread's
 * system error values, takes the error lock, fills the record and throws. The exception's
 * constructor then reads the record back, through EngineErrorContext and EngineErrorMessage, to
 * fill its fields and text, so the record must be complete before the throw. The text comes from
 * kErrorTable, whose placeholders draw on items of the record. Separate routines translate system
 * error values to engine codes.
 */
#include "engine/storage/base/EngineErrors.h"

#include <array>
#include <charconv>
#include <mutex>

#include "platform/win/LastError.h"

namespace vellum {

namespace {

// args pairs the placeholders of message with record items by position, so the two must be kept in
// step when a text is reworded: a placeholder without an item is printed as a literal %s, and a
// surplus item is ignored.
struct ErrorEntry {
    EngineCode code;
    const char* name;
    const char* message;           // nullptr: the default text
    int args[3];  // context items filling the placeholders, in order; -1 ends the list
};

// Rows are found by code, so their order does not matter as long as no code appears twice; the
// first match would win. The items follow the wording: VELLUM_REMOTENOTAUTH uses {1, 2, 0} because
// its text names the user, then the database, then the server.
const ErrorEntry kErrorTable[] = {
    {VELLUM_BOF, "VELLUM_BOF", "Beginning of table '%s' unexpectedly encountered", {3, -1, -1}},
    {VELLUM_EOF, "VELLUM_EOF", "End of table '%s' unexpectedly encountered", {3, -1, -1}},
    {VELLUM_KEYORRECDELETED, "VELLUM_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {3, -1, -1}},
    {VELLUM_NOCURRREC, "VELLUM_NOCURRREC", "No current record in the table '%s'", {3, -1, -1}},
    {VELLUM_RECNOTFOUND, "VELLUM_RECNOTFOUND", "Record not found in the table '%s'", {3, -1, -1}},
    {VELLUM_ENDOFBLOB, "VELLUM_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", {3, -1, -1}},
    {VELLUM_HEADERCORRUPT, "VELLUM_HEADERCORRUPT", "Header information corrupt in the table '%s'", {3, -1, -1}},
    {VELLUM_FILECORRUPT, "VELLUM_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {3, -1, -1}},
    {VELLUM_MEMOCORRUPT, "VELLUM_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {3, -1, -1}},
    {VELLUM_INDEXCORRUPT, "VELLUM_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {3, -1, -1}},
    {VELLUM_READERR, "VELLUM_READERR", "Error reading from the table '%s'", {3, -1, -1}},
    {VELLUM_WRITEERR, "VELLUM_WRITEERR", "Error writing to the table '%s'", {3, -1, -1}},
    {VELLUM_FILEDELETEFAIL, "VELLUM_FILEDELETEFAIL", "Cannot delete the table '%s'", {3, -1, -1}},
    {VELLUM_FILENOACCESS, "VELLUM_FILENOACCESS", "Error accessing header information for the table '%s'", {3, -1, -1}},
    {VELLUM_RECTOOBIG, "VELLUM_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {3, -1, -1}},
    {VELLUM_TABLEFULL, "VELLUM_TABLEFULL", "The table '%s' is full and cannot contain any more data", {3, -1, -1}},
    {VELLUM_INTERNALLIMIT, "VELLUM_INTERNALLIMIT", "Too many filters defined for the table '%s'", {3, -1, -1}},
    {VELLUM_INDEXLIMIT, "VELLUM_INDEXLIMIT", "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'", {3, -1, -1}},
    {VELLUM_FLDLIMIT, "VELLUM_FLDLIMIT", "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in the table '%s'", {3, -1, -1}},
    {VELLUM_OPENBLOBLIMIT, "VELLUM_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", {3, -1, -1}},
    {VELLUM_BLOBLIMIT, "VELLUM_BLOBLIMIT", "Too many blob fields or invalid blob block size specified for the table '%s'", {3, -1, -1}},
    {VELLUM_KEYVIOL, "VELLUM_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {5, 3, -1}},
    {VELLUM_MINVALERR, "VELLUM_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {4, 3, -1}},
    {VELLUM_MAXVALERR, "VELLUM_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {4, 3, -1}},
    {VELLUM_REQDERR, "VELLUM_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {4, 3, -1}},
    {VELLUM_OUTOFRANGE, "VELLUM_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {4, 3, -1}},
    {VELLUM_PRIMARYKEYREDEFINE, "VELLUM_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {3, -1, -1}},
    {VELLUM_INVALIDBLOBOFFSET, "VELLUM_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", {3, -1, -1}},
    {VELLUM_INVALIDFLDTYPE, "VELLUM_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {4, 3, -1}},
    {VELLUM_INVALIDVCHKSTRUCT, "VELLUM_INVALIDVCHKSTRUCT", "Invalid default, min or max validity check, or expression specified for the field '%s' in the table '%s'", {4, 3, -1}},
    {VELLUM_INDEXNAMEREQUIRED, "VELLUM_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {3, -1, -1}},
    {VELLUM_INVALIDPASSWORD, "VELLUM_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {3, -1, -1}},
    {VELLUM_INVALIDINDEXNAME, "VELLUM_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {5, 3, -1}},
    {VELLUM_INVALIDIDXDESC, "VELLUM_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {4, 5, 3}},
    {VELLUM_INVALIDKEY, "VELLUM_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {5, 3, -1}},
    {VELLUM_INDEXEXISTS, "VELLUM_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {5, 3, -1}},
    {VELLUM_INVALIDBLOBLEN, "VELLUM_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", {3, -1, -1}},
    {VELLUM_INVALIDBLOBHANDLE, "VELLUM_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", {3, -1, -1}},
    {VELLUM_TABLEOPEN, "VELLUM_TABLEOPEN", "The table '%s' is already in use", {3, -1, -1}},
    {VELLUM_INVALIDFIELDNAME, "VELLUM_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {4, 3, -1}},
    {VELLUM_NOSUCHFILTER, "VELLUM_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {3, -1, -1}},
    {VELLUM_INVALIDFILTER, "VELLUM_INVALIDFILTER", "Filter error for the table '%s' - %s", {3, 6, -1}},
    {VELLUM_INVALIDINDEXDELETE, "VELLUM_INVALIDINDEXDELETE", "The primary index cannot be removed from the table '%s'", {3, -1, -1}},
    {VELLUM_LOCKED, "VELLUM_LOCKED", "The table '%s' is already locked by another user", {3, -1, -1}},
    {VELLUM_UNLOCKFAILED, "VELLUM_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", {3, -1, -1}},
    {VELLUM_LOCKTIMEOUT, "VELLUM_LOCKTIMEOUT", "General lock failure with the table '%s'", {3, -1, -1}},
    {VELLUM_NEEDEXCLACCESS, "VELLUM_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {3, -1, -1}},
    {VELLUM_RECLOCKFAILED, "VELLUM_RECLOCKFAILED", "Record in the table '%s' is in use by another user", {3, -1, -1}},
    {VELLUM_NOTSUFFTABLERIGHTS, "VELLUM_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {3, -1, -1}},
    {VELLUM_NOTABLOB, "VELLUM_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", {4, 3, -1}},
    {VELLUM_NOTINITIALIZED, "VELLUM_NOTINITIALIZED", "The database engine is not initialized", {-1, -1, -1}},
    {VELLUM_OSENOENT, "VELLUM_OSENOENT", "Table '%s' does not exist", {3, -1, -1}},
    {VELLUM_OSEMFILE, "VELLUM_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {3, -1, -1}},
    {VELLUM_OSEACCES, "VELLUM_OSEACCES", "Access denied to table '%s'", {3, -1, -1}},
    {VELLUM_OSEBADF, "VELLUM_OSEBADF", "Invalid operating system file handle for the table '%s'", {3, -1, -1}},
    {VELLUM_OSENOMEM, "VELLUM_OSENOMEM", "There is insufficient operating system memory available for the current operation", {-1, -1, -1}},
    {VELLUM_OSEINVMEM, "VELLUM_OSEINVMEM", "Invalid length for the in-memory table '%s'", {3, -1, -1}},
    {VELLUM_OSENODEV, "VELLUM_OSENODEV", "Access denied to logical operating system device for the table '%s'", {3, -1, -1}},
    {VELLUM_OSENOTSAM, "VELLUM_OSENOTSAM", "The table '%s' has been moved", {3, -1, -1}},
    {VELLUM_OSUNKNOWN, "VELLUM_OSUNKNOWN", "An unknown operating system error %s occurred with the table '%s'", {7, 3, -1}},
    {VELLUM_REMOTECOMMLOST, "VELLUM_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {0, -1, -1}},
    {VELLUM_REMOTEUNKNOWN, "VELLUM_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {6, 0, -1}},
    {VELLUM_REMOTECONNECT, "VELLUM_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {0, -1, -1}},
    {VELLUM_REMOTENOLOGIN, "VELLUM_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {0, -1, -1}},
    {VELLUM_REMOTEMAXCONNECT, "VELLUM_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of connections has been reached", {0, -1, -1}},
    {VELLUM_REMOTEADDRESSBLOCK, "VELLUM_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {0, -1, -1}},
    {VELLUM_REMOTECALLBACK, "VELLUM_REMOTECALLBACK", nullptr, {-1, -1, -1}},
    {VELLUM_REMOTECALLBACKERR, "VELLUM_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {0, -1, -1}},
    {VELLUM_REMOTEVERSION, "VELLUM_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {0, -1, -1}},
    {VELLUM_REMOTEINVLOGIN, "VELLUM_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {0, -1, -1}},
    {VELLUM_REMOTENOTAUTH, "VELLUM_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {1, 2, 0}},
    {VELLUM_REMOTENOTADMIN, "VELLUM_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {1, 0, -1}},
    {VELLUM_REMOTEINVUSER, "VELLUM_REMOTEINVUSER", "The user name is either invalid or blank", {-1, -1, -1}},
    {VELLUM_REMOTENOUSER, "VELLUM_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {1, 0, -1}},
    {VELLUM_REMOTEDUPUSER, "VELLUM_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {1, 0, -1}},
    {VELLUM_REMOTEINVDB, "VELLUM_REMOTEINVDB", "The database name or directory is either invalid or blank", {-1, -1, -1}},
    {VELLUM_REMOTENODB, "VELLUM_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {2, 0, -1}},
    {VELLUM_REMOTEDUPDB, "VELLUM_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {2, 0, -1}},
    {VELLUM_REMOTEINVDBUSER, "VELLUM_REMOTEINVDBUSER", "The database user name is either invalid or blank", {-1, -1, -1}},
    {VELLUM_REMOTENODBUSER, "VELLUM_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {1, 2, 0}},
    {VELLUM_REMOTEDUPDBUSER, "VELLUM_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {1, 2, 0}},
    {VELLUM_REMOTEINVREQUEST, "VELLUM_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {0, -1, -1}},
    {VELLUM_IMPORTERROR, "VELLUM_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {3, 6, -1}},
    {VELLUM_EXPORTERROR, "VELLUM_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {3, 6, -1}},
    {VELLUM_SQLPARSE, "VELLUM_SQLPARSE", "SQL error - %s", {6, -1, -1}},
    {VELLUM_OLDVERSION, "VELLUM_OLDVERSION", "The table '%s' is not the correct version", {3, -1, -1}},
    {VELLUM_SEARCHCOLREQD, "VELLUM_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {4, 5, 3}},
    {VELLUM_TABLEEXISTS, "VELLUM_TABLEEXISTS", "The table '%s' already exists", {3, -1, -1}},
    {VELLUM_COMPRESS, "VELLUM_COMPRESS", "Error compressing data", {-1, -1, -1}},
    {VELLUM_UNCOMPRESS, "VELLUM_UNCOMPRESS", "Error uncompressing data", {-1, -1, -1}},
    {VELLUM_CANNOTLOADLDDRV, "VELLUM_CANNOTLOADLDDRV", "The language driver for the table '%s' is not available or installed", {3, -1, -1}},
};

constexpr const char* kUnknownError = "An unknown error occurred";

// Linear search; the result points into the static table and stays valid for the program's life.
// It is null for a code without a row, so callers must test it before use.
const ErrorEntry* FindEntry(EngineCode code)
{
    for (const ErrorEntry& e : kErrorTable)
        if (e.code == code) return &e;
    return nullptr;
}

// Context of the last stored error. The text items are indexed by the Ctx constants, while the two
// system values are kept as numbers and become text only in EngineErrorContext.
struct LastErrorRecord {
    EngineCode code = 0;
    std::int32_t osError = 0;
    std::int32_t socketError = 0;
    // Seven slots, matching the range 0..6 that EngineErrorContext accepts and the exception's
    // constructor copies; a new item means changing all three.
    std::array<ShortString, 7> items;
};

// Recursive because the holder may come back: a thread that has called LockLastEngineError can
// still call GetLastEngineErrorCode or RaiseEngineError, which lock again. With a plain mutex it
// would block on itself. The local static is built on first use, so an error raised during the
// set-up of other globals finds it ready.
std::recursive_mutex& ErrorLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// One record for the whole process, not one per thread, so a thread that reads several items as a
// set must hold the error lock, or another thread's error may come between them.
LastErrorRecord& Record()
{
    static LastErrorRecord record;
    return record;
}

std::string DecimalText(std::int32_t value)
{
    // The longest value, -2147483648, takes 11 characters. to_chars writes no terminating zero,
    // hence the string is built up to the end pointer.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::int32_t DecimalValue(const std::string& text)
{
    // from_chars leaves value alone when the text does not start with a number, so empty or
    // non-numeric text gives 0.
    std::int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Releases the error lock when the raise routine leaves, also through its exception.
struct ErrorLockGuard {
    ErrorLockGuard() { LockLastEngineError(); }
    ~ErrorLockGuard() { UnlockLastEngineError(); }
    ErrorLockGuard(const ErrorLockGuard&) = delete;
    ErrorLockGuard& operator=(const ErrorLockGuard&) = delete;
};

}  // namespace

// Takes a snapshot of the record, so a handler can still read this error's context after a later
// error has replaced the record. The code argument sets ErrorCode and selects the message; it is
// not compared with the code in the record.
EVellumEngineError::EVellumEngineError(EngineCode code)
    : platform::EDatabaseError(std::string()), ErrorCode(code)
{
    for (int i = 0; i < 7; ++i) ErrorContext[i] = EngineErrorContext(i);
    OSErrorCode = DecimalValue(EngineErrorContext(CtxOSError));
    SubErrorCode = DecimalValue(EngineErrorContext(CtxSocketError));
    std::string message = "Vellum Engine Error # " + DecimalText(code) + " " + EngineErrorMessage(code);
    // With a five-digit code the prefix takes 28 characters, so a full message of 254 would make
    // 282 and lose its last 27.
    if (message.size() > 255) message.resize(255);
    SetMessage(std::move(message));
}

// For callers that need several reads of the record to belong to one error. Each call needs a
// matching UnlockLastEngineError on the same thread.
void LockLastEngineError() { ErrorLock().lock(); }
void UnlockLastEngineError() { ErrorLock().unlock(); }

void ClearLastEngineError()
{
    Record() = LastErrorRecord{};
}

// Replaces each field of the record, so an item passed empty does not keep text from an earlier
// error. It takes no lock itself; RaiseEngineError calls it with the lock held.
void StoreLastEngineError(EngineCode code, std::int32_t osError, std::int32_t socketError,
                          std::string_view server, std::string_view user, std::string_view database,
                          std::string_view table, std::string_view field, std::string_view index,
                          std::string_view text)
{
    LastErrorRecord& r = Record();
    r.code = code;
    r.osError = osError;
    r.socketError = socketError;
    r.items[CtxServer] = server;
    r.items[CtxUser] = user;
    r.items[CtxDatabase] = database;
    r.items[CtxTable] = table;
    r.items[CtxField] = field;
    r.items[CtxIndex] = index;
    r.items[CtxText] = text;
}

std::int32_t GetOSErrorCode() { return platform::win::GetLastError(); }
std::int32_t GetSocketErrorCode() { return platform::win::GetSocketLastError(); }

// Does not return. The thrown object is built inside RaiseEngineException while the guard still
// holds the lock, so another thread raising an error cannot change the record between the store
// and the constructor's reads; unwinding then releases the lock.
void RaiseEngineError(EngineCode code, std::string_view server, std::string_view user,
                      std::string_view database, std::string_view table, std::string_view field,
                      std::string_view index, std::string_view text)
{
    // Read the thread's error values before anything else can change them.
    std::int32_t socketError = GetSocketErrorCode();
    std::int32_t osError = GetOSErrorCode();
    ErrorLockGuard guard;
    ClearLastEngineError();
    StoreLastEngineError(code, osError, socketError, server, user, database, table, field, index, text);
    RaiseEngineException(code);
}

void RaiseEngineError(EngineCode code) { RaiseEngineError(code, {}, {}, {}, {}, {}, {}, {}); }

// Leaves server and user empty, so it suits messages built on the table, such as "Table 'orders'
// does not exist" for VELLUM_OSENOENT; a message naming the server would show ''.
void RaiseTableError(EngineCode code, std::string_view database, std::string_view table)
{
    RaiseEngineError(code, {}, {}, database, table, {}, {}, {});
}

void RaiseFieldError(EngineCode code, std::string_view database, std::string_view table,
                     std::string_view field)
{
    RaiseEngineError(code, {}, {}, database, table, field, {}, {});
}

// VELLUM_INVALIDIDXDESC and VELLUM_SEARCHCOLREQD name both a field and an index, so they need the
// full RaiseEngineError; raised from here, the field would print as ''.
void RaiseIndexError(EngineCode code, std::string_view database, std::string_view table,
                     std::string_view index)
{
    RaiseEngineError(code, {}, {}, database, table, {}, index, {});
}

void RaiseTextError(EngineCode code, std::string_view database, std::string_view table,
                    std::string_view text)
{
    RaiseEngineError(code, {}, {}, database, table, {}, {}, text);
}

// Throws from the record as it stands, without storing or locking; called on its own, it reports
// the context of the last stored error.
void RaiseEngineException(EngineCode code) { throw EVellumEngineError(code); }

// Fills the message from the current record, so the same code gives different texts as the record
// changes. For VELLUM_KEYVIOL, args {5, 3, -1} with item 5 "ByName" and item 3 "orders" give
// "Duplicate key found in the index 'ByName' of the table 'orders'".
std::string EngineErrorMessage(EngineCode code)
{
    const ErrorEntry* entry = FindEntry(code);
    if (entry == nullptr || entry->message == nullptr) return kUnknownError;
    // Placeholders are filled literally: a context text is never a format string.
    std::string out;
    int arg = 0;
    for (const char* p = entry->message; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && arg < 3 && entry->args[arg] >= 0) {
            out += EngineErrorContext(entry->args[arg++]);
            ++p;
        } else {
            out += *p;
        }
    }
    if (out.size() > 254) out.resize(254);
    return out;
}

// An item number outside the known ones gives an empty string instead of an error, so a wrong
// number in kErrorTable shows up only as a gap in the message.
std::string EngineErrorContext(int item)
{
    const LastErrorRecord& r = Record();
    if (item >= 0 && item <= 6) return r.items[static_cast<std::size_t>(item)].Str();
    if (item == CtxOSError) return DecimalText(r.osError);
    if (item == CtxSocketError) return DecimalText(r.socketError);
    return {};
}

// VELLUM_NONE is tested first because it has no row in the table; other codes without a row give
// an empty name.
std::string ErrorCodeName(EngineCode code)
{
    if (code == VELLUM_NONE) return "VELLUM_NONE";
    const ErrorEntry* entry = FindEntry(code);
    return entry ? entry->name : "";
}

// Gives 0 until an error is stored and again after ClearLastEngineError. As the record is shared,
// the code may stem from another thread's error.
EngineCode GetLastEngineErrorCode()
{
    ErrorLockGuard guard;
    return Record().code;
}

// Goes by the exception's dynamic type, so an engine error caught as std::exception keeps its
// code; foreign exceptions count as VELLUM_OSUNKNOWN.
EngineCode EngineErrorCodeOf(const std::exception& e)
{
    if (auto* engine = dynamic_cast<const EVellumEngineError*>(&e)) return engine->ErrorCode;
    return VELLUM_OSUNKNOWN;
}

// The inputs are Win32 error values, and several can share one engine code: 2 and 3 (file or path
// not found) both give VELLUM_OSENOENT. Zero, meaning no error, also lands in the default and
// gives VELLUM_OSUNKNOWN, so the result is meaningful only after a failure.
EngineCode MapOSErrorValue(std::int32_t osError)
{
    switch (osError) {
    case 2:
    case 3: return VELLUM_OSENOENT;
    case 4: return VELLUM_OSEMFILE;
    case 5:
    case 32:
    case 65: return VELLUM_OSEACCES;
    case 6: return VELLUM_OSEBADF;
    case 8: return VELLUM_OSENOMEM;
    case 15: return VELLUM_OSENODEV;
    case 17: return VELLUM_OSENOTSAM;
    default: return VELLUM_OSUNKNOWN;
    }
}

// Must directly follow the failed system call, since later calls on the thread may overwrite the
// value.
EngineCode MapOSError() { return MapOSErrorValue(GetOSErrorCode()); }

}  // namespace vellum
