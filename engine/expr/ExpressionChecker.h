#pragma once
// Binding and type checking of a parsed expression tree: one recursive pass that binds every
// column through the caller's resolver, gives every node its type, subtype, size and scale,
// and raises the caller's error code with a message naming the first offending operand.

#include <cstddef>
#include <string_view>

#include "engine/expr/EvaluationServices.h"
#include "engine/storage/base/EngineErrorCodes.h"

namespace vellum {

class TExpToken;

// Binds and types the tree rooted at the node in place and sets each node's parent link.
// constantsMayBeColumns: a string constant naming a column is taken as that column.
// booleanColumns: a boolean column (or CAST to boolean, TEXTSEARCH, boolean IF/IFNULL/COALESCE)
// standing alone as a condition becomes a comparison with true.
// The resolver and its context may be nil.
void CheckExpression(EngineCode errorCode, std::string_view databaseName, std::string_view tableName,
                     bool constantsMayBeColumns, bool booleanColumns, TColumnResolver resolver,
                     TEvaluationServices* resolverContext, TExpToken* parent, TExpToken* node,
                     std::string_view contextName);

// Sets the size (for BCD also the scale, for BLOB the subtype) of a node that carries a data
// type from its arguments and checks them: CAST, and column definitions of SQL.
void CheckCastArguments(EngineCode errorCode, std::string_view databaseName, std::string_view tableName,
                        TExpToken* node, std::string_view contextName);

// Checks and types IF (first value 1), IFNULL (1) and COALESCE (0).
void CheckValueChoiceArguments(std::string_view functionName, EngineCode errorCode, std::string_view databaseName,
                               bool booleanColumns, TExpToken* node, std::size_t firstValue,
                               std::string_view contextName, std::string_view tableName);

}  // namespace vellum
