// The checks every new or changed table definition passes before a file is written: the
// table parameters, the field descriptors, the index descriptors and the full-text index;
// and the state guards of the table operations.

#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/LanguageDrivers.h"
#include "engine/storage/values/ValueText.h"

namespace vellum {

namespace {

// Checks a table definition and completes it in the same pass, writing trimmed names, physical
// sizes, offsets and key sizes back into the caller's arrays. ValidateTableDefinition tests the
// table's parameters, then the fields, then the indexes; the index pass looks up fields by number
// and so counts on the field pass having found those numbers unique. WalkIndexFields reads an
// index's field list for ordinary and text indexes alike, and StoreFieldList writes the result
// back. The first fault raises, which leaves the entries before it already changed. Two small
// guards for exclusive and writable cursors stand beside these checks.
constexpr std::string_view PrimaryIndexName = "Primary";
constexpr std::string_view TextIndexName = "Sys Text";

[[noreturn]] void RaiseFieldCode(const TDataCursor& cursor, EngineCode code, std::string_view field)
{
    RaiseFieldError(code, cursor.GetDatabaseName().View(), cursor.GetTableName().View(), field);
}

// An index error; field is the field's name, or the number of a bad reference.
[[noreturn]] void RaiseIndexCode(const TDataCursor& cursor, EngineCode code, std::string_view index,
                                 std::string_view field = {})
{
    RaiseEngineError(code, "", "", cursor.GetDatabaseName().View(), cursor.GetTableName().View(), field, index, "");
}

[[noreturn]] void RaiseBadReference(const TDataCursor& cursor, std::string_view index, std::uint16_t number)
{
    RaiseIndexCode(cursor, VELLUM_INVALIDIDXDESC, index, std::to_string(number));
}

// The result points into the caller's array and lives as long as that does. The first match wins,
// which is enough once field numbers are known to be unique.
const TFieldDescriptor* FieldByNumber(const TFieldDescriptor* fields, int count, std::uint16_t number)
{
    for (int i = 0; i < count; ++i)
        if (fields[i].FieldNumber == number) return &fields[i];
    return nullptr;
}

bool ValueTextValid(const ShortString& text, FieldType type)
{
    // A longer text would be cut when stored, and so become another value.
    return text.size() <= FieldValueTextCapacity && IsValidFieldText(text.View(), type);
}

// The fields an index names, in order. The list ends at a 0 entry followed by another 0 (or
// at the last entry); a 0 before a nonzero entry, a number that names no field (unless
// stopAtUnknown, where it ends the list) and a field named twice raise 10023. accept raises
// for a field the index cannot take.
template <class Accept>
std::vector<const TFieldDescriptor*> WalkIndexFields(const TDataCursor& cursor, const TIndexDescriptor& index,
                                                     std::string_view indexName, const TFieldDescriptor* fields,
                                                     int fieldCount, bool stopAtUnknown, Accept&& accept)
{
    std::vector<const TFieldDescriptor*> accepted;
    for (int i = 0; i < MaxIndexFields; ++i) {
        const std::uint16_t number = index.FieldNumbers[i];
        if (number == 0) {
            // The list 3, 0, 5 raises, while 3, 0, 0 ends after field 3. The bound on i keeps the
            // look ahead from reading past the last entry.
            if (i + 1 < MaxIndexFields && index.FieldNumbers[i + 1] != 0) RaiseBadReference(cursor, indexName, 0);
            break;
        }
        const TFieldDescriptor* field = FieldByNumber(fields, fieldCount, number);
        if (field == nullptr) {
            // With field 9 unknown, the list 2, 9, 3 yields field 2 alone; StoreFieldList later
            // clears the 9 and the 3.
            if (stopAtUnknown) break;
            RaiseBadReference(cursor, indexName, number);
        }
        for (const TFieldDescriptor* earlier : accepted)
            if (earlier->FieldNumber == number) RaiseBadReference(cursor, indexName, number);
        accept(*field);
        accepted.push_back(field);
    }
    return accepted;
}

// The accepted fields become the descriptor's list; the entries behind it are cleared.
void StoreFieldList(TIndexDescriptor& index, const std::vector<const TFieldDescriptor*>& accepted)
{
    // The entries before count need no writing: the walk accepts from the front without gaps, so
    // they already hold the accepted numbers in order.
    const std::size_t count = accepted.size();
    index.FieldCount = static_cast<std::uint8_t>(count);
    for (std::size_t i = count; i < MaxIndexFields; ++i) {
        index.FieldNumbers[i] = 0;
        index.FieldDescending[i] = 0;
    }
}

}  // namespace

// ---- state guards ---------------------------------------------------------------------

void TDataCursor::RequireExclusive() const
{
    if (!exclusive_) RaiseTableCode(VELLUM_NEEDEXCLACCESS);
}

void TDataCursor::RequireWritable() const
{
    if (readOnly_) RaiseTableCode(VELLUM_OSEACCES);
}

// ---- the whole definition -------------------------------------------------------------

void TDataCursor::ValidateTableDefinition(std::uint16_t localeId, std::uint16_t sortOrderId, bool allowComputedFields,
                                          bool allowInternalPrimaryIndex, TIndexDescriptor* indexes,
                                          int secondaryIndexCount, TFieldDescriptor* fields, int fieldCount,
                                          std::uint32_t blobBlockSize, const ShortString& password,
                                          bool encrypted) const
{
    if (encrypted) {
        // A password of blanks alone counts as empty, and outer blanks do not count towards the
        // length limit.
        const std::string_view trimmed = TrimBlanks(password.View());
        if (trimmed.empty() || trimmed.size() > TablePasswordCapacity) RaiseTableCode(VELLUM_INVALIDPASSWORD);
    }
    if (!IsLanguagePairUsable(localeId, sortOrderId)) RaiseTableCode(VELLUM_CANNOTLOADLDDRV);
    // Both counts are tested before the passes below use them to index the arrays.
    if (fieldCount < 0 || fieldCount > MaxFieldCount) RaiseTableCode(VELLUM_FLDLIMIT);
    if (secondaryIndexCount < 0 || secondaryIndexCount > MaxSecondaryIndexes) RaiseTableCode(VELLUM_INDEXLIMIT);
    if (blobBlockSize < MinDefinedBlobBlockSize) RaiseTableCode(VELLUM_BLOBLIMIT);
    // Offsets are assigned here, so the fields leave this call with their final places in the
    // record.
    ValidateFieldDescriptors(allowComputedFields, fields, fieldCount, true);
    ValidateIndexDescriptors(allowInternalPrimaryIndex, indexes, secondaryIndexCount, fields, fieldCount);
}

// ---- fields ---------------------------------------------------------------------------

void TDataCursor::ValidateFieldDescriptors(bool allowComputedFields, TFieldDescriptor* fields, int fieldCount,
                                           bool assignOffsets) const
{
    // The running offset of the stored fields: the record prefix comes first.
    std::uint32_t offset = FirstFieldOffset;
    // Counted over the whole field list, computed BLOB fields included.
    int blobFields = 0;
    bool autoIncSeen = false;
    for (int i = 0; i < fieldCount; ++i) {
        TFieldDescriptor& field = fields[i];
        // The trimmed name is stored before the view below is taken, as that view points into this
        // field's own text.
        field.FieldName = ShortString(TrimBlanks(field.FieldName.View()));
        const std::string_view name = field.FieldName.View();
        if (name.empty() || !IsIdentStartChar(name.front()) || name.size() > FieldNameCapacity)
            RaiseFieldCode(*this, VELLUM_INVALIDFIELDNAME, name);
        // Later names are still untrimmed at this point. A clash between "A" and " A" is found at
        // the latest on the second field's turn, when both have been trimmed.
        for (int j = 0; j < fieldCount; ++j)
            if (j != i && SameNameNoCase(name, fields[j].FieldName.View()))
                RaiseFieldCode(*this, VELLUM_INVALIDFIELDNAME, name);
        // Index descriptors name fields by number, so a number used twice would make their
        // references ambiguous.
        for (int j = 0; j < fieldCount; ++j)
            if (j != i && fields[j].FieldNumber == field.FieldNumber) RaiseFieldCode(*this, VELLUM_INVALIDFLDTYPE, name);
        if (field.FieldType == fldUnknown) RaiseFieldCode(*this, VELLUM_INVALIDFLDTYPE, name);
        // The record prefix has room for one auto-increment value.
        if (field.IsAutoInc()) {
            if (autoIncSeen) RaiseFieldCode(*this, VELLUM_INVALIDFLDTYPE, name);
            autoIncSeen = true;
        }
        if (HasDeclaredSize(field.FieldType)) {
            if (field.Size < MinDeclaredSize || field.Size > MaxDeclaredSize)
                RaiseFieldCode(*this, VELLUM_INVALIDFLDTYPE, name);
        } else {
            // A size left over on a type that declares none is dropped before the physical size is
            // worked out.
            field.Size = 0;
        }
        if (!ValueTextValid(field.DefaultValue, field.FieldType) || !ValueTextValid(field.MinValue, field.FieldType) ||
            !ValueTextValid(field.MaxValue, field.FieldType))
            RaiseFieldCode(*this, VELLUM_INVALIDVCHKSTRUCT, name);
        if (field.Computed && !allowComputedFields) RaiseFieldCode(*this, VELLUM_INVALIDFLDTYPE, name);
        // Done ahead of the two calls below, so leftover decimals cannot reach the physical
        // values.
        if (field.FieldType != fldBcd) field.Decimals = 0;
        SetFieldPhysicalSize(field);
        SetFieldPhysicalScale(field);
        if (field.FieldType == fldBlob && ++blobFields > MaxBlobFieldCount) RaiseTableCode(VELLUM_FLDLIMIT);
        // Computed fields take no room in the stored record: they leave before the running offset
        // moves, and their Offset is not touched.
        if (field.Computed) continue;
        // The auto-increment value has a fixed place in the record prefix, so it does not move the
        // running offset either.
        if (field.IsAutoInc()) {
            if (assignOffsets) field.Offset = AutoIncFieldOffset;
            continue;
        }
        // Each stored field takes one byte more than its physical size. With the offset at 100 and
        // a 4-byte field, the end is 105, where the next field starts.
        const std::uint32_t end = offset + field.PhysicalSize + 1u;
        // Tested before the offset is narrowed to 16 bits, and also when no offsets are assigned.
        // A record that ends exactly at MaxRecordSize still passes.
        if (end > MaxRecordSize) RaiseTableCode(VELLUM_RECTOOBIG);
        if (assignOffsets) field.Offset = static_cast<std::uint16_t>(offset);
        offset = end;
    }
}

// ---- indexes --------------------------------------------------------------------------

void TDataCursor::ValidateIndexDescriptors(bool allowInternalPrimaryIndex, TIndexDescriptor* indexes,
                                           int secondaryIndexCount, const TFieldDescriptor* fields,
                                           int fieldCount) const
{
    // Repeated here so that the bound also holds when this method is called without
    // ValidateTableDefinition.
    if (secondaryIndexCount < 0 || secondaryIndexCount > MaxSecondaryIndexes) RaiseTableCode(VELLUM_INDEXLIMIT);
    // The slot is the place in the array: secondary indexes stand at 1 to secondaryIndexCount, and
    // the primary is visited even when that count is 0.
    for (int slot = PrimaryIndexSlot; slot <= secondaryIndexCount; ++slot) {
        TIndexDescriptor& index = indexes[slot];
        const bool primary = slot == PrimaryIndexSlot;
        if (primary) {
            // The primary index is always unique and unnamed.
            index.Name.Clear();
            index.Unique = true;
        } else {
            index.Name = ShortString(TrimBlanks(index.Name.View()));
            const std::string_view name = index.Name.View();
            if (name.empty() || !IsIdentStartChar(UpperCaseLocaleChar(0, 0, name.front())) ||
                name.size() > static_cast<std::size_t>(MaxIndexNameLength))
                RaiseIndexCode(*this, VELLUM_INVALIDINDEXNAME, name);
            // Names behind this slot are not trimmed yet, but each pair is compared again on the
            // other index's turn.
            for (int other = 1; other <= secondaryIndexCount; ++other)
                if (other != slot && SameNameNoCase(name, indexes[other].Name.View()))
                    RaiseIndexCode(*this, VELLUM_INDEXEXISTS, name);
        }
        // The primary's own name was just cleared, so errors about it use a fixed label.
        const std::string_view indexName = primary ? PrimaryIndexName : index.Name.View();
        // Relaxes two rules for the primary alone: its list may end at an unknown field number,
        // and it may end up with no fields at all.
        const bool internalAllowed = primary && allowInternalPrimaryIndex;
        const auto accepted =
            WalkIndexFields(*this, index, indexName, fields, fieldCount, internalAllowed, [&](const TFieldDescriptor& f) {
                if (f.FieldType == fldBlob) RaiseIndexCode(*this, VELLUM_SEARCHCOLREQD, indexName, f.FieldName.View());
            });
        // Each field adds one byte to its key size, so fields of 4 and 20 bytes give 5 + 21 = 26.
        // A sum of 0 means that no field was accepted.
        int keySize = 0;
        for (const TFieldDescriptor* field : accepted) keySize += FieldKeySize(*field) + 1;
        if (keySize > MaxKeySize || (keySize == 0 && !internalAllowed)) RaiseIndexCode(*this, VELLUM_INVALIDKEY, indexName);
        // The suffix comes on top after the limit test, so MaxKeySize bounds the field part only.
        // Unique must be settled before this line, as it is for the primary above.
        if (!index.Unique) keySize += RecordIdSuffixSize;
        StoreFieldList(index, accepted);
        index.KeySize = static_cast<std::uint16_t>(keySize);
        // Page numbers in a descriptor taken from an existing table would point into that table's
        // index, so a checked definition starts with none.
        index.RootPage = 0;
        index.FreePage = 0;
        index.DataRootPage = 0;
    }

    // The text index lies outside the loop above, so the array must reach SysTextSlot however few
    // secondary indexes there are.
    TIndexDescriptor& text = indexes[SysTextSlot];
    // An unknown field number raises here, as for a secondary index, but an empty list passes and
    // leaves FieldCount at 0.
    const auto words = WalkIndexFields(*this, text, TextIndexName, fields, fieldCount, false, [&](const TFieldDescriptor& f) {
        // Of the BLOB fields only memos can be text indexed; the other type accepted is the string
        // field.
        const bool memo = f.FieldType == fldBlob && f.SubType == fldstMemo;
        if (f.FieldType != fldString && !memo) RaiseIndexCode(*this, VELLUM_SEARCHCOLREQD, TextIndexName, f.FieldName.View());
    });
    StoreFieldList(text, words);
    // Text keys have one fixed size whatever fields are named, so no sum over the fields is
    // needed.
    text.KeySize = static_cast<std::uint16_t>(TextKeySize);
}

}  // namespace vellum
