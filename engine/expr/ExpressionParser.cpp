/*
 * Turns expression text into a tree of TExpToken nodes by recursive descent over a hand-written
 * lexer that holds one current token. Each precedence level calls the next tighter one: OR, AND,
 * NOT, comparison and predicates, additive, multiplicative, sign, primary. A caller sets the text,
 * calls NextToken once to load the first token, then parses and can demand the end of the text. A
 * parse method leaves the current token just after the last one it used. The levels share
 * lastDepth_, the depth of the tree just returned, and nesting_, which limits recursion. Errors
 * leave by exception while TreeHolder frees partial trees.
 */
#include "engine/expr/ExpressionParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/expr/ParserQueryServices.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/base/PathHelpers.h"
#include "platform/db/values/StoredDateTime.h"
#include "engine/storage/values/ValueText.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

// Frees the tree it holds unless released: parse errors never leak nodes.
class TreeHolder {
public:
    explicit TreeHolder(TExpToken* tree = nullptr) : tree_(tree) {}
    ~TreeHolder() { FreeExpTokenTree(tree_); }
    TreeHolder(const TreeHolder&) = delete;
    TreeHolder& operator=(const TreeHolder&) = delete;

    TExpToken* get() const { return tree_; }
    TExpToken* operator->() const { return tree_; }
    TExpToken* release()
    {
        TExpToken* tree = tree_;
        tree_ = nullptr;
        return tree;
    }
    // Frees the held tree first. When the new tree contains the held one, release must come before
    // reset, or the new node would point at freed children; the operator chains below keep that
    // order.
    void reset(TExpToken* tree)
    {
        FreeExpTokenTree(tree_);
        tree_ = tree;
    }

private:
    TExpToken* tree_;
};

bool IsIdentStart(unsigned char c) { return IsIdentStartChar(static_cast<char>(c)); }

bool IsDigit(unsigned char c) { return IsDigitChar(static_cast<char>(c)); }

bool IsIdentPart(unsigned char c)
{
    return IsIdentChar(static_cast<char>(c)) || IsIdentExtraChar(static_cast<char>(c));
}

// Appends an argument tree to a node; the tree is freed when the list cannot grow.
void AppendArgument(TExpToken* node, TExpToken* argument)
{
    // Ownership passes in with the call. After push_back the node's tree owns the argument; when
    // the list cannot grow nobody would, so it is freed here before the exception goes on.
    try {
        node->Arguments.push_back(argument);
    } catch (...) {
        FreeExpTokenTree(argument);
        throw;
    }
}

TExpToken* NewNode(std::uint8_t kind, std::uint8_t code, std::string text)
{
    TExpToken* node = AllocExpToken();
    node->Kind = kind;
    node->Code = code;
    node->Text = std::move(text);
    return node;
}

void SetBooleanType(TExpToken* node)
{
    node->DataType = fldBoolean;
    node->SetDataSize(2);
}

void SetIntegerType(TExpToken* node)
{
    node->DataType = fldInteger;
    node->SetDataSize(4);
}

// The data size comes from T, so the type code must fit it: fldInteger goes with a 32-bit value,
// fldLargeInt with a 64-bit one, fldFloat and fldTimestamp with a double. SetDataSize comes before
// the copy because Value() must have room for the bytes.
template <typename T>
void StoreValue(TExpToken* node, std::uint8_t type, T value)
{
    node->DataType = type;
    node->SetDataSize(static_cast<std::int32_t>(sizeof(T)));
    std::memcpy(node->Value(), &value, sizeof(T));
}

// Stores the bytes plus a closing zero that the data size counts, so 'abc' takes 4 bytes and an
// empty text takes 1. The guard keeps memcpy away from an empty view, whose data pointer may be
// null.
void StoreString(TExpToken* node, std::string_view text)
{
    node->DataType = fldString;
    node->SetDataSize(static_cast<std::int32_t>(text.size() + 1));
    if (!text.empty()) std::memcpy(node->Value(), text.data(), text.size());
    node->Value()[text.size()] = 0;
}

struct DataTypeKeyword {
    std::string_view word;
    std::uint8_t type;
    std::uint8_t subType;
    // Selects what ParseDataType reads after the word: None nothing more, Precision and Float
    // optional parentheses with one or two values, Length exactly one value, Blob either no
    // parentheses or two values.
    enum Arguments : std::uint8_t { None, Precision, Float, Length, Blob } arguments;
};

// Matched by whole word, so the order does not decide between CHAR and CHARACTER. BLOB alone keeps
// the sub type given here, while BLOB with arguments has it set to 0 by ParseDataType.
constexpr DataTypeKeyword kDataTypes[] = {
    {"SMALLINT", fldSmallInt, 0, DataTypeKeyword::None},
    {"WORD", fldWord, 0, DataTypeKeyword::None},
    {"INTEGER", fldInteger, 0, DataTypeKeyword::None},
    {"INT", fldInteger, 0, DataTypeKeyword::None},
    {"LARGEINT", fldLargeInt, 0, DataTypeKeyword::None},
    {"AUTOINC", fldInteger, fldstAutoInc, DataTypeKeyword::None},
    {"DECIMAL", fldBcd, 0, DataTypeKeyword::Precision},
    {"NUMERIC", fldBcd, 0, DataTypeKeyword::Precision},
    {"FLOAT", fldFloat, 0, DataTypeKeyword::Float},
    {"MONEY", fldFloat, fldstMoney, DataTypeKeyword::None},
    {"CHARACTER", fldString, 0, DataTypeKeyword::Length},
    {"CHAR", fldString, 0, DataTypeKeyword::Length},
    {"VARCHAR", fldString, 0, DataTypeKeyword::Length},
    {"BYTES", fldBytes, 0, DataTypeKeyword::Length},
    {"VARBYTES", fldBytes, 0, DataTypeKeyword::Length},
    {"BINARY", fldBytes, 0, DataTypeKeyword::Length},
    {"VARBINARY", fldBytes, 0, DataTypeKeyword::Length},
    {"DATE", fldDate, 0, DataTypeKeyword::None},
    {"TIME", fldTime, 0, DataTypeKeyword::None},
    {"TIMESTAMP", fldTimestamp, 0, DataTypeKeyword::None},
    {"BOOLEAN", fldBoolean, 0, DataTypeKeyword::None},
    {"BOOL", fldBoolean, 0, DataTypeKeyword::None},
    {"BIT", fldBoolean, 0, DataTypeKeyword::None},
    {"BLOB", fldBlob, 23, DataTypeKeyword::Blob},
    {"LONGVARBINARY", fldBlob, 23, DataTypeKeyword::None},
    {"LONGVARCHAR", fldBlob, fldstMemo, DataTypeKeyword::None},
    {"MEMO", fldBlob, fldstMemo, DataTypeKeyword::None},
    {"GRAPHIC", fldBlob, 26, DataTypeKeyword::None},
};

