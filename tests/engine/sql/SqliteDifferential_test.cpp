// The engine's SQL against SQLite: the NULL rewriting of the SQLite side, the comparison of
// results, and a fixed-seed slice of the differential run (the long run is
// bench/sql_differential_bench).

#include "tests/engine/sql/SqliteDifferential.h"

#include "tests/engine/sql/SqlTestSupport.h"

namespace {

using namespace sqldiff;

TValue Int(std::int64_t i)
{
    TValue v;
    v.Null = false;
    v.I = i;
    return v;
}

TValue Str(const std::string& s)
{
    TValue v;
    v.Null = s.empty();
    v.S = s;
    return v;
}

TExprPtr Col(const char* name, TKind kind)
{
    TColumn c{name, kind, 10};
    auto e = Column("v", c);
    return e;
}

TExprPtr Cmp(TCompare op, const TExprPtr& a, const TExprPtr& b) { return Node(dxCompare, a->Kind, {a, b}, op); }

// The engine's truth of each condition over x, y (integers), s, u (strings) with and without
// NULLs, against the rewritten condition run by SQLite.
TEST(SqliteRewrite, ConditionsFollowTheEngineNullRules)
{
    struct Case {
        const char* Name;
        std::function<TExprPtr()> Make;
        // x, y, s, u: "" is NULL
        const char* X;
        const char* Y;
        const char* S;
        const char* U;
        int Expected;
    };
    const auto x = [] { return Col("x", kInteger); };
    const auto y = [] { return Col("y", kInteger); };
    const auto s = [] { return Col("s", kString); };
    const auto u = [] { return Col("u", kString); };
    const auto nul = [] { return Literal(kInteger, TValue()); };
    const std::vector<Case> cases = {
        {"two NULLs are equal", [&] { return Cmp(cmpEqual, x(), y()); }, "", "", "", "", 1},
        {"NULL and a value are unequal", [&] { return Cmp(cmpEqual, x(), y()); }, "1", "", "", "", 0},
        {"<> of NULL and a value", [&] { return Cmp(cmpNotEqual, x(), y()); }, "", "1", "", "", 1},
        {"<> of two NULLs", [&] { return Cmp(cmpNotEqual, x(), y()); }, "", "", "", "", 0},
        {"= NULL is IS NULL", [&] { return Cmp(cmpEqual, x(), nul()); }, "", "1", "", "", 1},
        {"<> NULL is IS NOT NULL", [&] { return Cmp(cmpNotEqual, x(), nul()); }, "3", "1", "", "", 1},
        {">= of two NULL integers", [&] { return Cmp(cmpGreaterEqual, x(), y()); }, "", "", "", "", 1},
        {"<= of two NULL integers", [&] { return Cmp(cmpLessEqual, x(), y()); }, "", "", "", "", 1},
        {"> of two NULL integers", [&] { return Cmp(cmpGreater, x(), y()); }, "", "", "", "", 0},
        {"< of a NULL integer", [&] { return Cmp(cmpLess, x(), y()); }, "", "5", "", "", 0},
        {">= of a NULL integer", [&] { return Cmp(cmpGreaterEqual, x(), y()); }, "5", "", "", "", 0},
        {"NULL string below 'a'", [&] { return Cmp(cmpLess, s(), Literal(kString, Str("a"))); }, "", "", "", "", 1},
        {"NULL string not above 'a'", [&] { return Cmp(cmpGreater, s(), Literal(kString, Str("a"))); }, "", "", "", "", 0},
        {"two NULL strings >=", [&] { return Cmp(cmpGreaterEqual, s(), u()); }, "", "", "", "", 1},
        {"NOT of a NULL comparison", [&] { return Node(dxNot, kBoolean, {Cmp(cmpGreater, x(), y())}); }, "", "1", "", "", 1},
        {"OR with a NULL side", [&] { return Node(dxOr, kBoolean, {Cmp(cmpLess, x(), y()), Cmp(cmpEqual, y(), Literal(kInteger, Int(1)))}); },
         "", "1", "", "", 1},
        {"NOT of AND with a NULL side",
         [&] { return Node(dxNot, kBoolean, {Node(dxAnd, kBoolean, {Cmp(cmpLess, x(), y()), Cmp(cmpEqual, y(), y())})}); },
         "", "1", "", "", 1},
        {"NULL in a list holding NULL", [&] { return Node(dxIn, kInteger, {x(), Literal(kInteger, Int(1)), nul()}); }, "", "", "", "", 1},
        {"NULL not in a list without NULL", [&] { return Node(dxNotIn, kInteger, {x(), Literal(kInteger, Int(1))}); }, "", "", "", "", 1},
        {"value not in a list holding NULL", [&] { return Node(dxNotIn, kInteger, {x(), Literal(kInteger, Int(1)), nul()}); }, "2", "", "", "", 1},
        {"NULL LIKE '%'", [&] { return Node(dxLike, kString, {s(), Literal(kString, Str("%"))}); }, "", "", "", "", 0},
        {"NULL NOT LIKE '%'", [&] { return Node(dxNotLike, kString, {s(), Literal(kString, Str("%"))}); }, "", "", "", "", 1},
        {"LIKE is case-sensitive", [&] { return Node(dxLike, kString, {s(), Literal(kString, Str("a%"))}); }, "", "", "Abc", "", 0},
        {"NULL BETWEEN NULL bounds", [&] { return Node(dxBetween, kInteger, {x(), nul(), nul()}); }, "", "", "", "", 1},
        {"NULL NOT BETWEEN values", [&] { return Node(dxNotBetween, kInteger, {x(), Literal(kInteger, Int(1)), Literal(kInteger, Int(3))}); },
         "", "", "", "", 1},
        {"NULL string BETWEEN '' and 'a'", [&] { return Node(dxBetween, kString, {s(), Literal(kString, Str("")), Literal(kString, Str("a"))}); },
         "", "", "", "", 1},
        {"NULL + 1 > NULL is false", [&] { return Cmp(cmpGreater, Node(dxAdd, kInteger, {x(), Literal(kInteger, Int(1))}), y()); },
         "", "", "", "", 0},
        {"NULL + 1 >= NULL is true", [&] { return Cmp(cmpGreaterEqual, Node(dxAdd, kInteger, {x(), Literal(kInteger, Int(1))}), y()); },
         "", "", "", "", 1},
        {"concatenation with a NULL string", [&] { return Cmp(cmpGreaterEqual, Node(dxConcat, kString, {s(), u()}), Literal(kString, Str("ab"))); },
         "", "", "ab", "", 1},
        {"IS NULL of a NULL", [&] { return Node(dxIsNull, kInteger, {x()}); }, "", "", "", "", 1},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        auto value = [](const char* text, bool string) {
            if (*text == 0) return std::string("NULL");
            return string ? "'" + std::string(text) + "'" : std::string(text);
        };
        const std::string sql = "SELECT " + RewriteForSqlite(*c.Make()) + " FROM (SELECT " + value(c.X, false) + " AS x, " +
                                value(c.Y, false) + " AS y, " + value(c.S, true) + " AS s, " + value(c.U, true) + " AS u) v";
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr)) << c.Name << ": " << sql;
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(s)) << c.Name;
        EXPECT_NE(SQLITE_NULL, sqlite3_column_type(s, 0)) << c.Name << ": not two-valued: " << sql;
        EXPECT_EQ(c.Expected, sqlite3_column_int(s, 0)) << c.Name << ": " << sql;
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

