// The table operations: Exists, CreateTable, DeleteTable, RepairTable and OptimizeTable. Each
// holds the database through use flag 3 and runs on a maintenance cursor of its own, released
// on every path.

#include <memory>
#include <vector>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/dataset/DataSetFieldTypes.h"
#include "engine/components/table/TableMessages.h"
#include "engine/components/table/VellumTable.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/fields/Field.h"
#include "platform/win/Exceptions.h"

namespace vellum {

using namespace platform::db;

namespace {

// Closes the maintenance cursor at the end of the operation.
struct TCursorRelease {
    // A reference to the caller's pointer, not a cursor of its own, so the guard must be declared
    // after that pointer: destruction runs in reverse, and the guard then still finds it alive.
    std::unique_ptr<TDataCursor>& cursor;
    ~TCursorRelease()
    {
        // The pointer may already be empty, and then there is nothing to close.
        if (!cursor) return;
        // A destructor that lets an exception out ends the program, so a failing Close is
        // swallowed here. The cursor is freed either way, and an error already on its way to the
        // caller stays the one reported.
        try {
            cursor->Close(false);
        } catch (...) {
        }
        cursor.reset();
    }
};

}  // namespace

bool TVellumTable::Exists()
{
    // The first two answers need no database. Only the directory lookup below takes the use flag,
    // which is set before the database handle is read and held until the answer is back.
    if (Active()) return true;
    if (TableName().empty()) return false;
    TDBFlagScope flag(*this, dbfTableOperation);
    return Database()->Handle()->TableExists(TableName(), inMemory_);
}

// The engine's callback carries a plain pointer. RepairTable registers its own this as the owner,
// so the cast back to TVellumTable is exact; registering another type with this bridge would break
// it. An event without a handler is skipped, because calling an empty std::function throws.
void TVellumTable::RepairProgressBridge(void* owner, TDataCursor*, std::string_view step, int percent)
{
    auto* table = static_cast<TVellumTable*>(owner);
    if (table->OnRepairProgress) table->OnRepairProgress(*table, std::string(step), static_cast<std::int16_t>(percent));
}

void TVellumTable::RepairLogBridge(void* owner, TDataCursor*, std::string_view text)
{
    auto* table = static_cast<TVellumTable*>(owner);
    if (table->OnRepairLog) table->OnRepairLog(*table, std::string(text));
}

// Works as the repair bridges do, with OptimizeTable registering the owner; this callback has no
// step text.
void TVellumTable::OptimizeProgressBridge(void* owner, TDataCursor*, int percent)
{
    auto* table = static_cast<TVellumTable*>(owner);
    if (table->OnOptimizeProgress) table->OnOptimizeProgress(*table, static_cast<std::int16_t>(percent));
}

bool TVellumTable::RepairTable(bool forceIndexRebuild)
{
    CheckInactive();
    // The declaration order of these three locals is the release order reversed: the guard closes
    // and frees the cursor first, and only then is the use flag cleared. Swapping them would let
    // go of the database while a cursor still stands on it.
    TDBFlagScope flag(*this, dbfTableOperation);
    std::unique_ptr<TDataCursor> cursor = CreateMaintenanceCursor(true, false);
    TCursorRelease release{cursor};
    cursor->SetSteppedProgressCallback(this, &TVellumTable::RepairProgressBridge);
    cursor->SetLogCallback(this, &TVellumTable::RepairLogBridge);
    // The two event tests tell the engine whether anyone listens, as of this call. The result is
    // worked out before the guard closes the cursor.
    return cursor->VerifyRepairTable(false, false, static_cast<bool>(OnRepairProgress), static_cast<bool>(OnRepairLog),
                                     forceIndexRebuild);
}

void TVellumTable::OptimizeTable(const std::string& indexName, bool noBackup)
{
    CheckInactive();
    // Tested before the flag and the cursor exist, so a refusal leaves nothing to undo. A name of
    // 255 bytes passes and one of 256 is refused, since a ShortString holds no more than 255.
    if (indexName.size() > 255) RaiseIndexError(VELLUM_INVALIDINDEXNAME, DatabaseName(), TableName(), indexName);
    TDBFlagScope flag(*this, dbfTableOperation);
    std::unique_ptr<TDataCursor> cursor = CreateMaintenanceCursor(true, false);
    TCursorRelease release{cursor};
    cursor->SetProgressCallback(this, &TVellumTable::OptimizeProgressBridge);
    cursor->OptimizeTable(ShortString(indexName), noBackup, static_cast<bool>(OnOptimizeProgress));
}

void TVellumTable::DeleteTable()
{
    CheckInactive();
    TDBFlagScope flag(*this, dbfTableOperation);
    // The cursor is asked for as exclusive but not opened; the delete works from the name and
    // parameters it was given.
    std::unique_ptr<TDataCursor> cursor = CreateMaintenanceCursor(true, false);
    TCursorRelease release{cursor};
    cursor->DeleteTable();
}

void TVellumTable::CreateTable()
{
    CheckInactive();
    // Without field definitions, the component's field objects supply them; fields whose FieldNo
    // is 0 or less have no column in the table and are left out. The definitions are added to the
    // component itself, so they remain there even if a later check raises.
    if (FieldDefs().Count() == 0 && Fields().Count() > 0) {
        for (int i = 0; i < Fields().Count(); ++i) {
            const TField& f = Fields()[i];
            if (f.FieldNo() > 0) FieldDefs().Add(f.FieldName(), f.DataType(), f.Size(), f.Required());
        }
    }
    if (TableName().empty()) throw platform::EDatabaseError(SMissingTableName);

    // Field descriptors; names the engine would cut are refused.
    std::vector<TFieldDescriptor> fields(static_cast<std::size_t>(FieldDefs().Count()));
    // All definitions are turned into descriptors before the database is held or a cursor made, so
    // a bad name or an unknown index field raises with nothing created.
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef& def = FieldDefs()[i];
        if (def.Name.size() > FieldNameCapacity)
            RaiseFieldError(VELLUM_INVALIDFIELDNAME, DatabaseName(), TableName(), def.Name);
        TFieldDescriptor& d = fields[static_cast<std::size_t>(i)];
        // Field numbers count from 1 in definition order. The index descriptors below name their
        // fields by the same rule, so both must change together.
        d.FieldNumber = static_cast<std::uint16_t>(i + 1);
        d.FieldName = ShortString(def.Name);
        const TEngineFieldType type = EngineFieldType(def.DataType);
        d.FieldType = type.Type;
        d.SubType = type.SubType;
        switch (def.DataType) {
        case ftString:
        case ftFixedChar:
        case ftBytes:
        // Size is a single byte in the descriptor: capped, 300 becomes 255, where the bare cast
        // would wrap it to 44.
        case ftVarBytes: d.Size = static_cast<std::uint8_t>(std::min(def.Size, 255)); break;
        // For a BCD field, the definition's Size holds the number of decimals, not a length.
        case ftBCD: d.Decimals = static_cast<std::uint8_t>(std::min(def.Size, 255)); break;
        default: break;
        }
        d.Required = def.Required;
    }

