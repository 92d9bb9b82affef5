#pragma once
// TDataCursor: one view of one table, the engine interface that SQL, the dataset components
// and the maintenance operations stand on. Many cursors of a directory share one TDataTable.
//
// The routines live in one file per concern:
//   CursorLifeCycle.cpp    create, destroy, open parameters, open, clone, close, field list
//   CursorServices.cpp     the storage interfaces, forwarders, change counters, read brackets
//   CursorTextParams.cpp   the full-text parameter stream in raw pages of slot 32
//   CursorKeys.cpp         index state, key building, CompareKeys, paddings, key stepping
//   CursorIndexes.cpp      index selection, descriptors and counts
//   CursorSearch.cpp       SeekKey, FindKey, key maintenance and the repair's checks
//   CursorRanges.cpp       SetRange, ResetRange, ClearRange and the range bounds
//   CursorNavigation.cpp   positioning, stepping, Skip, the moves and their result codes
//   CursorRecordOrder.cpp  record-number order over the visible-records bitmap
//
// Position (index order): PositionPage is a private copy of the leaf that holds the current
// entry, PositionEntry its 1-based entry, PositionNumber the entry's ordinal in the whole
// index (from the interior record counts). Even at BOF or EOF the cursor stays on the first
// or last visible entry; only an empty view leaves none (both flags set, ordinal 0).
// Record-number order (slot 255, or slot 0 under the internal primary index) walks the set
// bits of the visible-records bitmap instead.
//
// Restart: a page or record fetch that misses the caches takes the table's read lock with
// change detection; when another user changed the table the caches are dropped, the fetch
// answers a restart, the cursor returns to its bookmark and the operation starts over.
// Walkers therefore never hold a pinned page across another fetch: they copy what they need.
//
// A cursor is used by one thread at a time. It does not own its directory or its table.
// On a remote session the operations run their remote branches (remote/), which send
// requests to the database server instead.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <string_view>
#include <vector>

#include "engine/core/remote/ReplyMessage.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/RecordsBitmap.h"
#include "engine/storage/base/ShortString.h"
#include "engine/storage/tables/BlobBuffer.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/tables/IndexPage.h"
#include "engine/storage/tables/IndexTree.h"
#include "engine/storage/tables/KeyComparer.h"
#include "engine/storage/tables/IndexBuilder.h"
#include "engine/storage/tables/Record.h"
#include "engine/storage/tables/SortCallbacks.h"
#include "engine/storage/values/CharOrderMaps.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/LanguageStringList.h"

namespace vellum {

namespace remote {
class TRemoteRequest;
}  // namespace remote

class TBlock;
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TDataTable;

// Slot of record-number order.
constexpr std::uint8_t RecordNumberOrder = 255;

// Full-text keys as stored (their bytes), for the repair's walk of the text index.
using TTextKeySet = std::unordered_set<std::string>;
// Key buffers hold the largest stored key (the non-unique suffix included).
constexpr int KeyBufferSize = MaxStoredKeySize;
// Slot-31 keys: state byte, record identifier in key form.
constexpr int RecordIdKeySize = 5;
// Slot-32 keys: not-null byte, field number (2), upper-cased word (61), record identifier (4).
constexpr int TextKeyFieldEnd = 3;
constexpr int TextKeyWordSize = 61;
constexpr int TextKeyWordEnd = TextKeyFieldEnd + TextKeyWordSize;  // 64
constexpr int TextKeySize = TextKeyWordEnd + RecordIdSuffixSize;    // 68
// A bookmark of any order (a key of the current index, or a record number).
using TBookmark = std::array<std::uint8_t, KeyBufferSize>;
// Deepest descent path.
constexpr int MaxDescentLevels = TIndexPath::MaxLevels;

// Callback entries: each a procedure and the owner object it is called with.
using TPasswordCallback = bool (*)(void* owner, TDataCursor* cursor);
using TSteppedProgressCallback = void (*)(void* owner, TDataCursor* cursor, std::string_view step, int percent);
using TTextCallback = void (*)(void* owner, TDataCursor* cursor, std::string_view text);
using TTextNumberCallback = void (*)(void* owner, TDataCursor* cursor, std::string_view text, int number);
using TPercentCallback = void (*)(void* owner, TDataCursor* cursor, int percent);
using TQuestionCallback = void (*)(void* owner, TDataCursor* cursor, int kind, std::string_view message,
                                   bool& continueWork, bool& stopAsking);

template <class Proc>
struct TCallbackEntry {
    Proc Procedure = nullptr;
    void* Owner = nullptr;
    bool IsSet() const { return Procedure != nullptr; }
};

// The cursor's callback table, all empty at creation and cleared at close.
struct TCursorCallbacks {
    TCallbackEntry<TPasswordCallback> Password;
    TCallbackEntry<TSteppedProgressCallback> SteppedProgress;
    TCallbackEntry<TTextCallback> Log;
    TCallbackEntry<TTextNumberCallback> TextWithNumber;
    TCallbackEntry<TTextCallback> Text;
    TCallbackEntry<TPercentCallback> IndexBuildProgress;
    TCallbackEntry<TPercentCallback> ProgressKind5;
    TCallbackEntry<TPercentCallback> OptimizeProgress;
    TCallbackEntry<TPercentCallback> RestructureProgress;
    TCallbackEntry<TQuestionCallback> RestructureQuestion;
    TCallbackEntry<TPercentCallback> ProgressKind15;
    TCallbackEntry<TPercentCallback> ProgressKind16;
};

// What a key needs of one index field: its type, its place in the record and the size of
// its key part (the presence byte not counted).
struct TIndexKeyField {
    FieldType Type = fldUnknown;
    std::uint8_t SubType = 0;
    std::uint8_t PhysicalSize = 0;
    std::uint16_t Offset = 0;
    int PartSize = 0;

    explicit TIndexKeyField(const TFieldDescriptor& d)
        : Type(d.FieldType), SubType(d.SubType), PhysicalSize(d.PhysicalSize), Offset(d.Offset),
          PartSize(FieldKeySize(d))
    {
    }
    TIndexKeyField() = default;
    bool IsAutoInc() const { return Type == AutoIncFieldType && SubType == AutoIncFieldSubType; }
};

// What the cursor keeps of its current index (loaded from the slot's descriptor).
struct TCurrentIndex {
    std::uint8_t Slot = 0;
    ShortString IndexName;
    int KeySize = 0;
    bool IndexDescending = false;
    bool IndexCaseInsensitive = false;
    bool IndexUnique = true;
    std::uint8_t IndexCompression = 0;
    int IndexFieldCount = 0;
    std::array<bool, MaxIndexFields> FieldDescending{};
    std::array<std::uint16_t, MaxIndexFields> FieldNumbers{};
    // Descriptor +100: interior entries without counts (it also turns off the complement
    // strategy of the filter optimiser).
    bool NoCounts = false;
    // The index fields as keys need them (IndexFieldCount of them are set): a switch of the
    // current index copies no whole field descriptor.
    std::array<TIndexKeyField, MaxIndexFields> IndexFields{};

    TCurrentIndex() = default;
    // A saved state is copied whole: one straight copy costs less than clearing the new
    // state's name and field arrays first and copying their set parts after.
    TCurrentIndex(const TCurrentIndex& other) = default;
    // An index switch saves and restores this state: an assignment takes the name's bytes
    // and the set index fields only, not the whole capacity of either.
    TCurrentIndex& operator=(const TCurrentIndex& other)
    {
        if (this == &other) return *this;
        Slot = other.Slot;
        IndexName.Assign(other.IndexName.View());
        KeySize = other.KeySize;
        IndexDescending = other.IndexDescending;
        IndexCaseInsensitive = other.IndexCaseInsensitive;
        IndexUnique = other.IndexUnique;
        IndexCompression = other.IndexCompression;
        IndexFieldCount = other.IndexFieldCount;
        FieldDescending = other.FieldDescending;
        FieldNumbers = other.FieldNumbers;
        NoCounts = other.NoCounts;
        std::copy_n(other.IndexFields.begin(), std::clamp(other.IndexFieldCount, 0, MaxIndexFields),
                    IndexFields.begin());
        return *this;
    }

    // As a default one, the slot kept.
    void Reset()
    {
        IndexName.Clear();
        KeySize = 0;
        IndexDescending = IndexCaseInsensitive = false;
        IndexUnique = true;
        IndexCompression = 0;
        IndexFieldCount = 0;
        FieldDescending.fill(false);
        FieldNumbers.fill(0);
        NoCounts = false;
    }
};

// Puts the cursor's current index back as it was, on every way out of a scope.
struct TCurrentIndexRestore {
    explicit TCurrentIndexRestore(TCurrentIndex& index) : index_(index), saved_(index) {}
    ~TCurrentIndexRestore() { index_ = std::move(saved_); }
    TCurrentIndexRestore(const TCurrentIndexRestore&) = delete;
    TCurrentIndexRestore& operator=(const TCurrentIndexRestore&) = delete;

private:
    TCurrentIndex& index_;
    TCurrentIndex saved_;
};

// ---- filters (CursorFilters.cpp, CursorFilterBitmaps.cpp) ----------------------------------
// A filter narrows what a cursor shows: an expression tree, or a callback asked for each
// record. Every filter owns the bitmap of the records that pass it; the cursor shows the
// intersection of its range, the table's live records and every active filter.

// Called for each record: (callback data, cursor, record buffer, record number) -> passes.
using TFilterCallback = bool (*)(void* data, TDataCursor* cursor, const std::uint8_t* recordBuffer,
                                 std::int32_t recordNumber);
// Filters per cursor, callback filters counted too.
constexpr int MaxCursorFilters = 64;

// One filter of a cursor's list. The list owns it; the filter frees its tree only when
// OwnsExpression is set (a tree the SQL engine hands over stays the engine's).
class TFilter {
public:
    explicit TFilter(TDataCursor* cursor);
    virtual ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    TDataCursor* Cursor;
    bool OwnsExpression = false;
    TExpToken* Expression = nullptr;  // the prepared tree; none for a callback filter
    void* CallbackData = nullptr;
    TFilterCallback Callback = nullptr;
    std::unique_ptr<TRecordsBitmap> Bitmap;  // the records that pass
    bool Active = false;
    bool IsCallback = false;
    // 0 evaluated record by record, 1 partly from indexes, 2 wholly from indexes.
    std::uint8_t OptimizeLevel = 0;
    // Evaluated among the records the filters before it let through; stands at the list's end.
    bool Cumulative = false;
    bool EstimateCosts = false;
    // May take the complement strategy and refuse unselective indexes.
    bool UseIndexes = false;
    std::int32_t RemoteHandle = 0;
};

// Moves the cheapest indexed condition of every AND chain to the chain's front, where it runs
// first (after OptimizeFilter has annotated the tree).
void ReorderConditions(TExpToken* tree);

class TDataCursor : public TIndexCursor {
public:
    // BeginRead for the life of a scope, EndRead at its end (nested scopes count once).
    class TReadScope {
    public:
        explicit TReadScope(TDataCursor& cursor) : cursor_(cursor) { cursor_.BeginRead(); }
        // A failing unlock cannot leave a destructor; EndRead itself reports it.
        ~TReadScope()
        {
            try {
                cursor_.EndRead();
            } catch (...) {
            }
        }
        TReadScope(const TReadScope&) = delete;
        TReadScope& operator=(const TReadScope&) = delete;

    private:
        TDataCursor& cursor_;
    };

    // Registers with the directory; a new cursor is closed.
    TDataCursor(TDataDirectory* directory, bool isClone = false);
    // Closes (dropping a temporary table) and unregisters.
    ~TDataCursor() override;
    TDataCursor(const TDataCursor&) = delete;
    TDataCursor& operator=(const TDataCursor&) = delete;

    // ---- owner and open parameters (setters raise 10031 while open) ----
    TDataDirectory* GetDirectory() const { return directory_; }
    TDataSession* GetSession() const;
    // The shared table while open; none while closed. Shared with the directory's cursors.
    TDataTable* GetTable() const { return table_; }
    // Keeps the name without folder and without a ".DAT" extension.
    void SetTableName(std::string_view name);
    const ShortString& GetTableName() const { return tableName_; }
    void RequireClosed() const;
    void SetExclusive(bool value);
    void SetShareExclusive(bool value);
    void SetReadOnly(bool value);
    void SetInMemory(bool value);
    void SetQuerySource(bool value);
    void SetTemporaryTable(bool value);
    // The result-table flag may change while open.
    void SetResultTable(bool value) { resultTable_ = value; }
    // Verify-and-repair: the open skips the header check and the positioning.
    void SetMaintenance(bool value);
    // Restructure: the open skips the header check.
    void SetRestructure(bool value);
    bool IsExclusive() const { return exclusive_; }
    bool IsShareExclusive() const { return shareExclusive_; }
    bool IsReadOnly() const { return readOnly_; }
    bool IsReadOnlyAttribute() const { return readOnlyAttribute_; }
    bool IsInMemory() const { return inMemory_; }
    bool IsQuerySource() const { return querySource_; }
    bool IsResultTable() const { return resultTable_; }
    bool IsTemporaryTable() const { return temporary_; }
    bool IsOpen() const { return open_; }
    // A cursor of a remote session: its operations are requests for its twin on the server.
    bool IsRemote() const;