TEST(SqliteRewrite, WritesEqualityAsIs)
{
    EXPECT_EQ("(v.x IS v.y)", RewriteForSqlite(*Cmp(cmpEqual, Col("x", kInteger), Col("y", kInteger))));
    EXPECT_EQ("(v.x IS NOT 3)", RewriteForSqlite(*Cmp(cmpNotEqual, Col("x", kInteger), Literal(kInteger, Int(3)))));
    EXPECT_EQ("(v.x = v.y)", EngineText(*Cmp(cmpEqual, Col("x", kInteger), Col("y", kInteger))));
}

TEST(SqliteRewrite, LiteralsOfEachSide)
{
    TValue cents = Int(-1205);
    EXPECT_EQ("-12.05", EngineLiteral(kBcd, cents));
    EXPECT_EQ("-1205", SqliteLiteral(kBcd, cents));
    EXPECT_EQ("'it''s'", EngineLiteral(kString, Str("it's")));
    EXPECT_EQ("NULL", SqliteLiteral(kString, Str("")));
    EXPECT_EQ("TRUE", EngineLiteral(kBoolean, Int(1)));
    EXPECT_EQ("1", SqliteLiteral(kBoolean, Int(1)));
}

TEST(SqliteCompare, FloatsWithinARelativeBillionthAndMultisets)
{
    auto real = [](double f) {
        TCell c;
        c.T = TCell::Real;
        c.F = f;
        return c;
    };
    auto whole = [](std::int64_t i) {
        TCell c;
        c.T = TCell::Whole;
        c.I = i;
        return c;
    };
    EXPECT_TRUE(SameCell(real(1e6), real(1e6 * (1 + 5e-10))));
    EXPECT_FALSE(SameCell(real(1e6), real(1e6 * (1 + 5e-9))));
    EXPECT_TRUE(SameCell(real(3.0), whole(3)));
    EXPECT_FALSE(SameCell(TCell(), whole(0)));

    TStatement unordered;
    EXPECT_EQ("", CompareSelect(unordered, {{whole(1)}, {whole(2)}}, {{whole(2)}, {whole(1)}}));
    EXPECT_NE("", CompareSelect(unordered, {{whole(1)}, {whole(1)}}, {{whole(1)}}));
    TStatement exact;
    exact.Exact = true;
    EXPECT_NE("", CompareSelect(exact, {{whole(1)}, {whole(2)}}, {{whole(2)}, {whole(1)}}));
    TStatement ordered;
    ordered.OrderColumns = {0};
    EXPECT_EQ("", CompareSelect(ordered, {{whole(1), whole(5)}, {whole(1), whole(4)}}, {{whole(1), whole(4)}, {whole(1), whole(5)}}));
    EXPECT_NE("", CompareSelect(ordered, {{whole(2), whole(5)}, {whole(1), whole(4)}}, {{whole(1), whole(4)}, {whole(2), whole(5)}}));
}