// Function keywords and their codes; TRIM and EXTRACT choose their code by a second keyword.
struct FunctionKeyword {
    std::string_view word;
    std::uint8_t code;
};

// A word listed here cannot serve as a bare column name, because ParseIdentifier tests this table
// before it tries a column; in brackets, as [LENGTH], it can. A new entry also needs a case in
// ParseFunction, whose default branch reads no arguments.
constexpr FunctionKeyword kFunctions[] = {
    {"LOWER", fnLower},         {"UPPER", fnUpper},           {"LENGTH", fnLength},
    {"SUBSTRING", fnSubstring}, {"REPLACE", fnReplace},       {"POS", fnPos},
    {"OCCURS", fnOccurs},       {"CAST", fnCast},             {"TRIM", fnTrimBoth},
    {"EXTRACT", fnExtractYear}, {"ABS", fnAbs},               {"ROUND", fnRound},
    {"IF", fnIf},               {"IFNULL", fnIfNull},         {"COALESCE", fnCoalesce},
    {"TEXTSEARCH", fnTextSearch}, {"TEXTOCCURS", fnTextOccurs}, {"LASTAUTOINC", fnLastAutoInc},
    {"IDENT_CURRENT", fnIdentCurrent},
};

// The order must follow the fnExtract codes, since ParseFunction adds the index to fnExtractYear:
// MONTH at index 1 gives fnExtractYear + 1.
constexpr std::string_view kExtractParts[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR",
                                              "HOUR", "MINUTE", "SECOND"};

// Ignores case and gives null for a word that is no function. ParseFunction dereferences the
// result, so it may be called only with a word found here.
const FunctionKeyword* FindFunction(std::string_view word)
{
    for (const FunctionKeyword& f : kFunctions)
        if (SameTextNoCase(word, f.word)) return &f;
    return nullptr;
}