    // ---- remote plumbing (cursor/remote/CursorRemoteCall.cpp) ----
    // The server handle of the cursor's twin.
    std::int32_t GetServerHandle() const { return serverHandle_; }
    // A cursor the server made (a statement's result): the handle its reply gave.
    void AdoptServerHandle(std::int32_t handle)
    {
        serverHandle_ = handle;
        hasServerTwin_ = true;
    }
    // Takes the position items of a reply that moved the cursor (a statement's execution).
    void ReadPositionReply(remote::TReplyMessage& reply) { ReadPositionItems(reply); }
    std::int64_t GetServerVersion() const;
    // Request code of the last request that moved the cursor (0 before any).
    std::uint16_t GetLastRequestCode() const;
    // Sends the session's built request and serves the server's callback questions from the
    // callback table until the final reply; a lost connection reconnects and resends once.
    // Requests that move the cursor leave their header in the cursor.
    void RemoteCall();

    // ---- life cycle ----
    // Opens the table (nothing when open). On failure the cursor is closed and the table
    // released. existsOnServer only matters to remote cursors.
    void Open(bool existsOnServer = false);
    // A new open cursor on the same table, index, range and position; owned by the caller.
    std::unique_ptr<TDataCursor> Clone();
    // Releases the table; writes changed full-text parameters; clears the callbacks.
    void Close(bool dropTemporary);

    // ---- table definitions, table files and the data header (engine/core/maintenance) ----
    //   DefinitionChecks.cpp   the checks of a new or changed definition, the state guards
    //   DefinitionChanges.cpp  what a restructure compares; the renumbering after it
    //   TableCreation.cpp      CreateTable
    //   TableFileOperations.cpp  DeleteTable, RenameTable, RenameToBackup, EmptyTable
    //   DataHeader.cpp         GetDataHeader and the header values of a closed cursor
    //
    // The checks raise the first violation with the table and database names (field errors
    // add the field name, index errors the index name, "Primary" for slot 0, and a bad field
    // reference its number as the field item). What they normalised before it (trimmed names,
    // sizes, offsets, key sizes) stays so in the caller's arrays. Nothing is written to a file.
    // Index descriptor arrays hold the 33 slots 0..32.
    void ValidateTableDefinition(std::uint16_t localeId, std::uint16_t sortOrderId, bool allowComputedFields,
                                 bool allowInternalPrimaryIndex, TIndexDescriptor* indexes, int secondaryIndexCount,
                                 TFieldDescriptor* fields, int fieldCount, std::uint32_t blobBlockSize,
                                 const ShortString& password, bool encrypted) const;
    void ValidateFieldDescriptors(bool allowComputedFields, TFieldDescriptor* fields, int fieldCount,
                                  bool assignOffsets) const;
    // Fills key sizes and field counts of slots 0..count and 32.
    void ValidateIndexDescriptors(bool allowInternalPrimaryIndex, TIndexDescriptor* indexes, int secondaryIndexCount,
                                  const TFieldDescriptor* fields, int fieldCount) const;
    // 10253 without the exclusive parameter; 11013 with the read-only one.
    void RequireExclusive() const;
    void RequireWritable() const;
    // Whether the difference matters to stored data (numbers, types, sizes, required flag,
    // character case, and the value texts ignoring case).
    static bool FieldDescriptorChanged(const TFieldDescriptor& oldField, const TFieldDescriptor& newField);
    // Whether the index must be rebuilt; the old fields are the open table's. 9985 for an
    // entry that names none of the new fields.
    bool IndexDescriptorChanged(const TIndexDescriptor& oldIndex, const TIndexDescriptor& newIndex,
                                const TFieldDescriptor* newFields, int newFieldCount) const;
    // On the open table: index field references become field positions, then every field's
    // number becomes its position. Nothing changes when a reference names no field (9985).
    void RenumberFieldsAndIndexes();

    // Creates the table of the cursor's name (exclusive and writable; an open cursor is closed
    // first) and leaves the cursor closed; a private result's cursor (result table, temporary,
    // local, its directory in no transaction) is left open on it instead. The definition is checked and normalised in place;
    // slot 0 may name no field with allowInternalPrimaryIndex. stopWords none and empty sets
    // give the default full-text parameters. 13060 for an existing table without overwrite.
    void CreateTable(std::uint16_t localeId, std::uint16_t sortOrderId, std::uint16_t userMajorVersion,
                     std::uint16_t userMinorVersion, bool encrypted, const ShortString& password,
                     const ShortString& description, std::uint16_t blobBlockSize, int fieldCount,
                     TFieldDescriptor* fields, int secondaryIndexCount, TIndexDescriptor* indexes,
                     bool allowInternalPrimaryIndex, const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                     const TCharSet& includeChars, bool overwrite);
    // On a closed cursor; the table name stays the old one after a rename. An encrypted
    // table's password must be known to the session or given through the password callback.
    void DeleteTable();
    // newName may hold a folder (the table moves there).
    void RenameTable(const ShortString& newName);
    // The files become ".DBK", ".IBK" and ".BBK", replacing older backups.
    void RenameToBackup();
    // Exclusive and writable; a closed cursor is opened. Every record, index page and BLOB
    // block goes, the full-text parameters stay; the cursor is left at the beginning.
    void EmptyTable();
    // Exclusive only. A table without secondary indexes on the internal primary index gets
    // its records rewritten in the order of the sort fields (table descriptors carrying their
    // descending flags), distinct, grouped through the callbacks (none: not used) and
    // limited (-1: no limit); any other table stays as it is. The cursor then stands before
    // the first record.
    void SortRecords(const TFieldDescriptor* sortFields, std::uint16_t count, std::int32_t limit,
                     TSortFilterCallback filter, TSortFinishCallback finish, TSortStepCallback step, void* caller,
                     bool distinct, bool caseInsensitive);
    // DataHeaderSize bytes as stored (an encrypted table's password stays scrambled), all zero
    // but the version byte when the version is not the engine's. Open cursor: the table's.
    void GetDataHeader(std::uint8_t* header);
    // The open table's values, or the data header's on a closed cursor.
    std::int32_t GetLastAutoIncValue();
    std::uint32_t GetBlobBlockSize();
    // The block size without the block header.
    std::uint32_t GetBlobBlockDataSize();
    std::uint16_t GetLocaleId();
    std::uint16_t GetSortOrderId();
    std::uint16_t GetUserMajorVersion();
    std::uint16_t GetUserMinorVersion();

    // ---- rewrites and index changes (engine/core/maintenance) ----
    //   TableOptimize.cpp     OptimizeTable
    //   TableRestructure.cpp  RestructureTable
    //   IndexAddDelete.cpp    AddSecondaryIndex, DeleteIndex, DeleteIndexBySlot, FreeIndexPages
    //   RecordCopy.cpp        the values of one record copied into another table
    //   TableSwap.cpp         the new table's database, and its swap with the old table
    //
    // A rewrite builds the new table in the session's private folder ("Memory" for an
    // in-memory table). The swap first moves it into the table's folder under a free
    // temporary name, then puts the old table aside under another one, renames the new one
    // into place and only then deletes the old one or renames it to its backup files: at no
    // step is the folder without a complete table. A temporary table left by a failure is
    // deleted. The cursor enters closed and leaves closed.
    //
    // Copies the visible records in the order of the index (empty name: the primary index)
    // into fresh files; identifiers, values and the auto-increment counter stay as they are.
    // Progress goes to the optimize-progress callback when hasProgressHandler is set.
    void OptimizeTable(const ShortString& indexName, bool noBackup, bool hasProgressHandler);
    // On an open cursor. Adds the index in the next free secondary slot (its checks as for
    // creation; the descriptor is normalised in place) and builds a key of every active record;
    // a later record whose key a unique index already holds is taken back (deleted). A failure
    // while the keys are built deletes the half-built index before it passes on.
    void AddSecondaryIndex(TIndexDescriptor& descriptor, bool hasProgressHandler);
    // On an open cursor; empty name: the primary index (the table turns to record-number
    // order). 10022 for an unknown name. Leaves the primary index current, at the beginning.
    void DeleteIndex(const ShortString& indexName, bool removeDescriptor);
    void DeleteIndexBySlot(std::uint8_t slot, bool removeDescriptor);
    // Frees the page and, for an interior page, the subtrees of its entries first; pages of
    // the current slot.
    void FreeIndexPages(std::int32_t pageNumber);
    // A new definition for the table. Field descriptors carry in their number the number of
    // the existing field whose data they receive (a number no field has: a new field).
    // lastAutoIncValue -1 keeps the counter; stopWords none and empty sets keep the current
    // full-text parameters. Record-level problems go to the restructure-question callback
    // (when hasQuestionHandler) and never raise.
    void RestructureTable(std::uint16_t localeId, std::uint16_t sortOrderId, std::uint16_t userMajorVersion,
                          std::uint16_t userMinorVersion, bool encrypted, const ShortString& password,
                          const ShortString& description, std::uint16_t blobBlockSize, int fieldCount,
                          TFieldDescriptor* fields, int secondaryIndexCount, TIndexDescriptor* indexes,
                          bool allowInternalPrimaryIndex, std::int32_t lastAutoIncValue,
                          const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars, bool noBackup, bool hasProgressHandler,
                          bool hasQuestionHandler);

    // ---- verify and repair of a table (engine/core/maintenance) ----
    //   TableVerifyRepair.cpp   VerifyRepairTable: preconditions, open, phases, result
    //   RepairRecordPass.cpp    identifiers, BLOB references and the free chain
    //   RepairKeyCheck.cpp      the records' keys against the indexes
    //   RepairIndexRebuild.cpp  the index structure walk and the in-place rebuild
    //
    // On a closed exclusive cursor (writable unless verifyOnly; 10031, 10253, 11013 before
    // anything is opened). Findings go to the log callback, phases to the stepped-progress
    // callback; verification writes nothing, repair mends the files. True when the table
    // was found entirely sound; the cursor is left closed (callbacks cleared) on every path.
    // The two handler flags only tell a server whether to send callbacks.
    bool VerifyRepairTable(bool verifyOnly, bool reassignBlobOwners, bool hasProgressHandler, bool hasLogHandler,
                           bool forceIndexRebuild);
    // Closing then writes the full-text parameters back into the index file.
    void MarkTextIndexParamsChanged() { textParamsChanged_ = true; }
    // After a header repair changed the table's record size under the open cursor.
    void SyncRecordBufferSize();
    // Takes the table's language driver again (after a repair replaced it).
    void SyncLanguage();

    // ---- callbacks ----
    TCursorCallbacks& Callbacks() { return callbacks_; }
    void SetPasswordCallback(void* owner, TPasswordCallback callback);
    void SetSteppedProgressCallback(void* owner, TSteppedProgressCallback callback);
    void SetLogCallback(void* owner, TTextCallback callback);
    void SetProgressCallback(void* owner, TPercentCallback callback);
    // The password callback's answer; false when none is set.
    bool AskPassword();

    // ---- field list ----
    int GetCursorFieldCount() const { return static_cast<int>(fields_.size()); }
    // Position 1..count; none outside.
    const TFieldDescriptor* CursorField(int position) const;
    std::size_t GetRecordBufferSize() const { return recordBufferSize_; }
    bool HasAutoIncField() const { return hasAutoInc_; }
    bool HasConstraints() const { return hasConstraints_; }
    bool HasDefaults() const { return hasDefaults_; }
    bool HasComputedFields() const { return hasComputed_; }
    // Installs a field list; computed fields get their places behind the table's record.
    // expressionServices: what the computed fields' trees were bound with (the SQL query of a
    // live result, which interprets their table objects, sub-selects and LASTAUTOINC); none:
    // the cursor's own. It must outlive the field list (the next call or Close replaces it).
    void SetFieldDescriptors(const std::vector<TFieldDescriptor>& fields,
                             TEvaluationServices* expressionServices = nullptr);
    // Stamps the origins ("table.field", field number, directory) into a list the SQL engine built.
    void FillFieldOrigins(std::vector<TFieldDescriptor>& fields) const;
    // Evaluates every computed field's expression over the record buffer and stores the value
    // (NULL for a NULL result or one that does not convert to the field's type) in the
    // field's place behind the table's record. The column values come from the buffer; a
    // nested call while the values are read returns at once. Raises what the evaluation
    // raises (a BLOB that cannot be read).
    void ComputeFields(std::uint8_t* recordBuffer);

    // ---- full-text parameters ----
    void LoadTextIndexParams();
    const TLanguageStringList& GetTextIndexStopWords();
    TCharSet GetTextIndexSpaceChars();
    TCharSet GetTextIndexIncludeChars();
    // stopWords may be none (an empty list); marks the parameters changed.
    void SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                            const TCharSet& includeChars);
    void ReadTextIndexParams();
    // Only when changed: under the table's write lock, flushed.
    void WriteTextIndexParams();
    bool TextIndexParamsChanged() const { return textParamsChanged_; }