// Every statement the generator writes is one SQLite reads and runs.
TEST(SqliteDifferentialGenerator, SqliteRunsEveryGeneratedStatement)
{
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        testsupport::TempFolder folder;
        TRandom r(seed);
        TSchema schema = GenerateSchema(r, 20);
        TSqliteSide lite(folder.Path() + "/peer.sqlite");
        for (const TTable& t : schema.Tables) {
            lite.Create(t);
            lite.Load(t);
        }
        for (const TTable& t : schema.Copies) lite.Create(t);
        TGenerator generator(r, schema);
        for (int n = 0; n < 40; ++n) {
            const TStatement s = generator.Next(TStatementKinds());
            try {
                if (s.Change) lite.Change(s.Sqlite);
                else lite.Query(s.Sqlite, s.Kinds);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "seed " << seed << ": " << e.what();
                return;
            }
        }
    }
}

// The seeds' tables and rows load alike into both.
TEST(SqliteDifferential, FixedSeedsLoad)
{
    TRunOptions options;
    options.MaxRows = 24;
    options.Statements = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        testsupport::TempFolder folder;
        EXPECT_EQ("", RunSeed(seed, folder.Path(), options));
    }
}

// A slice of the run: fixed seeds, small tables, every statement kind.
TEST(SqliteDifferential, FixedSeeds)
{
    TRunOptions options;
    options.MaxRows = 30;
    options.Statements = 40;
    for (std::uint64_t seed = 1; seed <= 80; ++seed) {
        testsupport::TempFolder folder;
        const std::string difference = RunSeed(seed, folder.Path(), options);
        EXPECT_EQ("", difference);
        if (!difference.empty()) break;
    }
}

}  // namespace

namespace {

// Loading a seed's rows through INSERT inside one transaction: the second INSERT opens the
// table again while the first one's record is still in the transaction, and the open's
// header check finds the file longer than the header says (8961).
TEST(SqliteDifferentialRegression, SecondInsertInsideATransaction)
{
    testsupport::TempFolder folder;
    TEngineSide engine(folder.Path());
    TTable t;
    t.Name = "t1";
    t.Columns = {{"id", kInteger, 0}, {"k", kInteger, 0}};
    engine.Create(t);
    engine.Directory()->StartTransaction(false);
    EXPECT_EQ(1, engine.Change("INSERT INTO t1 VALUES (1, 10)"));
    EXPECT_EQ(1, engine.Change("INSERT INTO t1 VALUES (2, 20)"));
    engine.Directory()->CommitTransaction(true, false, false);
    TDataCursor cursor(engine.Directory());
    cursor.SetTableName("t1");
    cursor.Open();
    EXPECT_EQ(2, cursor.GetRecordCount());
}

}  // namespace

