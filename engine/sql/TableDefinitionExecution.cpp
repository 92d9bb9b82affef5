// CREATE TABLE and DROP TABLE on the cursor that preparation placed on the table's directory.

#include <memory>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/DefinitionSupport.h"

namespace vellum {

// Turns the parsed definition into field and index descriptors, points the result cursor at the
// target table, and creates or deletes that table through it. In both statements
// PlaceDefinitionCursor must run before the existence test, because the test asks the directory
// for the name the cursor then carries. A CREATE with a LAST AUTOINC value above 0 takes two
// steps, the create and then a restructure with the same definition. Errors raised by the cursor
// leave both methods unhandled.
void TDataQuery::ExecuteCreateTable()
{
    std::vector<TFieldDescriptor> fields;
    fields.reserve(CreateFields.size());
    for (std::size_t i = 0; i < CreateFields.size(); ++i)
        fields.push_back(FieldFromDefinition(*CreateFields[i], static_cast<std::uint16_t>(i + 1)));
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    // The vector has IndexSlotCount entries and the position decides an index's role: the first
    // listed index goes to the primary slot, the text index to its own slot. Slots not filled here
    // keep their default descriptor.
    if (!CreateIndexes.empty()) indexes[PrimaryIndexSlot] = IndexFromDefinition(*CreateIndexes.front(), fields);
    if (TextIndex) indexes[SysTextSlot] = TextIndexFromDefinition(*TextIndex, fields);
    PlaceDefinitionCursor(*ResultCursor, TargetInMemory);
    if (IfNotExists && Directory->TableExists(ResultCursor->GetTableName().View(), TargetInMemory)) return;
    const std::unique_ptr<TLanguageStringList> stopWords =
        StopWordList(TextIndex != nullptr && StopWordsGiven, StopWords, LanguageId, SortId);
    const TCharSet none;
    // The create may adjust the descriptors; the counter is set over the definition as written.
    std::vector<TFieldDescriptor> givenFields = fields;
    std::vector<TIndexDescriptor> givenIndexes = indexes;
    ResultCursor->CreateTable(LanguageId, SortId, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                              BlobBlockSize, static_cast<int>(fields.size()), fields.data(), 0, indexes.data(), true,
                              stopWords.get(), TextIndex ? SpaceChars : none, TextIndex ? IncludeChars : none, false);
    // LAST AUTOINC: the new table's counter, set by a restructure that changes nothing else.
    if (LastAutoInc > 0) {
        ResultCursor->SetPasswordCallback(this, &TDataQuery::AskPassword);
        ResultCursor->RestructureTable(LanguageId, SortId, UserMajorVersion, UserMinorVersion, Encrypted, Password,
                                       Description, BlobBlockSize, static_cast<int>(givenFields.size()),
                                       givenFields.data(), 0, givenIndexes.data(), true, LastAutoInc, stopWords.get(),
                                       TextIndex ? SpaceChars : none, TextIndex ? IncludeChars : none, true, false,
                                       false);
    }
}

void TDataQuery::ExecuteDropTable()
{
    PlaceDefinitionCursor(*ResultCursor, TargetInMemory);
    // With IF EXISTS a missing table ends the statement quietly; without it the delete is tried
    // all the same, and an error it raises reaches the caller.
    if (IfExists && !Directory->TableExists(ResultCursor->GetTableName().View(), TargetInMemory)) return;
    ResultCursor->SetPasswordCallback(this, &TDataQuery::AskPassword);
    ResultCursor->DeleteTable();
}

}  // namespace vellum
