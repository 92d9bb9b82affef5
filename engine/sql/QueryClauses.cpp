// The clause records: freeing their trees, FillDefinition and CollectColumnNames.

#include "engine/sql/QueryClauses.h"

#include <algorithm>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

// Releases the expression trees owned by the clause records and turns stored column tokens into
// plain definitions and names. The parser fills a record first; FillDefinition and
// CollectColumnNames then read its tokens without changing them, and the destructors hand the
// trees to FreeExpTokenTree.
TResultField::~TResultField() { FreeExpTokenTree(Expression); }

TUpdateField::~TUpdateField() { FreeExpTokenTree(Column); }

TUpdateValue::~TUpdateValue() { FreeExpTokenTree(Value); }

TCreateField::~TCreateField() { FreeExpTokenTree(Column); }

void TCreateField::FillDefinition(std::uint16_t fieldNumber)
{
    if (Column == nullptr) return;
    Name = Column->Name;
    FieldNumber = fieldNumber;
    FieldType = Column->DataType;
    Subtype = Column->SubType;
    const std::int32_t size = Column->DataSize;
    // For a string the token's DataSize is one more than the stored Size: 21 gives 20, 0 and 1
    // both give 0, and 256 or more stops at 255 so that the value fits the byte.
    if (FieldType == fldString)
        Size = static_cast<std::uint8_t>(size > 0 ? std::min<std::int32_t>(size - 1, 255) : 0);
    else if (FieldType == fldBytes || FieldType == fldVarBytes)
        Size = static_cast<std::uint8_t>(std::clamp<std::int32_t>(size, 0, 255));
    if (FieldType == fldBcd) Decimals = Column->Scale;
    if (Column->Right != nullptr) {
        NewName = Column->Name;
        Name = Column->Right->Name;
    }
}

TCreateIndex::~TCreateIndex()
{
    for (TExpToken*& column : Columns) FreeExpTokenTree(column);
}

void TCreateIndex::AppendColumn(TExpToken* column) { Columns.push_back(column); }

void TCreateIndex::CollectColumnNames()
{
    // Clearing first lets a repeated call rebuild the list instead of doubling it.
    ColumnNames.clear();
    for (const TExpToken* column : Columns) {
        if (column->Kind == ekConstant && column->IsParameter == 0 && column->DataType == fldString)
            ColumnNames.emplace_back(TextValue(column));
        else
            ColumnNames.push_back(column->Name.Str());
    }
}

}  // namespace vellum