    // Index descriptors: the first definition marked primary is the primary index.
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    // Counts the secondary indexes placed so far and is also the slot of the latest one.
    int secondary = 0;
    for (int i = 0; i < indexDefs_.Count(); ++i) {
        const TIndexDef& def = indexDefs_[i];
        if (def.Name.size() > static_cast<std::size_t>(MaxIndexNameLength))
            RaiseIndexError(VELLUM_INVALIDINDEXNAME, DatabaseName(), TableName(), def.Name);
        TIndexDescriptor d;
        d.Name = ShortString(def.Name);
        d.Descending = def.Options.Has(ixDescending);
        d.CaseInsensitive = def.Options.Has(ixCaseInsensitive);
        d.Unique = def.Options.Has(ixUnique);
        const std::vector<std::string> names = SplitFieldNames(def.Fields);
        // Has to come before the loop, which writes the descriptor's per-field entries by
        // position.
        if (names.size() > static_cast<std::size_t>(MaxIndexFields))
            throw platform::EDatabaseError(FormatMessage(SIndexTooManyFields, {def.Name}));
        for (std::size_t k = 0; k < names.size(); ++k) {
            const int at = FieldDefs().IndexOf(names[k]);
            if (at < 0) throw platform::EDatabaseError(FormatMessage("Field '%s' not found", {names[k]}));
            // IndexOf counts from 0 and field numbers from 1: an index on the third defined field
            // stores 3.
            d.FieldNumbers[k] = static_cast<std::uint16_t>(at + 1);
            if (d.Descending) d.FieldDescending[k] = 1;
        }
        if (d.Descending) d.FieldDescending.fill(1);
        d.FieldCount = static_cast<std::uint8_t>(names.size());
        if (i == 0 && def.Options.Has(ixPrimary)) {
            indexes[PrimaryIndexSlot] = d;
        } else {
            // Tested before the count is raised, so exactly MaxSecondaryIndexes fit. The increment
            // comes first in the store below, which puts the first secondary index in slot 1.
            if (secondary >= MaxSecondaryIndexes)
                RaiseIndexError(VELLUM_INVALIDINDEXNAME, DatabaseName(), TableName(), def.Name);
            indexes[static_cast<std::size_t>(++secondary)] = d;
        }
    }

    TDBFlagScope flag(*this, dbfTableOperation);
    auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
    TCursorRelease release{cursor};
    cursor->SetTableName(TableName());
    cursor->SetInMemory(inMemory_);
    cursor->SetReadOnly(ReadOnly());
    // The engine creates only on an exclusive cursor, whatever Exclusive says for opens.
    cursor->SetExclusive(true);
    // The engine gets the count of secondary indexes only, while the array also has the primary's
    // slot: a primary followed by two others passes 2. The arrays are locals that outlive the
    // call.
    cursor->CreateTable(0, 0, 1, 0, false, ShortString(), ShortString(), DefaultBlobBlockSize,
                        static_cast<int>(fields.size()), fields.data(), secondary, indexes.data(), true, nullptr,
                        TCharSet(), TCharSet(), false);
}

}  // namespace vellum
