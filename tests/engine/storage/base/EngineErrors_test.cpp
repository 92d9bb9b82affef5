/*
 * Tests how an engine error is raised, formatted and remembered. A raise throws an exception with
 * its own code, context items and OS error numbers, and it also leaves the code and the context in
 * a shared last-error record, which EngineErrorMessage, EngineErrorContext and
 * GetLastEngineErrorCode read afterwards. The Raise helper turns the throw into a returned value,
 * so that a test can look at both places. The record outlives a single test, so the order of calls
 * matters: set the OS error, raise, then query before another raise replaces the items.
 */
#include "engine/storage/base/EngineErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Exceptions.h"
#include "platform/win/LastError.h"

using namespace vellum;

namespace {

// One row of the code table. The number is written out apart from the symbol, so a renumbered
// constant fails the test instead of moving along with it.
struct ErrorCase {
    EngineCode code;
    int value;
    const char* name;
    // Held without the prefix: for 8705 the test puts "Vellum Engine Error # 8705 " in front
    // before it compares the text with the exception's message.
    const char* message;  // with server SRV, user USR, database DB, table TBL, field FLD,
                          // index IDX, text TXT and OS error 1117
};

// A message shows only the items that its template names. The VELLUM_KEYVIOL row contains IDX and
// TBL, and the other texts passed to the raise must leave no trace in it. A new row also needs a
// new total in the size check of the test that walks this table.
const ErrorCase kCases[] = {
    {VELLUM_BOF, 8705, "VELLUM_BOF", "Beginning of table 'TBL' unexpectedly encountered"},
    {VELLUM_EOF, 8706, "VELLUM_EOF", "End of table 'TBL' unexpectedly encountered"},
    {VELLUM_KEYORRECDELETED, 8708, "VELLUM_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table 'TBL'"},
    {VELLUM_NOCURRREC, 8709, "VELLUM_NOCURRREC", "No current record in the table 'TBL'"},
    {VELLUM_RECNOTFOUND, 8710, "VELLUM_RECNOTFOUND", "Record not found in the table 'TBL'"},
    {VELLUM_ENDOFBLOB, 8711, "VELLUM_ENDOFBLOB", "End of blob data in the table 'TBL' reached prematurely"},
    {VELLUM_HEADERCORRUPT, 8961, "VELLUM_HEADERCORRUPT", "Header information corrupt in the table 'TBL'"},
    {VELLUM_FILECORRUPT, 8962, "VELLUM_FILECORRUPT", "Data record buffers corrupt in the table 'TBL'"},
    {VELLUM_MEMOCORRUPT, 8963, "VELLUM_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'TBL'"},
    {VELLUM_INDEXCORRUPT, 8965, "VELLUM_INDEXCORRUPT", "Index page buffers corrupt in the table 'TBL'"},
    {VELLUM_READERR, 9217, "VELLUM_READERR", "Error reading from the table 'TBL'"},
    {VELLUM_WRITEERR, 9218, "VELLUM_WRITEERR", "Error writing to the table 'TBL'"},
    {VELLUM_FILEDELETEFAIL, 9220, "VELLUM_FILEDELETEFAIL", "Cannot delete the table 'TBL'"},
    {VELLUM_FILENOACCESS, 9221, "VELLUM_FILENOACCESS", "Error accessing header information for the table 'TBL'"},
    {VELLUM_RECTOOBIG, 9477, "VELLUM_RECTOOBIG", "Maximum record size exceeded in the table 'TBL'"},
    {VELLUM_TABLEFULL, 9479, "VELLUM_TABLEFULL", "The table 'TBL' is full and cannot contain any more data"},
    {VELLUM_INTERNALLIMIT, 9482, "VELLUM_INTERNALLIMIT", "Too many filters defined for the table 'TBL'"},
    {VELLUM_INDEXLIMIT, 9487, "VELLUM_INDEXLIMIT", "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table 'TBL'"},
    {VELLUM_FLDLIMIT, 9492, "VELLUM_FLDLIMIT", "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in the table 'TBL'"},
    {VELLUM_OPENBLOBLIMIT, 9494, "VELLUM_OPENBLOBLIMIT", "Too many blobs opened in the table 'TBL'"},
    {VELLUM_BLOBLIMIT, 9498, "VELLUM_BLOBLIMIT", "Too many blob fields or invalid blob block size specified for the table 'TBL'"},
    {VELLUM_KEYVIOL, 9729, "VELLUM_KEYVIOL", "Duplicate key found in the index 'IDX' of the table 'TBL'"},
    {VELLUM_MINVALERR, 9730, "VELLUM_MINVALERR", "The value for the field 'FLD' in the table 'TBL' is below the minimum allowable value"},
    {VELLUM_MAXVALERR, 9731, "VELLUM_MAXVALERR", "The value for the field 'FLD' in the table 'TBL' is above the maximum allowable value"},
    {VELLUM_REQDERR, 9732, "VELLUM_REQDERR", "A value must be provided for the field 'FLD' in the table 'TBL'"},
    {VELLUM_OUTOFRANGE, 9985, "VELLUM_OUTOFRANGE", "Invalid field number or name 'FLD' specified for the table 'TBL'"},
    {VELLUM_PRIMARYKEYREDEFINE, 9993, "VELLUM_PRIMARYKEYREDEFINE", "A primary index is already defined for the table 'TBL' and cannot be added again"},
    {VELLUM_INVALIDBLOBOFFSET, 9998, "VELLUM_INVALIDBLOBOFFSET", "Invalid blob offset into the table 'TBL' specified"},
    {VELLUM_INVALIDFLDTYPE, 10000, "VELLUM_INVALIDFLDTYPE", "Invalid field definition specified for the field 'FLD' in the table 'TBL'"},
    {VELLUM_INVALIDVCHKSTRUCT, 10006, "VELLUM_INVALIDVCHKSTRUCT", "Invalid default, min or max validity check, or expression specified for the field 'FLD' in the table 'TBL'"},
    {VELLUM_INDEXNAMEREQUIRED, 10010, "VELLUM_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table 'TBL'"},
    {VELLUM_INVALIDPASSWORD, 10015, "VELLUM_INVALIDPASSWORD", "Password provided for the table 'TBL' is invalid"},
    {VELLUM_INVALIDINDEXNAME, 10022, "VELLUM_INVALIDINDEXNAME", "Invalid secondary index name 'IDX' specified for the table 'TBL'"},
    {VELLUM_INVALIDIDXDESC, 10023, "VELLUM_INVALIDIDXDESC", "Invalid field number 'FLD' specified in the index 'IDX' for the table 'TBL'"},
    {VELLUM_INVALIDKEY, 10026, "VELLUM_INVALIDKEY", "Invalid key size specified in the index 'IDX' for the table 'TBL'"},
    {VELLUM_INDEXEXISTS, 10027, "VELLUM_INDEXEXISTS", "The secondary index 'IDX' already exists for the table 'TBL'"},
    {VELLUM_INVALIDBLOBLEN, 10029, "VELLUM_INVALIDBLOBLEN", "Invalid blob length in the table 'TBL'"},
    {VELLUM_INVALIDBLOBHANDLE, 10030, "VELLUM_INVALIDBLOBHANDLE", "Invalid blob handle for the table 'TBL' specified"},
    {VELLUM_TABLEOPEN, 10031, "VELLUM_TABLEOPEN", "The table 'TBL' is already in use"},
    {VELLUM_INVALIDFIELDNAME, 10038, "VELLUM_INVALIDFIELDNAME", "Invalid or duplicate field name 'FLD' specified for the table 'TBL'"},
    {VELLUM_NOSUCHFILTER, 10050, "VELLUM_NOSUCHFILTER", "Invalid filter handle specified for the table 'TBL'"},
    {VELLUM_INVALIDFILTER, 10051, "VELLUM_INVALIDFILTER", "Filter error for the table 'TBL' - TXT"},
    {VELLUM_INVALIDINDEXDELETE, 10055, "VELLUM_INVALIDINDEXDELETE", "The primary index cannot be removed from the table 'TBL'"},
    {VELLUM_LOCKED, 10241, "VELLUM_LOCKED", "The table 'TBL' is already locked by another user"},
    {VELLUM_UNLOCKFAILED, 10242, "VELLUM_UNLOCKFAILED", "Cannot unlock table or record in the table 'TBL'"},
    {VELLUM_LOCKTIMEOUT, 10249, "VELLUM_LOCKTIMEOUT", "General lock failure with the table 'TBL'"},
    {VELLUM_NEEDEXCLACCESS, 10253, "VELLUM_NEEDEXCLACCESS", "The table 'TBL' must be opened exclusively"},
    {VELLUM_RECLOCKFAILED, 10258, "VELLUM_RECLOCKFAILED", "Record in the table 'TBL' is in use by another user"},
    {VELLUM_NOTSUFFTABLERIGHTS, 10498, "VELLUM_NOTSUFFTABLERIGHTS", "Insufficient rights to the table 'TBL', a password is required"},
    {VELLUM_NOTABLOB, 10753, "VELLUM_NOTABLOB", "Invalid blob field 'FLD' specified for the table 'TBL'"},
    {VELLUM_NOTINITIALIZED, 10758, "VELLUM_NOTINITIALIZED", "The database engine is not initialized"},
    {VELLUM_OSENOENT, 11010, "VELLUM_OSENOENT", "Table 'TBL' does not exist"},
    {VELLUM_OSEMFILE, 11012, "VELLUM_OSEMFILE", "Too many operating system files open while attempting to open the table 'TBL'"},
    {VELLUM_OSEACCES, 11013, "VELLUM_OSEACCES", "Access denied to table 'TBL'"},
    {VELLUM_OSEBADF, 11014, "VELLUM_OSEBADF", "Invalid operating system file handle for the table 'TBL'"},
    {VELLUM_OSENOMEM, 11016, "VELLUM_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
    {VELLUM_OSEINVMEM, 11017, "VELLUM_OSEINVMEM", "Invalid length for the in-memory table 'TBL'"},
    {VELLUM_OSENODEV, 11023, "VELLUM_OSENODEV", "Access denied to logical operating system device for the table 'TBL'"},
    {VELLUM_OSENOTSAM, 11025, "VELLUM_OSENOTSAM", "The table 'TBL' has been moved"},
    {VELLUM_OSUNKNOWN, 11047, "VELLUM_OSUNKNOWN", "An unknown operating system error 1117 occurred with the table 'TBL'"},
    {VELLUM_REMOTECOMMLOST, 11276, "VELLUM_REMOTECOMMLOST", "The connection to the database server at 'SRV' has been lost"},
    {VELLUM_REMOTEUNKNOWN, 11279, "VELLUM_REMOTEUNKNOWN", "An unknown error ('TXT') occurred with the connection to the database server at 'SRV', please check the server log"},
    {VELLUM_REMOTECONNECT, 11280, "VELLUM_REMOTECONNECT", "A connection to the database server at 'SRV' cannot be established"},
    {VELLUM_REMOTENOLOGIN, 11281, "VELLUM_REMOTENOLOGIN", "A connection to the database server at 'SRV' cannot be established, the server is not accepting new logins"},
    {VELLUM_REMOTEMAXCONNECT, 11282, "VELLUM_REMOTEMAXCONNECT", "A connection to the database server at 'SRV' cannot be established, the maximum number of connections has been reached"},
    {VELLUM_REMOTEADDRESSBLOCK, 11283, "VELLUM_REMOTEADDRESSBLOCK", "A connection to the database server at 'SRV' cannot be established, the client address is blocked"},
    {VELLUM_REMOTECALLBACK, 11284, "VELLUM_REMOTECALLBACK", "An unknown error occurred"},
    {VELLUM_REMOTECALLBACKERR, 11285, "VELLUM_REMOTECALLBACKERR", "A server callback error occurred for the database server at 'SRV'"},
    {VELLUM_REMOTEVERSION, 11286, "VELLUM_REMOTEVERSION", "A call to the database server at 'SRV' failed, the client engine version does not match the server"},
    {VELLUM_REMOTEINVLOGIN, 11287, "VELLUM_REMOTEINVLOGIN", "A connection to the database server at 'SRV' cannot be established, the login information provided is invalid"},
    {VELLUM_REMOTENOTAUTH, 11288, "VELLUM_REMOTENOTAUTH", "The user 'USR' is not authorized to perform this operation with the database 'DB' on the database server at 'SRV'"},
    {VELLUM_REMOTENOTADMIN, 11289, "VELLUM_REMOTENOTADMIN", "The user 'USR' is not authorized to perform administration functions on the database server at 'SRV'"},
    {VELLUM_REMOTEINVUSER, 11290, "VELLUM_REMOTEINVUSER", "The user name is either invalid or blank"},
    {VELLUM_REMOTENOUSER, 11291, "VELLUM_REMOTENOUSER", "The user 'USR' does not exist on the database server at 'SRV'"},
    {VELLUM_REMOTEDUPUSER, 11292, "VELLUM_REMOTEDUPUSER", "The user 'USR' already exists on the database server at 'SRV'"},
    {VELLUM_REMOTEINVDB, 11293, "VELLUM_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {VELLUM_REMOTENODB, 11294, "VELLUM_REMOTENODB", "The database 'DB' does not exist on the database server at 'SRV'"},
    {VELLUM_REMOTEDUPDB, 11295, "VELLUM_REMOTEDUPDB", "The database 'DB' already exists on the database server at 'SRV'"},
    {VELLUM_REMOTEINVDBUSER, 11296, "VELLUM_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {VELLUM_REMOTENODBUSER, 11297, "VELLUM_REMOTENODBUSER", "The database user 'USR' does not exist for the database 'DB' on the database server at 'SRV'"},
    {VELLUM_REMOTEDUPDBUSER, 11298, "VELLUM_REMOTEDUPDBUSER", "The database user 'USR' already exists for the database 'DB' on the database server at 'SRV'"},
    {VELLUM_REMOTEINVREQUEST, 11299, "VELLUM_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at 'SRV'"},
    {VELLUM_IMPORTERROR, 11300, "VELLUM_IMPORTERROR", "An error occurred during the import into the table 'TBL' - TXT"},
    {VELLUM_EXPORTERROR, 11301, "VELLUM_EXPORTERROR", "An error occurred during the export from the table 'TBL' - TXT"},
    {VELLUM_SQLPARSE, 11949, "VELLUM_SQLPARSE", "SQL error - TXT"},
    {VELLUM_OLDVERSION, 12035, "VELLUM_OLDVERSION", "The table 'TBL' is not the correct version"},
    {VELLUM_SEARCHCOLREQD, 12292, "VELLUM_SEARCHCOLREQD", "Invalid field 'FLD' specified for the index 'IDX' in the table 'TBL'"},
    {VELLUM_TABLEEXISTS, 13060, "VELLUM_TABLEEXISTS", "The table 'TBL' already exists"},
    {VELLUM_COMPRESS, 15001, "VELLUM_COMPRESS", "Error compressing data"},
    {VELLUM_UNCOMPRESS, 15002, "VELLUM_UNCOMPRESS", "Error uncompressing data"},
    {VELLUM_CANNOTLOADLDDRV, 15878, "VELLUM_CANNOTLOADLDDRV", "The language driver for the table 'TBL' is not available or installed"},
};

// Turns a raise into a value. The returned copy keeps its code, items and OS numbers after the
// shared record has moved on to another error. The parameters follow the order of
// RaiseEngineError; as they all have the same type, the compiler would not notice a swapped pair.
EVellumEngineError Raise(EngineCode code, std::string_view server, std::string_view user,
                         std::string_view database, std::string_view table, std::string_view field,
                         std::string_view index, std::string_view text)
{
    try {
        RaiseEngineError(code, server, user, database, table, field, index, text);
    } catch (const EVellumEngineError& e) {
        return e;
    }
    // ADD_FAILURE notes the failure and carries on. FAIL would not compile here, because it
    // expands to a return without a value. The exception built below only gives the caller
    // something to hold.
    ADD_FAILURE() << "no exception";
    return EVellumEngineError(code);
}

}  // namespace

// Each item gets a different text, so a template that picks the wrong item or the wrong order
// gives a different sentence. For 9729, swapped items would read "index 'TBL' of the table 'IDX'".
TEST(EngineErrors, EveryCodeFormatsItsContextItemsInOrder)
{
    // Ends the test at once when a row was added or lost without a change to the total.
    ASSERT_EQ(std::size(kCases), 91u);
    for (const ErrorCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, c.value);
        // Set again for each row, since library calls made by the previous row's checks may change
        // the thread's last error. The same 1117 is part of the expected text for
        // VELLUM_OSUNKNOWN.
        platform::win::SetLastError(1117);
        // Differs from the OS error so that the two cannot be mixed up unnoticed: 1117 has to
        // arrive in OSErrorCode and 10054 in SubErrorCode.
        platform::win::SetSocketLastError(10054);
        const EVellumEngineError e = Raise(c.code, "SRV", "USR", "DB", "TBL", "FLD", "IDX", "TXT");
        EXPECT_EQ(e.ErrorCode, c.code);
        EXPECT_EQ(e.Message(), "Vellum Engine Error # " + std::to_string(c.value) + " " + c.message);
        // Builds the text from the shared record and not from e, so it has to run before the next
        // row raises its own error.
        EXPECT_EQ(EngineErrorMessage(c.code), c.message);
        EXPECT_EQ(ErrorCodeName(c.code), c.name);
        EXPECT_EQ(GetLastEngineErrorCode(), c.code);
        EXPECT_EQ(e.OSErrorCode, 1117);
        EXPECT_EQ(e.SubErrorCode, 10054);
        EXPECT_EQ(e.ErrorContext[CtxTable].View(), "TBL");
        EXPECT_EQ(e.ErrorContext[CtxIndex].View(), "IDX");
    }
}

TEST(EngineErrors, DesignExamples)
{
    platform::win::SetLastError(0);
    EXPECT_EQ(Raise(VELLUM_NEEDEXCLACCESS, "", "", "", "CUSTOMER", "", "", "").Message(),
              "Vellum Engine Error # 10253 The table 'CUSTOMER' must be opened exclusively");
    EXPECT_EQ(Raise(VELLUM_KEYVIOL, "", "", "", "CUSTOMER", "", "ByName", "").Message(),
              "Vellum Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'CUSTOMER'");

    platform::win::SetLastError(1117);
    // The returned exception is dropped, because the checks that follow read what the raise left
    // in the shared record.
    Raise(VELLUM_OSUNKNOWN, "", "", "", "T", "", "", "");
    EXPECT_EQ(EngineErrorMessage(VELLUM_OSUNKNOWN), "An unknown operating system error 1117 occurred with the table 'T'");
    // The OS error is stored as a context item in text form, which lets the template place it in
    // the message just like a name.
    EXPECT_EQ(EngineErrorContext(CtxOSError), "1117");

    // A negative OS value is written as signed decimal text.
    platform::win::SetLastError(-5);
    // The sign has to survive both ways of keeping the value, as a number in the exception and as
    // text in the record. Read as unsigned 32-bit, -5 would come out as 4294967291.
    EXPECT_EQ(Raise(VELLUM_OSUNKNOWN, "", "", "", "T", "", "", "").OSErrorCode, -5);
    EXPECT_EQ(EngineErrorContext(CtxOSError), "-5");
    // Leaves no odd value behind for the tests that run later on this thread.
    platform::win::SetLastError(0);
}

TEST(EngineErrors, UnknownCodesNamesAndItemIndexes)
{
    // 8707 falls in the gap between VELLUM_EOF (8706) and VELLUM_KEYORRECDELETED (8708).
    // VELLUM_REMOTECALLBACK is a known code whose own text equals the fallback, so the message
    // cannot tell it from an unknown code, but ErrorCodeName can.
    for (EngineCode code : {EngineCode(1), EngineCode(VELLUM_REMOTECALLBACK), EngineCode(0xFFFF), EngineCode(8707)})
        EXPECT_EQ(EngineErrorMessage(code), "An unknown error occurred") << code;
    // 0 has a name of its own although it stands for no error, while a code without an entry, such
    // as 1 below, gives an empty name.
    EXPECT_EQ(ErrorCodeName(0), "VELLUM_NONE");
    EXPECT_EQ(ErrorCodeName(10258), "VELLUM_RECLOCKFAILED");
    EXPECT_EQ(ErrorCodeName(1), "");
    // An unknown code can still be raised. Its number stays in the prefix, so the message shows
    // which code it was even though the text says nothing.
    EXPECT_EQ(Raise(1, "", "", "", "T", "", "", "").Message(), "Vellum Engine Error # 1 An unknown error occurred");
    // An index outside the item range, on either side, gives empty text and raises no error of its
    // own.
    EXPECT_EQ(EngineErrorContext(-1), "");
    EXPECT_EQ(EngineErrorContext(9), "");
}

TEST(EngineErrors, ContextTextIsNeverAFormat)
{
    // Item texts go in as plain data. Used as a printf format, this one would make %s and %d fetch
    // arguments that nobody passed.
    EXPECT_EQ(Raise(VELLUM_SQLPARSE, "", "", "", "", "", "", "100% of %s and %d %n").Message(),
              "Vellum Engine Error # 11949 SQL error - 100% of %s and %d %n");
    // Asks for a code other than the one just raised. The template is that of 9729, but the items
    // are still those of the SQL error above, whose index and table were empty; hence the two
    // empty pairs of quotes.
    EXPECT_EQ(EngineErrorMessage(VELLUM_KEYVIOL), "Duplicate key found in the index '' of the table ''");
    // The index comes first in this template. If placeholders were filled by searching the
    // finished text again, the table name would land in the %s that the index brought in.
    Raise(VELLUM_KEYVIOL, "", "", "", "T%s%s", "", "%s", "");
    EXPECT_EQ(EngineErrorMessage(VELLUM_KEYVIOL), "Duplicate key found in the index '%s' of the table 'T%s%s'");
}

TEST(EngineErrors, LongItemsAndMessagesAreCut)
{
    const std::string longName(300, 'x');
    const EVellumEngineError e = Raise(VELLUM_KEYVIOL, "", "", "", longName, "", longName, "");
    // An item keeps at most 255 characters, so 45 of the 300 are gone before any message is built.
    EXPECT_EQ(EngineErrorContext(CtxTable).size(), 255u);
    // The words before the index name take 34 characters. With 255 more for the name that makes
    // 289, so the limit of 254 is reached inside the index name and the table never shows.
    EXPECT_EQ(EngineErrorMessage(VELLUM_KEYVIOL).size(), 254u);
    // The limit of 255 covers the prefix too. "Vellum Engine Error # 9729 " is 27 characters long,
    // and 27 + 254 = 281 would be too many, so the full message loses more of the name than the
    // bare text does.
    EXPECT_EQ(e.Message().size(), 255u);
}

TEST(EngineErrors, ShortFormsFillTheirItems)
{
    // raise is a plain function pointer, which works because the lambdas in the table capture
    // nothing. The fields after it hold the items expected afterwards, with "" for those that the
    // short form takes no argument for.
    struct Case {
        const char* what;
        void (*raise)();
        const char* database;
        const char* table;
        const char* field;
        const char* index;
        const char* text;
    };
    const Case cases[] = {
        {"table", [] { RaiseTableError(VELLUM_LOCKED, "D", "T"); }, "D", "T", "", "", ""},
        {"field", [] { RaiseFieldError(VELLUM_REQDERR, "D", "T", "F"); }, "D", "T", "F", "", ""},
        {"index", [] { RaiseIndexError(VELLUM_INDEXEXISTS, "D", "T", "I"); }, "D", "T", "", "I", ""},
        {"text", [] { RaiseTextError(VELLUM_INVALIDFILTER, "D", "T", "X"); }, "D", "T", "", "", "X"},
        {"code", [] { RaiseEngineError(VELLUM_NOTINITIALIZED); }, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fills the text items with old values first. A short form that forgot to reset an item
        // would then show S, U or OLD in the checks below; starting from an empty record, the same
        // slip would go unnoticed.
        Raise(VELLUM_REMOTENOTAUTH, "S", "U", "OLD", "OLD", "OLD", "OLD", "OLD");
        EXPECT_THROW(c.raise(), EVellumEngineError);
        // None of the short forms takes a server or a user, so these two are checked against ""
        // and have no column in the table.
        EXPECT_EQ(EngineErrorContext(CtxServer), "");
        EXPECT_EQ(EngineErrorContext(CtxUser), "");
        EXPECT_EQ(EngineErrorContext(CtxDatabase), c.database);
        EXPECT_EQ(EngineErrorContext(CtxTable), c.table);
        EXPECT_EQ(EngineErrorContext(CtxField), c.field);
        EXPECT_EQ(EngineErrorContext(CtxIndex), c.index);
        EXPECT_EQ(EngineErrorContext(CtxText), c.text);
    }
}

TEST(EngineErrors, RaiseClearsThePreviousItems)
{
    Raise(VELLUM_KEYVIOL, "S", "U", "D", "CUSTOMER", "F", "ByName", "X");
    // Both numbers are cleared between the raises, so that the second one has 0 to record instead
    // of a value left over from earlier work on this thread.
    platform::win::SetLastError(0);
    platform::win::SetSocketLastError(0);
    const EVellumEngineError e = Raise(VELLUM_NOTINITIALIZED, "", "", "", "", "", "", "");
    // The OS error has to lie outside items 0 to 6: it is a number in text form, so it reads "0"
    // and not "" when no error was set. A loop that took it in would fail.
    for (int item = 0; item <= 6; ++item) {
        EXPECT_EQ(EngineErrorContext(item), "") << item;
        EXPECT_TRUE(e.ErrorContext[item].empty()) << item;
    }
    EXPECT_EQ(EngineErrorContext(CtxOSError), "0");
    EXPECT_EQ(GetLastEngineErrorCode(), VELLUM_NOTINITIALIZED);
}

TEST(EngineErrors, MapOSErrorOverTheWindowsCodes)
{
    // Several OS values share one engine code: 2 and 3 both give VELLUM_OSENOENT, and 5, 32 and 65
    // all give VELLUM_OSEACCES. The VELLUM_OSUNKNOWN rows pin down the fallback, which also takes
    // 0, a negative value and 33, the direct neighbour of 32.
    const std::pair<std::int32_t, EngineCode> cases[] = {
        {2, VELLUM_OSENOENT},   {3, VELLUM_OSENOENT},   {4, VELLUM_OSEMFILE},    {5, VELLUM_OSEACCES},
        {32, VELLUM_OSEACCES},  {65, VELLUM_OSEACCES},  {6, VELLUM_OSEBADF},     {8, VELLUM_OSENOMEM},
        {15, VELLUM_OSENODEV},  {17, VELLUM_OSENOTSAM}, {0, VELLUM_OSUNKNOWN},   {1, VELLUM_OSUNKNOWN},
        {33, VELLUM_OSUNKNOWN}, {87, VELLUM_OSUNKNOWN}, {112, VELLUM_OSUNKNOWN}, {183, VELLUM_OSUNKNOWN},
        {-1, VELLUM_OSUNKNOWN}, {10013, VELLUM_OSUNKNOWN},
    };
    for (const auto& [os, engine] : cases) {
        // MapOSError has no parameter and works from the thread's last error, so the value is set
        // right before the call. MapOSErrorValue gets the same number as an argument, and both
        // must agree.
        platform::win::SetLastError(os);
        EXPECT_EQ(MapOSError(), engine) << os;
        EXPECT_EQ(MapOSErrorValue(os), engine) << os;
    }
    platform::win::SetLastError(0);
}

TEST(EngineErrors, CodeOfOtherExceptions)
{
    // An exception from outside the engine has no engine code to give, so it counts as
    // VELLUM_OSUNKNOWN. An engine error hands back the code it was raised with, as the last check
    // shows.
    EXPECT_EQ(EngineErrorCodeOf(platform::EConvertError("bad date")), VELLUM_OSUNKNOWN);
    EXPECT_EQ(EngineErrorCodeOf(std::runtime_error("x")), VELLUM_OSUNKNOWN);
    EXPECT_EQ(EngineErrorCodeOf(Raise(VELLUM_TABLEEXISTS, "", "", "", "T", "", "", "")), VELLUM_TABLEEXISTS);
}

TEST(EngineErrors, ErrorLockIsReentrant)
{
    // This thread holds the lock twice while it raises and reads an error. If the lock did not
    // allow re-entry, the test would hang here instead of reporting a failure.
    LockLastEngineError();
    LockLastEngineError();
    EXPECT_EQ(Raise(VELLUM_LOCKED, "", "", "", "T", "", "", "").ErrorCode, VELLUM_LOCKED);
    EXPECT_EQ(GetLastEngineErrorCode(), VELLUM_LOCKED);
    // One release for each of the two acquisitions. With one missing, this thread would go on
    // holding the lock and shut out the others.
    UnlockLastEngineError();
    UnlockLastEngineError();
}

TEST(EngineErrors, ThreadsRaisingAtOnceGetTheirOwnContext)
{
    // Eight threads with 300 rounds each give 2400 raises that compete for one shared record.
    // Names and OS error are built from the thread's number: thread 3 may only ever see TABLE3,
    // INDEX3 and 1003.
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the thread is already running.
        // mismatches is shared by reference and stays alive until the joins are done.
        threads.emplace_back([t, &mismatches] {
            const std::string table = "TABLE" + std::to_string(t);
            const std::string index = "INDEX" + std::to_string(t);
            // The last error belongs to the thread, so the eight values do not disturb each other.
            // It is set just once, which means that raising, catching and building strings must
            // leave it unchanged through all the rounds.
            platform::win::SetLastError(1000 + t);
            for (int i = 0; i < kRounds; ++i) {
                try {
                    RaiseIndexError(VELLUM_KEYVIOL, "DB", table, index);
                } catch (const EVellumEngineError& e) {
                    const std::string expected = "Vellum Engine Error # 9729 Duplicate key found in the index '" +
                                                 index + "' of the table '" + table + "'";
                    // Looks only at the exception and not at the shared record. Another thread may
                    // have raised in the meantime, and EngineErrorMessage would then describe that
                    // thread's table.
                    if (e.Message() != expected || e.ErrorContext[CtxTable].View() != table ||
                        e.OSErrorCode != 1000 + t)
                        ++mismatches;
                }
            }
        });
    }
    // The count is final only after the last join, so it is compared once, here on the main
    // thread.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