    // ---- accessors and forwarders ----
    ShortString GetDatabaseName() const;
    std::uint16_t GetProgressPercentStep() const;
    void SaveChangeCounts();
    bool TableChanged() const;
    void ResyncIfChanged();
    void BeginRead();
    void EndRead();
    // Takes the read lock, re-reads changed headers, re-synchronises; true when something changed.
    bool CheckForChanges();
    bool UsesRecordNumberOrder() const;
    // Lock-free: exclusive (not share-exclusive) and read-only-attribute cursors.
    bool IsLockFree() const;
    std::int32_t GetPhysicalRecordCount() const;
    std::int32_t GetRecordIdentifier(const std::uint8_t* recordBuffer) const;
    void SetRecordIdentifier(std::uint8_t* recordBuffer, std::int32_t identifier) const;
    std::int32_t GetRecordPrefixNumber(const std::uint8_t* recordBuffer) const;
    // Forwarders to the shared table (pages and records stay pinned until unpinned).
    TPage* FetchRootPage();
    TPage* FetchDataRootPage();
    std::unique_ptr<TPage> CreatePageObject();
    void FreePageObject(std::unique_ptr<TPage> page);
    std::unique_ptr<TRecord> CreateRecordObject();
    void FreeRecordObject(std::unique_ptr<TRecord> record);
    // Record n pinned; false when the table changed (the caller restarts).
    bool FetchRecord(std::int32_t n, TRecord*& record);
    void UnpinRecord(TRecord* record);
    // The pinned record an insert fills, sized to the record buffer; false as FetchRecord.
    bool AllocRecord(TRecord*& record);
    void FreeRecord(TRecord* record);
    std::uint32_t GetInsertRecordNumber() const;
    // The BLOB identifier behind the block number of a BLOB field.
    std::int32_t GetBlobIdentifier(const std::uint8_t* recordBuffer, const TFieldDescriptor& field) const;
    void SetBlobIdentifier(std::uint8_t* recordBuffer, const TFieldDescriptor& field, std::int32_t identifier) const;
    std::int32_t NextAutoIncValue();
    void SetLastAutoIncValue(std::int32_t value);
    std::int32_t NextBlobId();
    void SetTableInfo(const ShortString& password, const ShortString& description, std::int32_t lastAutoIncValue,
                      std::uint16_t userMajorVersion, std::uint16_t userMinorVersion);
    void CheckHeaders();
    // Stored only when the table has an auto-increment field.
    void SetSuppressAutoInc(bool value);
    bool GetSuppressAutoInc() const { return suppressAutoInc_; }
    TBlock* AllocBlobBlock();
    // False when the table changed and the cursor must resync.
    bool GetBlobBlock(std::int32_t n, std::int32_t wish, bool readAhead, TBlock*& block);
    void UnpinBlobBlock(TBlock* block);
    bool FreeBlob(std::int32_t& firstBlock, bool reassignOwners, std::int32_t recordNumber, std::int32_t blobId);
    bool FreeBlobBlockChain(TBlock* block, bool reassignOwners, std::int32_t blobId, std::int32_t readAhead);
    // Stores a descriptor (or its name and fields), reloading the current index when it is the slot.
    void StoreIndexDescriptor(std::uint8_t slot, const TIndexDescriptor& descriptor);
    void StoreIndexNameAndFields(std::uint8_t slot, const ShortString& name, int fieldCount,
                                 const std::uint16_t* fieldNumbers);
    // The repair's sorted identifier list: found flag and insertion position.
    std::vector<std::int32_t>& Identifiers() { return identifiers_; }
    bool FindIdentifier(std::int32_t identifier, std::size_t& position) const;
    // Re-reads what another user changed and returns to the current record.
    void Refresh();

    // The current record copy (record-buffer size); none while closed.
    const TRecord* CurrentRecord() const { return currentRecord_.get(); }

    // ---- TCursorServices / TIndexCursor ----
    bool LockReadDetectChanges() override;
    std::uint32_t CountSequentialRecords(std::uint32_t limit, TReadDirection direction) override;
    // Hands a finding of the header and BLOB chain checks to the log callback.
    void LogRepairMessage(std::string_view text) override;
    int GetIndexSlot() const override { return index_.Slot == RecordNumberOrder ? 0 : index_.Slot; }
    TIndexPath& GetPath() override { return path_; }
    TKeyComparer& GetKeyComparer() override { return comparer_; }
    bool GetPage(std::int32_t pageNumber, TPage*& page) override;
    void UnpinPage(TPage* page) override;
    TPage* AllocPage() override;
    void FreePage(TPage* page) override;
    void SetRootPageNumber(std::int32_t pageNumber) override;
    void SetDataRootPageNumber(std::int32_t pageNumber);
    // The expression engine's view of this cursor (filters evaluate through it).
    TEvaluationServices& GetEvaluationServices() { return evaluation_; }

    // ---- index selection ----
    void SetIndexName(const ShortString& name);
    void SelectIndex(std::uint8_t slot);
    // The same, leaving no position (as StartForwardWalk) where SelectIndex finds the record
    // the cursor stands on in the new order: for a caller that positions anew.
    void SelectIndexWithoutPosition(std::uint8_t slot);
    void SetCurrentIndex(std::uint8_t slot);
    std::uint8_t GetCurrentIndex() const { return index_.Slot; }
    const TCurrentIndex& CurrentIndexInfo() const { return index_; }
    int GetSecondaryIndexCount() const;
    // 120-byte copy; slot 255 gives all zeros.
    void GetIndexDescriptor(std::uint8_t slot, std::uint8_t* descriptor) const;
    bool GetInternalPrimaryIndex() const;
    void SetInternalPrimaryIndex(bool value);
    bool IndexNameExists(const ShortString& name) const;
    int GetPositionKeySize() const;
    std::int32_t GetIndexRecordCount() const;
    void SetIndexRecordCount(std::int32_t count);
    void IncIndexRecordCount();
    void DecIndexRecordCount();

