/*
 * Engine pools are registered with googletest once per program, tables are built through an
 * exclusive cursor, and parsed statements are turned into strings that tests compare. PrepareError
 * runs the parser and reduces its outcome to a code and a text; DumpStatement reads the Queries a
 * parse left behind, hands them one by one to DumpQuery, and that calls Tree for the expressions.
 * The dump functions do not parse, so a statement must be parsed before it is dumped. Expected
 * strings in tests depend on the exact spelling and order of the dump, so a change to either
 * changes them too.
 */
#pragma once
// Shared pieces of the SQL tests: the engine's pools for the whole test program, a session
// with a directory on a temporary folder, a statement on it, the exact error of a text, and
// a canonical dump of the queries and clause records a text parses into.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "tests/support/MakeField.h"
#include "tests/support/TempFolder.h"

namespace sqltest {

using namespace vellum;

// The expression globals come up before the library globals and go down after them; keep the two
// methods mirror images of each other.
class SqlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        InitializeExpressionGlobals();
        InitializeLibraryGlobals();
    }
    void TearDown() override
    {
        FinalizeLibraryGlobals();
        FinalizeExpressionGlobals();
    }
};

// Being an inline variable, this is one object however many test sources include the header, so
// the environment is registered a single time. Registration happens during static initialization,
// ahead of the test run, and googletest takes ownership of the pointer, so it must not be deleted
// here.
inline ::testing::Environment* const kSqlEnvironment = ::testing::AddGlobalTestEnvironment(new SqlEnvironment);

// A session with one directory on a temporary folder.
struct TSqlEnv {
    // Member order matters: the initializer of Directory uses both Session and Folder, so they
    // have to be declared first. Destruction goes the other way, which ends the session before the
    // folder object goes.
    testsupport::TempFolder Folder;
    std::unique_ptr<TDataSession> Session = std::make_unique<TDataSession>();
    // A plain pointer obtained from the session; nothing here deletes it, and it should not be
    // used once Session is reset.
    TDataDirectory* Directory = Session->OpenDataDirectory("Agency", Folder.Dir());
};

