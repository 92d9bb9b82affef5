#pragma once
// Descriptors built from the definition clauses of CREATE TABLE, CREATE INDEX and ALTER
// TABLE; every failure raises 11949 with its message.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/values/LanguageStringList.h"

namespace vellum {

class TCreateField;
class TCreateIndex;

// The cursor of a definition, closed: exclusive, in the memory store when asked, neither
// temporary nor a result table.
void PlaceDefinitionCursor(TDataCursor& cursor, bool inMemory);
// Places the cursor and opens the table exclusively with the password callback.
void OpenDefinitionTable(TDataCursor& cursor, bool inMemory, void* owner, TPasswordCallback password);
// The open table's field descriptors in field order.
std::vector<TFieldDescriptor> TableFields(const TDataCursor& cursor);

// Closes the cursor when the scope ends, whatever happens.
class TCursorCloser {
public:
    explicit TCursorCloser(TDataCursor& cursor) : cursor_(cursor) {}
    ~TCursorCloser();
    TCursorCloser(const TCursorCloser&) = delete;
    TCursorCloser& operator=(const TCursorCloser&) = delete;

private:
    TDataCursor& cursor_;
};

// A new field descriptor from a column definition (type, size, scale and every attribute).
TFieldDescriptor FieldFromDefinition(TCreateField& definition, std::uint16_t fieldNumber);
// The index descriptor of an index definition; key fields are found by name (ignoring case)
// among the fields. A missing one raises "Invalid field name ...".
TIndexDescriptor IndexFromDefinition(TCreateIndex& definition, const std::vector<TFieldDescriptor>& fields);
// The "Sys Text" descriptor of a TEXT INDEX column list.
TIndexDescriptor TextIndexFromDefinition(TCreateIndex& definition, const std::vector<TFieldDescriptor>& fields);
// The STOP WORDS of the statement as the table's list; none when not written.
std::unique_ptr<TLanguageStringList> StopWordList(bool given, const std::vector<std::string>& words,
                                                  std::uint16_t languageId, std::uint16_t sortId);

}  // namespace vellum