    // ---- keys ----
    // Key of the current index from a record buffer (KeySize bytes; key holds KeyBufferSize).
    void BuildIndexKey(const std::uint8_t* recordBuffer, std::uint8_t* key);
    // The same for the given index state (not the current one).
    void BuildIndexKey(const TCurrentIndex& index, const std::uint8_t* recordBuffer, std::uint8_t* key) const;
    // Whether the records a and b (size bytes each) hold the same bytes of everything slot's
    // key is built from, so that it is one key for both; false for a descriptor the key
    // building would refuse.
    bool KeyPartsMatch(std::uint8_t slot, const std::uint8_t* a, const std::uint8_t* b, std::size_t size) const;
    // Slot-31 key: state byte and record identifier.
    void BuildRecordIdKey(const std::uint8_t* recordBuffer, std::uint8_t* key) const;
    // Slot-32 key of one word of a field of a record.
    void BuildTextKey(std::uint16_t fieldNumber, std::string_view word, std::int32_t recordId,
                      std::uint8_t* key) const;
    // Negative, 0 or positive over n bytes, in the order of the current index.
    int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n);
    // The same in the order of the given index state.
    int CompareKeys(const TCurrentIndex& index, const std::uint8_t* a, const std::uint8_t* b, int n) const;
    // The byte order CompareKeys is for the current index, if it is one.
    TKeyByteOrder KeyByteOrder() const;
    void PadKeyLow(std::uint8_t* key, int n) const;
    void PadKeyHigh(std::uint8_t* key, int n) const;
    void LowestKey(std::uint8_t* key) const;
    void HighestKey(std::uint8_t* key) const;
    void IncrementKey(std::uint8_t* key, int n) const;
    void DecrementKey(std::uint8_t* key, int n) const;

    // ---- key search and ranges ----
    // keyGiven: source is a key of KeySize bytes, else a record buffer. recordOut (or none)
    // receives the current record. partialLength counts characters of the field after the
    // first fieldCount ones.
    bool FindKey(bool keyGiven, const std::uint8_t* source, std::uint8_t* recordOut, std::uint8_t partialLength,
                 bool nearest, std::int32_t fieldCount);
    // A start without an end key has no upper bound.
    void SetRange(bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount, const std::uint8_t* end,
                  std::int32_t endFieldCount);
    // SetRange without the re-finding of the current record: the cursor has no position
    // afterwards, and the caller's next move is to the first or the last record.
    void SetRangeWithoutPosition(bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount,
                                 const std::uint8_t* end, std::int32_t endFieldCount);
    void ResetRange();
    void ClearRange();
    // The range's keys built and stored, the range active, its bounds and bitmaps recomputed.
    void StoreRange(bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount, const std::uint8_t* end,
                    std::int32_t endFieldCount);
    bool RangeActive() const { return rangeActive_; }
    const std::uint8_t* RangeStartKey() const { return rangeStartKey_.data(); }
    const std::uint8_t* RangeEndKey() const { return rangeEndKey_.data(); }
    std::int32_t RangeFirstPosition() const { return rangeFirstPosition_; }
    std::int32_t RangeLastPosition() const { return rangeLastPosition_; }
    void ComputeRangeBounds();
    bool SeekKey(const std::uint8_t* key, bool nearest, bool keepFlags);
    bool KeyExists(const std::uint8_t* key);
    bool UniqueKeyExists(const std::uint8_t* key);
    void InsertKey(const std::uint8_t* key, std::int32_t recordNumber);
    // The insert of a key of the current unique index (its keys not gathered) that checks it
    // in the same descent: false, nothing changed, when the index holds the key.
    bool InsertUniqueKey(const std::uint8_t* key, std::int32_t recordNumber);
    void DeleteKey(const std::uint8_t* key);
    void ReplaceKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber);
    bool FindKeyForRecord(const std::uint8_t* key, std::int32_t recordNumber);
    // A bottom-up build of the current index, which must be empty (CursorIndexBuild.cpp):
    // the builder takes the keys in physical record order; BuildIndexBottomUp writes the
    // tree and answers the records whose unique key an earlier record holds.
    std::unique_ptr<TIndexBuilder> NewIndexBuilder();
    // The key bytes each build of this cursor sorts in memory before it writes run files
    // (0: the builder's bound, IndexBuildMemoryBytes).
    void SetIndexBuildMemory(std::size_t bytes) { indexBuildMemory_ = bytes; }
    std::size_t GetIndexBuildMemory() const { return indexBuildMemory_; }
    std::vector<std::int32_t> BuildIndexBottomUp(TIndexBuilder& builder, bool unique);
    // A maintenance pass over the records of an exclusive table reads them through a
    // larger cache in long runs (in an index's order only when the whole file fits that
    // cache); the next trimming flush or EndRecordPass gives the session's sizes back.
    // FetchRecordAhead is FetchRecord reading ahead in record order.
    void WidenRecordPass(bool indexOrder);
    void EndRecordPass();
    bool FetchRecordAhead(std::int32_t n, TRecord*& record);
    // Whole indexes written from the records of the table: from DeferIndexKeys on, the keys
    // inserted into the slots (a rewrite's fresh target, the rebuilt indexes of a
    // restructure) are gathered instead; without uniqueIndexes the unique indexes and
    // "Sys Deleted", whose checks the inserts need, take theirs key by key.
    // BuildDeferredIndexes writes each gathered index bottom-up (a unique key met twice is a
    // key violation) and ends the deferral; EndKeyDeferral drops the gathered keys. The
    // gathered indexes must be empty when the deferral starts, or with emptiedLater (a
    // repair that gathers its keys before it empties the index file) when the build runs.
    void DeferIndexKeys(const std::vector<std::uint8_t>& slots, bool uniqueIndexes, bool emptiedLater = false);
    // failedRecord, when given, receives the record a failed build stopped at.
    void BuildDeferredIndexes(std::int32_t* failedRecord = nullptr);
    void EndKeyDeferral() { deferredKeys_.clear(); }
    // With unique indexes deferred as well, their checks are made after the pass:
    // DeferredKeyGroups answers per record number the lowest record whose key in the slot
    // compares equal (0: no key there); LeaveOutDeferredKeys names the records whose keys
    // the slot's build leaves out (the vector must live until BuildDeferredIndexes).
    std::vector<std::int32_t> DeferredKeyGroups(std::uint8_t slot, std::int32_t records);
    void LeaveOutDeferredKeys(std::uint8_t slot, const std::vector<bool>* records);
    bool KeysDeferred() const { return !deferredKeys_.empty(); }
    bool SlotKeysDeferred(std::uint8_t slot) const { return slot < deferredKeys_.size() && deferredKeys_[slot]; }
    // A key for the gathered build of slot without making it the current index (as
    // InsertKey with the slot current); false when the slot's keys are not gathered.
    bool AddDeferredKey(std::uint8_t slot, const std::uint8_t* key, std::int32_t recordNumber);
    // The keys of records firstRecord .. firstRecord + n - 1, stride bytes apart, for the
    // slot's gathered build in one call (false when its keys are not gathered); added
    // answers how many went in, also when one fails.
    bool AddDeferredKeys(std::uint8_t slot, const std::uint8_t* keys, std::size_t stride, std::int32_t firstRecord,
                         std::size_t n, std::size_t& added);
    // Room for this many keys in the slot's gathered build (within its memory bound).
    void ReserveDeferredKeys(std::uint8_t slot, std::size_t keys);
    bool VerifyIndexPage(std::int32_t pageNumber, const std::uint8_t* parentKey);
    [[noreturn]] void RaiseKeyViolation() const;

    // ---- navigation (result codes: 0, 8705, 8706, 8709, 8710) ----
    void SetToBegin();
    // The start of a forward walk: no position (as after SetRangeWithoutPosition), so that
    // the next GetNextRecord reads the first record with one descent where SetToBegin and it
    // take two.
    void StartForwardWalk();
    void SetToEnd();
    bool SetToRecordNumber(std::int32_t n);
    EngineCode GetNextRecord(std::uint8_t* buffer);
    EngineCode GetPriorRecord(std::uint8_t* buffer);
    // count in: buffers given; out: records delivered.
    EngineCode ReadRecordBlock(std::int32_t& count, std::uint8_t* buffers);
    // With lock: BOF, EOF and no current record are answered before anything is locked.
    EngineCode GetCurrentRecord(std::uint8_t* buffer, bool lock);
    EngineCode SetToCursor(TDataCursor& other);
    std::int32_t GetRecordNumber() const;
    std::int32_t GetPhysicalRecordNumber() const;
    std::int32_t GetRecordCount() const;
    std::int32_t GetReadAheadCount() const { return readAheadCount_; }
    void SetReadAheadCount(std::int32_t count) { readAheadCount_ = count > 0 ? count : 1; }
    // Record lock of this cursor (n = 0: the current record); 10258 when a cursor of this
    // process holds it.
    void LockRecord(std::uint32_t n);
    void UnlockRecord(std::uint32_t n);
    std::uint32_t LockedRecord() const { return lockedRecord_; }
    bool AtBof() const { return atBof_; }
    bool AtEof() const { return atEof_; }
    std::int32_t PositionNumber() const { return positionNumber_; }

    // ---- bookmarks and re-synchronisation (the parts navigation needs) ----
    // KeySize bytes in index order (zeros without a current entry), else 4 bytes.
    void GetBookmark(std::uint8_t* bookmark) const;
    int GetBookmarkSize() const { return GetPositionKeySize(); }
    bool SetToBookmark(const std::uint8_t* bookmark, bool keepFlags, bool insideRead);
    void Resync();
    void RecomputeRangeAndFilters();
    bool BitmapMode() const { return bitmapMode_; }
    std::int32_t VisibleCount() const { return visibleCount_; }

    // ---- internal positioning (shared with record, filter and bookmark operations) ----
    void PositionOnFirst();
    void PositionOnLast();
    void Skip(std::int32_t n);
    void GoToPosition(std::int32_t n);
    void GoToPhysicalRecord(std::int32_t n);
    void NearestVisibleRecord();
    void SetEmptyPosition();
    // A walk's move reads ahead on a miss; a positioning reads the one record.
    void RefreshCurrentRecord(TReadDirection direction, bool readAhead = true);

    // ---- field access, cursor locks and record operations ----
    // (CursorFields.cpp, CursorLocks.cpp, CursorRecords.cpp)
    std::uint16_t GetRecordSize() const;
    std::uint16_t GetFieldCount() const;
    std::uint16_t GetBlobFieldCount() const;
    // Field n of the cursor's list (1-based); blank receives whether it is NULL; value (or
    // none) receives the physical-size bytes, zero-filled first. Unknown n: 9985.
    void GetFieldValue(int n, const std::uint8_t* buffer, bool& blank, std::uint8_t* value) const;
    // value none: NULL. A computed field is written only with force (the computation);
    // without it, 11013 with the field's name: its value is not stored, so nothing can take it.
    void PutFieldValue(int n, std::uint8_t* buffer, bool blobEmpty, bool force, const std::uint8_t* value);
    void GetTableFieldValue(int n, const std::uint8_t* buffer, bool& blank, std::uint8_t* value) const;
    // A view of a stored field where it lies in the record image, typed as the column node
    // (value size of a non-text at least leastSize), as a copy of the node filled from the field
    // would read; false when the value is not shown in place (a BLOB, a type read differently).
    static bool ViewStoredField(const TFieldDescriptor& d, const std::uint8_t* record, const TExpToken* column,
                                std::int32_t leastSize, TValueView& view);
    void PutTableFieldValue(int n, std::uint8_t* buffer, bool blobEmpty, const std::uint8_t* value);
    void GetFieldDescriptor(int n, TFieldDescriptor& descriptor) const;
    void GetTableFieldDescriptor(int n, TFieldDescriptor& descriptor) const;
    void GetFieldDescriptorAt(int position, TFieldDescriptor& descriptor) const;
    // The table descriptor behind the cursor field of that name; false without a base field.
    bool FindFieldDescriptorByName(std::string_view name, TFieldDescriptor& descriptor) const;
    // Field number 0 in the copy when none.
    void FindTableFieldDescriptorByName(std::string_view name, TFieldDescriptor& descriptor) const;
    // 1-based position in the table's list, 0 when none.
    int FieldIndexByName(std::string_view name) const;
    void SetTableFieldDescriptor(int n, const TFieldDescriptor& descriptor);
    int GetIndexFieldNumbers(std::uint8_t slot, std::uint16_t* fieldNumbers) const;
    void SetSecondaryIndexCount(int count);
    void DropTableCaches(bool trim, bool rereadHeaders);
    std::int32_t GetBlobBlockCount() const;
    // From the open table, or from the data header of a closed cursor's table.
    ShortString GetTableDescription();
    bool IsTableEncrypted();
    // Inside the engine only (restructure and optimize copy it); never put into an error
    // context, a log line or a message.
    ShortString GetTablePassword();
    // -1, 0, 1 in the cursor's order.
    int CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b);

    void LockTableRead();
    void UnlockTableRead();
    // The table's write lock of one change; the operation and statement read locks this
    // process holds on the table are given back first (the statement lock is taken again by
    // UnlockTableWrite), so a writer never waits for its own read slot.
    void LockTableWrite();
    void UnlockTableWrite();
    // While set, a change inside a transaction keeps the table's write lock taken: the
    // interval commit, the commit or the rollback gives it back (a statement's commit
    // interval). Cleared, the statement lock given back meanwhile is taken again.
    void KeepWriteLockInTransaction(bool keep);
    struct TFlushFlags {
        bool Force = false;
        bool Trim = false;
        bool BlobChanged = false;
        bool IndexChanged = false;
        bool DataChanged = false;
    };
    // An exclusive cursor without Force only marks the changed headers.
    void FlushBuffers(const TFlushFlags& flags);

    void ClearRecordBuffer(std::uint8_t* buffer) const;
    // Zero-fill, then every default text of the table's fields.
    void InitRecordBuffer(std::uint8_t* buffer) const;
    // 0 or 8709; copies the current record's values (the identifier only with SuppressAutoInc).
    EngineCode CloneCurrentRecord(std::uint8_t* buffer);
    // Raises 9732, 9730 or 9731 for the first field that fails.
    void CheckFieldConstraints(const std::uint8_t* buffer) const;
    // Writes the buffer as a new record (its identifier is set in the buffer). A rejected
    // append leaves no trace: every check runs before the first key is inserted, and a
    // failure after that takes the inserted keys back.
    void AppendRecord(std::uint8_t* buffer, bool reposition);
    // Appends count buffers (stride bytes apart) in order, as AppendRecord each, under one
    // write lock and one take-back of the files: a failure takes the whole batch back (no
    // record of it stays) and raises. Tables with BLOB fields and remote cursors append one
    // by one.
    void AppendRecords(std::uint8_t* buffers, std::size_t count, std::size_t stride);
    // AppendRecords for a private result table (CursorResultAppend.cpp): lock-free, without
    // key indexes, BLOB or text-indexed fields, its "Sys Deleted" keys gathered. Each record
    // takes only its place and its gathered key; no take-back is kept, so a failure leaves
    // the rows placed before it whole and the failing one not at all. Any other table takes
    // AppendRecords.
    void AppendResultRecords(std::uint8_t* buffers, std::size_t count, std::size_t stride);
    // While set, the record changes keep no take-back of their index pages: the caller takes
    // the whole run of changes back as one (the rollback of a transaction of its own, or the
    // drop of a table it made), and a failed change leaves the index caches to that. Set
    // and cleared between changes; closing the table clears it.
    void TakeChangesBackAsOne(bool value);
    // While an append run is open, an insert that ends at the end of an index's rightmost
    // leaf keeps that path pinned, and the next key of the index past its last one goes into
    // the leaf without a descent. Only while the changes are taken back as one, and only as
    // long as nothing but this cursor's inserts changes the table's trees: the caller ends
    // the run before anything else may (a commit, a callback).
    void BeginAppendRun();
    void EndAppendRun() noexcept;
    // While batched, a record delete gathers the keys of its record's indexes (primary and
    // secondary, not "Sys Deleted" or text keys) instead of removing them one descent each;
    // ApplyBatchedKeyDeletes removes the gathered keys in key order, the keys of one leaf in
    // one change of it. Only while the changes are taken back as one and nothing but this
    // cursor's deletes reads or changes those indexes: the caller applies the batch before
    // anything else may (a commit, a callback, another cursor's read). Ending the batch drops
    // what was not applied (the failure of the statement whose transaction goes back).
    void BeginKeyDeleteBatch();
    void EndKeyDeleteBatch() noexcept;
    void ApplyBatchedKeyDeletes();
    bool KeyDeleteBatchFull() const;
    // Writes the buffer over the current record; only changed keys are touched. Under the
    // optimistic protocol a record changed since it was read raises 8708, and so does every
    // later modify until CancelRecord.
    void ModifyRecord(std::uint8_t* buffer, bool release, bool reposition);
    void CancelRecord();
    // Deletes the current record (buffer: the record as the caller read it, or none). With
    // reposition the cursor stands on the following record afterwards: re-read it with
    // GetCurrentRecord instead of stepping.
    void DeleteRecord(const std::uint8_t* buffer, bool reposition);
    // Takes back an existing record whose key the failed slot refused (index creation).
    void UndoInsert(TRecord& record, std::uint8_t failedSlot);
    // The same for a record whose keys none of the absent slots hold (nor, unless
    // withTextKeys, the text index): an index rebuild that left the record out.
    void UndoInsert(TRecord& record, const std::vector<std::uint8_t>& absentSlots, bool withTextKeys);
    void CheckResult(EngineCode code, std::string_view text) const;
    void CheckBlobResult(EngineCode code, std::string_view fieldName) const;
    bool RecordChangedLatch() const { return recordChanged_; }

    // ---- BLOB access (CursorBlobs.cpp, CursorBlobStore.cpp) ----
    // A BLOB field's 8 bytes in a record buffer: the reference (the chain's first block, 0
    // for none, or the negated handle of one of this cursor's open buffers) and the BLOB
    // identifier the chain carries. An open buffer holds the whole value in memory; nothing
    // reaches the BLOB file before the record is posted. n numbers the table's fields with
    // tableList, else the cursor's. These answer a result code and raise nothing: 10753 not
    // a BLOB field, 9494 a 129th open buffer, 9998 a handle this cursor did not hand out,
    // 10030 not open, 8711 a read past the end, 8708 / 8963 from loading, and 9998 / 10029
    // for an offset or size beyond what one BLOB can hold (checked before anything grows).
    static constexpr std::size_t MaxOpenBlobs = 128;
    // mode 1 read, 2 write; a temporary buffer is released by the next post.
    EngineCode OpenBlob(int n, std::uint8_t* buffer, bool tableList, bool noServerOpen, std::uint32_t& size,
                        bool temporary, std::uint8_t mode);
    // The last close puts the chain's first block and identifier back (unposted changes are dropped).
    EngineCode CloseBlob(int n, std::uint8_t* buffer, bool tableList, bool noServerClose);
    EngineCode ReadBlob(int n, std::uint8_t* buffer, bool tableList, std::uint32_t& countRead, std::uint32_t count,
                        std::uint8_t* destination, std::uint32_t offset);
    // Grows the value (zero-filled) when offset + count passes its end.
    EngineCode WriteBlob(int n, std::uint8_t* buffer, bool tableList, std::uint32_t count, const std::uint8_t* source,
                         std::uint32_t offset);
    EngineCode TruncateBlob(int n, std::uint8_t* buffer, bool tableList, std::uint32_t length);
    EngineCode GetBlobSize(int n, std::uint8_t* buffer, bool tableList, std::uint32_t& size);
    // Closes every BLOB still open in the buffer (cursor list); raises a failing code.
    void CloseRecordBlobs(std::uint8_t* buffer);
    // All buffers, or only the temporary ones.
    void FreeBlobBuffers(bool all, bool serverDone);
    // Every field of the record that holds an open buffer's handle gets the buffer's first
    // block and identifier back. A handle that names no open buffer takes the field's value
    // from stored (the record as it is on disk), or none.
    void RestoreBlobReferences(std::uint8_t* record, bool tableList, const std::uint8_t* stored = nullptr);
    // New identifiers for the modified buffers, written into the record's fields that hold them.
    void AssignBlobIds(std::uint8_t* record, bool tableList);
    // Stores the modified buffers (all of one record, else 8963); true when the BLOB file changed.
    bool StoreModifiedBlobs();
    // Opens every BLOB of the record (table list) and truncates it to 0 (delete).
    void FreeRecordBlobs(std::uint8_t* record);
    // handle: a field's reference negated.
    bool IsOpenBlobHandle(std::int32_t handle) const;
    // Blocks holding n value bytes.
    std::int32_t BlobBlocksNeeded(std::int64_t bytes) const;
    std::size_t GetOpenBlobCount() const { return openBlobs_.size(); }
    // The open buffer behind a field's reference (none when it holds no handle of this cursor).
    TBlobBuffer* OpenBlobBuffer(const std::uint8_t* buffer, const TFieldDescriptor& field) const;

    // ---- full-text index (CursorTextIndex.cpp, CursorTextSearch.cpp) ----
    // Slot 32 ("Sys Text") holds one key per distinct word of a text-indexed field of a
    // record: not-null byte, field number, the word upper-cased (61 bytes), the record
    // identifier; the entry points at the record. Words are compared upper-cased with the
    // table's locale rules everywhere (de-duplication, stop words, searches). The key
    // routines make slot 32 the current index for their work and put the previous one back.
    // Text-indexed fields: string and memo fields of the slot-32 field list (table numbers).
    bool IsTextIndexedField(std::uint16_t fieldNumber) const;
    // The distinct upper-cased words of length bytes of text, sorted, each with its count;
    // in search mode "*" belongs to a word.
    void SplitTextWords(const char* text, std::int32_t length, bool searchMode, TLanguageStringList& words);
    void AddTextIndexKeys(std::uint16_t fieldNumber, const char* text, std::int32_t recordNumber,
                          std::int32_t recordId, std::int32_t length);
    // 8965 ("Sys Text") when a key is missing.
    void RemoveTextIndexKeys(std::uint16_t fieldNumber, const char* text, std::int32_t recordId, std::int32_t length);
    // Touches only the words that changed when the identifier stays; true when a key changed.
    bool UpdateTextIndexKeys(std::uint16_t fieldNumber, const char* newText, std::int32_t recordNumber,
                             std::int32_t oldId, std::int32_t newId, std::int32_t oldLength, const char* oldText,
                             std::int32_t newLength);
    // False at the first key of the text that the index does not hold for the record. Each
    // key looked for is added to keys when given.
    bool VerifyTextIndexKeys(std::uint16_t fieldNumber, const char* text, std::int32_t recordNumber,
                             std::int32_t recordId, std::int32_t length, TTextKeySet* keys = nullptr);
    // Record level, over the table's record layout (its number at +1, identifier at +5). A
    // memo's text is that of the cursor's modified open buffers of the field: their data
    // (add, update: new text), their data as loaded (update: old text, remove).
    void AddRecordTextKeys(const std::uint8_t* buffer);
    bool UpdateRecordTextKeys(const std::uint8_t* newBuffer, const std::uint8_t* oldBuffer);
    void RemoveRecordTextKeys(const std::uint8_t* buffer);
    // Repair and restructure: memos are opened on the buffer, used and closed (a failing open
    // or close raises).
    bool VerifyRecordTextKeys(std::uint8_t* buffer, TTextKeySet* keys = nullptr);
    void RebuildRecordTextKeys(std::uint8_t* buffer);
    // The keys of a stored record taken out again (a record the restructure takes back).
    void RemoveStoredRecordTextKeys(std::uint8_t* buffer);
    // One value: every search word in the field text ("ca*" a prefix, stop words skipped).
    bool TextSearch(const char* searchText, std::int32_t searchLength, const char* fieldText,
                    std::int32_t fieldLength);
    // How often the search words occur in the field text.
    std::int32_t TextOccurs(const char* searchText, std::int32_t searchLength, const char* fieldText,
                            std::int32_t fieldLength);
    // The candidate records in bitmap that hold every search word in the field, from the
    // index alone; none when no word was looked up (no words, or only stop words).
    void TextSearchToBitmap(std::uint16_t fieldNumber, const char* searchText, std::int32_t searchLength,
                            TRecordsBitmap& bitmap);