namespace {

TValue IntOrNull(int i, bool null = false)
{
    TValue v;
    v.Null = null;
    v.I = i;
    return v;
}

// Both sides over t1 (id, k), t2 (id, k, h) and t3 (id, k): every k NULL, so the joins
// match NULL to NULL on both sides.
TRows JoinFixture(const std::string& engineSql, const std::string& sqliteSql, TRows& lite)
{
    testsupport::TempFolder folder;
    TEngineSide engine(folder.Path());
    TSqliteSide peer(folder.Path() + "/peer.sqlite");
    TTable t1, t2, t3;
    t1.Name = "t1";
    t1.Columns = {{"id", kInteger, 0}, {"k", kInteger, 0}};
    t1.Rows = {{IntOrNull(27), IntOrNull(0, true)}};
    t2.Name = "t2";
    t2.Columns = {{"id", kInteger, 0}, {"k", kInteger, 0}, {"h", kInteger, 0}};
    t2.Rows = {{IntOrNull(12), IntOrNull(0, true), IntOrNull(-87)}};
    t3 = t1;
    t3.Name = "t3";
    t3.Rows = {{IntOrNull(6), IntOrNull(0, true)}};
    for (const TTable* t : {&t1, &t2, &t3}) {
        engine.Create(*t);
        engine.Load(*t);
        peer.Create(*t);
        peer.Load(*t);
    }
    lite = peer.Query(sqliteSql, {kInteger});
    return engine.Query(engineSql, 1, false);
}

// Seed 156 of the run: a WHERE comparison of two tables below a LEFT step holds per row; ANDed
// into the inner step between them, the row it rejects came back NULL-extended (engine (27),
// SQLite no row).
TEST(SqliteDifferentialRegression, WhereComparisonBelowALeftStepStaysAWhere)
{
    TRows lite;
    const TRows engine = JoinFixture(
        "SELECT t1.id FROM t1 LEFT OUTER JOIN t3 ON (t1.k = t3.k) INNER JOIN t2 ON (t3.k = t2.k) "
        "WHERE ((t2.h - -5) = t3.k)",
        "SELECT t1.id FROM t1 LEFT JOIN (t3 INNER JOIN t2 ON (t3.k IS t2.k)) ON (t1.k IS t3.k) WHERE ((t2.h - -5) IS t3.k)",
        lite);
    EXPECT_TRUE(lite.empty());
    EXPECT_EQ(RowsText(lite), RowsText(engine));
}

// Seed 133 of the run: a WHERE comparison between the driving table and a table below
// another table's LEFT step holds per row; made a second step into that table, it raised
// "Internal join error - table correlation name "t3" is target of multiple join conditions".
TEST(SqliteDifferentialRegression, WhereComparisonWithATableBelowALeftStepRuns)
{
    TRows lite;
    const TRows engine = JoinFixture(
        "SELECT t2.id FROM t2 INNER JOIN t1 ON (t2.k = t1.k) LEFT OUTER JOIN t3 ON (t1.k = t3.k) WHERE (t3.id <> t2.id)",
        "SELECT t2.id FROM t2 INNER JOIN (t1 LEFT JOIN t3 ON (t1.k IS t3.k)) ON (t2.k IS t1.k) WHERE (t3.id IS NOT t2.id)",
        lite);
    EXPECT_EQ(1u, lite.size());
    EXPECT_EQ(RowsText(lite), RowsText(engine));
}

}  // namespace

