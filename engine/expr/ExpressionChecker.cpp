/*
 * Walks an expression tree after parsing, resolves its columns and gives operators, functions and
 * predicates their result type, size and scale, raising an engine error at the first rule broken.
 * CheckExpression packs its arguments into a CheckRun and starts a Checker, whose Check sets the
 * parent link, dispatches on the node's kind and recurses, so operands are typed before the node
 * that uses them. The tree is changed in place: string constants may become columns and back, date
 * texts become stored dates, and lone boolean conditions become comparisons. A failed check leaves
 * the changes made up to that point.
 */
#include "engine/expr/ExpressionChecker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/TypeRules.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/ValueText.h"

namespace vellum {

namespace {

// What one check run hands down the tree.
struct CheckRun {
    // The code raised for a broken rule anywhere in the run; only the message differs.
    EngineCode errorCode;
    // The views here own nothing, so the caller's strings must outlive the run.
    std::string_view database;
    std::string_view table;
    // When set, a boolean node standing alone is rewritten as a comparison with true.
    bool booleanColumns;
    // May be null; column names are then accepted as they stand and no string constant becomes a
    // column.
    TColumnResolver resolver;
    // Passed through to the resolver, and also used directly for sub-selects and table-name
    // functions; a sub-select cannot be checked without it.
    TEvaluationServices* context;
    // Closes the messages, as in "... in <contextName>", to tell the user which part of the
    // statement failed.
    std::string_view contextName;
};

[[noreturn]] void Fail(EngineCode code, std::string_view database, std::string_view table, std::string message)
{
    // The cut is made at the end, so an overlong message loses its context name before the
    // description of the mismatch.
    if (message.size() > ShortString::Capacity) message.resize(ShortString::Capacity);
    RaiseEngineError(code, {}, {}, database, table, {}, {}, message);
}

[[noreturn]] void Fail(const CheckRun& run, std::string_view message)
{
    Fail(run.errorCode, run.database, run.table, std::string(message) + " in " + std::string(run.contextName));
}

std::string Join(std::initializer_list<std::string_view> parts)
{
    std::string s;
    for (std::string_view p : parts) s += p;
    return s;
}

// The word messages use for a node's kind.
std::string_view KindWord(const TExpToken* node)
{
    switch (node->Kind) {
    case ekColumn:
        return "column";
    case ekConstant:
        return "constant";
    case ekFunction:
        return "function";
    default:
        return "expression";  // operators, predicates and sub-selects
    }
}

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Capitals(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The text in a node's value buffer, up to its first zero byte.
std::string_view ValueText(const TExpToken* node)
{
    // The view points into the node's own buffer: it goes stale once the buffer is rewritten or
    // the node is released. The capacity bounds the search, so a text that fills the buffer needs
    // no closing zero.
    const char* text = reinterpret_cast<const char*>(node->Value());
    return {text, strnlen(text, static_cast<std::size_t>(node->ValueCapacity()))};
}

std::int32_t IntegerValue(const TExpToken* node)
{
    // Copied bytewise because the value buffer is raw bytes with no promise of alignment. Callers
    // test for fldInteger first, since nothing here checks what the buffer holds.
    std::int32_t v;
    std::memcpy(&v, node->Value(), sizeof v);
    return v;
}

bool IsStringLike(const TExpToken* node) { return IsStringLikeType(node->DataType, node->SubType); }
// The bare word NULL is a constant without a type. A typed constant whose IsNull is set does not
// count.
bool IsNullKeyword(const TExpToken* node) { return node->Kind == ekConstant && node->DataType == fldUnknown; }
bool IsStringConstant(const TExpToken* node) { return node->Kind == ekConstant && node->DataType == fldString; }

void SetResult(TExpToken* node, std::uint8_t type, std::int32_t size, std::uint8_t subtype = 0, std::uint8_t scale = 0)
{
    // Subtype and scale fall back to 0 when the caller omits them, so no value left by the parser
    // or an earlier check survives in the result.
    node->DataType = type;
    node->SubType = subtype;
    node->DataSize = size;
    node->Scale = scale;
}

void TakeTypeOf(TExpToken* node, const TExpToken* from)
{
    SetResult(node, from->DataType, from->DataSize, from->SubType, from->Scale);
}

// A string-or-memo result: memo when the source is a memo.
void SetTextResult(TExpToken* node, const TExpToken* source)
{
    if (source->DataType == fldBlob)
        SetResult(node, fldBlob, source->DataSize, fldstMemo);
    else
        SetResult(node, fldString, source->DataSize);
}

// The size that holds every result of REPLACE over a string of textSize bytes: the text's
// own when the replacement cannot lengthen it, else the text with the most occurrences the
// search string can have replaced, at most a string of MaxDeclaredSize characters.
std::int32_t ReplaceResultSize(const TExpToken* search, const TExpToken* replacement, std::int32_t textSize)
{
    // String sizes count a closing zero byte, hence the 1 added to the character limit.
    constexpr std::int32_t largest = MaxDeclaredSize + 1;
    // A parameter's value can change after the check, so only a plain constant has a length to
    // calculate with.
    const auto known = [](const TExpToken* n) { return n->Kind == ekConstant && n->IsParameter == 0; };
    if (!known(search) || !known(replacement)) return std::max(textSize, largest);
    // Lengths are widened to 64 bits so that the multiplication below cannot overflow before the
    // result is capped. A NULL argument counts as empty.
    const auto s = static_cast<std::int64_t>(search->IsNull != 0 ? 0 : ValueText(search).size());
    const auto r = static_cast<std::int64_t>(replacement->IsNull != 0 ? 0 : ValueText(replacement).size());
    const std::int64_t characters = std::max<std::int64_t>(textSize - 1, 0);
    if (s == 0 || r <= s) return textSize;
    // Integer division gives the most whole occurrences that fit. For a text of size 11 (10
    // characters), a search of 3 and a replacement of 5 characters: 10 + 10 / 3 * 2 + 1 = 17.
    const std::int64_t grown = characters + characters / s * (r - s) + 1;
    // The cap applies to the growth only: a text already larger than the cap keeps its own size.
    return static_cast<std::int32_t>(std::max<std::int64_t>(textSize, std::min<std::int64_t>(grown, largest)));
}

// A condition standing alone: no parent, or NOT, AND or OR above it.
bool StandsAlone(const TExpToken* node)
{
    // Reads the parent link, so Check must have set it before this is asked. An operand of = or an
    // argument of a function does not stand alone: in Active = TRUE the column stays as it is.
    const TExpToken* p = node->Parent;
    if (p == nullptr) return true;
    if (p->Kind == ekUnary && p->Code == opNot) return true;
    return p->Kind == ekBinary && (p->Code == opAnd || p->Code == opOr);
}

// Turns a boolean node standing alone into a comparison with true, keeping parent links.
void RewriteBooleanCondition(const CheckRun& run, TExpToken* node)
{
    if (!run.booleanColumns || node->DataType != fldBoolean || !StandsAlone(node)) return;
    // The node itself becomes the comparison, so the link from its parent stays valid; what it was
    // before moves to a copy that becomes its left operand.
    MakeBooleanComparison(node);
    TExpToken* copy = node->Left;
    if (copy == nullptr || node->Right == nullptr) return;
    copy->Parent = node;
    node->Right->Parent = node;
    // The children still name the rewritten node as their parent, though they now hang below the
    // copy.
    for (TExpToken* arg : copy->Arguments)
        if (arg != nullptr) arg->Parent = copy;
    if (copy->Left != nullptr) copy->Left->Parent = copy;
    if (copy->Right != nullptr) copy->Right->Parent = copy;
    // These described the former boolean node and mean nothing for the comparison that replaced
    // it.
    node->SubType = 0;
    node->Scale = 0;
}

// A constant turned into a column by its text is turned back into that constant.
void TurnBackIntoConstant(TExpToken* column)
{
    // Undoes CheckConstantAsColumn. The resolver may have overwritten the type fields with those
    // of the column, so they come back from the saved set; calling this on a node whose fields
    // were never saved would give it a meaningless type.
    column->Kind = ekConstant;
    column->Name.Clear();
    column->Qualifier.Clear();
    column->FieldNo = 0;
    column->TableObject = nullptr;
    column->FromConstant = 0;
    column->DataType = column->SavedDataType;
    column->SubType = column->SavedSubType;
    column->DataSize = column->SavedDataSize;
    column->Scale = column->SavedScale;
}

// Converts the text of a string constant in place into the stored form of a date-like type.
void ConvertDateConstant(const CheckRun& run, TExpToken* text, const TExpToken* dateLike)
{
    // Kept for the message, which quotes what the user wrote, while the conversion works on the
    // node's value buffer.
    std::string literal = text->Text;
    if (!StrToStoredDateTime(text->Value(), static_cast<std::size_t>(text->ValueCapacity()), dateLike->DataType))
        Fail(run, Join({"Date, time, or timestamp expression expected, instead found '", literal, "'"}));
    // Size and scale follow the other operand, so both sides of the later comparison have the same
    // stored form.
    text->DataType = dateLike->DataType;
    text->DataSize = dateLike->DataSize;
    text->Scale = dateLike->Scale;
    text->SubType = 0;
    text->IsNull = 0;
}

bool IsColumnOperand(const TExpToken* node)
{
    // A function counts if a column lies anywhere inside it, so UPPER('Name') is a column operand
    // once 'Name' has been resolved. Operators do not count, even over columns.
    return node->Kind == ekColumn || (node->Kind == ekFunction && ContainsColumn(node));
}

// Carries the run through the recursion. The flag handed from method to method says whether a
// string constant below may be read as a column name; a node's method decides for each argument
// whether to pass it on, force it or refuse it.
class Checker {
public:
    explicit Checker(const CheckRun& run) : run_(run) {}

    void Check(TExpToken* parent, TExpToken* node, bool constantsMayBeColumns);

private:
    TExpToken* Argument(TExpToken* node, std::size_t i);
    TExpToken* CheckArgument(TExpToken* node, std::size_t i, bool constantsMayBeColumns);
    void CheckConstantAsColumn(TExpToken* node);
    void CheckUnary(TExpToken* node, bool flag);
    void CheckBinary(TExpToken* node, bool flag);
    void TypeBinary(TExpToken* node);
    void CheckColumn(TExpToken* node);
    void CheckSubSelect(TExpToken* node);
    void CheckFunction(TExpToken* node, bool flag);
    void CheckAggregate(TExpToken* node, bool flag);
    void CheckTextSearch(TExpToken* node, bool flag, std::string_view name);
    void CheckTableNameFunction(TExpToken* node, std::string_view name);
    void CheckPredicate(TExpToken* node, bool flag);

    // A reference, not a copy: the run must outlive the checker.
    const CheckRun& run_;
};

// Fetches an argument that must be present and raises the missing-argument message otherwise. It
// does not check the argument, so the caller still has to do that or set the parent link itself.
TExpToken* Checker::Argument(TExpToken* node, std::size_t i)
{
    TExpToken* arg = node->GetArgument(i);
    if (arg == nullptr) Fail(run_, Join({"Missing argument of ", Capitals(node->Text), " function"}));
    return arg;
}

TExpToken* Checker::CheckArgument(TExpToken* node, std::size_t i, bool constantsMayBeColumns)
{
    TExpToken* arg = Argument(node, i);
    Check(node, arg, constantsMayBeColumns);
    // Fetched again after the check, so the caller sees the argument as the check left it, with
    // its final kind and type.
    return node->GetArgument(i);
}

void Checker::CheckConstantAsColumn(TExpToken* node)
{
    // The resolver looks at Name, so the constant's text is put there before the lookup.
    node->Name = ValueText(node);
    // An empty text cannot name a column, and "*" would stand for all of them; both remain plain
    // constants.
    if (node->Name.empty() || node->Name == std::string_view("*")) return;
    // Saved before the resolver runs, since it may change these fields even when the lookup fails.
    // TypeBinary also relies on them later, if the column has to become a constant again.
    node->SavedDataType = node->DataType;
    node->SavedSubType = node->SubType;
    node->SavedDataSize = node->DataSize;
    node->SavedScale = node->Scale;
    if (run_.resolver != nullptr && run_.resolver(run_.context, node)) {
        node->Kind = ekColumn;
        // Marks the column as a guess, which TypeBinary may take back; a column written as such
        // has no such mark.
        node->FromConstant = 1;
        return;
    }
    TurnBackIntoConstant(node);
}

void Checker::Check(TExpToken* parent, TExpToken* node, bool flag)
{
    // Has to come first, because the boolean rewrite further down asks the parent whether the node
    // stands alone.
    node->Parent = parent;
    // A parameter is excluded because its text is a value supplied by the user, not a name written
    // in the expression.
    if (flag && IsStringConstant(node) && !node->IsParameter) {
        CheckConstantAsColumn(node);
        if (node->Kind == ekColumn) {
            // The name is already resolved, so the node skips CheckColumn; only the boolean
            // rewrite is left to do.
            RewriteBooleanCondition(run_, node);
            return;
        }
    }
    switch (node->Kind) {
    // A constant that did not turn into a column falls through to here and is left as it is.
    case ekUnary:
        CheckUnary(node, flag);
        break;
    case ekBinary:
        CheckBinary(node, flag);
        break;
    case ekColumn:
        CheckColumn(node);
        break;
    case ekSubSelect:
        CheckSubSelect(node);
        break;
    case ekFunction:
        CheckFunction(node, flag);
        break;
    case ekPredicate:
        CheckPredicate(node, flag);
        break;
    default:
        break;  // constants and partial compares
    }
}

void Checker::CheckUnary(TExpToken* node, bool flag)
{
    if (node->Left == nullptr) Fail(run_, Join({"Missing operand of '", node->Text, "' operator"}));
    // Under NOT, a boolean column counts as standing alone, so it may come back from this call as
    // a comparison.
    Check(node, node->Left, flag);
    const TExpToken* operand = node->Left;
    if (!UnaryOperandAllowed(node->Code, operand->DataType))
        Fail(run_, Join({"Type mismatch between '", node->Text, "' operator and '", operand->Text, "'"}));
    node->DataType = UnaryResultType(node->Code, operand->DataType);
    node->SubType = UnaryResultSubtype(node->Code, operand->DataType, operand->SubType);
    node->DataSize = operand->DataSize;
    node->Scale = operand->Scale;
}

// Left-deep chains (a + b + c ...) are walked with a list instead of recursion, so that
// their length is bounded by the parser's tree depth, not by the stack.
void Checker::CheckBinary(TExpToken* node, bool flag)
{
    std::vector<TExpToken*> spine;
    TExpToken* n = node;
    TExpToken* parent = node->Parent;
    while (n->Kind == ekBinary) {
        if (n->Left == nullptr || n->Right == nullptr)
            Fail(run_, Join({"Missing operand of '", n->Text, "' operator"}));
        // Check sets the parent for the node it is called on, but the inner operators of the chain
        // never pass through Check, so their links are set here.
        n->Parent = parent;
        spine.push_back(n);
        parent = n;
        n = n->Left;
    }
    // For a + b + c the list holds the outer + and then the inner one, and the walk stops at a.
    // Here a is checked; the loop below then checks b, types a + b, checks c and types the whole.
    Check(parent, n, flag);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        // Runs from the innermost operator outwards, so the left operand of each is typed by the
        // time TypeBinary reads it. Right operands do recurse.
        Check(*it, (*it)->Right, flag);
        TypeBinary(*it);
    }
}

// Settles the types of an operator whose operands are both checked. The order matters: guessed
// columns are taken back first, because a constant restored there can then be converted to a date.
void Checker::TypeBinary(TExpToken* node)
{
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;

    // 'Name' = 'Smith': only one side may have turned from a constant into a column.
    const bool comparisonOrAdd = (node->Code >= opEqual && node->Code <= opLessEqual) || node->Code == opAdd;
    if (comparisonOrAdd && IsColumnOperand(left) && IsColumnOperand(right)) {
        TExpToken* rightColumn = FindFirstColumn(right);
        TExpToken* leftColumn = FindFirstColumn(left);
        // The right side yields first. If both texts of 'Name' = 'Smith' happen to name columns,
        // 'Smith' becomes text again and 'Name' stays a column. If the right side is a real
        // column, a guessed left one yields instead. At most one side is turned back.
        if (rightColumn != nullptr && rightColumn->FromConstant)
            TurnBackIntoConstant(rightColumn);
        else if (leftColumn != nullptr && leftColumn->FromConstant)
            TurnBackIntoConstant(leftColumn);
    }

    // A date text compared with or added to a date-like operand becomes a date value.
    if (left->Kind == ekConstant || right->Kind == ekConstant) {
        if (IsDateLikeType(left->DataType) && IsStringConstant(right))
            ConvertDateConstant(run_, right, left);
        else if (IsDateLikeType(right->DataType) && IsStringConstant(left))
            ConvertDateConstant(run_, left, right);
    }

    // Mind the argument order: the two subtypes stand between the two types.
    if (!OperandTypesCompatible(node->Code, left->DataType, left->SubType, right->SubType, right->DataType))
        Fail(run_, Join({"Type mismatch between ", KindWord(left), " '", left->Text, "' and ", KindWord(right), " '",
                         right->Text, "'"}));
    SetBinaryResultType(node, left, right);
}

void Checker::CheckColumn(TExpToken* node)
{
    // A bare * names no single column, so it is not resolved.
    if (node->Name != std::string_view("*") && run_.resolver != nullptr && !run_.resolver(run_.context, node))
        Fail(run_, Join({"Invalid column name '", node->Name.View(), "' or table correlation name '",
                         node->Qualifier.View(), "' specified"}));
    RewriteBooleanCondition(run_, node);
}

void Checker::CheckSubSelect(TExpToken* node)
{
    // A sub-select used as a value must yield exactly one column. Without a context there is
    // nothing to ask, and the same error is raised.
    if (run_.context == nullptr || run_.context->SubSelectColumnCount(node->SubQuery) != 1)
        Fail(run_, "More than 1 column for sub-select  specified");
    // The node is passed along so that the binding can describe the column on it; its type is read
    // later by the operator or IN predicate above.
    if (!run_.context->BindSubSelectColumn(node->SubQuery, node))
        Fail(run_, Join({"Invalid column name '", node->Name.View(), "' or table correlation name '",
                         node->Qualifier.View(), "' specified"}));
}

void Checker::CheckAggregate(TExpToken* node, bool flag)
{
    // The argument gets the flag, so SUM('Price') can refer to a column when constants may be
    // columns.
    TExpToken* arg = CheckArgument(node, 0, flag);
    const std::string name = Capitals(node->Text);
    switch (node->Code) {
    case fnSum:
    case fnRunSum:
        if (!IsNumericType(arg->DataType))
            Fail(run_, name + " aggregate function must contain a numeric expression");
        // Sums outgrow their operands, so the result is one step wider: 2-byte integers add up in
        // 4 bytes and 4-byte ones in 8. Other numeric types keep their own type.
        if (arg->DataType == fldSmallInt || arg->DataType == fldWord)
            SetResult(node, fldInteger, 4);
        else if (arg->DataType == fldInteger)
            SetResult(node, fldLargeInt, 8);
        else
            TakeTypeOf(node, arg);
        break;
    case fnCount:
        // The argument's type does not matter for COUNT, so any is accepted.
        SetResult(node, fldInteger, 4);
        break;
    default:  // MIN, MAX, AVG
        // MIN and MAX also order strings, booleans and bytes.
        if (!IsNumericType(arg->DataType) && !IsDateLikeType(arg->DataType) &&
            (node->Code == fnAvg ||
             (arg->DataType != fldString && arg->DataType != fldBoolean && arg->DataType != fldBytes)))
            Fail(run_, name + " aggregate function must contain a numeric, date, time, or timestamp expression");
        // The average of integers is rarely whole: 1 and 2 give 1.5, hence a floating-point
        // result.
        if (node->Code == fnAvg && IsIntegralType(arg->DataType)) {
            SetResult(node, fldFloat, 8);
        } else {
            TakeTypeOf(node, arg);
            // The smallest or largest value of an auto-increment column is an ordinary integer, so
            // the marking is dropped.
            if (node->Code != fnAvg && node->SubType == fldstAutoInc) node->SubType = 0;
        }
        break;
    }
}

void Checker::CheckTextSearch(TExpToken* node, bool flag, std::string_view name)
{
    // Checked with the flag off, so a search text that equals a column name remains text.
    TExpToken* search = CheckArgument(node, 0, false);
    if (!IsStringLike(search))
        Fail(run_, Join({"Type mismatch between ", name, " function and search text function argument"}));
    if (search->Kind != ekConstant)
        Fail(run_, Join({name, " search text function argument must be a string constant"}));
    // Here the flag is passed on, so a quoted column name is accepted when constants may be
    // columns. The result type is left to the caller, as TEXTSEARCH and TEXTOCCURS differ in it.
    TExpToken* column = CheckArgument(node, 1, flag);
    if (column->Kind != ekColumn) Fail(run_, Join({name, " function column argument must be a valid column name"}));
    if (!IsStringLike(column))
        Fail(run_, Join({"Type mismatch between ", name, " function and column function argument"}));
}

void Checker::CheckTableNameFunction(TExpToken* node, std::string_view name)
{
    // The flag is off, so a table name that equals a column name is not resolved as a column.
    TExpToken* arg = CheckArgument(node, 0, false);
    if (arg->DataType != fldString)
        Fail(run_, Join({"Type mismatch between ", name, " function and table name function argument"}));
    if (arg->Kind != ekConstant) Fail(run_, Join({name, " table name function argument must be a string constant"}));
    SetResult(node, fldInteger, 4);
    if (run_.context != nullptr) {
        void* table = run_.context->AddAutoIncSourceTable(ValueText(arg));
        // A null answer leaves any TableObject already on the node in place.
        if (table != nullptr) node->TableObject = table;
    }
}

// Checks the arguments in the order in which errors should surface, then sets the result type.
// Text arguments usually get the flag, while search strings and positions are checked with it off,
// so their constants remain values.
void Checker::CheckFunction(TExpToken* node, bool flag)
{
    switch (node->Code) {
    case fnSum:
    case fnRunSum:
    case fnCount:
    case fnMin:
    case fnMax:
    case fnAvg:
        CheckAggregate(node, flag);
        break;
    case fnUpper:
    case fnLower: {
        TExpToken* arg = CheckArgument(node, 0, flag);
        if (!IsStringLike(arg))
            Fail(run_, Join({"Type mismatch between ", node->Code == fnUpper ? "UPPER" : "LOWER",
                             " function and function argument"}));
        SetTextResult(node, arg);
        break;
    }
    case fnSubstring: {
        TExpToken* text = CheckArgument(node, 0, flag);
        if (!IsStringLike(text)) Fail(run_, "Expression argument of SUBSTRING function must be a string or memo");
        if (CheckArgument(node, 1, false)->DataType != fldInteger)
            Fail(run_, "FROM argument of SUBSTRING function must be an integer value");
        // FOR is optional: an absent third argument is accepted, a present one must be an integer.
        if (node->GetArgument(2) != nullptr && CheckArgument(node, 2, false)->DataType != fldInteger)
            Fail(run_, "FOR argument of SUBSTRING function must be an integer value");
        SetTextResult(node, text);
        break;
    }
    case fnReplace: {
        // The arguments are stored as search, replacement, text, but the text is checked first, as
        // the result type depends on it.
        TExpToken* text = CheckArgument(node, 2, flag);
        if (!IsStringLike(text)) Fail(run_, "IN argument of REPLACE function must be a string or memo");
        if (CheckArgument(node, 0, false)->DataType != fldString)
            Fail(run_, "Type mismatch between REPLACE function and search string argument");
        if (CheckArgument(node, 1, false)->DataType != fldString)
            Fail(run_, "Type mismatch between REPLACE function and WITH argument");
        SetTextResult(node, text);
        // A memo keeps the size of its source; only a string result needs room for the growth.
        if (node->DataType == fldString)
            node->DataSize = ReplaceResultSize(node->GetArgument(0), node->GetArgument(1), text->DataSize);
        break;
    }
    case fnPos:
    case fnOccurs: {
        std::string_view name = node->Code == fnPos ? "POS" : "OCCURS";
        // The text searched is argument 1 and the string looked for is argument 0.
        if (!IsStringLike(CheckArgument(node, 1, flag)))
            Fail(run_, Join({"Type mismatch between ", name, " function and IN argument"}));
        if (CheckArgument(node, 0, false)->DataType != fldString)
            Fail(run_, Join({"Type mismatch between ", name, " function and search string argument"}));
        SetResult(node, fldInteger, 4);
        break;
    }
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth: {
        TExpToken* text = CheckArgument(node, 1, flag);
        if (!IsStringLike(text)) Fail(run_, "FROM argument of TRIM function must be a string or memo");
        // Only linked to its parent, not checked, so the trim character can never be taken for a
        // column name.
        TExpToken* trim = Argument(node, 0);
        trim->Parent = node;
        // A size of 2 is one character and its closing zero.
        if (!IsStringConstant(trim) || trim->DataSize != 2)
            Fail(run_, "Trim character argument of TRIM function must be a single character constant");
        SetTextResult(node, text);
        break;
    }
    case fnLength:
        if (!IsStringLike(CheckArgument(node, 0, flag)))
            Fail(run_, "Type mismatch between LENGTH function and function argument");
        SetResult(node, fldInteger, 4);
        break;
    case fnCast: {
        TExpToken* arg = CheckArgument(node, 0, flag);
        // The size and scale arguments are read as parsed, not checked.
        for (std::size_t i = 1; i < node->ArgumentCount(); ++i)
            if (TExpToken* declared = node->GetArgument(i)) declared->Parent = node;
        // The parser has already put the target type on the node. A bare NULL can be cast to any
        // type, so it skips the test.
        if (!IsNullKeyword(arg) && !CastAllowed(node->DataType, arg->DataType))
            Fail(run_, Join({"Type mismatch between ", KindWord(arg), " '", arg->Text, "' and AS argument"}));
        CheckCastArguments(run_.errorCode, run_.database, run_.table, node, run_.contextName);
        // A cast to boolean that stands alone, as in WHERE CAST(x AS BOOLEAN), is a condition and
        // gets the same rewrite as a boolean column.
        RewriteBooleanCondition(run_, node);
        break;
    }
    case fnExtractYear:
    case fnExtractMonth:
    case fnExtractWeek:
    case fnExtractDay:
    case fnExtractDayOfWeek:
    case fnExtractDayOfYear:
    case fnExtractHour:
    case fnExtractMinute:
    case fnExtractSecond: {
        TExpToken* arg = CheckArgument(node, 0, flag);
        // A constant has no column type to go by, so its text decides: date is tried first, then
        // time, then timestamp. A text that is none of these stays a string and fails the test
        // below.
        if (IsStringConstant(arg)) {
            const std::string text(ValueText(arg));
            std::uint8_t type = IsValidDateText(text)       ? fldDate
                                : IsValidTimeText(text)     ? fldTime
                                : IsValidDateTimeText(text) ? fldTimestamp
                                                            : fldUnknown;
            if (type != fldUnknown) {
                StrToStoredDateTime(arg->Value(), static_cast<std::size_t>(arg->ValueCapacity()), type);
                // A timestamp takes 8 bytes, a date or a time 4.
                SetResult(arg, type, type == fldTimestamp ? 8 : 4);
                arg->IsNull = 0;
            }
        }
        if (!IsDateLikeType(arg->DataType))
            Fail(run_, "FROM argument of EXTRACT function must be a date, time, or timestamp");
        SetResult(node, fldInteger, 4);
        break;
    }
    case fnIf:
        if (CheckArgument(node, 0, flag)->DataType != fldBoolean)
            Fail(run_, "First expression argument of IF function must be a boolean type");
        // Both result arguments may name columns whatever the caller's flag says; only the
        // condition follows the flag.
        CheckArgument(node, 1, true);
        CheckArgument(node, 2, true);
        CheckValueChoiceArguments("IF", run_.errorCode, run_.database, run_.booleanColumns, node, 1, run_.contextName,
                                  run_.table);
        break;
    case fnCoalesce:
        // With the flag off, a quoted text stays a fallback value, so COALESCE(Name, 'None')
        // yields the text None even if a column has that name.
        for (std::size_t i = 0; i < node->ArgumentCount(); ++i) CheckArgument(node, i, false);
        CheckValueChoiceArguments("COALESCE", run_.errorCode, run_.database, run_.booleanColumns, node, 0,
                                  run_.contextName, run_.table);
        break;
    case fnIfNull:
        CheckArgument(node, 0, flag);
        CheckArgument(node, 1, true);
        CheckArgument(node, 2, true);
        // The values to choose between start at argument 1; argument 0 is only tested and has no
        // part in the result type.
        CheckValueChoiceArguments("IFNULL", run_.errorCode, run_.database, run_.booleanColumns, node, 1,
                                  run_.contextName, run_.table);
        break;
    case fnAbs: {
        TExpToken* arg = CheckArgument(node, 0, flag);
        if (!IsNumericType(arg->DataType))
            Fail(run_, "Expression argument of ABS function must be an integer, floating-point, or BCD type");
        TakeTypeOf(node, arg);
        break;
    }
    case fnRound: {
        TExpToken* arg = CheckArgument(node, 0, flag);
        if (arg->DataType != fldFloat && arg->DataType != fldBcd)
            Fail(run_, "Expression argument of ROUND function must be a floating-point or BCD type");
        // The number of places is optional. It must be a constant, as its value is read here
        // during the check.
        if (TExpToken* places = node->GetArgument(1)) {
            places->Parent = node;
            if (places->Kind != ekConstant || places->DataType != fldInteger)
                Fail(run_, "Decimal places argument of ROUND function must be an integer constant");
            std::int32_t n = IntegerValue(places);
            if (n < 0 || n > 32)
                Fail(run_, "Decimal places argument of ROUND function must be an integer constant between 0 and 32");
        }
        node->DataType = arg->DataType;
        node->DataSize = arg->DataSize;
        node->Scale = arg->Scale;
        break;
    }
    case fnTextSearch:
        CheckTextSearch(node, flag, "TEXTSEARCH");
        SetResult(node, fldBoolean, 2);
        // TEXTSEARCH is itself a condition, so standing alone it is rewritten like a boolean
        // column.
        RewriteBooleanCondition(run_, node);
        break;
    case fnTextOccurs:
        CheckTextSearch(node, flag, "TEXTOCCURS");
        SetResult(node, fldInteger, 4);
        break;
    case fnLastAutoInc:
        CheckTableNameFunction(node, "LASTAUTOINC");
        break;
    case fnIdentCurrent:
        CheckTableNameFunction(node, "IDENT_CURRENT");
        break;
    default:
        Fail(run_, Join({"Unknown or unexpected function '", node->Text, "' found"}));
    }
}

void Checker::CheckPredicate(TExpToken* node, bool flag)
{
    // The operator as messages show it. IN over a list and IN over a sub-select share a word,
    // since the user wrote the same thing.
    std::string_view word;
    switch (node->Code) {
    case prLike: word = "LIKE"; break;
    case prNotLike: word = "NOT LIKE"; break;
    case prIn: case prInSelect: word = "IN"; break;
    case prNotIn: case prNotInSelect: word = "NOT IN"; break;
    case prBetween: word = "BETWEEN"; break;
    case prNotBetween: word = "NOT BETWEEN"; break;
    default: Fail(run_, Join({"Unknown or unexpected symbol '", node->Text, "' found"}));
    }
    auto mismatch = [&](const TExpToken* culprit) {
        Fail(run_, Join({"Type mismatch between ", word, " operator and expression '", culprit->Text, "'"}));
    };

    TExpToken* operand = CheckArgument(node, 0, flag);
    switch (node->Code) {
    case prLike:
    case prNotLike: {
        if (!IsStringLike(operand)) mismatch(operand);
        // The pattern is checked with the flag off, so it is never looked up as a column.
        TExpToken* pattern = CheckArgument(node, 1, false);
        if (pattern->DataType != fldString) mismatch(pattern);
        break;
    }
    case prInSelect:
    case prNotInSelect: {
        TExpToken* select = CheckArgument(node, 1, flag);
        // Membership is a series of equality tests, so the operand and the selected column must be
        // comparable by =.
        if (!OperandTypesCompatible(opEqual, operand->DataType, operand->SubType, select->SubType, select->DataType))
            mismatch(select);
        break;
    }
    default: {  // value lists and BETWEEN
        // BETWEEN always needs the operand and two bounds. With the count fixed at 3, a missing
        // upper bound raises an error in the loop rather than passing as a shorter list.
        const std::size_t count = node->Code == prBetween || node->Code == prNotBetween ? 3 : node->ArgumentCount();
        // An IN list without values would skip the loop entirely; asking for argument 1 raises the
        // missing-argument error instead.
        if (count < 2) Argument(node, 1);
        for (std::size_t i = 1; i < count; ++i) {
            TExpToken* value = CheckArgument(node, i, false);
            // Runs before the comparison of types, so a date column accepts date texts in a list
            // or as bounds.
            if (IsDateLikeType(operand->DataType) && IsStringConstant(value)) ConvertDateConstant(run_, value, operand);
            if (!OperandTypesCompatible(opEqual, operand->DataType, operand->SubType, value->SubType, value->DataType))
                mismatch(value);
        }
        break;
    }
    }
    SetResult(node, fldBoolean, 2);
}

bool IsIntegerArgument(const TExpToken* node) { return node != nullptr && node->DataType == fldInteger; }

}  // namespace

void CheckExpression(EngineCode errorCode, std::string_view databaseName, std::string_view tableName,
                     bool constantsMayBeColumns, bool booleanColumns, TColumnResolver resolver,
                     TEvaluationServices* resolverContext, TExpToken* parent, TExpToken* node,
                     std::string_view contextName)
{
    // An absent expression, such as an omitted condition, is valid and needs no check.
    if (node == nullptr) return;
    const CheckRun run{errorCode, databaseName, tableName, booleanColumns, resolver, resolverContext, contextName};
    Checker(run).Check(parent, node, constantsMayBeColumns);
}

void CheckCastArguments(EngineCode errorCode, std::string_view databaseName, std::string_view tableName,
                        TExpToken* node, std::string_view contextName)
{
    // No resolver or context is needed, since the arguments are only read. The boolean rewrite is
    // off here because the CAST branch of CheckFunction does it afterwards.
    const CheckRun run{errorCode, databaseName, tableName, false, nullptr, nullptr, contextName};
    const TExpToken* value = node->GetArgument(0);
    const TExpToken* size = node->GetArgument(1);
    const TExpToken* scale = node->GetArgument(2);
    auto declaredSize = [&](std::int32_t extra) {
        // Without a declared length the value's own size is used as it stands, with nothing added,
        // or 10 if there is no value.
        if (size == nullptr) return value != nullptr ? value->DataSize : 10;
        if (!IsIntegerArgument(size)) Fail(run, "Length argument must be an integer");
        std::int32_t n = IntegerValue(size);
        if (n < MinDeclaredSize || n > MaxDeclaredSize)
            Fail(run, "Length argument must be an integer greater than 0 and less than or equal to 250");
        return n + extra;
    };
    switch (node->DataType) {
    case fldString:
        // The extra byte holds the closing zero: a declared length of 20 gives a size of 21. Byte
        // types have no terminator and add 0.
        node->DataSize = declaredSize(1);
        node->Scale = 0;
        break;
    case fldBytes:
    case fldVarBytes:
        node->DataSize = declaredSize(0);
        node->Scale = 0;
        break;
    case fldDate:
    case fldInteger:
    case fldTime:
        node->DataSize = 4;
        node->Scale = 0;
        break;
    case fldBoolean:
    case fldSmallInt:
    case fldWord:
        node->DataSize = 2;
        node->Scale = 0;
        break;
    case fldFloat:
    case fldTimestamp:
    case fldLargeInt:
        node->DataSize = 8;
        node->Scale = 0;
        break;
    case fldBcd:
        node->DataSize = static_cast<std::int32_t>(BcdRecordSize);
        // The scale is read only when both arguments are given; otherwise the node keeps the scale
        // it has.
        if (size != nullptr && scale != nullptr) {
            if (!IsIntegerArgument(scale)) Fail(run, "Scale argument must be an integer");
            node->Scale = static_cast<std::uint8_t>(IntegerValue(scale));
            if (node->Scale >= 5)
                Fail(errorCode, databaseName, tableName,
                     "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for "
                     "the BCD data type " +
                         std::string(contextName));
        }
        break;
    case fldBlob:
        if (value != nullptr) node->DataSize = value->DataSize;
        node->Scale = 0;
        // A subtype already on the node settles the kind of BLOB, so the two arguments are not
        // needed. This also lets a node typed here pass a second check.
        if (node->SubType != 0) break;
        if (!IsIntegerArgument(size)) Fail(run, "First BLOB type argument must be an integer");
        if (!IsIntegerArgument(scale)) Fail(run, "BLOB type argument must be an integer");
        {
            std::int32_t kind = IntegerValue(scale);
            if (kind != 1 && kind != 2 && kind != 3 && kind != 5 && kind != 7)
                Fail(run, "BLOB type argument must be an integer with a value of 1,2,3,5, or 7");
            // The declared kind is moved into the range of the stored subtypes: 1 becomes 22 and 7
            // becomes 28.
            node->SubType = static_cast<std::uint8_t>(kind + 21);
        }
        break;
    default:
        break;
    }
}

// Shared by IF, COALESCE and IFNULL once their arguments are checked. Values from firstValue on
// must fit each other, and at least one must be something other than NULL.
void CheckValueChoiceArguments(std::string_view functionName, EngineCode errorCode, std::string_view databaseName,
                               bool booleanColumns, TExpToken* node, std::size_t firstValue,
                               std::string_view contextName, std::string_view tableName)
{
    const CheckRun run{errorCode, databaseName, tableName, booleanColumns, nullptr, nullptr, contextName};
    const std::string name(functionName);
    const std::size_t count = node->ArgumentCount();
    bool anyValue = false;
    for (std::size_t i = firstValue; i < count; ++i) {
        const TExpToken* v = node->GetArgument(i);
        // Every value must be present, as the loops below use the arguments without testing them
        // again.
        if (v == nullptr) Fail(run, "Type mismatch between " + name + " expression arguments");
        if (!IsNullKeyword(v)) anyValue = true;
    }
    if (!anyValue)
        Fail(errorCode, databaseName, tableName,
             "At least one of the " + name + " expression arguments in " + std::string(contextName) +
                 " must be a non-NULL value");
    // Each value is compared with its right neighbour only, so three values take two comparisons.
    for (std::size_t i = firstValue; i + 1 < count; ++i) {
        const TExpToken* a = node->GetArgument(i);
        const TExpToken* b = node->GetArgument(i + 1);
        if (!OperandTypesCompatible(opEqual, a->DataType, a->SubType, b->SubType, b->DataType))
            Fail(run, "Type mismatch between " + name + " expression arguments");
    }
    const TExpToken* first = node->GetArgument(firstValue);
    TakeTypeOf(node, first);
    // The first value gives the type, but any of the strings may be chosen, so the result must
    // hold the longest: sizes 11 and 21 give 21.
    if (first->DataType == fldString) {
        bool anyBlob = false;
        std::int32_t size = 0;
        std::uint8_t scale = 0;
        for (std::size_t i = firstValue; i < count; ++i) {
            const TExpToken* v = node->GetArgument(i);
            anyBlob = anyBlob || v->DataType == fldBlob;
            size = std::max(size, v->DataSize);
            scale = std::max(scale, v->Scale);
        }
        // With a BLOB among the values, the size and scale taken from the first one are kept.
        if (!anyBlob) {
            node->DataSize = size;
            node->Scale = scale;
        }
    }
    // A choice between booleans can itself be the condition, as in WHERE IF(a, b, c), and is then
    // compared with true.
    RewriteBooleanCondition(run, node);
}

}  // namespace vellum