private:
    friend class TDataCursorTestAccess;
    // The appends of a rewrite into its private copy.
    friend class TCopyAppender;

    // The key comparison of the current index, as the page searches ask for it.
    class TCursorKeyComparer : public TKeyComparer {
    public:
        explicit TCursorKeyComparer(TDataCursor& cursor) : cursor_(cursor) {}
        int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n) override
        {
            return cursor_.CompareKeys(a, b, n);
        }
        TKeyByteOrder GetByteOrder() override { return cursor_.KeyByteOrder(); }

    private:
        TDataCursor& cursor_;
    };

    // The expression engine's services.
    // The services computed fields are evaluated with: those their trees were bound with,
    // with the column values read from the record being computed.
    class TComputeEvaluation : public TEvaluationServices {
    public:
        explicit TComputeEvaluation(TDataCursor& cursor) : cursor_(cursor) {}
        TDataCursor& Cursor() { return cursor_; }
        TEvaluationServices* Binding() const { return binding_; }
        void SetBinding(TEvaluationServices* binding) { binding_ = binding; }
        int SubSelectColumnCount(TDataQuery* query) override { return Bound().SubSelectColumnCount(query); }
        bool BindSubSelectColumn(TDataQuery* query, TExpToken* node) override
        {
            return Bound().BindSubSelectColumn(query, node);
        }
        void* AddAutoIncSourceTable(std::string_view tableName) override
        {
            return Bound().AddAutoIncSourceTable(tableName);
        }
        std::int64_t EvaluateSubQuery(TDataQuery* query, TExpToken* comparison) override
        {
            return Bound().EvaluateSubQuery(query, comparison);
        }
        bool TextSearch(void* tableObject, std::uint16_t fieldNo, const char* searchText, std::int32_t searchLength,
                        const char* fieldText, std::int32_t fieldLength) override
        {
            return Bound().TextSearch(tableObject, fieldNo, searchText, searchLength, fieldText, fieldLength);
        }
        std::int32_t TextOccurs(void* tableObject, std::uint16_t fieldNo, const char* searchText,
                                std::int32_t searchLength, const char* fieldText, std::int32_t fieldLength) override
        {
            return Bound().TextOccurs(tableObject, fieldNo, searchText, searchLength, fieldText, fieldLength);
        }
        std::int32_t GetLastAutoIncValue(void* tableObject) override { return Bound().GetLastAutoIncValue(tableObject); }

    private:
        TEvaluationServices& Bound() { return binding_ != nullptr ? *binding_ : cursor_.evaluation_; }
        TDataCursor& cursor_;
        TEvaluationServices* binding_ = nullptr;  // not owned
    };

    class TCursorEvaluation : public TEvaluationServices {
    public:
        explicit TCursorEvaluation(TDataCursor& cursor) : cursor_(cursor) {}
        TDataCursor& Cursor() { return cursor_; }
        // In a cursor's context the table objects are cursors.
        bool TextSearch(void* tableObject, std::uint16_t fieldNo, const char* searchText, std::int32_t searchLength,
                        const char* fieldText, std::int32_t fieldLength) override;
        std::int32_t TextOccurs(void* tableObject, std::uint16_t fieldNo, const char* searchText,
                                std::int32_t searchLength, const char* fieldText, std::int32_t fieldLength) override;

    private:
        TDataCursor& cursor_;
    };

    // A leaf reached by a descent or a step: a private copy and the entry in it.
    struct TLeafPosition {
        TPage* Page = nullptr;  // the cursor's working copy
        int Entry = 0;
        std::int64_t Number = 0;
    };

    enum class TStepResult { Moved, Failed, Restart };

    // ---- life cycle helpers (CursorLifeCycle.cpp) ----
    // headersRead: the table's headers came from its files and are checked (a table this
    // cursor just made has nothing to check).
    void OpenLocal(bool headersRead = true);
    void BuildFieldList();
    void StampOrigin(TFieldDescriptor& field) const;
    void RebuildDeletedIndex();
    void ReleaseTable(bool dropTemporary);
    // Closes and deletes a table whose create failed after its files were made (TableCreation.cpp).
    void DropFailedCreate() noexcept;
    [[noreturn]] void RaiseTableCode(EngineCode code) const;

    // ---- keys (CursorKeys.cpp) ----
    void LoadIndexInfo();
    void LoadCharOrder();
    bool Collated() const { return localeId_ != 0 && index_.Slot != SysDeletedSlot; }
    // Whether key byte i of the current index belongs to the value bytes of a string field.
    bool IsStringByte(int i) const;
    // Key part i of index from a record buffer into part (zeroed by the caller: a NULL stays so).
    void BuildKeyPart(const TCurrentIndex& index, int i, const std::uint8_t* recordBuffer, std::uint8_t* part) const;
    int CompareFieldsCollated(const TCurrentIndex& index, const std::uint8_t* a, const std::uint8_t* b, int n) const;
    int CompareTextKeys(const std::uint8_t* a, const std::uint8_t* b, int n) const;
    void PadKey(std::uint8_t* key, int n, bool high) const;
    void ExtremeKey(std::uint8_t* key, bool high) const;

    // ---- walking (CursorSearch.cpp, CursorNavigation.cpp) ----
    // Fetches page n pinned; false on restart.
    bool FetchPage(std::int32_t pageNumber, TPage*& page);
    // The root page number of the current slot (0 for an empty index).
    std::int32_t RootPageNumber() const;
    enum class TSeekKind { SeekKey, SeekKeyNearest, ScanKey, First, Last, RangeStart, RangeEnd, LowKey, HighKey,
                           FindKey };
    // Descends from the root to a leaf copied into `into`; false on restart; an empty index
    // leaves into with no entries. exact: the search reported the key at the entry reached.
    bool Descend(TSeekKind kind, const std::uint8_t* key, const std::uint8_t* highKey, TPage& into, int& entry,
                 std::int64_t& number, bool& exact);
    // The same, the leaf copied only when into is given (a search that only asks whether
    // the key is there).
    bool DescendTo(TSeekKind kind, const std::uint8_t* key, const std::uint8_t* highKey, TPage* into, int& entry,
                   std::int64_t& number, bool& exact);
    // One entry forward (direction 1) or backward on the working copy, crossing leaves.
    TStepResult StepEntry(TPage& page, int& entry, std::int64_t& number, int direction);
    // A step that also honours the range and, with filtered, the visible bitmap.
    TStepResult Step(TPage& page, int& entry, std::int64_t& number, int direction, bool inRange, bool filtered,
                     bool& moved);
    bool EntryVisible(const TPage& page, int entry) const;
    bool AboveRangeEnd(const std::uint8_t* key);
    bool BelowRangeStart(const std::uint8_t* key);
    // Whether every entry of the leaf image lies before the range's end (direction 1) or
    // after its start (-1): its edge key is compared once per image and range.
    bool LeafInsideRange(const TPage& page, int direction);
    void StorePosition(const TPage& page, int entry, std::int64_t number);
    bool HasPosition() const { return positionEntry_ >= 1 && positionPage_ && positionEntry_ <= positionPage_->GetKeyCount(); }
    // Returns to a bookmark taken before the table changed (keeping the BOF and EOF flags)
    // and notes in offBookmark_ on which side of it the cursor landed.
    void ReturnToBookmark(const TBookmark& bookmark);
    TBookmark TakeBookmark() const;
    // The bookmark's leading bytes as TakeBookmark has them; answers how many were written.
    std::size_t TakeBookmarkKey(TBookmark& bookmark) const;
    // After a restart: the counters and the bounds, and with reposition the bookmark.
    void AfterRestart(bool reposition, const TBookmark* bookmark = nullptr);
    bool CurrentAcceptable(const TPage& page, int entry);
    // The first (direction 1) or last visible entry.
    bool PositionOnEndOnce(int direction);
    // A forward step onto an acceptable entry, or at the end back onto the last one (eof);
    // false on a restart, entry 0 for an empty view.
    bool StepForwardOrSettle(TPage& page, int& entry, std::int64_t& number, bool& eof);
    // The working copy becomes the position; BOF cleared, EOF as given.
    void TakeWorkPosition(int entry, std::int64_t number, bool eof);
    // The position a restart of a step returns to: taken by the step before its first fetch
    // (a step that stays on a current leaf copy fetches nothing and takes none).
    struct TStepBookmark {
        TBookmark Key;  // filled when taken
        std::size_t Size = 0;
        bool Taken = false;
    };
    void TakeStepBookmark(TStepBookmark& bookmark) const;
    bool SkipOnce(std::int32_t n, TStepBookmark& bookmark);
    // The position's leaf copy holds the image a fetch of its page would find in the cache.
    bool LeafCopyCurrent() const;
    // GetRecordCount with the order already decided.
    std::int32_t RecordCountIn(bool recordOrder) const;
    bool SeekKeyOnce(const std::uint8_t* key, bool nearest, bool keepFlags, bool& found);
    // After a failed step: stays when nothing was passed and the entry is acceptable, else
    // steps back once the other way; an empty view when even that fails. False on restart.
    bool SettleAfterFailedStep(TPage& page, int& entry, std::int64_t& number, int direction, bool moved);
    bool GoToPositionOnce(std::int32_t n);
    bool ComputeRangeBoundsOnce();
    // The ordinal of the range's last key into last (0: none, -1: an empty index) from a
    // descent into page; false on restart.
    bool DescendToRangeEnd(TPage& page, std::int64_t& last);
    bool KeyExistsOnce(const std::uint8_t* key, bool& exists);
    // Sorted keys of the current index to delete, from Done on.
    struct TKeyDeleteRun {
        const std::uint8_t* Keys = nullptr;
        std::size_t Count = 0;
        std::size_t Done = 0;
    };
    // One descent of an insert or a delete and the tree change at its leaf; false on a restart.
    // With found given, an insert whose leaf holds the key changes nothing and sets it. A
    // delete with a run deletes the run's key at Done and the following ones its leaf holds,
    // moving Done past them.
    bool ChangeKeyOnce(const std::uint8_t* key, std::int32_t recordNumber, bool insert, bool* found = nullptr,
                       TKeyDeleteRun* run = nullptr);
    // After a delete's descent: by less in every interior entry of the path; raises on a page it cannot fetch.
    void LowerPathCounts(int by = 1);
    // "Primary" for slot 0, else the index's name.
    std::string_view ErrorIndexName() const;
    [[noreturn]] void RaiseIndexCorrupt() const;
    // Runs an operation (answering false on a restart) until it completes.
    template <class Operation>
    void RunWithRestart(Operation&& operation)
    {
        while (!operation()) AfterRestart(false);
    }
    EngineCode ZeroFill(std::uint8_t* buffer, EngineCode code) const;
    EngineCode DeliverCurrent(std::uint8_t* buffer, TReadDirection direction);
    // GetNextRecord's step onto the next entry of the position's current leaf copy whose
    // record the scan run or the shared cache holds, the record delivered into buffer; false
    // (nothing changed) where the full step and read are needed.
    bool NextInLeaf(std::uint8_t* buffer);

    // ---- a scan's own read-ahead (CursorScanRun.cpp) ----
    // A cursor that has passed a whole read-ahead of neighbouring records reads the records
    // that follow in its order into a buffer of its own, past the shared cache, in runs that
    // grow to a bound: one read lock and change check per run. A shared cache with room for
    // a whole run takes it instead, so that later walks find the records there. Record n into
    // the current record from the run: 1 taken, 0 the shared cache is to answer, -1 the
    // caches were dropped (restart).
    int TakeFromScanRun(std::uint32_t n, TReadDirection direction);
    // The records of the neighbouring leaf that go on from the counted ones of the position
    // when those reach the leaf's end (its page then cached, as the step to it would): up to
    // limit, -1 on a restart.
    int NeighbourLeafRecords(std::uint32_t counted, std::uint32_t limit, TReadDirection direction);
    // Up to limit (at least 1): the entries of the range from the position on in the direction.
    std::uint32_t RangeEntriesAhead(std::uint32_t limit, TReadDirection direction) const;
    // Counts the walk's neighbouring records after n was delivered.
    void NoteDelivered(std::uint32_t n, TReadDirection direction);
    struct TScanRunStamp {
        const TDataTable* Table = nullptr;
        std::int32_t DataChange = 0;
        std::int32_t IndexChange = 0;
        std::int32_t Discard = 0;
        std::uint32_t Images = 0;
        bool operator==(const TScanRunStamp&) const = default;
    };
    TScanRunStamp CurrentScanRunStamp() const;
    void DropScanRun();
    // Whether the run holds record n as the table holds it now (asked under the write lock,
    // before this cursor changes n).
    bool ScanRunHolds(std::uint32_t n) const;
    // Record n pinned for this cursor's change of it: from the run when it holds n, else as
    // FetchRecord (false: restart).
    bool FetchRecordToChange(std::uint32_t n, bool fromRun, TRecord*& record);
    // After this cursor's own change of record n, made while the run held it: the run shows
    // the record as changed (image) and goes on, other changes still end it.
    void KeepScanRunAfterOwnChange(std::uint32_t n, const std::uint8_t* image);

    // ---- record-number order (CursorRecordOrder.cpp) ----
    void ComputeBitmapMode();
    void RebuildVisibleBitmap();
    // A query source's open leaves its record-order bitmaps unbuilt: most statements place
    // a key range (another order) first. Every reader of the bitmaps builds them before.
    void DeferBitmaps();
    void EnsureBitmaps()
    {
        if (bitmapsDeferred_) RebuildVisibleBitmap();
    }
    bool AddSlotRangeToBitmap(const std::uint8_t* low, const std::uint8_t* high, TRecordsBitmap& bitmap);
    // The key walk's pieces: the records of one condition (taken: it is a key range within the
    // limit) and of one interval of keys (complete: within the limit); false on a restart.
    bool LeafRecordsOnce(const TExpToken* node, std::size_t limit, std::vector<std::int32_t>& records, bool& taken,
                         bool& exact);
    // The image of record n from the key walks' runs, or else the cached record n, pinned,
    // into cached; reads the run from n where neither holds it. None where runs do not pay
    // or after a restart (ReadRecordPassing fetches the record then).
    const std::uint8_t* WalkRunImage(std::int32_t n, std::size_t walkLength, std::size_t recordSize, TRecord*& cached);
    bool AddSlotRangeToList(const std::uint8_t* low, const std::uint8_t* high, std::size_t limit,
                            std::vector<std::int32_t>& records, bool& complete);
    // The table, index and counters a key walk's kept leaf and records belong to.
    struct TWalkLeafStamp {
        const TDataTable* Table = nullptr;
        std::uint8_t Slot = 0;
        std::int32_t IndexChange = 0;
        std::int32_t DataChange = 0;
        std::int32_t Discard = 0;
        bool operator==(const TWalkLeafStamp&) const = default;
    };
    // The leaf entry of the first key at or above low (as a LowKey descent) in the kept leaf:
    // the leaf kept under the stamp now when it holds that key, else the one descended to;
    // false on a restart.
    bool WalkStartLeaf(const std::uint8_t* low, const TWalkLeafStamp& now, int& entry, std::int64_t& number);
    // The table's change counters and the current index, as the kept leaves are stamped.
    TWalkLeafStamp CurrentLeafStamp() const;
    // The range's first key as the last bounds found it, into the work page; false when that
    // leaf is not kept or the table changed since.
    bool KeptRangeStart(int& entry, std::int64_t& number);
    // Whether the page object holds the kept leaf of the range's start.
    bool HoldsRangeStart(const std::unique_ptr<TPage>& page) const;
    // The work page for a descent or a search; the range's start it holds is moved aside.
    TPage& ScratchPage();
    // SelectIndex, with the position found again in the new order or left empty.
    void SwitchIndex(std::uint8_t slot, bool reposition);
    void SkipRecordOrder(std::int32_t n);
    void PositionOnFirstRecordOrder();
    void PositionOnLastRecordOrder();

    // Runs the change under the table's write lock, flushes, and releases the lock (also
    // when the change raises).
    // headersCanWait: the flush after the change leaves the headers of a table that allows it
    // (TDataTable::HeadersCanWait) to the next flush.
    void UnderWriteLock(const std::function<void()>& change, bool headersCanWait = false);

    // ---- field access and record operations (CursorFields.cpp, CursorRecords.cpp) ----
    const TFieldDescriptor& CursorFieldOrRaise(int n) const;
    const TFieldDescriptor& TableFieldOrRaise(int n) const;
    void ReadField(const TFieldDescriptor& d, const std::uint8_t* buffer, bool& blank, std::uint8_t* value) const;
    void WriteField(const TFieldDescriptor& d, std::uint8_t* buffer, bool blobEmpty, const std::uint8_t* value) const;
    bool CheckFieldLimit(const ShortString& limit, int kind, const TFieldDescriptor& d,
                         const std::uint8_t* value) const;
    // The slots that carry a key of every record: the primary index (unless internal) and
    // the secondary indexes.
    std::vector<std::uint8_t> RecordKeySlots() const;
    void RecordKeySlots(std::vector<std::uint8_t>& slots) const;
    bool UniqueChecksApply() const { return !resultTable_ || querySource_; }
    bool RecordIdExists(std::int32_t identifier);
    // Keeps the cursor's own bounds and bitmaps right after its change of record n.
    void AfterOwnChange(std::int32_t n, bool present, bool reposition);
    bool Optimistic() const;
    // Quietly gives back the record lock (when taken) and the write lock of a failed change.
    void ReleaseAfterFailure(bool recordLocked, std::uint32_t n);
    // One appended record's place, what it held before and its locks.
    struct TAppendPlace {
        std::uint32_t Number = 0;
        bool Locked = false;
        bool Placed = false;
        bool KeyInserted = false;  // a key went in before the place was allocated
        bool Reused = false;
        bool BlobsStored = false;
        std::int32_t Identifier = 0;
        std::int32_t OldId = 0;
        std::vector<std::uint8_t> Previous;  // the place's image as the allocation gave it
    };
    // Places the buffer as a new record with its keys under the write lock and an open
    // take-back (the current index is the caller's to restore).
    void PlaceAppendedRecord(std::uint8_t* buffer, const std::vector<std::uint8_t>& slots, std::int32_t identifier,
                             TAppendPlace& place);
    // After the files' take-back: the record place gets back what it held.
    void TakeBackAppendedRecord(const TAppendPlace& place, std::int32_t lastBefore);

    // Statement read lock given back by LockTableWrite, taken again by UnlockTableWrite.
    bool statementLockSuspended_ = false;
    bool keepWriteLock_ = false;
    void ResumeStatementLock();
    // Optimistic protocol: set by a modify that found the record changed, cleared by cancel.
    bool recordChanged_ = false;

    // ---- text parameters (CursorTextParams.cpp) ----
    void WriteTextIndexStream();

    // ---- BLOB access state and helpers (CursorBlobs.cpp, CursorBlobStore.cpp) ----
    struct TOpenBlob {
        std::int32_t Handle = 0;
        std::unique_ptr<TBlobBuffer> Buffer;
    };
    // The BLOB field n of the table's or the cursor's list; none for any other field.
    const TFieldDescriptor* BlobField(int n, bool tableList) const;
    TOpenBlob* FindOpenBlob(std::int32_t reference, const TFieldDescriptor& field);
    const TOpenBlob* FindOpenBlob(std::int32_t reference, const TFieldDescriptor& field) const;
    std::int32_t NewBlobHandle() const;
    void DropOpenBlob(std::size_t position);
    // The largest value one BLOB can hold in the BLOB file.
    std::uint64_t MaxBlobValueSize() const;
    // 8708 when a modified buffer's chain is no longer the one stored record n names
    // (another user rewrote the value since it was loaded).
    void CheckBlobsCurrent(std::int32_t n);
    // The BLOB fields a modify puts to 0 over a stored value, opened from the stored record as
    // emptied values; and their buffers dropped, the record's references taken from another.
    void OpenEmptiedBlobs(std::uint8_t* record, const std::uint8_t* stored, std::int32_t n, std::vector<int>& emptied);
    void DropEmptiedBlobs(std::uint8_t* record, const std::uint8_t* from, const std::vector<int>& emptied);
    // Whether record n as stored names this chain and identifier in the field.
    bool StoredBlobReferenceIs(std::int32_t n, const TFieldDescriptor& d, std::int32_t firstBlock, std::int32_t blobId);
    // After a post: the buffers the record still holds belong to record n.
    void AdoptRecordBlobs(const std::uint8_t* record, std::int32_t n);
    // Frees the buffers that belong to record n.
    void FreeRecordBlobBuffers(std::int32_t n);
    // Copies the value of BLOB field n (cursor list) of source into a new temporary BLOB of target.
    void CopyBlobValue(int n, std::uint8_t* source, std::uint8_t* target);
    // ---- full-text index helpers (CursorTextIndex.cpp, CursorTextSearch.cpp) ----
    // Adds (insert) or removes the keys of a stored record, its memos read on the buffer.
    void ChangeStoredRecordTextKeys(std::uint8_t* buffer, bool insert);
    // The text-indexed fields in descriptor order.
    std::vector<const TFieldDescriptor*> TextIndexedFields() const;
    bool IsStopWord(std::string_view word);
    // Inserts (or deletes) the key of every word of the list that is not a stop word.
    bool ChangeTextKeys(std::uint16_t fieldNumber, const TLanguageStringList& words, std::int32_t recordNumber,
                        std::int32_t recordId, bool insert);
    // The string field's text in the record (empty when blank).
    std::string_view StringFieldText(const std::uint8_t* buffer, const TFieldDescriptor& field) const;
    // The record keys of one buffer (add or remove), memo texts from the modified buffers.
    void ChangeRecordTextKeys(const std::uint8_t* buffer, bool insert, bool loadedData);
    bool UpdateRecordTextKeysFor(const std::uint8_t* newBuffer, const std::uint8_t* oldBuffer, bool undo);

    std::vector<TOpenBlob> openBlobs_;
    std::int32_t lastBlobHandle_ = 0;

    // Owner.
    TDataDirectory* directory_;
    TDataTable* table_ = nullptr;
    bool isClone_;

    // Open parameters.
    ShortString tableName_;
    bool exclusive_ = false;
    // Storage each AppendRecord borrows for its slots and the place's previous image, so
    // that an append allocates none.
    std::vector<std::uint8_t> appendSlots_;
    std::vector<std::uint8_t> appendImage_;
    // The rightmost path of one index an append run keeps (CursorAppendRun.cpp): root
    // first, the leaf last, each page pinned.
    struct TAppendEdge {
        std::uint8_t Slot = 0;
        std::int32_t Root = 0;
        std::vector<TPage*> Pages;
    };
    bool appendRun_ = false;
    std::vector<TAppendEdge> appendEdges_;
    // The keys a record delete gathered per index slot (CursorKeyDeleteBatch.cpp), KeySize
    // bytes each.
    struct TKeyDeleteBatch {
        std::uint8_t Slot = 0;
        int KeySize = 0;
        std::size_t Count = 0;
        std::vector<std::uint8_t> Keys;
    };
    bool keyDeleteBatching_ = false;
    std::vector<TKeyDeleteBatch> keyDeleteBatches_;
    // The current index's key goes into the batch; false when its keys are not batched.
    bool BatchKeyDelete(const std::uint8_t* key);
    // The keys of the run after its Done that the leaf holds behind the entry at position, as
    // many as the leaf gives up without a merge: their count, their positions (ascending) in
    // followingPositions_. Nothing is changed.
    int FollowingKeysInLeaf(TPage& leaf, int position, const TKeyDeleteRun& run);
    std::vector<int> followingPositions_;
    // Inserts a key past the last of the current index's tree into its kept leaf; false
    // (nothing changed) when the run keeps no usable path for it or the key does not go last.
    bool InsertAtAppendEdge(const std::uint8_t* key, std::int32_t recordNumber);
    // After an insert at the end of the rightmost leaf: the current index's path is kept.
    void KeepAppendEdge() noexcept;
    void DropAppendEdge(std::uint8_t slot) noexcept;
    void DropAppendEdges() noexcept;
    // Builders of the deferred keys per slot (empty when keys go straight into the trees).
    std::vector<std::unique_ptr<TIndexBuilder>> deferredKeys_;
    std::size_t indexBuildMemory_ = 0;
    // While an append runs with keys deferred, what it did to the gathered keys (the key
    // bytes at At of deferredStepKeys_), for its take-back to undo.
    struct TDeferredStep {
        std::uint8_t Slot;
        bool Added;
        std::int32_t Record;
        std::size_t At;
    };
    std::vector<TDeferredStep> deferredSteps_;
    std::vector<std::uint8_t> deferredStepKeys_;
    bool noteDeferredSteps_ = false;
    void BeginDeferredSteps();
    void NoteDeferredStep(bool added, const std::uint8_t* key, std::int32_t recordNumber);
    // Ends the notes; with takeBack the noted steps are undone in the builders. Never raises.
    void EndDeferredSteps(bool takeBack) noexcept;
    bool shareExclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyAttribute_ = false;
    bool inMemory_ = false;
    bool resultTable_ = false;
    bool querySource_ = false;
    bool temporary_ = false;
    bool maintenance_ = false;
    bool restructure_ = false;
    bool open_ = false;

    // Remote twin.
    friend struct TCursorRemote;
    void CreateRemoteTwin();
    void FreeRemoteTwin() noexcept;
    // A request of this cursor: its code and the server handle as the first item.
    remote::TReplyMessage& CallRemote(remote::TRemoteRequest& request);
    void RemoteDeleteTable();
    void RemoteRenameTable(const ShortString& newName);
    void RemoteGetDataHeader(std::uint8_t* header);
    void RemoteOptimizeTable(const ShortString& indexName, bool noBackup, bool hasProgressHandler);
    bool RemoteVerifyRepairTable(bool verifyOnly, bool reassignBlobOwners, bool hasProgressHandler, bool hasLogHandler,
                                 bool forceIndexRebuild);
    // Open, close and moves of a remote cursor (cursor/remote/CursorRemoteNavigation.cpp).
    void OpenRemote(bool existsOnServer);
    void CloseRemote() noexcept;
    // Position items of a request: the position key (4 bytes in record-number order, else the
    // current index's key size), AtBof, AtEof.
    void AddPositionItems(remote::TRemoteRequest& request) const;
    // A position reply: position number, physical record number, record count, the table's
    // counters, the position key, AtBof, AtEof.
    void ReadPositionItems(remote::TReplyMessage& reply);
    void RemoteMove(std::uint16_t code);
    bool RemoteSetToRecordNumber(std::int32_t n);
    // GetNextRecord / GetPriorRecord, served from the saved read-ahead reply while it lasts.
    EngineCode RemoteStep(std::uint16_t code, std::uint8_t* buffer);
    EngineCode ServeSavedRecord(std::uint8_t* buffer);
    void ServeCallback();
    void AnswerCallback(std::initializer_list<std::uint8_t> answer);
    bool remote_ = false;
    std::int32_t serverHandle_ = 0;
    bool hasServerTwin_ = false;  // the server holds a twin to free
    std::array<std::uint8_t, 10> movedRequestHeader_{};
    std::vector<std::uint8_t> positionKey_;
    // The last read-ahead reply, its request code and the records it may still hold.
    remote::TReplyMessage savedReply_;
    std::uint16_t savedCode_ = 0;
    std::int32_t savedLeft_ = 0;

    // Field list.
    std::vector<TFieldDescriptor> fields_;
    std::size_t recordBufferSize_ = 0;
    bool hasAutoInc_ = false;
    bool hasConstraints_ = false;
    bool hasDefaults_ = false;
    bool hasComputed_ = false;

    // Collation.
    std::uint16_t localeId_ = 0;
    std::uint16_t sortOrderId_ = 0;
    TCharOrderMap charOrder_{};
    // Rank of each byte value in charOrder_.
    std::array<std::uint8_t, 256> charRank_{};

    // Index, range and position.
    TCurrentIndex index_;
    TIndexPath path_;
    TCursorKeyComparer comparer_;
    TCursorEvaluation evaluation_;
    TComputeEvaluation computeEvaluation_{*this};
    bool computing_ = false;  // ComputeFields is reading column values
    bool rangeActive_ = false;
    std::vector<std::uint8_t> rangeStartKey_;
    std::vector<std::uint8_t> rangeEndKey_;
    std::int32_t rangeFirstPosition_ = 1;
    std::int32_t rangeLastPosition_ = 0;
    bool computingBounds_ = false;
    // The leaf of the range's first key as the bounds found it, with its entry and ordinal,
    // while the stamp holds: it spares a walk over the range its first descent. The leaf is
    // the page object holding its image stamp: rangeStartLeaf_, or the work or position page
    // it was handed to.
    std::unique_ptr<TPage> rangeStartLeaf_;
    std::uint64_t rangeStartImage_ = 0;
    int rangeStartEntry_ = 0;
    std::int64_t rangeStartNumber_ = 0;
    TWalkLeafStamp rangeStartStamp_;
    // The leaf image whose edge LeafInsideRange compared last (0: none), the direction and the
    // answer; cleared with every change of the range.
    std::uint64_t rangeLeafImage_ = 0;
    int rangeLeafDirection_ = 0;
    bool rangeLeafInside_ = false;
    std::unique_ptr<TPage> positionPage_;
    std::unique_ptr<TPage> workPage_;
    // The leaf the last key walk ended in (CursorKeyWalk.cpp), and the last key of the leaf
    // before it where the walk stepped over from there (every key before the leaf is at or
    // below it).
    std::unique_ptr<TPage> walkLeaf_;
    TWalkLeafStamp walkLeafStamp_;
    std::array<std::uint8_t, KeyBufferSize> walkLeafBelow_{};
    bool walkLeafBelowKnown_ = false;
    // The entry of that leaf the last walk stopped at (its first key above the range), where
    // the next walk's low key of ascending outer rows starts; 0 when none.
    int walkLeafNext_ = 0;
    // The key walks' runs: reads and misses of the window being counted, and the reads left
    // without runs after a window in which they did not pay.
    std::uint32_t walkRunReads_ = 0;
    std::uint32_t walkRunMisses_ = 0;
    std::uint32_t walkRunsOff_ = 0;
    // The runs themselves: record images read past the record cache (a key walk reads each
    // record once; the cache would keep them for nothing), valid while the table's counters
    // stay as stamped; the least recently used run makes room.
    struct TWalkRun {
        std::vector<std::uint8_t> Images;
        std::int32_t First = 0;
        std::uint32_t Count = 0;
        std::uint64_t Used = 0;
    };
    std::vector<TWalkRun> walkRuns_;
    // The run a lookup tries first: the one after the run the last lookup found or read (one
    // walk's records fall in its runs in the order they were read).
    std::size_t walkRunNext_ = 0;
    TWalkLeafStamp walkRunsStamp_;
    std::uint32_t walkRunsGeneration_ = 0;  // the data file's image generation the runs were read at
    std::uint64_t walkRunUses_ = 0;
    // The counters the last KeyRangeRecords saw, and whether the statement read lock was held.
    TWalkLeafStamp keyWalkStamp_;
    bool keyWalkLocked_ = false;
    // The conjuncts of the tree ReadRecordPassing tests, and the walk that splits it (kept
    // for their capacity: no allocation per record). walkConjunctsTree_: the tree the last
    // KeyRangeRecords split into them, which the records of its walk reuse, or none.
    std::vector<const TExpToken*> walkConjuncts_;
    std::vector<const TExpToken*> walkPending_;
    const TExpToken* walkConjunctsTree_ = nullptr;
    std::int32_t positionEntry_ = 0;
    std::int32_t positionNumber_ = 0;
    std::int32_t physicalRecordNumber_ = 0;
    bool atBof_ = true;
    bool atEof_ = true;
    // Set when a return to a bookmark found the bookmarked entry gone: +1 when the cursor
    // stands on the entry after it (the next forward step is already taken), -1 on the one
    // before it (the next backward step is). Any other positioning clears it.
    int offBookmark_ = 0;
    std::unique_ptr<TRecord> currentRecord_;
    std::int32_t readAheadCount_ = 1;
    // The scan's own run: records scanRunFirst_.. (scanRunCount_ of them) as they were under
    // scanRunStamp_; the records the last run read (scanRunSpan_, in the buffer or into the
    // shared cache); the run length the next one reads; the last record delivered and how
    // many neighbours in a row led to it; how often a run was dropped before the walk
    // passed it (each doubles the neighbours the next run waits for).
    // Its buffer of scanRunBytes_ bytes, written over by each run's read (never zero-filled).
    std::unique_ptr<std::uint8_t[]> scanRun_;
    std::size_t scanRunBytes_ = 0;
    std::uint32_t scanRunFirst_ = 0;
    std::uint32_t scanRunCount_ = 0;
    std::uint32_t scanRunSpan_ = 0;
    TScanRunStamp scanRunStamp_;
    std::uint32_t scanRunLength_ = 0;
    std::uint32_t scanLastDelivered_ = 0;
    std::uint32_t scanStreak_ = 0;
    std::uint32_t scanRunDrops_ = 0;

    // Bitmaps (record-number order and filters).
    bool bitmapMode_ = false;
    // In bitmap mode, none of the bitmaps is built yet (the record count is what a build
    // without a range or filters gives).
    bool bitmapsDeferred_ = false;
    std::unique_ptr<TRecordsBitmap> visibleBitmap_;
    std::unique_ptr<TRecordsBitmap> rangeBitmap_;
    std::unique_ptr<TRecordsBitmap> activeRecordsBitmap_;
    std::int32_t visibleCount_ = 0;
    // The live-records bitmap stays as built while the table's data and index change counters
    // hold the values it was built at and no transaction's changes were dropped since (a
    // rollback brings the counters back to values they had before).
    bool activeRecordsCurrent_ = false;
    std::int32_t activeRecordsDataChange_ = 0;
    std::int32_t activeRecordsIndexChange_ = 0;
    std::int32_t activeRecordsDiscard_ = 0;
    // Every record 1..N is live (an AND with the live-records bitmap changes nothing).
    bool activeRecordsAllSet_ = false;

    // Full-text parameters.
    TLanguageStringList stopWords_;
    TCharSet spaceChars_;
    TCharSet includeChars_;
    bool textParamsLoaded_ = false;
    bool textParamsChanged_ = false;

    // Change detection: the counters as last seen, and whether this cursor took the
    // table's operation read lock within the current read.
    std::int32_t seenDataChange_ = 0;
    std::int32_t seenIndexChange_ = 0;
    std::int32_t seenBlobChange_ = 0;
    std::int32_t seenDiscard_ = 0;
    bool readLockTaken_ = false;
    int readDepth_ = 0;
    std::uint32_t lockedRecord_ = 0;

    bool suppressAutoInc_ = false;
    std::vector<std::int32_t> identifiers_;
    TCursorCallbacks callbacks_;

    // ---- filters (CursorFilters.cpp, CursorFilterBitmaps.cpp) ----
    // Filters need an open cursor. Errors: 9482 for a 65th filter, 10050 for a filter not in
    // the list, 10051 for an invalid expression (texts end with " in filter expression").