namespace {

// INSERT ... SELECT of a seed's copy table, with the select list written both ways.
std::string InsertSelectContents(const std::string& sql)
{
    testsupport::TempFolder folder;
    TEngineSide engine(folder.Path());
    TTable t, c;
    t.Name = "t1";
    t.Columns = {{"id", kInteger, 0}, {"k", kInteger, 0}};
    t.Rows = {{IntOrNull(1), IntOrNull(10)}, {IntOrNull(2), IntOrNull(20)}};
    c = t;
    c.Name = "c1";
    c.Rows.clear();
    engine.Create(t);
    engine.Load(t);
    engine.Create(c);
    const int count = engine.Change(sql);
    TRows rows = engine.Contents(c);
    SortRows(rows);
    return std::to_string(count) + "\n" + RowsText(rows);
}

// Seed 1 of the run: INSERT ... SELECT * over a live select with a WHERE appended the right
// number of rows with every field NULL (the rows were read into a buffer that was not there).
TEST(SqliteDifferentialRegression, InsertSelectStarCopiesTheValues)
{
    EXPECT_EQ("2\n  (1, 10)\n  (2, 20)\n", InsertSelectContents("INSERT INTO c1 SELECT * FROM t1 WHERE t1.k > 5"));
}

TEST(SqliteDifferentialRegression, InsertSelectColumnsCopiesTheValues)
{
    EXPECT_EQ("2\n  (1, 10)\n  (2, 20)\n",
              InsertSelectContents("INSERT INTO c1 (id, k) SELECT t1.id, t1.k FROM t1 WHERE t1.k > 5"));
    EXPECT_EQ("2\n  (10, 1)\n  (20, 2)\n",
              InsertSelectContents("INSERT INTO c1 (id, k) SELECT t1.k, t1.id FROM t1 WHERE t1.k > 5"));
    EXPECT_EQ("1\n  (20, NULL)\n", InsertSelectContents("INSERT INTO c1 (id) SELECT t1.k FROM t1 WHERE t1.id = 2"));
}

}  // namespace

namespace {

// UPDATE and DELETE of t1 (id, k) joined to t2 (id, k), where both rows of t2 match each row
// of t1 with k 5: a target row is changed once and counted once.
std::string JoinedChange(const std::string& sql)
{
    testsupport::TempFolder folder;
    TEngineSide engine(folder.Path());
    TTable t1, t2;
    t1.Name = "t1";
    t1.Columns = {{"id", kInteger, 0}, {"k", kInteger, 0}};
    t1.Rows = {{IntOrNull(1), IntOrNull(5)}, {IntOrNull(2), IntOrNull(6)}};
    t2 = t1;
    t2.Name = "t2";
    t1.Rows.push_back({IntOrNull(3), IntOrNull(5)});
    t2.Rows = {{IntOrNull(1), IntOrNull(5)}, {IntOrNull(2), IntOrNull(5)}};
    engine.Create(t1);
    engine.Load(t1);
    engine.Create(t2);
    engine.Load(t2);
    const int count = engine.Change(sql);
    TRows rows = engine.Contents(t1);
    SortRows(rows);
    return std::to_string(count) + "\n" + RowsText(rows);
}

// Seed 15 of the run: the UPDATE takes the changed row out of the target's WHERE filter, and
// the next joined row that reaches it found no current record to lock (10258).
TEST(SqliteDifferentialRegression, JoinedUpdateOfTheFilteredColumn)
{
    const struct {
        const char* Sql;
        const char* Contents;
    } cases[] = {
        {"UPDATE t1 SET k = 8 FROM t1 LEFT OUTER JOIN t2 ON (t1.k = t2.k) WHERE t1.k = 5", "2\n  (1, 8)\n  (2, 6)\n  (3, 8)\n"},
        {"UPDATE t1 SET k = 8 FROM t1 INNER JOIN t2 ON (t1.k = t2.k) WHERE NOT (t1.k <> 5)", "2\n  (1, 8)\n  (2, 6)\n  (3, 8)\n"},
        {"UPDATE t1 SET k = 8 FROM t1 LEFT OUTER JOIN t2 ON (t1.k = t2.k)", "3\n  (1, 8)\n  (2, 8)\n  (3, 8)\n"},
        {"UPDATE t1 SET id = 9 FROM t1 LEFT OUTER JOIN t2 ON (t1.k = t2.k) WHERE t1.id = 2", "1\n  (1, 5)\n  (3, 5)\n  (9, 6)\n"},
        {"DELETE FROM t1 LEFT OUTER JOIN t2 ON (t1.k = t2.k) WHERE t1.k = 5", "2\n  (2, 6)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Contents, JoinedChange(c.Sql)) << c.Sql;
}

}  // namespace
