// Field and index descriptors from the definition clauses.

#include "engine/sql/DefinitionSupport.h"

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/QueryClauses.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

namespace {

// A text shorter than the capacity is copied whole, since substr stops at its end.
ShortString Cut(const ShortString& text, std::size_t capacity) { return ShortString(text.View().substr(0, capacity)); }

// Cuts the message to 255 characters before raising. Because it never returns, callers may rely on
// the tested condition afterwards, as TakeKeyFields does with its found pointer.
[[noreturn]] void RaiseDefinitionError(const std::string& message)
{
    RaiseEngineError(VELLUM_SQLPARSE, {}, {}, {}, {}, {}, {}, std::string_view(message).substr(0, 255));
}

// The key fields of the definition as field numbers of the fields; what follows "specified
// for" in the message of a missing one.
void TakeKeyFields(TCreateIndex& definition, const std::vector<TFieldDescriptor>& fields, TIndexDescriptor& index,
                   const std::string& what)
{
    // Must come first: the count and the names used below are read from ColumnNames after this
    // call.
    definition.CollectColumnNames();
    // Checked before anything is stored, because the loop writes FieldNumbers by position.
    if (definition.ColumnNames.size() > MaxIndexFields)
        RaiseDefinitionError("Too many fields specified for " + what);
    index.FieldCount = static_cast<std::uint8_t>(definition.ColumnNames.size());
    for (std::size_t k = 0; k < definition.ColumnNames.size(); ++k) {
        const std::string& name = definition.ColumnNames[k];
        const TFieldDescriptor* found = nullptr;
        for (const TFieldDescriptor& f : fields)
            if (SameNameNoCase(f.FieldName.View(), name)) {
                found = &f;
                break;
            }
        if (found == nullptr) RaiseDefinitionError("Invalid field name '" + name + "'" + " specified for " + what);
        // The order is that of the key, not of the table. With fields a, b, c numbered 1, 2, 3,
        // the key (c, A) gives 3, 1.
        index.FieldNumbers[k] = found->FieldNumber;
    }
}

}  // namespace

// An open cursor is closed first, so the settings are made on a closed one and the next Open works
// with them.
void PlaceDefinitionCursor(TDataCursor& cursor, bool inMemory)
{
    if (cursor.IsOpen()) cursor.Close(false);
    cursor.SetExclusive(true);
    cursor.SetInMemory(inMemory);
    cursor.SetTemporaryTable(false);
    cursor.SetResultTable(false);
}

// The password callback is set before Open, so that it is in place while the table is being
// opened.
void OpenDefinitionTable(TDataCursor& cursor, bool inMemory, void* owner, TPasswordCallback password)
{
    PlaceDefinitionCursor(cursor, inMemory);
    cursor.SetPasswordCallback(owner, password);
    cursor.Open();
}

// Needs an open cursor, as the table pointer is dereferenced without a test. Positions count from
// 1. The descriptors are copied, so the result stays usable after the cursor is closed.
std::vector<TFieldDescriptor> TableFields(const TDataCursor& cursor)
{
    std::vector<TFieldDescriptor> fields;
    const TDataTable& table = *cursor.GetTable();
    for (std::uint16_t p = 1; p <= table.GetFieldCount(); ++p) fields.push_back(*table.GetFieldDescriptor(p));
    return fields;
}

// An exception leaving a destructor during unwinding would end the program, so errors of Close are
// swallowed. The IsOpen test allows the work to have closed the cursor already.
TCursorCloser::~TCursorCloser()
{
    try {
        if (cursor_.IsOpen()) cursor_.Close(false);
    } catch (...) {
        // The error of the work itself, if any, is the one that leaves.
    }
}

TFieldDescriptor FieldFromDefinition(TCreateField& definition, std::uint16_t fieldNumber)
{
    // Has to run before the copying, because it works on the definition whose type, size and other
    // members are read below.
    definition.FillDefinition(fieldNumber);
    TFieldDescriptor d;
    d.FieldNumber = fieldNumber;
    d.FieldName = Cut(definition.Name, FieldNameCapacity);
    d.Description = Cut(definition.Description, FieldDescriptionCapacity);
    d.FieldType = definition.FieldType;
    d.SubType = definition.Subtype;
    d.Size = definition.Size;
    d.Decimals = definition.Decimals;
    d.Required = definition.Required;
    d.CharCase = definition.CharCase;
    d.MinValue = Cut(definition.MinText, FieldValueTextCapacity);
    d.MaxValue = Cut(definition.MaxText, FieldValueTextCapacity);
    d.DefaultValue = Cut(definition.DefaultText, FieldValueTextCapacity);
    return d;
}

// Builds the descriptor of an ordinary index. The definition has a single direction, so every key
// column gets the same one; the fill also covers entries beyond FieldCount.
TIndexDescriptor IndexFromDefinition(TCreateIndex& definition, const std::vector<TFieldDescriptor>& fields)
{
    TIndexDescriptor index;
    index.Name = Cut(definition.IndexName, MaxIndexNameLength);
    index.Unique = definition.Unique;
    index.Descending = definition.Descending;
    index.FieldDescending.fill(definition.Descending ? 1 : 0);
    index.CaseInsensitive = definition.NoCase;
    index.Compression = definition.Compression;
    TakeKeyFields(definition, fields, index, "index '" + definition.IndexName.Str() + "'");
    return index;
}

// The name and compression are fixed, and apart from the columns nothing is taken from the
// definition.
TIndexDescriptor TextIndexFromDefinition(TCreateIndex& definition, const std::vector<TFieldDescriptor>& fields)
{
    TIndexDescriptor index;
    index.Name = ShortString("Sys Text");
    index.Compression = kcBoth;
    TakeKeyFields(definition, fields, index, "text index");
    return index;
}

// Null means that no clause was written, whereas a given clause without words returns an empty
// list; callers have to keep the two apart.
std::unique_ptr<TLanguageStringList> StopWordList(bool given, const std::vector<std::string>& words,
                                                  std::uint16_t languageId, std::uint16_t sortId)
{
    if (!given) return nullptr;
    auto list = std::make_unique<TLanguageStringList>(languageId, sortId);
    for (const std::string& word : words) list->Add(word);
    return list;
}

}  // namespace vellum