public:
    // A new inactive filter: from text (parsed, checked and prepared with the two options),
    // from a tree handed over (taken as it is; freed by the filter with ownsTree), or a
    // callback (text and tree none). Cumulative filters go to the end of the list, others
    // before the first cumulative one.
    TFilter* AddFilter(void* callbackData, const char* text, bool noPartialCompare, bool caseInsensitive,
                       bool useIndexes, bool estimateCosts, bool cumulative, TFilterCallback callback,
                       bool ownsTree, TExpToken* tree);
    // filter none: every filter. Each re-finds the current record.
    void DropFilter(TFilter* filter);
    void ActivateFilter(TFilter* filter);
    void DeactivateFilter(TFilter* filter);
    // An active expression filter takes a new tree (owned as its OwnsExpression says); a nil
    // tree changes nothing.
    void ReplaceFilterExpression(TExpToken* tree, TFilter* filter);
    // The text parsed, bound and checked as a filter (a comparison with its constant on the
    // left turned round); the caller frees the tree.
    TExpToken* SetFilterExpression(std::string_view text);
    // A new tree: the checked one prepared for evaluation on this cursor as a filter's text
    // is, with the two filter options; the given tree is left as it was.
    TExpToken* PrepareFilterExpression(const TExpToken* tree, bool noPartialCompare, bool caseInsensitive);
    // One record inserted or changed (record: its buffer) / removed, in bitmap mode.
    void RecomputeForRecord(std::int32_t n, const std::uint8_t* record);
    // The records first .. first + count - 1 appended (their buffers stride bytes apart), as
    // RecomputeForRecord on each in turn.
    void RecomputeForAppendedRecords(std::int32_t first, std::size_t count, const std::uint8_t* records,
                                     std::size_t stride);
    void RecomputeForRemovedRecord(std::int32_t n);
    int FilterCount() const { return static_cast<int>(filters_.size()); }
    TFilter* FilterAt(int i) const { return filters_[static_cast<std::size_t>(i)].get(); }
    // Records the filter scans have read since the cursor was created.
    std::int64_t FilterRecordsRead() const { return filterRecordsRead_; }
    // The bitmap (sized by the caller) holds the records whose keys of the current index lie
    // between the two keys; restart: the table changed and the caller starts over.
    void AddKeyRangeToBitmap(const std::uint8_t* start, const std::uint8_t* end, bool& restart,
                             TRecordsBitmap& bitmap);

    // Answering filters through indexes (FilterOptimizer.cpp, FilterEvaluation.cpp,
    // FilterIndexRanges.cpp). The index answer of a node always equals its record-by-record
    // answer; a node no index answers exactly is scanned.
    // Annotates every node (level, estimated count and cost) and answers the root's level; the
    // current index is restored at the end. refuse: a condition that matches more than 90% of
    // the records is left to the scan unless an AND brings it back.
    std::uint8_t OptimizeFilter(TExpToken* tree, bool estimate, bool refuse);
    // Whether a condition compares the current index's first field with a constant in a way
    // one key range of that index answers exactly (no NULL test, no inversion).
    bool IsKeyRangeCondition(const TExpToken* node);
    // AND-ed key range conditions as the cursor's range (SetRange with the first field's
    // part); false, with the range unchanged, when they are not one interval of keys. With
    // beforeFirst the cursor is left with no position (a walk from the first record follows)
    // instead of re-finding its record in the new range.
    bool SetRangeFromConditions(const std::vector<const TExpToken*>& conditions, bool beforeFirst = false);
    // A range of whole keys of the current index, first and last in index order. Only the
    // index's key size of bytes is set and read: a join builds one for each outer row.
    struct TKeyInterval {
        // Made with its bytes unset, also by a list's emplace_back (no fill of both buffers).
        TKeyInterval() {}
        std::array<std::uint8_t, KeyBufferSize> Start;
        std::array<std::uint8_t, KeyBufferSize> End;
    };
    // IsKeyRangeCondition with the condition's key intervals, in index order.
    bool KeyRangeIntervals(const TExpToken* node, std::vector<TKeyInterval>& intervals);
    // SetRangeFromConditions from the intervals KeyRangeIntervals gave each condition under the
    // current index (the lists are consumed).
    bool SetRangeFromIntervals(std::vector<std::vector<TKeyInterval>>& conditions, bool beforeFirst);
    // A key walk (CursorKeyWalk.cpp) stands in for a filter where the cursor shows every live
    // record in record-number order: no range, no active filter but the given one.
    bool KeyWalkFits(const TFilter* own) const;
    // The records of the first AND-ed condition of a prepared filter tree that an index answers
    // as key ranges, ascending, no more than limit; false when no condition is one within the
    // limit. exact: that condition when its key ranges are its whole answer, else none.
    bool KeyRangeRecords(const TExpToken* tree, std::size_t limit, std::vector<std::int32_t>& records,
                         const TExpToken*& exact);
    // Record n into the buffer (computed fields filled) when it is live and the tree holds for
    // it as the record is now; false otherwise, the buffer unchanged. exact: the condition the
    // last KeyRangeRecords answered exactly, not tested again while the statement read lock
    // held since then and the table's counters show no change. readAhead: the next record to
    // read is n + 1. walkLength: the records of the walk n belongs to; a miss reads the run
    // from n, kept beside the cache for the walks of that many records that follow. The tree
    // of the last KeyRangeRecords is taken as split there: a caller that changes its nodes
    // calls KeyRangeRecords again before it reads records with it.
    bool ReadRecordPassing(std::int32_t n, const TExpToken* tree, const TExpToken* exact, std::uint8_t* buffer,
                           bool readAhead, std::size_t walkLength);
    // Makes current the first index (slot 0 unless the primary index is internal, then the
    // secondary slots) whose first field is the field and whose case flag fits.
    bool SelectIndexForField(std::uint16_t fieldNo, bool caseInsensitive, bool anyCase);
    // Keys of the current index between the two keys (needs the interior counts).
    std::int32_t CountKeysInRange(const std::uint8_t* start, const std::uint8_t* end, bool& restart);
    // Records of the current index that satisfy column op constant (partial length for a
    // partial compare); -1 when unknown.
    std::int32_t EstimateRangeCount(std::uint8_t op, const TExpToken* column, std::int32_t partialLength,
                                    const TExpToken* constant);

