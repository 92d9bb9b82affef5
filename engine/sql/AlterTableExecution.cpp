// ALTER TABLE: the table's definition read from it, the column and key changes applied in
// order, and the restructure.

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/DefinitionSupport.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

namespace {

// What ALTER TABLE takes from the table when the statement does not give it.
struct TTableDefinition {
    // Given in the statement or taken from the table together with Password, so the flag and the
    // password always come from the same source.
    bool Encrypted = false;
    ShortString Password;
    std::uint16_t LanguageId = 0;
    std::uint16_t SortId = 0;
    std::uint16_t BlobBlockSize = 0;
    ShortString Description;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    // In column order, which is separate from each field's FieldNumber: moving a column changes
    // its place here and leaves its number alone.
    std::vector<TFieldDescriptor> Fields;
    std::array<TIndexDescriptor, IndexSlotCount> Indexes{};
    int SecondaryCount = 0;
    // True when the table's primary index is not an internal one; only then does adding a key
    // count as redefining it.
    bool OwnPrimary = false;
};

// Returns the size of the list when no name matches, so the result must be tested before it is
// used as an index.
std::size_t FindColumn(const std::vector<TFieldDescriptor>& fields, const ShortString& name)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (SameNameNoCase(fields[i].FieldName.View(), name.View())) return i;
    return fields.size();
}

// Moves the field at index from to the 1-based position (beyond the end: to the end).
void MoveField(std::vector<TFieldDescriptor>& fields, std::size_t from, std::uint16_t position)
{
    // Copied before the erase, which destroys the element. The position counts in the list without
    // the field: moving A of A B C D to position 3 leaves B C D, inserts at index 2 and gives B C
    // A D. The position must be at least 1, since 0 would wrap around and land at the end.
    TFieldDescriptor field = fields[from];
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(from));
    const std::size_t at = std::min<std::size_t>(position - 1u, fields.size());
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), field);
}

}  // namespace

