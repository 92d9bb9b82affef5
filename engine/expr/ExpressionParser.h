#pragma once
// The lexer of the whole query language and the precedence parser that turns expression
// text into TExpToken trees. The SQL parser reads its tokens through it and calls its parse
// operations wherever its grammar holds an expression; cursor filters use it for their text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/ShortString.h"

namespace vellum {

class TParserQueryServices;

// Token kinds; any other value is a one-character token whose kind is its character code.
enum ExpLexTokenKind : std::uint8_t {
    ltEnd = 0,
    ltIdentifier = 1,
    ltBracketedName = 2,   // [ ... ]
    ltSingleQuoted = 3,
    ltDoubleQuoted = 4,
    ltCharConstant = 5,    // # followed by digits
    ltInteger = 6,
    ltDecimal = 7,         // with a point or an exponent
};

// Permission flags of the parse operations, handed down unchanged to nested parses.
enum ExpParseFlags : unsigned {
    pfAggregates = 1,     // SUM, RUNSUM, COUNT, MIN, MAX, AVG
    pfAllColumns = 2,     // "*" as an operand and as a qualified column
    pfPredicates = 4,     // LIKE, BETWEEN, IN, IS NULL and their NOT forms
    pfParameters = 8,     // "?"
    pfSubSelects = 16,    // IN (SELECT ...)
};

// Context names the owners put into the parser's messages.
inline constexpr std::string_view FilterContextName = "filter expression";
inline constexpr std::string_view SqlContextName = "SQL statement";

// Nesting (parentheses, function arguments, sub-expressions) allowed below the top level.
constexpr int MaxExpNesting = 256;
// The outermost primary is not nested: trees from elsewhere may nest as far.
static_assert(MaxExpTreeNesting == MaxExpNesting + 1);

class TExpressionParser {
public:
    // The owner is the SQL statement (sub-selects and parameters are registered with it), or
    // nil for a cursor's parser.
    explicit TExpressionParser(TParserQueryServices* owner = nullptr);
    virtual ~TExpressionParser();

    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    TParserQueryServices* Owner = nullptr;
    EngineCode ErrorCode = 0;        // VELLUM_INVALIDFILTER for filters, VELLUM_SQLPARSE for SQL
    ShortString DatabaseName;        // context items of raised errors
    ShortString TableName;
    ShortString ContextName;         // appended to messages after " in "

    // Lexer. The text is copied up to its first zero byte.
    void SetText(const char* text);
    void SetText(std::string_view text);
    void ClearText();
    bool HasText() const { return textLength_ != 0; }
    std::uint8_t NextToken();
    std::uint8_t TokenKind() const { return tokenKind_; }
    std::string TokenText() const;
    bool IsKeyword(std::string_view word) const;
    bool IsSymbol(std::uint8_t kind) const { return tokenKind_ == kind; }
    bool IsNameToken() const { return tokenKind_ >= ltIdentifier && tokenKind_ <= ltDoubleQuoted; }
    void MarkTokenStart() { mark_ = tokenStart_; }
    // From the mark to the end of the token before the current one, without CR and LF.
    std::string GetMarkedText() const;

    // Precedence parser. Each starts at the current token and returns with the first token
    // after what it parsed as the current one; the caller owns the tree.
    TExpToken* ParseExpression(unsigned flags);
    TExpToken* ParseAnd(unsigned flags);
    TExpToken* ParseNot(unsigned flags);
    TExpToken* ParseComparison(unsigned flags);
    TExpToken* ParseAdditive(unsigned flags);
    TExpToken* ParseMultiplicative(unsigned flags);
    TExpToken* ParseUnary(unsigned flags);
    TExpToken* ParsePrimary(unsigned flags);
    // Reads an SQL data type into the node's type and subtype and its arguments into
    // arguments 1 and 2; with allowNone a token that is no type keyword reads nothing.
    void ParseDataType(TExpToken* node, unsigned flags, bool allowNone);

    // A filter is one complete expression: raises the unknown-symbol error at any token
    // that follows it.
    void ExpectEndOfText();

    // Raises the parser's error code with the message (cut to 255 characters) and the
    // parser's table and database names.
    [[noreturn]] void RaiseError(std::string_view message) const;

private:
    using ParseLevel = TExpToken* (TExpressionParser::*)(unsigned);

    [[noreturn]] void RaiseInContext(std::string_view message) const;
    [[noreturn]] void RaiseExpected(std::string_view expected) const;
    [[noreturn]] void RaiseUnknownSymbol() const;
    void CheckDepth(int depth) const;
    void CheckNesting() const;

    void SkipBlanksAndComments();
    void ReadQuoted(char close, std::uint8_t kind, std::string_view missingMessage);
    void ReadNumber();

    TExpToken* ParseArgument(ParseLevel level, unsigned flags, int& deepest);
    TExpToken* ParseBooleanChain(std::string_view keyword, std::uint8_t op, ParseLevel next, unsigned flags);
    using OperatorPicker = bool (TExpressionParser::*)(std::uint8_t&, std::string&);
    TExpToken* ParseArithmeticChain(ParseLevel next, OperatorPicker pick, unsigned flags);
    bool PickAdditiveOperator(std::uint8_t& code, std::string& text);
    bool PickMultiplicativeOperator(std::uint8_t& code, std::string& text);
    TExpToken* ParsePredicate(TExpToken* left, unsigned flags, int& depth);
    TExpToken* ParseIdentifier(unsigned flags);
    TExpToken* ParseAggregate(std::uint8_t code, unsigned flags);
    TExpToken* ParseFunction(std::string_view word, unsigned flags);
    TExpToken* ParseKeywordConstant(std::string_view word);
    TExpToken* ParseColumn(unsigned flags);
    TExpToken* ParseColumnAfterName(std::string name, unsigned flags);
    TExpToken* ParseNumber();
    TExpToken* ParseCharConstant();
    TExpToken* ParseStringOrColumn(unsigned flags);
    void ExpectSymbol(std::uint8_t kind, std::string_view expected);

    std::string text_;          // held text; text_.c_str() is the zero-terminated copy
    std::int32_t textLength_ = 0;  // length + 1; 0 = no text
    std::size_t pos_ = 0;       // where the next token is read
    std::size_t tokenStart_ = 0;
    std::uint8_t tokenKind_ = ltEnd;
    std::size_t tokenEnd_ = 0;  // quoted and bracketed tokens: after the closing delimiter
    std::size_t mark_ = 0;
    std::size_t prevEnd_ = 0;

    int nesting_ = 0;           // primaries being parsed inside one another
    int lastDepth_ = 0;         // depth of the tree the last parse operation returned
};

}  // namespace vellum
