#pragma once
// Small pieces shared by the two halves of the SQL parser.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum::sqlparse {

// Parse levels of TDataQuery::ParseElement.
enum TParseLevel { plExpression, plPrimary, plUnary, plAdditive };

// Names, texts and messages are cut to this many characters.
constexpr std::size_t MaxText = 255;

inline std::string Cut(std::string text)
{
    if (text.size() > MaxText) text.resize(MaxText);
    return text;
}

// The value of an integer token's text; false when it does not fit the bound.
inline bool IntegerFits(const std::string& text, std::uint64_t bound, std::uint64_t& value)
{
    value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && value <= bound;
}

// A string constant (not a parameter) written where a column is expected names the column.
inline void ConstantToColumn(TExpToken* node)
{
    if (node->Kind != ekConstant || node->IsParameter != 0 || node->DataType != fldString) return;
    const std::string name(TextValue(node));
    node->Kind = ekColumn;
    node->Name = name;
    node->Text = name;
    node->DataType = 0;
    node->SubType = 0;
    node->DataSize = 0;
    node->IsNull = 0;
    node->FromConstant = 1;
}

// Sets the parser's context name for one element and sets it back to "SQL statement".
class TContextScope {
public:
    TContextScope(TExpressionParser& parser, std::string_view context) : parser_(parser)
    {
        parser_.ContextName = context;
    }
    ~TContextScope() { parser_.ContextName = SqlContextName; }
    TContextScope(const TContextScope&) = delete;
    TContextScope& operator=(const TContextScope&) = delete;

private:
    TExpressionParser& parser_;
};

}  // namespace vellum::sqlparse