// Works in three steps: copy the definition out of the open table, change that copy in memory,
// then hand all of it to RestructureTable. An unknown column or a refused key raises an error in
// the second step, before the restructure begins.
void TDataQuery::ExecuteAlterTable()
{
    TDataCursor& cursor = *ResultCursor;
    TTableDefinition d;
    {
        // The closer lives only in this block, so its destructor has run before the changes start.
        // Whatever is needed later must be copied into d here, and the table reference must not be
        // used beyond the block.
        TCursorCloser closer(cursor);
        OpenDefinitionTable(cursor, TargetInMemory, this, &TDataQuery::AskPassword);
        const TDataTable& table = *cursor.GetTable();
        d.Encrypted = EncryptedGiven ? Encrypted : cursor.IsTableEncrypted();
        d.Password = EncryptedGiven ? Password : cursor.GetTablePassword();
        d.LanguageId = LanguageGiven ? LanguageId : cursor.GetLocaleId();
        d.SortId = SortGiven ? SortId : cursor.GetSortOrderId();
        d.BlobBlockSize = BlobBlockSizeGiven ? BlobBlockSize : static_cast<std::uint16_t>(cursor.GetBlobBlockSize());
        d.Description = DescriptionGiven ? Description : cursor.GetTableDescription();
        d.UserMajorVersion = UserMajorVersionGiven ? UserMajorVersion : cursor.GetUserMajorVersion();
        d.UserMinorVersion = UserMinorVersionGiven ? UserMinorVersion : cursor.GetUserMinorVersion();
        d.Fields = TableFields(cursor);
        d.SecondaryCount = std::min(table.GetSecondaryIndexCount(), MaxSecondaryIndexes);
        // The bound is inclusive: with 3 secondary indexes, slots 0 to 3 are copied. The text
        // index has its own slot and is fetched separately.
        for (int slot = 0; slot <= d.SecondaryCount; ++slot)
            d.Indexes[static_cast<std::size_t>(slot)] = table.GetIndexDescriptor(slot);
        d.Indexes[SysTextSlot] = table.GetIndexDescriptor(SysTextSlot);
        d.OwnPrimary = !cursor.GetInternalPrimaryIndex();
    }

    // Taken before any column is dropped, so a new column never gets the number of one dropped in
    // the same statement. With numbers 1, 2 and 5 the first added column gets 6, even if 5 is
    // dropped first.
    std::uint16_t highest = 0;
    for (const TFieldDescriptor& f : d.Fields) highest = std::max(highest, f.FieldNumber);
    // Each change sees the result of those before it: after a rename, a later item must use the
    // new name, and positions count in the list as it stands at that moment.
    for (const auto& item : CreateFields) {
        TCreateField& c = *item;
        if (c.AddColumn) {
            TFieldDescriptor field = FieldFromDefinition(c, ++highest);
            // Position 2 inserts at index 1; 0 means no position and appends, as does a position
            // beyond the end.
            const std::size_t at = c.Position > 0 ? std::min<std::size_t>(c.Position - 1u, d.Fields.size()) : d.Fields.size();
            d.Fields.insert(d.Fields.begin() + static_cast<std::ptrdiff_t>(at), field);
            continue;
        }
        c.FillDefinition(0);
        const std::size_t found = FindColumn(d.Fields, c.Name);
        if (found == d.Fields.size()) RaiseParseError("Column " + c.Name.Str() + " not found");
        if (c.DropColumn) {
            d.Fields.erase(d.Fields.begin() + static_cast<std::ptrdiff_t>(found));
            continue;
        }
        TFieldDescriptor& field = d.Fields[found];
        // Type 0 means that the statement gives no new type. Otherwise the four values are
        // replaced together, so an old size or scale never stays with a new type.
        if (c.FieldType != 0) {
            field.FieldType = c.FieldType;
            field.SubType = c.Subtype;
            field.Size = c.Size;
            field.Decimals = c.Decimals;
        }
        if (!c.NewName.empty()) field.FieldName = ShortString(c.NewName.View().substr(0, FieldNameCapacity));
        if (c.DescriptionGiven) field.Description = ShortString(c.Description.View().substr(0, FieldDescriptionCapacity));
        if (c.CharCaseGiven) field.CharCase = c.CharCase;
        if (c.RequiredGiven) field.Required = c.Required;
        if (c.DefaultGiven) field.DefaultValue = ShortString(c.DefaultText.View().substr(0, FieldValueTextCapacity));
        if (c.MinGiven) field.MinValue = ShortString(c.MinText.View().substr(0, FieldValueTextCapacity));
        if (c.MaxGiven) field.MaxValue = ShortString(c.MaxText.View().substr(0, FieldValueTextCapacity));
        // Must come last: the erase and insert in MoveField shift the elements, after which the
        // field reference no longer stands for this column.
        if (c.Position > 0) MoveField(d.Fields, found, c.Position);
    }
    for (TFieldDescriptor& f : d.Fields) {
        f.Computed = false;
        f.Expression = nullptr;
    }

    bool ownPrimary = d.OwnPrimary;
    for (const auto& item : CreateIndexes) {
        TCreateIndex& key = *item;
        if (key.DropIndex) {
            // Clearing the flag as well lets a drop followed by an add in one statement pass the
            // check below.
            d.Indexes[PrimaryIndexSlot].Clear();
            ownPrimary = false;
            continue;
        }
        // Only the ADD form is refused; a key given without it replaces the existing one. A key
        // set by an earlier item counts too, so a second ADD fails.
        if (key.AddIndex && ownPrimary) RaiseParseError("Cannot REDEFINE the primary key using the ADD keyword");
        // Built from the already changed columns, so a key can name a column added or renamed by
        // this statement.
        d.Indexes[PrimaryIndexSlot] = IndexFromDefinition(key, d.Fields);
        ownPrimary = true;
    }
    if (TextIndex) d.Indexes[SysTextSlot] = TextIndexFromDefinition(*TextIndex, d.Fields);

    const std::unique_ptr<TLanguageStringList> stopWords =
        StopWordList(TextIndex != nullptr && StopWordsGiven, StopWords, d.LanguageId, d.SortId);
    const TCharSet none;
    cursor.SetPasswordCallback(this, &TDataQuery::AskPassword);
    // The field and index arrays and the stop words are lent as raw pointers; d and stopWords own
    // them and outlive the call.
    cursor.RestructureTable(d.LanguageId, d.SortId, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted, d.Password,
                            d.Description, d.BlobBlockSize, static_cast<int>(d.Fields.size()), d.Fields.data(),
                            d.SecondaryCount, d.Indexes.data(), true, LastAutoInc, stopWords.get(),
                            TextIndex ? SpaceChars : none, TextIndex ? IncludeChars : none, NoBackup, false, false);
}

}  // namespace vellum