// An empty table of the statement's folder with the fields in order; secondary indexes
// name their fields by position.
inline void CreateSqlTable(TDataDirectory* directory, const std::string& name, std::vector<TFieldDescriptor> fields,
                           const std::vector<TIndexDescriptor>& secondary = {})
{
    // Slot 0 stays a default descriptor, so the table gets no primary index from here. Secondary
    // index i goes to slot i + 1: two of them fill slots 1 and 2. The caller must pass fewer than
    // IndexSlotCount.
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    for (std::size_t i = 0; i < secondary.size(); ++i) indexes[i + 1] = secondary[i];
    // Numbers are position plus one and overwrite whatever the caller set; the vector is a copy,
    // so the caller's descriptors keep theirs.
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
    TDataCursor cursor(directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    // The index count leaves out slot 0, although the array passed with it starts there.
    cursor.CreateTable(0, 0, 1, 0, false, ShortString(""), ShortString(""), 512, static_cast<int>(fields.size()),
                       fields.data(), static_cast<int>(secondary.size()), indexes.data(), true, nullptr, TCharSet(),
                       TCharSet(), false);
}

// Integer columns of those names.
inline void CreateIntegerTable(TDataDirectory* directory, const std::string& name,
                               const std::vector<std::string>& columns)
{
    std::vector<TFieldDescriptor> fields;
    // The 0 is a placeholder, since CreateSqlTable numbers the fields by position.
    for (const std::string& c : columns) fields.push_back(testsupport::MakeField(0, c.c_str(), fldInteger));
    CreateSqlTable(directory, name, fields);
}

// OtherItemsEmpty starts true and drops to false once a context item besides the text is filled,
// so a test can check that the error carries its text and nothing else.
struct TParseError {
    EngineCode Code = 0;
    std::string Text;
    bool OtherItemsEmpty = true;
};

// The error the parse of Prepare raises for the text (code 0 when it parses).
inline TParseError PrepareError(TQueryStatement& statement, const std::string& text)
{
    TParseError result;
    try {
        // Parsing is all that happens; the statement is not executed. Exceptions of other types
        // are not caught and reach the test.
        statement.Parse(text);
    } catch (const EVellumEngineError& e) {
        result.Code = e.ErrorCode;
        result.Text = e.ErrorContext[CtxText].Str();
        for (int i = 0; i < 7; ++i)
            if (i != CtxText && !e.ErrorContext[i].empty()) result.OtherItemsEmpty = false;
    }
    return result;
}

// Shape of a tree: (op left right), (op operand), name(args), constants by type.
inline std::string Tree(const TExpToken* node)
{
    // Ends the recursion on a missing operand and makes the gap visible: a binary node without a
    // right side prints as (+ a nil).
    if (node == nullptr) return "nil";
    switch (node->Kind) {
    case ekUnary:
        return "(" + node->Text + " " + Tree(node->Left) + ")";
    case ekBinary:
    case ekPartialCompare: {
        // Comparisons by their code: a transposed one keeps the text it was written with.
        static const char* const comparisons[] = {"=", "<>", ">", "<", ">=", "<="};
        // The code minus opEqual indexes the table above, so its order must follow the operator
        // codes from opEqual to opLessEqual. If 5 < a was turned round to a > 5, index 2 gives (>
        // a 5) while the node's text still says <. A partial compare stays outside this range
        // check and prints its text.
        const bool comparison = node->Kind == ekBinary && node->Code >= opEqual && node->Code <= opLessEqual;
        const std::string op = comparison ? comparisons[node->Code - opEqual] : node->Text;
        return "(" + op + " " + Tree(node->Left) + " " + Tree(node->Right) + ")";
    }
    case ekColumn:
        return node->Qualifier.empty() ? node->Name.Str() : node->Qualifier.Str() + "." + node->Name.Str();
    case ekSubSelect:
        return "<" + node->Text + ">";
    case ekFunction:
    case ekPredicate: {
        std::string out = node->Text + "(";
        for (std::size_t i = 0; i < node->Arguments.size(); ++i) {
            if (i > 0) out += ",";
            out += Tree(node->Arguments[i]);
        }
        return out + ")";
    }
    case ekConstant:
        // Tested before the type, so the value of a parameter is never read here.
        if (node->IsParameter) return "?";
        // Quotes keep the string '5' apart from the number 5. The value is read up to its
        // terminating zero, and quotes inside it are not doubled.
        if (node->DataType == fldString) return "'" + std::string(reinterpret_cast<const char*>(node->Value())) + "'";
        return node->Text;
    default:
        // An unhandled kind shows up in the dump as a mismatch instead of stopping the test.
        return "?kind";
    }
}

// Most properties are written only when set or different from their normal value, which keeps
// expected strings short. A property missing from the dump therefore means its default.
inline std::string DumpQuery(const TDataQuery& q)
{
    std::string out = std::string(StatementKindName(q.Kind));
    auto flag = [&](bool value, const char* name) {
        if (value) out += std::string(" ") + name;
    };
    auto text = [&](const ShortString& value, const char* name) {
        if (!value.empty()) out += std::string(" ") + name + "=" + value.Str();
    };
    // The normal value is -1 for the callers below, so a count of 0 still prints, as in top=0.
    auto number = [&](long long value, long long normal, const char* name) {
        if (value != normal) out += std::string(" ") + name + "=" + std::to_string(value);
    };
    flag(q.Parenthesised, "paren");
    flag(q.IsSubSelect, "sub");
    flag(q.IsUnionMember, "member");
    flag(q.Distinct, "distinct");
    flag(q.SelectStar, "star");
    flag(q.HasJoins, "joins");
    flag(q.HasAverage, "avg");
    flag(q.HasExpressionColumns, "exprcols");
    flag(q.TargetInMemory, "memory");
    text(q.TargetTableName, "target");
    text(q.DropIndexName, "index");
    flag(q.IfExists, "ifexists");
    flag(q.IfNotExists, "ifnotexists");
    for (const auto& f : q.ResultFields) {
        out += " col[" + Tree(f->Expression) + " text=" + f->ExpressionText.Str() + " name=" + f->ColumnName.Str();
        if (!f->TableName.empty()) out += " table=" + f->TableName.Str();
        out += " as=" + f->ResultName.Str();
        if (!f->DefaultName) out += " alias";
        if (f->IsExpression) out += " expr";
        if (f->AggregateKind != 0) out += " agg=" + std::to_string(f->AggregateKind);
        out += "]";
    }
    for (const auto& t : q.SourceTables) {
        out += " src[" + std::to_string(t->Ordinal) + ":" + t->TableName.Str();
        // The correlation name appears only when it differs from the table name.
        if (t->CorrelationName.View() != t->TableName.View()) out += " as " + t->CorrelationName.Str();
        if (t->InMemory) out += " memory";
        out += "]";
    }
    for (const auto& j : q.JoinExpressions)
        out += " join[" + std::to_string(j->JoinKind) + " " + j->Table->CorrelationName.Str() + " " +
               Tree(j->Condition) + "]";
    // The flag decides, not the pointer: a set flag with no tree prints where=nil.
    if (q.HasWhere) out += " where=" + Tree(q.WhereExpression);
    for (const auto& g : q.GroupByFields)
        out += " group[" + (g->TableName.empty() ? "" : g->TableName.Str() + ".") + g->ColumnName.Str() +
               (g->ColumnNumber ? "#" + std::to_string(g->ColumnNumber) : "") + "]";
    if (q.HasHaving) out += " having=" + Tree(q.HavingExpression);
    // A column number of 0 is left out. Table t, column a, number 2, descending gives order[t.a#2
    // desc]; a bare position with no names gives order[#2 desc].
    for (const auto& o : q.OrderByFields)
        out += " order[" + (o->TableName.empty() ? "" : o->TableName.Str() + ".") + o->ColumnName.Str() +
               (o->ColumnNumber ? "#" + std::to_string(o->ColumnNumber) : "") + (o->Descending ? " desc" : "") + "]";
    flag(q.OrderByNoCase, "nocase");
    number(q.TopCount, -1, "top");
    number(q.UnionTopCount, -1, "uniontop");
    flag(q.WithLocks, "locks");
    // The Given flag separates an explicit 0 from a clause that was not written.
    if (q.LanguageGiven) out += " language=" + std::to_string(q.LanguageId);
    if (q.SortGiven) out += " sort=" + std::to_string(q.SortId);
    if (q.EncryptedGiven) out += " password=" + q.Password.Str() + (q.Encrypted ? " encrypted" : "");
    flag(q.NoJoinOptimize, "nojoinoptimize");
    if (q.HasUnion) out += q.UnionAll ? " union-all" : " union";
    flag(q.InsertSelect, "insertselect");
    // Targets and values are two separate runs in the dump, so a length mismatch between the lists
    // stays visible.
    for (const auto& f : q.UpdateFields)
        out += " set[" + (f->TableName.empty() ? "" : f->TableName.Str() + ".") + f->ColumnName.Str() + "]";
    for (const auto& v : q.UpdateValues) out += " value[" + v->ValueText.Str() + "]";
    flag(q.NoAutoInc, "noautoinc");
    if (q.CommitIntervalGiven) out += " interval=" + std::to_string(q.CommitInterval);
    flag(q.CommitFlush, "flush");
    for (const auto& f : q.CreateFields) {
        TCreateField copy(nullptr);
        out += " field[";
        if (f->AddColumn) out += "add ";
        if (f->RedefineColumn) out += "redefine ";
        if (f->DropColumn) out += "drop ";
        const TExpToken* c = f->Column;
        out += c != nullptr ? c->Name.Str() : "?";
        // Type and size print as numbers, and a type of 0 is left out, as for a column that has
        // none.
        if (c != nullptr && c->DataType != 0) out += ":" + std::to_string(c->DataType) + "/" + std::to_string(c->DataSize);
        if (c != nullptr && c->Right != nullptr) out += " from " + c->Right->Name.Str();
        // These helpers append to the same string, so their output lands inside the open field
        // bracket.
        text(f->Description, "description");
        flag(f->Required, "notnull");
        text(f->DefaultText, "default");
        text(f->MinText, "min");
        text(f->MaxText, "max");
        if (f->CharCase != 0) out += " charcase=" + std::to_string(f->CharCase);
        if (f->Position != 0) out += " at=" + std::to_string(f->Position);
        out += "]";
    }
    // Shared by ordinary and text indexes, which differ in the label alone. An added unique
    // descending index ix on a and b prints as key[add ix(a,b) unique desc].
    auto index = [&](const TCreateIndex& i, const char* name) {
        out += std::string(" ") + name + "[";
        if (i.AddIndex) out += "add ";
        if (i.RedefineIndex) out += "redefine ";
        if (i.DropIndex) out += "drop ";
        out += i.IndexName.Str() + "(";
        for (std::size_t k = 0; k < i.Columns.size(); ++k) out += (k ? "," : "") + Tree(i.Columns[k]);
        out += ")";
        if (i.Unique) out += " unique";
        if (i.Descending) out += " desc";
        if (i.NoCase) out += " nocase";
        if (i.Compression) out += " compress=" + std::to_string(i.Compression);
        out += "]";
    };
    for (const auto& i : q.CreateIndexes) index(*i, "key");
    if (q.TextIndex) index(*q.TextIndex, "text");
    // A given but empty list prints stop[], which differs from no list at all.
    if (q.StopWordsGiven) {
        out += " stop[";
        for (std::size_t k = 0; k < q.StopWords.size(); ++k) out += (k ? "|" : "") + q.StopWords[k];
        out += "]";
    }
    // There is no Given flag in play for the character sets: an empty set prints nothing, however
    // it came about.
    if (!q.SpaceChars.Empty()) out += " space=" + CharSetToString(q.SpaceChars);
    if (!q.IncludeChars.Empty()) out += " include=" + CharSetToString(q.IncludeChars);
    if (q.DescriptionGiven) out += " description=" + q.Description.Str();
    if (q.BlobBlockSizeGiven) out += " blob=" + std::to_string(q.BlobBlockSize);
    if (q.UserMajorVersionGiven) out += " major=" + std::to_string(q.UserMajorVersion);
    if (q.UserMinorVersionGiven) out += " minor=" + std::to_string(q.UserMinorVersion);
    number(q.LastAutoInc, -1, "lastautoinc");
    flag(q.NoBackup, "nobackup");
    return out;
}

// Every query of the statement, master first, separated by " || ".
inline std::string DumpStatement(const TQueryStatement& statement)
{
    // A statement with no queries gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < statement.Queries.size(); ++i) {
        if (i > 0) out += " || ";
        out += DumpQuery(*statement.Queries[i]);
    }
    return out;
}

}  // namespace sqltest