private:
    int FindFilter(const TFilter* filter) const;
    // A clone gets a copy of every filter (trees copied, options kept), active as here.
    void CopyFiltersTo(TDataCursor& clone);
    bool HasActiveFilter() const;
    // Rebuilds the range, live and filter bitmaps (one filter, or every active one) and
    // composes the visible bitmap; skipped while a rebuild or a bounds computation runs.
    void RebuildBitmaps(TFilter* only);
    bool RebuildBitmapsOnce(TFilter* only);
    bool BuildRangeBitmap();
    bool BuildActiveRecordsBitmap();
    bool BuildFilterBitmap(TFilter& filter);
    // The records whose keys lie outside the two keys (the keys before and after the range,
    // inverted); false on a restart. Language 0 only.
    bool AddComplementToBitmap(const std::uint8_t* start, const std::uint8_t* end, TRecordsBitmap& bitmap);
    // One step of a whole key in the current index's order (language 0); false when it would
    // carry or borrow out of the key.
    bool StepIndexKey(std::uint8_t* key, bool up) const;
    // The first (high false) or last possible key of the current index in its order (language 0).
    void ExtremeIndexKey(std::uint8_t* key, bool high) const;
    void ComposeVisibleBitmap();
    // Clears the bits of the candidates whose record fails the node (or the callback);
    // false on a restart.
    bool ScanRecords(TFilter& filter, TRecordsBitmap& bitmap, const TExpToken* node);
    bool RecordPasses(TFilter& filter, const TExpToken* node, const std::uint8_t* record, std::int32_t n);
    // A condition an index can answer: a column against constants.
    struct TIndexLeaf {
        const TExpToken* Column = nullptr;
        const TExpToken* Constant = nullptr;  // comparisons and partial compares
        std::uint8_t Op = 0;                  // comparisons (turned round when the column is right)
        std::int32_t PartialLength = 0;
        bool CaseInsensitive = false;  // needs a case-insensitive index
        bool AnyCase = false;          // any index on the column will do
    };
    // The records of a condition: those of the intervals, or the others when inverted.
    struct TConditionRanges {
        std::vector<TKeyInterval> Intervals;
        bool Inverted = false;
    };
    // The index the last key walk selected for a field (SelectIndexForField), kept for the
    // walks of the next outer rows while the counters hold; and the ranges it built last
    // (kept for their capacity).
    struct TWalkIndexChoice {
        TWalkLeafStamp Stamp;
        std::uint16_t FieldNo = 0;
        bool CaseInsensitive = false;
        bool AnyCase = false;
        bool Found = false;
        TCurrentIndex Index;
    };
    TWalkIndexChoice walkIndexChoice_;
    // The current index a key walk's switch to its own index gives back (kept: its set parts
    // are copied, not the whole state, for each outer row).
    TCurrentIndex walkIndexSaved_;
    TConditionRanges walkRanges_;
    // The condition the last KeyRangeRecords answered exactly by walkRanges_ under the index
    // of walkIndexChoice_, or none.
    const TExpToken* walkRangesCondition_ = nullptr;
    // Whether the record's key of that index lies in walkRanges_: the exact condition's answer.
    bool KeyInWalkRanges(const std::uint8_t* record) const;
    // SelectIndexForField for a key walk, answered from walkIndexChoice_ where it still holds.
    bool SelectWalkIndex(std::uint16_t fieldNo, bool caseInsensitive, bool anyCase);
    // The intervals of both lists' common keys.
    void IntersectIntervals(std::vector<TKeyInterval>& intervals, const std::vector<TKeyInterval>& with);
    std::uint8_t OptimizeNode(TExpToken* node, bool estimate, bool refuse, std::int32_t activeRecords, int depth);
    bool IndexLeafOf(const TExpToken* node, TIndexLeaf& leaf) const;
    bool ConstantFitsColumn(const TExpToken* constant, const TExpToken* column, std::uint8_t op) const;
    // Evaluates the node into the candidates (clearing what fails); false on a restart.
    bool EvaluateFilterNode(TFilter& filter, TRecordsBitmap& bitmap, const TExpToken* node);
    bool UseIndexForNode(const TFilter& filter, const TExpToken* node, const TRecordsBitmap& candidates) const;
    // With the live records as the candidates: the first condition of the AND chain answered
    // by an index straight into bitmap and met with the live records, the rest evaluated
    // after it; answered false (bitmap undefined) when that first condition is not such.
    bool EvaluateOverLiveRecords(TFilter& filter, TRecordsBitmap& bitmap, const TExpToken* node, bool& answered);
    // The records of an indexed leaf into result; answered false when no index answers it.
    bool AnswerLeafFromIndex(TFilter& filter, TRecordsBitmap& result, const TExpToken* node, bool& answered);
    // The records of column op constant through the current index; false on a restart.
    bool RangeScan(TFilter& filter, TRecordsBitmap& bitmap, std::uint8_t op, std::int32_t partialLength,
                   const TExpToken* constant, const TExpToken* column, bool& answered);
    // The key ranges of column op constant in the current index; false when it cannot hold
    // them exactly.
    bool BuildRange(std::uint8_t op, std::int32_t partialLength, const TExpToken* constant, const TExpToken* column,
                    TConditionRanges& ranges);
    bool AddIntervalToBitmap(const TFilter& filter, const TKeyInterval& interval, TRecordsBitmap& bitmap);
    static bool FilterColumnResolver(TEvaluationServices* context, TExpToken* column);
    static void FilterColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column);
    static bool FilterColumnView(TEvaluationServices* context, const std::uint8_t* record, const TExpToken* column,
                                 TValueView& view);
    static void ComputedColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column);
    void StoreComputedValue(const TFieldDescriptor& d, std::uint8_t* recordBuffer, const TExpToken& value);
    // A BLOB field's value of the record into the column node (a memo's text zero-terminated),
    // read through the BLOB calls; raises what they fail with.
    void ReadBlobColumnValue(const TFieldDescriptor& d, const std::uint8_t* record, TExpToken* column);
    // TEXTSEARCH (words IN field) compared with TRUE or FALSE on a text-indexed field, with
    // words the index looks up: the field number, the search constant and whether the
    // answer is the inverse of the records holding the words.
    struct TTextSearchLeaf {
        std::uint16_t FieldNumber = 0;
        const TExpToken* Search = nullptr;
        bool Inverted = false;
    };
    bool TextSearchLeafOf(const TExpToken* node, TTextSearchLeaf& leaf);

    std::vector<std::unique_ptr<TFilter>> filters_;
    std::unique_ptr<TExpressionParser> filterParser_;
    bool rebuildingBitmaps_ = false;
    // An estimate met another user's change: the bounds and bitmaps are recomputed after it.
    bool estimateRestarted_ = false;
    std::int64_t filterRecordsRead_ = 0;
};

}  // namespace vellum