// Counts one level of nesting for as long as a primary is being parsed.
class NestingLevel {
public:
    explicit NestingLevel(int& nesting) : nesting_(nesting) { ++nesting_; }
    ~NestingLevel() { --nesting_; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    int& nesting_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Life and errors

TExpressionParser::TExpressionParser(TParserQueryServices* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() = default;

// The other raise methods end here. The parsing code counts on this call not returning: after a
// failed test it raises and has no return or else branch to stop it from going on.
void TExpressionParser::RaiseError(std::string_view message) const
{
    RaiseEngineError(ErrorCode, {}, {}, DatabaseName.View(), TableName.View(), {}, {}, message);
}

void TExpressionParser::RaiseInContext(std::string_view message) const
{
    std::string text(message);
    text += " in ";
    text += ContextName.View();
    RaiseError(text);
}

// The expected text must end with an open quote, because the token and the closing quote are added
// after it: with the token x, a message ending in "instead found '" becomes "instead found 'x'".
// At the end of the text the quotes enclose nothing.
void TExpressionParser::RaiseExpected(std::string_view expected) const
{
    std::string text(expected);
    text += TokenText();
    text += "'";
    RaiseInContext(text);
}

void TExpressionParser::RaiseUnknownSymbol() const
{
    RaiseInContext("Unknown or unexpected symbol '" + TokenText() + "' found");
}

// Limits the height of the finished tree, which a long chain raises without any nesting: each
// further OR or + adds a level on the left. The callers check after linking a node, when a holder
// already owns it.
void TExpressionParser::CheckDepth(int depth) const
{
    if (depth > MaxExpTreeDepth) RaiseInContext("Expression is too complex");
}

// Limits recursion during the parse, which the tree depth does not measure: ((((a)))) gives a tree
// of depth 1 but has ParsePrimary active five times at once. It is tested on the way in, before
// the next level is entered.
void TExpressionParser::CheckNesting() const
{
    // The outermost level is not nested.
    if (nesting_ > MaxExpNesting + 1) RaiseInContext("Expression is too complex");
}

// ---------------------------------------------------------------------------------------
// Lexer

void TExpressionParser::SetText(const char* text)
{
    SetText(text != nullptr ? std::string_view(text) : std::string_view());
}

// Cuts the text at the first zero byte and resets the positions. No token is read yet: the kind
// stays ltEnd until NextToken is called, so parsing straight after SetText would fail as if the
// text were empty.
void TExpressionParser::SetText(std::string_view text)
{
    std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    text_.assign(text);
    textLength_ = static_cast<std::int32_t>(std::min<std::size_t>(text_.size() + 1, INT32_MAX));
    pos_ = tokenStart_ = tokenEnd_ = mark_ = prevEnd_ = 0;
    tokenKind_ = ltEnd;
}

void TExpressionParser::ClearText()
{
    if (textLength_ == 0) return;
    text_.clear();
    text_.shrink_to_fit();
    textLength_ = 0;
    pos_ = tokenStart_ = tokenEnd_ = mark_ = prevEnd_ = 0;
    tokenKind_ = ltEnd;
}

void TExpressionParser::SkipBlanksAndComments()
{
    const std::size_t end = text_.size();
    for (;;) {
        while (pos_ < end && static_cast<unsigned char>(text_[pos_]) >= 1 &&
               static_cast<unsigned char>(text_[pos_]) <= 32)
            ++pos_;
        if (pos_ + 1 < end && text_[pos_] == '/' && text_[pos_ + 1] == '*') {
            // The search starts two bytes on, so the opening asterisk cannot serve for the closing
            // pair as well. Comments do not nest: the first closing pair ends them.
            std::size_t close = text_.find("*/", pos_ + 2);
            if (close == std::string::npos) {
                pos_ = tokenStart_ = end;
                tokenKind_ = ltEnd;
                RaiseInContext("Missing ending comment slash and asterisk");
            }
            pos_ = close + 2;
            continue;
        }
        return;
    }
}

// Finds the closing delimiter and leaves the raw text in place; TokenText strips the delimiters
// and joins doubled quotes later. In 'it''s' the quotes at offsets 3 and 4 are passed as a pair
// and the one at offset 6 closes, so pos_ ends 7 bytes after the start.
void TExpressionParser::ReadQuoted(char close, std::uint8_t kind, std::string_view missingMessage)
{
    const std::size_t end = text_.size();
    tokenKind_ = kind;
    std::size_t p = tokenStart_ + 1;
    for (;;) {
        if (p >= end) {
            // Cut at the end of the text; the message quotes what there is.
            pos_ = tokenEnd_ = end;
            std::string text(missingMessage);
            text.append(text_, tokenStart_ + 1, std::string::npos);
            text += "'";
            RaiseInContext(text);
        }
        if (text_[p] == close) {
            // A doubled right bracket is no escape: a bracketed name ends at its first right
            // bracket.
            if (close != ']' && p + 1 < end && text_[p + 1] == close) {
                p += 2;
                continue;
            }
            break;
        }
        ++p;
    }
    pos_ = tokenEnd_ = p + 1;
}

// Collects the characters a number may have without checking its form; ParseNumber decides whether
// they make a value. A sign belongs to the number only right after an E: 1.5E-3 is one token,
// while 1-2 stops after the 1.
void TExpressionParser::ReadNumber()
{
    const std::size_t end = text_.size();
    std::size_t p = pos_;
    tokenKind_ = ltInteger;
    if (text_[p] == '.') {
        // A leading point: the point, digits and an exponent; a second point ends it.
        tokenKind_ = ltDecimal;
        ++p;
        while (p < end) {
            char c = text_[p];
            if (IsDigit(static_cast<unsigned char>(c)) || c == 'E' || c == 'e')
                ++p;
            else if ((c == '+' || c == '-') && (text_[p - 1] == 'E' || text_[p - 1] == 'e'))
                ++p;
            else
                break;
        }
    } else {
        while (p < end && IsDigit(static_cast<unsigned char>(text_[p]))) ++p;
        while (p < end) {
            char c = text_[p];
            if (IsDigit(static_cast<unsigned char>(c)) || c == '.' || c == 'E' || c == 'e')
                ++p;
            else if ((c == '+' || c == '-') && (text_[p - 1] == 'E' || text_[p - 1] == 'e'))
                ++p;
            else
                break;
            tokenKind_ = ltDecimal;
        }
    }
    pos_ = p;
}

std::uint8_t TExpressionParser::NextToken()
{
    // Taken before blanks are skipped, so it is the end of the token being left. GetMarkedText
    // cuts there, which keeps out the new token and the blanks before it.
    prevEnd_ = pos_;
    SkipBlanksAndComments();
    tokenStart_ = pos_;
    tokenEnd_ = pos_;
    const std::size_t end = text_.size();
    if (pos_ >= end) {
        tokenKind_ = ltEnd;
        return tokenKind_;
    }
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (IsIdentStart(c)) {
        std::size_t p = pos_ + 1;
        while (p < end && IsIdentPart(static_cast<unsigned char>(text_[p]))) ++p;
        pos_ = p;
        tokenKind_ = ltIdentifier;
    } else if (c == '#') {
        std::size_t p = pos_ + 1;
        while (p < end && IsDigit(static_cast<unsigned char>(text_[p]))) ++p;
        pos_ = p;
        tokenKind_ = ltCharConstant;
    } else if (c == '\'') {
        ReadQuoted('\'', ltSingleQuoted, "Missing single quote after '");
    } else if (c == '"') {
        ReadQuoted('"', ltDoubleQuoted, "Missing double quote after '");
    } else if (c == '[') {
        ReadQuoted(']', ltBracketedName, "Missing right bracket after '");
    } else if (IsDigit(c) || (c == '.' && pos_ + 1 < end && IsDigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
        // A point needs a digit after it to start a number. Otherwise it stays a symbol, which is
        // what separates the table from the column in T.Name.
        ReadNumber();
    } else {
        ++pos_;
        // A character that starts no longer token is a token by itself, and its kind is the
        // character code, so the parser can test for '(' or ',' directly.
        tokenKind_ = c;
    }
    return tokenKind_;
}

// Quoted and bracketed tokens lose their delimiters, and doubled quotes inside become one, so
// 'it''s' gives it's. In a bracketed name both kinds of quote are joined this way. Other tokens
// come back as written, and the end of the text gives an empty string.
std::string TExpressionParser::TokenText() const
{
    if (tokenKind_ == ltBracketedName || tokenKind_ == ltSingleQuoted || tokenKind_ == ltDoubleQuoted) {
        std::size_t first = tokenStart_ + 1;
        std::size_t last = tokenEnd_ > first ? tokenEnd_ - 1 : first;  // the closing delimiter
        std::string out;
        out.reserve(last - first);
        for (std::size_t p = first; p < last; ++p) {
            char c = text_[p];
            bool collapses = (tokenKind_ == ltSingleQuoted && c == '\'') ||
                             (tokenKind_ == ltDoubleQuoted && c == '"') ||
                             (tokenKind_ == ltBracketedName && (c == '\'' || c == '"'));
            out += c;
            if (collapses && p + 1 < last && text_[p + 1] == c) ++p;
        }
        return out;
    }
    if (pos_ <= tokenStart_) return {};
    return text_.substr(tokenStart_, pos_ - tokenStart_);
}

// Only bare identifiers can be keywords, so [OR] in brackets or 'OR' in quotes is never mistaken
// for the operator.
bool TExpressionParser::IsKeyword(std::string_view word) const
{
    if (tokenKind_ != ltIdentifier) return false;
    return SameTextNoCase(std::string_view(text_).substr(tokenStart_, pos_ - tokenStart_), word);
}

// Gives the text from mark_ up to the end of the token before the current one, leaving out line
// breaks but keeping other blanks and comments. When no token has been passed since the mark it is
// empty.
std::string TExpressionParser::GetMarkedText() const
{
    std::string out;
    if (prevEnd_ <= mark_ || mark_ >= text_.size()) return out;
    std::size_t last = std::min(prevEnd_, text_.size());
    for (std::size_t p = mark_; p < last; ++p)
        if (text_[p] != '\r' && text_[p] != '\n') out += text_[p];
    return out;
}

// The parse methods stop at the first token that cannot continue the expression and raise nothing
// for it. In a = b = c the second = is left over, and it takes this check to report it.
void TExpressionParser::ExpectEndOfText()
{
    if (tokenKind_ != ltEnd) RaiseUnknownSymbol();
}

// ---------------------------------------------------------------------------------------
// Precedence levels

TExpToken* TExpressionParser::ParseArgument(ParseLevel level, unsigned flags, int& deepest)
{
    TExpToken* tree = (this->*level)(flags);
    deepest = std::max(deepest, lastDepth_);
    return tree;
}

// A left-associative chain of OR or AND over the next level.
TExpToken* TExpressionParser::ParseBooleanChain(std::string_view keyword, std::uint8_t op, ParseLevel next,
                                                unsigned flags)
{
    // Builds to the left: a OR b OR c becomes (a OR b) OR c. The depth grows by one with each
    // operator, here 1, 2, 3, because the tree so far becomes the left child.
    TreeHolder tree((this->*next)(flags));
    int depth = lastDepth_;
    while (IsKeyword(keyword)) {
        TExpToken* node = NewNode(ekBinary, op, TokenText());
        SetBooleanType(node);
        // The holder takes the new node, with the old tree under it, before the right side is
        // parsed, so an error there frees all of it at once.
        node->Left = tree.release();
        tree.reset(node);
        NextToken();
        node->Right = (this->*next)(flags);
        depth = std::max(depth, lastDepth_) + 1;
        CheckDepth(depth);
    }
    lastDepth_ = depth;
    return tree.release();
}

TExpToken* TExpressionParser::ParseExpression(unsigned flags)
{
    return ParseBooleanChain("OR", opOr, &TExpressionParser::ParseAnd, flags);
}

TExpToken* TExpressionParser::ParseAnd(unsigned flags)
{
    return ParseBooleanChain("AND", opAnd, &TExpressionParser::ParseNot, flags);
}

TExpToken* TExpressionParser::ParseNot(unsigned flags)
{
    // NOT stands between AND and the comparisons: NOT a = b negates the whole comparison, and NOT
    // a AND b negates only a.
    if (!IsKeyword("NOT")) return ParseComparison(flags);
    TreeHolder node(NewNode(ekUnary, opNot, TokenText()));
    SetBooleanType(node.get());
    NextToken();
    node->Left = ParseComparison(flags);
    lastDepth_ += 1;
    CheckDepth(lastDepth_);
    return node.release();
}

// Takes at most one comparison or predicate and does not loop, so the result of a comparison can
// be compared again only when it stands in parentheses.
TExpToken* TExpressionParser::ParseComparison(unsigned flags)
{
    TreeHolder left(ParseAdditive(flags));
    int depth = lastDepth_;
    std::uint8_t code = 0;
    std::string_view text;
    if (IsSymbol('=')) {
        code = opEqual;
        text = "=";
        NextToken();
    } else if (IsSymbol('<')) {
        // The lexer gives each symbol as a token of its own, so <>, <= and >= are put together
        // here from two tokens, and blanks between them are accepted.
        NextToken();
        if (IsSymbol('>')) {
            code = opNotEqual;
            text = "< >";
            NextToken();
        } else if (IsSymbol('=')) {
            code = opLessEqual;
            text = "<=";
            NextToken();
        } else {
            code = opLess;
            text = "<";
        }
    } else if (IsSymbol('>')) {
        NextToken();
        if (IsSymbol('=')) {
            code = opGreaterEqual;
            text = ">=";
            NextToken();
        } else {
            code = opGreater;
            text = ">";
        }
    } else if (IsKeyword("NOT") || IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") ||
               IsKeyword("IS")) {
        if ((flags & pfPredicates) == 0)
            RaiseInContext("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed");
        TExpToken* node = ParsePredicate(left.release(), flags, depth);
        lastDepth_ = depth;
        return node;
    } else {
        lastDepth_ = depth;
        return left.release();
    }
    TExpToken* node = NewNode(ekBinary, code, std::string(text));
    SetBooleanType(node);
    node->Left = left.release();
    left.reset(node);
    node->Right = ParseAdditive(flags);
    depth = std::max(depth, lastDepth_) + 1;
    CheckDepth(depth);
    lastDepth_ = depth;
    return left.release();
}

// The extended predicates after an operand; takes ownership of the operand.
TExpToken* TExpressionParser::ParsePredicate(TExpToken* operand, unsigned flags, int& depth)
{
    TreeHolder left(operand);
    if (IsKeyword("IS")) {
        std::string text = TokenText();
        NextToken();
        // IS NULL is stored as an ordinary comparison with a NULL constant on the right: opEqual
        // for IS NULL, opNotEqual for IS NOT NULL. In the tree only the operator text tells x IS
        // NULL from x = NULL.
        std::uint8_t code = opEqual;
        if (IsKeyword("NOT")) {
            text += ' ';
            text += TokenText();
            code = opNotEqual;
            NextToken();
        }
        if (!IsKeyword("NULL")) RaiseUnknownSymbol();
        text += ' ';
        text += TokenText();
        NextToken();
        TExpToken* node = NewNode(ekBinary, code, std::move(text));
        SetBooleanType(node);
        node->Left = left.release();
        left.reset(node);
        TExpToken* null = NewNode(ekConstant, 0, "NULL");
        null->IsNull = 1;
        node->Right = null;
        depth = std::max(depth, 1) + 1;
        CheckDepth(depth);
        return left.release();
    }

    std::string text;
    bool negated = false;
    if (IsKeyword("NOT")) {
        text = TokenText();
        NextToken();
        if (!IsKeyword("LIKE") && !IsKeyword("BETWEEN") && !IsKeyword("IN"))
            RaiseInContext("Unknown or unexpected symbol '" + TokenText() + "'");
        negated = true;
        text += " ";
    }
    text += TokenText();
    const std::string_view notPrefix = negated ? "NOT " : "";

    TreeHolder predicate(NewNode(ekPredicate, 0, std::move(text)));
    TExpToken* node = predicate.get();
    SetBooleanType(node);
    // The operand becomes argument 0 and the values that follow go behind it: one for LIKE, two
    // for BETWEEN, one or more for an IN list. The holder then moves on to the predicate node, so
    // one release at the end returns everything.
    AppendArgument(node, left.release());
    left.reset(predicate.release());
    int deepest = depth;

    if (IsKeyword("LIKE")) {
        node->Code = negated ? prNotLike : prLike;
        NextToken();
        AppendArgument(node, ParseArgument(&TExpressionParser::ParseAdditive, flags, deepest));
    } else if (IsKeyword("BETWEEN")) {
        node->Code = negated ? prNotBetween : prBetween;
        NextToken();
        // The lower bound is read at the additive level, which stops at AND. A looser level would
        // take that AND as the logical operator and leave no upper bound to read.
        AppendArgument(node, ParseArgument(&TExpressionParser::ParseAdditive, flags, deepest));
        if (!IsKeyword("AND"))
            RaiseExpected("Expected AND operator in " + std::string(notPrefix) + "BETWEEN operator, instead found '");
        NextToken();
        AppendArgument(node, ParseArgument(&TExpressionParser::ParseAdditive, flags, deepest));
    } else {
        NextToken();
        if (!IsSymbol('('))
            RaiseExpected("Expected left parentheses for " + std::string(notPrefix) + "IN operator, instead found '");
        NextToken();
        if (IsKeyword("SELECT")) {
            if ((flags & pfSubSelects) == 0 || Owner == nullptr)
                RaiseInContext("Sub-select queries are not allowed");
            node->Code = negated ? prNotInSelect : prInSelect;
            TExpToken* select = NewNode(ekSubSelect, 0, TokenText());
            AppendArgument(node, select);
            select->SubQuery = Owner->AddSubQuery();
            {
                // The statement parses the sub-select with this parser: one more level.
                NestingLevel level(nesting_);
                CheckNesting();
                Owner->ParseSubQuery(select->SubQuery, *this);
            }
            if (!IsSymbol(')'))
                RaiseExpected("Expected right parentheses for " + std::string(notPrefix) +
                              "IN operator, instead found '");
            // The sub-select node counts as a leaf. Parsing its statement may have changed
            // lastDepth_, so that value is not used here.
            deepest = std::max(deepest, 1);
        } else {
            node->Code = negated ? prNotIn : prIn;
            AppendArgument(node, ParseArgument(&TExpressionParser::ParseAdditive, flags, deepest));
            while (IsSymbol(',')) {
                NextToken();
                AppendArgument(node, ParseArgument(&TExpressionParser::ParseAdditive, flags, deepest));
            }
            if (!IsSymbol(')'))
                RaiseExpected("Expected right parentheses after " + std::string(notPrefix) +
                              "IN operator, instead found '");
        }
        NextToken();
    }
    // In a IN (1, b + c) the deepest argument has depth 2, so the predicate gets 3.
    depth = deepest + 1;
    CheckDepth(depth);
    return left.release();
}

// A left-associative chain of arithmetic operators over the next level; each node takes the
// type of its left operand.
TExpToken* TExpressionParser::ParseArithmeticChain(ParseLevel next, OperatorPicker pick, unsigned flags)
{
    TreeHolder tree((this->*next)(flags));
    int depth = lastDepth_;
    std::uint8_t code = 0;
    std::string text;
    while ((this->*pick)(code, text)) {
        TExpToken* left = tree.get();
        TExpToken* node = NewNode(ekBinary, code, std::move(text));
        node->Left = tree.release();
        tree.reset(node);
        node->DataType = left->DataType;
        node->SubType = left->SubType;
        node->SetDataSize(left->DataSize);
        node->Scale = left->Scale;
        NextToken();
        node->Right = (this->*next)(flags);
        depth = std::max(depth, lastDepth_) + 1;
        CheckDepth(depth);
    }
    lastDepth_ = depth;
    return tree.release();
}

bool TExpressionParser::PickAdditiveOperator(std::uint8_t& code, std::string& text)
{
    if (IsSymbol('+')) {
        code = opAdd;
        text = "+";
    } else if (IsSymbol('-')) {
        code = opSubtract;
        text = "-";
    } else if (IsSymbol('|')) {
        // A single bar has no meaning of its own, so once one is seen the second must follow, or
        // this raises instead of returning false. The code is the same opAdd as for +; only the
        // text differs.
        NextToken();
        if (!IsSymbol('|'))
            RaiseExpected("Second concatenation symbol '|' expected after first concatentation symbol, "
                          "instead found '");
        code = opAdd;
        text = "||";
    } else {
        return false;
    }
    return true;
}

bool TExpressionParser::PickMultiplicativeOperator(std::uint8_t& code, std::string& text)
{
    if (!IsSymbol('*') && !IsSymbol('/')) return false;
    code = IsSymbol('*') ? opMultiply : opDivide;
    text = TokenText();
    return true;
}

TExpToken* TExpressionParser::ParseAdditive(unsigned flags)
{
    return ParseArithmeticChain(&TExpressionParser::ParseMultiplicative, &TExpressionParser::PickAdditiveOperator,
                                flags);
}

TExpToken* TExpressionParser::ParseMultiplicative(unsigned flags)
{
    // Tighter than the additive level, so a + b * c multiplies first, and looser than a sign, so
    // -a * b is (-a) * b.
    return ParseArithmeticChain(&TExpressionParser::ParseUnary, &TExpressionParser::PickMultiplicativeOperator,
                                flags);
}

TExpToken* TExpressionParser::ParseUnary(unsigned flags)
{
    // Takes one sign at most: the operand must be a primary, so - -5 raises while -(-5) is
    // accepted.
    if (!IsSymbol('+') && !IsSymbol('-')) return ParsePrimary(flags);
    TreeHolder node(NewNode(ekUnary, IsSymbol('-') ? opNegate : opUnaryPlus, TokenText()));
    NextToken();
    TExpToken* operand = ParsePrimary(flags);
    node->Left = operand;
    // The node takes over the operand's type, also at the edge of a range: in -2147483648 the
    // digits alone exceed a signed 32-bit value, so both the constant and the negation are
    // fldLargeInt.
    node->DataType = operand->DataType;
    node->SubType = operand->SubType;
    node->SetDataSize(operand->DataSize);
    node->Scale = operand->Scale;
    lastDepth_ += 1;
    CheckDepth(lastDepth_);
    return node.release();
}

// ---------------------------------------------------------------------------------------
// Primaries

TExpToken* TExpressionParser::ParsePrimary(unsigned flags)
{
    // An expression gets back to a looser level only through a primary, or through a sub-select,
    // which counts its own level, so counting here bounds the use of the stack.
    NestingLevel level(nesting_);
    CheckNesting();
    lastDepth_ = 1;
    switch (tokenKind_) {
    case ltInteger:
    case ltDecimal:
        return ParseNumber();
    case ltCharConstant:
        return ParseCharConstant();
    case ltSingleQuoted:
    case ltDoubleQuoted:
        return ParseStringOrColumn(flags);
    case ltBracketedName:
        return ParseColumn(flags);
    case ltIdentifier:
        return ParseIdentifier(flags);
    case '(': {
        NextToken();
        // Parentheses add no node and so no depth, and the caller's flags stay in force inside
        // them.
        TreeHolder tree(ParseExpression(flags));
        if (!IsSymbol(')')) RaiseExpected("Right parentheses expected, instead found '");
        NextToken();
        return tree.release();
    }
    case '*': {
        if ((flags & pfAllColumns) == 0) RaiseInContext("* (all columns) symbol is not allowed");
        TreeHolder node(NewNode(ekColumn, 0, "*"));
        node->Name = "*";
        NextToken();
        return node.release();
    }
    case '?': {
        if ((flags & pfParameters) == 0) RaiseInContext("Parameters are not allowed");
        TreeHolder node(NewNode(ekConstant, 0, "?"));
        node->IsParameter = 1;
        NextToken();
        // The owner gets a plain pointer while the node stays part of the tree. The token after
        // the mark has been read by now, so a lexer error there is raised before the owner hears
        // of the node.
        if (Owner != nullptr) Owner->AddParameter(node.get());
        return node.release();
    }
    default:
        RaiseUnknownSymbol();
    }
}

TExpToken* TExpressionParser::ParseNumber()
{
    const std::string text = TokenText();
    const char* first = text.data();
    const char* last = text.data() + text.size();
    TreeHolder node(NewNode(ekConstant, 0, text));
    bool valid = false;
    // Tries the narrowest type first: 2147483647 is fldInteger, 2147483648 is fldLargeInt, and
    // 9223372036854775808 exceeds the signed 64-bit range and becomes fldFloat. A type counts only
    // if the conversion used up the whole token, and a float must be finite as well.
    if (tokenKind_ == ltInteger) {
        std::int32_t i32 = 0;
        std::int64_t i64 = 0;
        double f = 0;
        if (auto r = std::from_chars(first, last, i32); r.ec == std::errc() && r.ptr == last) {
            StoreValue(node.get(), fldInteger, i32);
            valid = true;
        } else if (auto r64 = std::from_chars(first, last, i64); r64.ec == std::errc() && r64.ptr == last) {
            StoreValue(node.get(), fldLargeInt, i64);
            valid = true;
        } else if (auto rf = std::from_chars(first, last, f); rf.ec == std::errc() && rf.ptr == last &&
                                                               std::isfinite(f)) {
            StoreValue(node.get(), fldFloat, f);
            valid = true;
        }
    } else {
        double f = 0;
        if (TryStrToAnsiFloat(text, f) && std::isfinite(f)) {
            StoreValue(node.get(), fldFloat, f);
            valid = true;
        }
    }
    if (!valid) RaiseInContext("Constant '" + text + "' is not a valid number ");
    NextToken();
    return node.release();
}

TExpToken* TExpressionParser::ParseCharConstant()
{
    const std::string text = TokenText();
    std::string_view digits = std::string_view(text).substr(1);
    unsigned value = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping as soon as 255 is passed keeps value from overflowing on long input: #256 fails
        // at its last digit, while #00065 is accepted as 65.
        if (value > 255) {
            valid = false;
            break;
        }
    }
    if (!valid) RaiseInContext("Character constants (#) must be within the range of 0 to 255");
    TreeHolder node(NewNode(ekConstant, 0, std::string(digits)));
    node->DataType = fldString;
    node->SetDataSize(2);
    node->Value()[0] = static_cast<std::uint8_t>(value);
    node->Value()[1] = 0;
    NextToken();
    return node.release();
}

TExpToken* TExpressionParser::ParseStringOrColumn(unsigned flags)
{
    std::string text = TokenText();
    NextToken();
    // A point after a quoted text makes it a table name, as in 'Orders'.Total. Without the point
    // both single and double quotes give a string constant, so a column name standing alone needs
    // brackets or no delimiters.
    if (IsSymbol('.')) return ParseColumnAfterName(std::move(text), flags);
    TreeHolder holder(NewNode(ekConstant, 0, text));
    StoreString(holder.get(), text);
    // An empty string counts as NULL, though its value still holds the closing zero.
    holder->IsNull = text.empty() ? 1 : 0;
    return holder.release();
}

TExpToken* TExpressionParser::ParseColumn(unsigned flags)
{
    std::string text = TokenText();
    NextToken();
    return ParseColumnAfterName(std::move(text), flags);
}

// The name has been read; the current token is the one after it.
TExpToken* TExpressionParser::ParseColumnAfterName(std::string name, unsigned flags)
{
    TreeHolder node(NewNode(ekColumn, 0, std::move(name)));
    if (!IsSymbol('.')) {
        node->Name = node->Text;
        return node.release();
    }
    NextToken();
    std::string column;
    if (IsNameToken()) {
        column = TokenText();
    } else if (IsSymbol('*')) {
        if ((flags & pfAllColumns) == 0) RaiseInContext("* (all columns) symbol is not allowed");
        column = "*";
    } else {
        RaiseExpected("Symbol or string expression expected after table correlation name separator '.', "
                      "instead found '");
    }
    // Must be taken from Text while that still holds just the table name. The next line adds the
    // column, so Text ends as T.Name while Name is the column alone.
    node->Qualifier = ExtractBaseFileName(node->Text, ".DAT");
    node->Text += "." + column;
    node->Name = column;
    NextToken();
    return node.release();
}

TExpToken* TExpressionParser::ParseIdentifier(unsigned flags)
{
    std::string word = TokenText();
    // Aggregates, functions and constants win over columns, so a column with such a name has to be
    // written in brackets. Their parsers expect the word to be the current token still and step
    // over it themselves; for a column that is done further down.
    if (std::uint8_t code = AggregateCode(word); code != 0) return ParseAggregate(code, flags);
    if (FindFunction(word) != nullptr) return ParseFunction(word, flags);
    if (SameTextNoCase(word, "TRUE") || SameTextNoCase(word, "FALSE") || SameTextNoCase(word, "NULL") ||
        SameTextNoCase(word, "CURRENT_DATE") || SameTextNoCase(word, "CURRENT_TIME") ||
        SameTextNoCase(word, "CURRENT_TIMESTAMP"))
        return ParseKeywordConstant(word);
    NextToken();
    if (IsSymbol('(')) RaiseInContext("Unknown or unexpected function '" + word + "' found");
    return ParseColumnAfterName(std::move(word), flags);
}

TExpToken* TExpressionParser::ParseAggregate(std::uint8_t code, unsigned flags)
{
    if ((flags & pfAggregates) == 0) RaiseInContext("Aggregate functions are not allowed");
    const std::string name = TokenText();
    TreeHolder node(NewNode(ekFunction, code, name));
    NextToken();
    if (!IsSymbol('('))
        RaiseExpected("Left parentheses expected after aggregate function '" + name + "', instead found '");
    NextToken();
    int deepest = 0;
    // Read at the additive level, so a comparison as the argument needs parentheses of its own. A
    // star passes only when pfAllColumns is set as well.
    AppendArgument(node.get(), ParseArgument(&TExpressionParser::ParseAdditive, flags, deepest));
    if (!IsSymbol(')'))
        RaiseExpected("Right parentheses expected after aggregate " + name + " function argument, instead found '");
    NextToken();
    lastDepth_ = deepest + 1;
    CheckDepth(lastDepth_);
    return node.release();
}

void TExpressionParser::ExpectSymbol(std::uint8_t kind, std::string_view expected)
{
    if (!IsSymbol(kind)) RaiseExpected(expected);
    NextToken();
}

TExpToken* TExpressionParser::ParseFunction(std::string_view word, unsigned flags)
{
    const FunctionKeyword& function = *FindFunction(word);
    const std::string name(function.word);
    TreeHolder holder(NewNode(ekFunction, function.code, std::string(word)));
    TExpToken* node = holder.get();
    NextToken();
    if (!IsSymbol('(')) RaiseExpected("Left parentheses expected after " + name + " keyword, instead found '");
    NextToken();

    int deepest = 0;
    // The additive level stops before FROM, IN, WITH, AS and THEN, so these words can separate
    // arguments. The comparison level would read the IN of POS('a' IN b) as a predicate.
    auto additive = [&] { AppendArgument(node, ParseArgument(&TExpressionParser::ParseAdditive, flags, deepest)); };
    auto primary = [&] { AppendArgument(node, ParseArgument(&TExpressionParser::ParsePrimary, flags, deepest)); };
    auto keyword = [&](std::string_view kw, std::string_view expected) {
        if (!IsKeyword(kw)) RaiseExpected(expected);
        NextToken();
    };
    auto thenOrComma = [&](std::string_view kw, std::string_view expected) {
        if (!IsKeyword(kw) && !IsSymbol(',')) RaiseExpected(expected);
        NextToken();
    };
    auto closeOne = [&] {
        if (!IsSymbol(')'))
            RaiseExpected("Right parentheses expected after " + name + " function argument, instead found '");
        NextToken();
    };
    auto closeAll = [&] {
        if (!IsSymbol(')'))
            RaiseExpected("Right parentheses expected after " + name + " function arguments, instead found '");
        NextToken();
    };

    switch (function.code) {
    case fnLower:
    case fnUpper:
        additive();
        closeOne();
        node->DataType = fldString;
        break;
    case fnLength:
        additive();
        closeOne();
        SetIntegerType(node);
        break;
    case fnAbs:
        additive();
        closeOne();
        break;
    case fnSubstring:
        additive();
        keyword("FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
        additive();
        if (IsKeyword("FOR")) {
            NextToken();
            additive();
        }
        closeAll();
        node->DataType = fldString;
        break;
    case fnReplace:
        additive();
        keyword("WITH", "WITH keyword expected after first REPLACE function argument, instead found '");
        additive();
        keyword("IN", "IN keyword expected after second REPLACE function argument, instead found '");
        additive();
        closeAll();
        node->DataType = fldString;
        break;
    case fnPos:
    case fnOccurs:
        additive();
        keyword("IN", "IN keyword expected after first " + name + " function argument, instead found '");
        additive();
        closeAll();
        SetIntegerType(node);
        break;
    case fnTextSearch:
    case fnTextOccurs:
        additive();
        keyword("IN", "IN keyword expected after first " + name + " function argument, instead found '");
        primary();
        closeOne();
        if (function.code == fnTextSearch) SetBooleanType(node);
        break;
    case fnCast:
        additive();
        keyword("AS", "AS keyword expected after first CAST function argument, instead found '");
        // Argument 0 is the value. ParseDataType sets the target type on this same node and stores
        // its arguments from index 1 on: CAST(x AS DECIMAL(10, 2)) holds x, 10 and 2.
        ParseDataType(node, flags, false);
        deepest = std::max(deepest, lastDepth_);
        closeAll();
        break;
    case fnTrimBoth: {
        // The table's code only led to this branch; the side keyword is required and sets the
        // final code. Argument 0 is then what to trim and argument 1 the text.
        if (IsKeyword("LEADING"))
            node->Code = fnTrimLeading;
        else if (IsKeyword("TRAILING"))
            node->Code = fnTrimTrailing;
        else if (IsKeyword("BOTH"))
            node->Code = fnTrimBoth;
        else
            RaiseExpected("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
        NextToken();
        primary();
        keyword("FROM", "FROM keyword expected after second TRIM function argument, instead found '");
        additive();
        closeAll();
        node->DataType = fldString;
        break;
    }
    case fnExtractYear: {
        std::size_t part = std::size(kExtractParts);
        for (std::size_t i = 0; i < std::size(kExtractParts); ++i)
            if (IsKeyword(kExtractParts[i])) part = i;
        if (part == std::size(kExtractParts))
            RaiseExpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected "
                          "after EXTRACT keyword, instead found '");
        node->Code = static_cast<std::uint8_t>(fnExtractYear + part);
        NextToken();
        keyword("FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
        additive();
        closeAll();
        SetIntegerType(node);
        break;
    }
    case fnRound: {
        additive();
        if (IsKeyword("TO")) {
            NextToken();
            primary();
        }
        closeAll();
        const TExpToken* number = node->Arguments[0];
        node->DataType = number->DataType;
        node->SubType = number->SubType;
        node->SetDataSize(number->DataSize);
        node->Scale = number->Scale;
        break;
    }
    case fnIf:
    case fnIfNull: {
        // The condition of IF may use LIKE, BETWEEN, IN and IS NULL even where the caller does not
        // allow them. The flag goes into a copy, so the two result arguments keep the caller's
        // flags.
        unsigned conditionFlags = function.code == fnIf ? flags | pfPredicates : flags;
        AppendArgument(node, ParseArgument(&TExpressionParser::ParseExpression, conditionFlags, deepest));
        // Keywords and commas are interchangeable: IF(a > 1 THEN b ELSE c) and IF(a > 1, b, c)
        // give the same three arguments.
        thenOrComma("THEN", "THEN keyword or comma expected after first " + name + " function argument, instead found '");
        additive();
        thenOrComma("ELSE", "ELSE keyword or comma expected after second " + name + " function argument, instead found '");
        additive();
        closeAll();
        break;
    }
    case fnCoalesce:
        additive();
        while (IsSymbol(',')) {
            NextToken();
            additive();
        }
        ExpectSymbol(')', "Expected right parentheses after COALESCE expression arguments, instead found '");
        break;
    case fnLastAutoInc:
    case fnIdentCurrent:
        primary();
        closeOne();
        SetIntegerType(node);
        break;
    default:
        break;
    }
    // One more than the deepest argument, whichever came last: COALESCE(b + c, a) has depth 3.
    lastDepth_ = deepest + 1;
    CheckDepth(lastDepth_);
    return holder.release();
}

TExpToken* TExpressionParser::ParseKeywordConstant(std::string_view word)
{
    TreeHolder holder(NewNode(ekConstant, 0, std::string(word)));
    TExpToken* node = holder.get();
    bool current = false;
    if (SameTextNoCase(word, "TRUE") || SameTextNoCase(word, "FALSE")) {
        StoreValue<std::uint16_t>(node, fldBoolean, SameTextNoCase(word, "TRUE") ? 1 : 0);
    } else if (SameTextNoCase(word, "NULL")) {
        node->IsNull = 1;
    } else {
        current = true;
        // The clock is read while parsing and the value is stored as a constant, so evaluating the
        // tree again gives the same moment. Two such words in one text each read the clock for
        // themselves.
        const platform::win::SYSTEMTIME now = platform::win::GetLocalTime();
        std::int32_t date = 0;
        if (!TryEncodeDate(now.wYear, now.wMonth, now.wDay, date)) date = DateDelta;
        // A clock that answers no valid time gives midnight, as no valid date gives 1899-12-30.
        std::int32_t time = 0;
        // Milliseconds since midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
        // 3723004.
        if (now.wHour < 24 && now.wMinute < 60 && now.wSecond < 60 && now.wMilliseconds < 1000)
            time = ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
        if (SameTextNoCase(word, "CURRENT_DATE"))
            StoreValue(node, fldDate, date);
        else if (SameTextNoCase(word, "CURRENT_TIME"))
            StoreValue(node, fldTime, time);
        else
            StoreValue(node, fldTimestamp, static_cast<double>(date) * MSecsPerDay + time);
    }
    NextToken();
    // Empty parentheses are allowed after the clock words only; after TRUE, FALSE or NULL a left
    // parenthesis is left for the caller.
    if (current && IsSymbol('(')) {
        NextToken();
        std::string upper(word);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        ExpectSymbol(')', "Right parentheses expected after first " + upper +
                              " function parentheses, instead found '");
    }
    return holder.release();
}

// ---------------------------------------------------------------------------------------
// Data types

void TExpressionParser::ParseDataType(TExpToken* node, unsigned flags, bool allowNone)
{
    lastDepth_ = 0;
    const DataTypeKeyword* found = nullptr;
    for (const DataTypeKeyword& k : kDataTypes)
        if (IsKeyword(k.word)) {
            found = &k;
            break;
        }
    if (found == nullptr) {
        // With allowNone a missing type is no error, and the node and the current token stay as
        // they were.
        if (allowNone) return;
        RaiseExpected("SQL data type keyword expected, instead found '");
    }
    const std::string name(found->word);
    node->DataType = found->type;
    node->SubType = found->subType;
    NextToken();
    int deepest = 0;
    auto argument = [&](std::size_t index) {
        TreeHolder value(ParseArgument(&TExpressionParser::ParsePrimary, flags, deepest));
        // Index 0 is kept for the value of a CAST. The list is extended with a null while the
        // holder still owns the new tree, so a failed growth does not lose it; the later
        // SetArgument only fills the slot.
        if (index >= node->ArgumentCount()) node->SetArgument(index, nullptr);
        TExpToken* old = node->GetArgument(index);
        FreeExpTokenTree(old);
        node->SetArgument(index, value.release());
    };
    switch (found->arguments) {
    case DataTypeKeyword::None:
        break;
    case DataTypeKeyword::Precision:
    case DataTypeKeyword::Float:
        // The parentheses are optional: DECIMAL, DECIMAL(10) and DECIMAL(10, 2) are all accepted,
        // and a value left out adds no argument.
        if (!IsSymbol('(')) break;
        NextToken();
        argument(1);
        if (IsSymbol(',')) {
            NextToken();
            argument(2);
        } else if (!IsSymbol(')')) {
            RaiseExpected("Comma expected after first " + name + " argument, instead found '");
        }
        ExpectSymbol(')', "Right parentheses expected after " + name + " data type arguments, instead found '");
        break;
    case DataTypeKeyword::Length:
        if (!IsSymbol('('))
            RaiseExpected("Left parentheses expected after " + name + " data type, instead found '");
        NextToken();
        argument(1);
        ExpectSymbol(')', "Right parentheses expected after " + name + " data type arguments, instead found '");
        break;
    case DataTypeKeyword::Blob:
        if (!IsSymbol('(')) break;
        // With explicit arguments the table's sub type no longer applies, so it is cleared, and
        // the two values go to indexes 1 and 2. One value alone is refused.
        node->SubType = 0;
        NextToken();
        argument(1);
        if (!IsSymbol(',')) RaiseExpected("Comma expected after first BLOB argument, instead found '");
        NextToken();
        argument(2);
        ExpectSymbol(')', "Right parentheses expected after BLOB data type arguments, instead found '");
        break;
    }
    // The deepest argument, for a caller that counts the depth of the node's tree.
    lastDepth_ = deepest;
}

}  // namespace vellum
