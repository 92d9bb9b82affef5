/*
 * Tests the expression node, the pool that recycles nodes, and the functions that compare, copy,
 * search and rewrite expression trees. Most tree tests parse a short SQL text through Parse, run
 * one operation and check the result by structural comparison or by the text PrintTree gives. The
 * replaced global operator new lets two tests fail one chosen allocation after another and check
 * that copying and parsing survive it. Those tests share the counter gAllocationsUntilFailure,
 * which has to go back to -1 before anything else allocates. Pool tests use either a local
 * TExpTokenStack, where the count of spares is known, or the shared AllocExpToken and
 * ReleaseExpToken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/expr/ExprTestSupport.h"

// Allocation failure on demand: when armed, the given allocation of this program fails.
namespace {
// Negative means disarmed; otherwise it is the number of allocations that still succeed before one
// fails. With 2, two allocations pass (2 to 1, 1 to 0), the third sees 0 and throws, and the
// decrement leaves -1, so later allocations succeed again. It is a plain long, so arm it only
// while a single thread runs; while it is negative Allocate only reads it.
long gAllocationsUntilFailure = -1;

// A request for 0 bytes asks malloc for 1, because malloc(0) may return null and null is taken
// here as out of memory.
void* Allocate(std::size_t n)
{
    if (gAllocationsUntilFailure >= 0 && gAllocationsUntilFailure-- == 0) throw std::bad_alloc();
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Replacements must sit in the global namespace to take effect. They also catch the allocations of
// the standard library and of gtest, so the counter sees strings and vectors as well as nodes.
// Every form of new goes through malloc and every form of delete through free, and the two must
// stay paired.
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms are replaced too, because the compiler may call them for a delete of a complete
// type; free needs no size.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vellum::test {
namespace {

// NextToken loads the first token, which has to happen after SetText and before ParseExpression.
// The caller owns the returned tree and gives it to a ParsedTree or to FreeExpTokenTree. The
// parser itself is gone on return, so the tree has to stand without it.
TExpToken* Parse(const char* text, unsigned flags = pfAggregates | pfPredicates)
{
    TExpressionParser parser;
    SetUpSqlParser(parser);
    parser.SetText(text);
    parser.NextToken();
    return parser.ParseExpression(flags);
}

// Sets every parent link of the tree to the node's real parent.
void LinkParents(TExpToken* node, TExpToken* parent = nullptr)
{
    // Ends the recursion and also covers empty argument slots. The walk goes one call deeper per
    // tree level and follows Left, Right and Arguments, but not Third.
    if (node == nullptr) return;
    node->Parent = parent;
    LinkParents(node->Left, node);
    LinkParents(node->Right, node);
    for (TExpToken* a : node->Arguments) LinkParents(a, node);
}

// Looks at the whole capacity and not just DataSize, so stale bytes beyond the current value are
// found too.
bool AllZero(const TExpToken* node)
{
    for (std::int32_t i = 0; i < node->ValueCapacity(); ++i)
        if (node->Value()[i] != 0) return false;
    return true;
}

TEST(ExpTokenPool, NewNodeIsEmptyWith256ZeroBytes)
{
    TExpTokenStack pool;
    TExpToken* node = pool.Pop();
    EXPECT_EQ(node->ValueCapacity(), 256);
    EXPECT_TRUE(AllZero(node));
    EXPECT_TRUE(node->Arguments.empty());
    // Both estimates start at -1, which keeps a new node distinct from one whose estimate is
    // really 0.
    EXPECT_EQ(node->EstimatedCount, -1);
    EXPECT_EQ(node->EstimatedCost, -1);
    EXPECT_EQ(node->Kind, 0);
    // Push takes the pointer by reference and sets it to null, so the caller can't go on using a
    // node the pool now holds.
    pool.Push(node);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(pool.Count(), 1u);
}

TEST(ExpTokenPool, ReleasedNodeComesBackFullyReset)
{
    TExpToken* node = AllocExpToken();
    // Serves only as a target for the links. Releasing node does not release what it points to, so
    // other is released by itself at the end.
    TExpToken* other = AllocExpToken();
    node->Text = "abc";
    node->Kind = ekColumn;
    node->Code = 7;
    node->OptLevel = node->OptFlag = 3;
    node->EstimatedCount = node->EstimatedCost = 12;
    node->Depth = 4;
    node->Name = "n";
    node->Qualifier = "q";
    node->FieldNo = 9;
    // Any non-null address will do here, since the test only checks that it is gone afterwards.
    node->TableObject = node;
    node->IsNull = node->IsParameter = node->CaseInsensitive = node->FromConstant = 1;
    node->PartialLength = 5;
    node->DataType = fldString;
    node->SubType = 22;
    node->Scale = 2;
    node->SavedDataType = node->SavedSubType = node->SavedScale = 1;
    node->SavedDataSize = 8;
    node->Parent = node->Left = node->Right = node->Third = other;
    node->Arguments = {other, nullptr};
    node->LeftOffset = node->RightOffset = node->ThirdOffset = node->FirstArgOffset = 1;
    node->WritePos = node->ReadPos = 1;
    node->SetDataSize(400);  // a long memo grows the buffer to 512
    std::memset(node->Value(), 0xAB, 400);
    EXPECT_EQ(node->ValueCapacity(), 512);

    // ReleaseExpToken clears node, so the address is kept to recognise the node when it comes
    // back.
    TExpToken* released = node;
    ReleaseExpToken(node);
    EXPECT_EQ(node, nullptr);
    TExpToken* again = AllocExpToken();
    // The checks below mean something only for the very node that was filled, hence ASSERT.
    ASSERT_EQ(again, released);  // the pool hands back its last node
    EXPECT_TRUE(again->Text.empty());
    EXPECT_EQ(again->Kind, 0);
    EXPECT_EQ(again->Code, 0);
    // One sum is enough: both fields were set to 3, so a field the reset forgot would show as 3 or
    // 6. The sums further down work the same way.
    EXPECT_EQ(again->OptLevel + again->OptFlag, 0);
    EXPECT_EQ(again->EstimatedCount, -1);
    EXPECT_EQ(again->EstimatedCost, -1);
    EXPECT_EQ(again->Depth, 0);
    EXPECT_TRUE(again->Name.empty());
    EXPECT_TRUE(again->Qualifier.empty());
    EXPECT_EQ(again->FieldNo, 0);
    EXPECT_EQ(again->TableObject, nullptr);
    EXPECT_EQ(again->SubQuery, nullptr);
    EXPECT_EQ(again->IsNull + again->IsParameter + again->CaseInsensitive + again->FromConstant, 0);
    EXPECT_EQ(again->PartialLength, 0);
    EXPECT_EQ(again->DataType + again->SubType + again->Scale, 0);
    EXPECT_EQ(again->DataSize, 0);
    EXPECT_EQ(again->SavedDataType + again->SavedSubType + again->SavedScale, 0);
    EXPECT_EQ(again->SavedDataSize, 0);
    EXPECT_EQ(again->Parent, nullptr);
    EXPECT_EQ(again->Left, nullptr);
    EXPECT_EQ(again->Right, nullptr);
    EXPECT_EQ(again->Third, nullptr);
    EXPECT_TRUE(again->Arguments.empty());
    EXPECT_EQ(again->LeftOffset + again->RightOffset + again->ThirdOffset + again->FirstArgOffset, 0);
    EXPECT_EQ(again->WritePos + again->ReadPos, 0);
    // The buffer had grown to 512 bytes; a recycled node is back at 256, so one long value does
    // not leave a large buffer on later users of the node.
    EXPECT_EQ(again->ValueCapacity(), 256);
    EXPECT_TRUE(AllZero(again));
    ReleaseExpToken(again);
    ReleaseExpToken(other);
}

// Every field of a node filled with junk, the buffer grown to the given size.
void FillWithJunk(TExpToken* node, TExpToken* other, std::int32_t bufferBytes, std::uint8_t junk)
{
    // The letter depends on junk, so the two fillings in use differ: 0x5A is 90, and 90 % 20 = 10
    // gives 'k'; 0xC3 is 195, and 195 % 20 = 15 gives 'p'.
    node->Text = std::string(40, static_cast<char>('a' + junk % 20));
    node->Kind = ekFunction;
    node->Code = junk;
    node->OptLevel = node->OptFlag = junk;
    node->EstimatedCount = node->EstimatedCost = junk;
    node->Depth = junk;
    node->Name = std::string(200, 'n');
    node->Qualifier = "qualifier";
    node->FieldNo = junk;
    node->TableObject = other;
    // The cast only supplies a recognisable address; it is compared and must never be followed.
    node->SubQuery = reinterpret_cast<TDataQuery*>(other);
    node->IsNull = node->IsParameter = node->CaseInsensitive = node->FromConstant = 1;
    node->PartialLength = junk;
    node->DataType = fldString;
    node->SubType = node->Scale = junk;
    node->SavedDataType = node->SavedSubType = node->SavedScale = junk;
    node->SavedDataSize = junk;
    node->Parent = node->Left = node->Right = node->Third = other;
    node->Arguments = {other, nullptr, other};
    node->LeftOffset = node->RightOffset = node->ThirdOffset = node->FirstArgOffset = junk;
    node->WritePos = node->ReadPos = junk;
    // The size is set first because growing may replace the buffer. The fill then covers the full
    // capacity, so bytes past DataSize hold junk as well.
    node->SetDataSize(bufferBytes);
    std::memset(node->Value(), junk, static_cast<std::size_t>(node->ValueCapacity()));
}

// Links and arguments are compared by address, not by content: two equal nodes point at the same
// children. A field added to TExpToken needs a line here and in FillWithJunk, or the copy test
// won't notice it.
void ExpectSameNode(const TExpToken& a, const TExpToken& b)
{
    EXPECT_EQ(a.Text, b.Text);
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Code, b.Code);
    EXPECT_EQ(a.OptLevel, b.OptLevel);
    EXPECT_EQ(a.OptFlag, b.OptFlag);
    EXPECT_EQ(a.EstimatedCount, b.EstimatedCount);
    EXPECT_EQ(a.EstimatedCost, b.EstimatedCost);
    EXPECT_EQ(a.Depth, b.Depth);
    EXPECT_EQ(a.Name.View(), b.Name.View());
    EXPECT_EQ(a.FieldNo, b.FieldNo);
    EXPECT_EQ(a.Qualifier.View(), b.Qualifier.View());
    EXPECT_EQ(a.TableObject, b.TableObject);
    EXPECT_EQ(a.SubQuery, b.SubQuery);
    EXPECT_EQ(a.IsNull, b.IsNull);
    EXPECT_EQ(a.IsParameter, b.IsParameter);
    EXPECT_EQ(a.PartialLength, b.PartialLength);
    EXPECT_EQ(a.CaseInsensitive, b.CaseInsensitive);
    EXPECT_EQ(a.DataType, b.DataType);
    EXPECT_EQ(a.SubType, b.SubType);
    EXPECT_EQ(a.DataSize, b.DataSize);
    EXPECT_EQ(a.Scale, b.Scale);
    EXPECT_EQ(a.FromConstant, b.FromConstant);
    EXPECT_EQ(a.SavedDataType, b.SavedDataType);
    EXPECT_EQ(a.SavedSubType, b.SavedSubType);
    EXPECT_EQ(a.SavedDataSize, b.SavedDataSize);
    EXPECT_EQ(a.SavedScale, b.SavedScale);
    EXPECT_EQ(a.Parent, b.Parent);
    EXPECT_EQ(a.Left, b.Left);
    EXPECT_EQ(a.Right, b.Right);
    EXPECT_EQ(a.Third, b.Third);
    EXPECT_EQ(a.Arguments, b.Arguments);
    EXPECT_EQ(a.LeftOffset, b.LeftOffset);
    EXPECT_EQ(a.RightOffset, b.RightOffset);
    EXPECT_EQ(a.ThirdOffset, b.ThirdOffset);
    EXPECT_EQ(a.FirstArgOffset, b.FirstArgOffset);
    EXPECT_EQ(a.WritePos, b.WritePos);
    EXPECT_EQ(a.ReadPos, b.ReadPos);
    // Must come before the memcmp, which reads a's capacity from both buffers and would run past
    // b's if that were smaller.
    ASSERT_EQ(a.ValueCapacity(), b.ValueCapacity());
    EXPECT_EQ(std::memcmp(a.Value(), b.Value(), static_cast<std::size_t>(a.ValueCapacity())), 0);
}

// A copy taken from the pool is the node a reset and an assignment make, whatever the spare
// node held and however large either buffer is.
TEST(ExpTokenPool, CopyTakenFromThePoolIsWhatResetAndAssignMake)
{
    struct Case {
        std::int32_t SpareBuffer;   // 0: the pool is empty
        std::int32_t SourceBuffer;
        // When false, the source keeps its default fields and only its buffer is grown.
        bool SourceFilled;
    };
    // The spare's buffer is absent, equal to, larger than or smaller than the source's. For
    // example, {700, 256} must not leave the spare's larger capacity behind, {256, 900} has to
    // grow it, and 513 is one byte past 512.
    const Case cases[] = {{0, 256, true},    {256, 256, true},  {700, 256, true}, {256, 900, true},
                          {1000, 600, true}, {512, 256, false}, {0, 513, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.SpareBuffer << " " << c.SourceBuffer);
        // With a pool of its own, each case has at most one spare, so PopCopy has to reuse exactly
        // the node filled above.
        TExpTokenStack pool;
        TExpToken other;
        TExpToken source;
        if (c.SourceFilled) FillWithJunk(&source, &other, c.SourceBuffer, 0x5A);
        else source.GrowValueBuffer(c.SourceBuffer);
        if (c.SpareBuffer > 0) {
            TExpToken* spare = pool.Pop();
            FillWithJunk(spare, &source, c.SpareBuffer, 0xC3);
            pool.Push(spare);
        }
        TExpToken expected;
        // Assign does not carry Third or the work positions, so in the expected node these keep
        // the values of the reset. PopCopy must give the same even though the spare held junk
        // there.
        expected.Reset();
        expected.Assign(source);
        TExpToken* copy = pool.PopCopy(source);
        ExpectSameNode(*copy, expected);
        // Deletes this node alone; its links point at nodes on the stack and are not owned by it.
        delete copy;
    }
}

TEST(ExpTokenPool, ThreadsTakeAndGiveBackNodesAtOnceAndEachGetsWholeCopiesAndResetNodes)
{
    // The threads only count mismatches, and the single expectation runs after they have finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Each thread takes t by value, since the loop variable moves on while it runs; wrong can be
    // shared by reference because the threads are joined before it goes out of scope.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            TExpToken source;
            source.Text = "column" + std::to_string(t);
            source.Kind = ekColumn;
            source.SetDataSize(4);
            // t + 1 is nonzero and different in each thread, so both a cleared value and a copy
            // mixed with another thread's source are noticed.
            source.Value()[0] = static_cast<std::uint8_t>(t + 1);
            std::vector<TExpToken*> held;
            for (int i = 0; i < 3000; ++i) {
                TExpToken* copy = AllocExpTokenCopy(source);
                if (copy->Text != source.Text || copy->Value()[0] != t + 1 || copy->DataSize != 4) ++wrong;
                // Dirties a byte the source leaves at zero. If a release or a later take failed to
                // clear it, the AllZero check on a fresh node would find it.
                copy->Value()[1] = 0xEE;
                held.push_back(copy);
                // Now and then more nodes come back than a thread keeps for itself.
                if (held.size() > 40 || i % 3 == 0) {
                    // The loop variable is a reference to the pointer because ReleaseExpToken sets
                    // it to null.
                    for (TExpToken*& n : held) ReleaseExpToken(n);
                    held.clear();
                }
                TExpToken* fresh = AllocExpToken();
                if (!fresh->Text.empty() || fresh->Kind != 0 || !AllZero(fresh)) ++wrong;
                ReleaseExpToken(fresh);
            }
            // The last turns, i = 2998 and i = 2999, are not followed by a release in the loop, so
            // their copies are given back here.
            for (TExpToken*& n : held) ReleaseExpToken(n);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ExpTokenPool, KeepsAtMost256Spares)
{
    TExpTokenStack pool;
    std::vector<TExpToken*> nodes;
    // All 257 nodes are taken before the first one goes back, so they are distinct and one more
    // than the pool will hold.
    for (int i = 0; i < 257; ++i) nodes.push_back(pool.Pop());
    for (TExpToken*& n : nodes) {
        // The 257th push finds the pool full: the count stays at 256, yet the caller's pointer is
        // cleared all the same. Ownership passes to Push in either case.
        pool.Push(n);
        EXPECT_EQ(n, nullptr);
    }
    EXPECT_EQ(pool.Count(), 256u);
    TExpToken* none = nullptr;
    // Pushing null is allowed and adds no spare.
    pool.Push(none);
    EXPECT_EQ(pool.Count(), 256u);
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0u);
}

TEST(ExpToken, ValueBufferAndArguments)
{
    TExpToken node;
    node.Value()[0] = 7;
    // Growing keeps the bytes already stored and zeroes the new ones: byte 0 is still 7 and byte
    // 511 is 0.
    node.SetDataSize(300);
    EXPECT_EQ(node.ValueCapacity(), 512);
    EXPECT_EQ(node.DataSize, 300);
    EXPECT_EQ(node.Value()[0], 7);
    EXPECT_EQ(node.Value()[511], 0);
    node.SetDataSize(4);
    EXPECT_EQ(node.ValueCapacity(), 512);  // never shrinks
    EXPECT_EQ(node.DataSize, 4);

    TExpToken a;
    node.SetArgument(0, &a);
    EXPECT_EQ(node.GetArgument(0), &a);
    EXPECT_EQ(node.GetArgument(1), nullptr);
    // Setting index 3 in a list of one extends it to four and fills the skipped slots 1 and 2 with
    // null. Reading past the end, as above with index 1, also gives null.
    node.SetArgument(3, &a);
    ASSERT_EQ(node.ArgumentCount(), 4u);
    EXPECT_EQ(node.GetArgument(1), nullptr);
    EXPECT_EQ(node.GetArgument(2), nullptr);
    EXPECT_EQ(node.GetArgument(3), &a);
    // Empties the list so that the copy below is checked with exactly one argument.
    node.Arguments.clear();

    TExpToken copy;
    node.Text = "x";
    node.Third = &a;
    node.WritePos = 5;
    node.SetArgument(0, &a);
    // Assign copies the argument pointers, not the nodes behind them, so the copy's argument 0 is
    // the same a.
    copy.Assign(node);
    EXPECT_EQ(copy.Text, "x");
    EXPECT_EQ(copy.ValueCapacity(), 512);
    EXPECT_EQ(copy.Value()[0], 7);
    EXPECT_EQ(copy.Third, nullptr);  // neither the third link nor the work fields
    EXPECT_EQ(copy.WritePos, 0);
    ASSERT_EQ(copy.ArgumentCount(), 1u);
    EXPECT_EQ(copy.GetArgument(0), &a);
    node.Arguments.clear();
    copy.Arguments.clear();
}

struct EqualCase {
    const char* a;
    const char* b;
    bool equal;
};

// Column and function names compare without regard to case, while string constants must match
// exactly. The operator, the number of arguments and the qualifier also count: -a differs from a,
// and COALESCE with two arguments from COALESCE with three.
TEST(ExpTokenTrees, StructuralEquality)
{
    const EqualCase cases[] = {
        {"'abc'", "'abc'", true},
        {"'abc'", "'abd'", false},
        {"Name = 'x'", "NAME = 'x'", true},
        {"SUM(a)", "SUM(b)", false},
        {"SUM(a)", "sum(A)", true},
        {"a + b", "a * b", false},
        {"a + b", "a + b", true},
        {"-a", "a", false},
        {"COALESCE(a, b)", "COALESCE(a, b, c)", false},
        {"x IN (1, 2)", "x IN (1, 2)", true},
        {"x IN (1, 2)", "x IN (1, 3)", false},
        {"t.a", "T.a", true},
        {"t.a", "u.a", false},
    };
    for (const EqualCase& c : cases) {
        ParsedTree a(Parse(c.a));
        ParsedTree b(Parse(c.b));
        EXPECT_EQ(ExpTokenTreesEqual(a.get(), b.get()), c.equal) << c.a << " vs " << c.b;
    }
    ParsedTree a(Parse("a"));
    EXPECT_TRUE(ExpTokenTreesEqual(nullptr, nullptr));
    EXPECT_FALSE(ExpTokenTreesEqual(a.get(), nullptr));
    EXPECT_FALSE(ExpTokenTreesEqual(nullptr, a.get()));

    // A NULL constant never equals a non-NULL one of the same type and size.
    ParsedTree s1(Parse("'x'"));
    ParsedTree s2(Parse("'x'"));
    // Both trees come from the same text, so this flag is the only difference between them.
    s2->IsNull = 1;
    EXPECT_FALSE(ExpTokenTreesEqual(s1.get(), s2.get()));
}

TEST(ExpTokenTrees, CopyIsIndependentOfItsSource)
{
    TExpToken* source = Parse("NOT (a = 1) OR IF(b > 2 THEN 'x' ELSE UPPER(c)) = 'y'");
    // With its parent links set, the source would give itself away in a copy that took them over
    // unchanged instead of pointing them at its own nodes.
    LinkParents(source);
    ParsedTree first(CopyExpTokenTree(source));
    ParsedTree second(CopyExpTokenTree(source));
    EXPECT_TRUE(ExpTokenTreesEqual(first.get(), source));
    // Every parent link of a copy points into the copy itself.
    std::vector<TExpToken*> pending{first.get()};
    // A list of pending nodes visits each node of the copy once and checks its children against
    // it, through Left and Right as well as Arguments.
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        for (TExpToken* child : {n->Left, n->Right}) {
            if (child == nullptr) continue;
            EXPECT_EQ(child->Parent, n);
            pending.push_back(child);
        }
        for (TExpToken* child : n->Arguments) {
            EXPECT_EQ(child->Parent, n);
            pending.push_back(child);
        }
    }
    FreeExpTokenTree(source);
    EXPECT_EQ(source, nullptr);
    // Reuse the freed nodes so that stale references would show.
    ParsedTree reuse(Parse("z * 9 + 'qqq'"));
    // The source is gone by now, so the two copies are compared with each other. A reference into
    // the freed tree would show as a difference, because those nodes may now belong to the new
    // parse.
    EXPECT_TRUE(ExpTokenTreesEqual(first.get(), second.get()));
    EXPECT_EQ(PrintTree(first.get()), PrintTree(second.get()));
    EXPECT_EQ(CopyExpTokenTree(nullptr), nullptr);
}

TEST(ExpTokenTrees, FailedCopiesLeaveTheSourceWholeAndLeakNothing)
{
    // Long texts and values make every node's copy allocate.
    const std::string big(600, 'v');
    const std::string text = "IF(" + big + " = '" + big + "' THEN UPPER('" + big + "') ELSE -'" + big + "')";
    TExpToken* source = Parse(text.c_str());
    LinkParents(source);
    // Taken while no failure is armed, so there is an intact tree to compare the source with after
    // each round.
    ParsedTree reference(CopyExpTokenTree(source));
    int failures = 0;
    // Moves the failure one allocation further each round, from the very first one on. Once n
    // exceeds what a copy needs, the copy succeeds and is checked instead.
    for (long n = 0; n < 200; ++n) {
        TExpToken* copy = nullptr;
        gAllocationsUntilFailure = n;
        try {
            copy = CopyExpTokenTree(source);
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        // A copy that succeeded leaves the counter armed with what remains, so it is disarmed
        // before the checks below, which may allocate themselves.
        gAllocationsUntilFailure = -1;
        if (copy != nullptr) {
            EXPECT_TRUE(ExpTokenTreesEqual(copy, reference.get()));
        }
        // After a failure copy is still null, which FreeExpTokenTree accepts.
        FreeExpTokenTree(copy);
        ASSERT_TRUE(ExpTokenTreesEqual(source, reference.get())) << "after failing allocation " << n;
    }
    // Guards against a test that passes without testing: if the hook stopped reaching the copy,
    // there would be no failures at all.
    EXPECT_GT(failures, 10);
    FreeExpTokenTree(source);
}

TEST(ExpTokenTrees, ParsesThatRunOutOfMemoryLeakNothing)
{
    const std::string big = "'" + std::string(600, 's') + "'";
    // Mixes many forms in one text, among them IF, IN, SUBSTRING, BETWEEN, CAST, IS NULL and LIKE,
    // so that the failing allocation falls at many different points of the parser. The
    // 600-character constants are there to force allocations.
    const std::string text = "IF(x IN (" + big + ", 2) THEN SUBSTRING(" + big + " FROM 1 FOR 2) ELSE " + big +
                             " + a * 2) BETWEEN 1 AND COALESCE(a, -" + big + ") OR CAST(a AS DECIMAL(10, " + big +
                             ")) = UPPER(b) OR c IS NULL AND NOT d LIKE " + big;
    ParsedTree reference(Parse(text.c_str()));
    int failures = 0;
    for (long n = 0; n < 400; ++n) {
        TExpToken* tree = nullptr;
        gAllocationsUntilFailure = n;
        try {
            // Parse creates and sets up its parser inside the armed stretch, so failures hit that
            // setup as well as the building of the tree.
            tree = Parse(text.c_str());
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        gAllocationsUntilFailure = -1;
        if (tree != nullptr) {
            // A parse that returns a tree has to return the whole one; a swallowed failure that
            // dropped a branch would show here.
            EXPECT_TRUE(ExpTokenTreesEqual(tree, reference.get()));
        }
        FreeExpTokenTree(tree);
    }
    EXPECT_GT(failures, 20);
}

TEST(ExpTokenTrees, VeryDeepTreesAreWalkedWithoutRecursion)
{
    // Deeper than any parse allows: built by hand, as a rewrite could.
    TExpToken* tree = AllocExpToken();
    tree->Kind = ekColumn;
    tree->Name = "a";
    // Each turn wraps the tree so far in one more node. Every third one holds it as an argument
    // and the others as Left, so a walk has to handle both kinds of link at great depth.
    // LinkParents can't be used on this tree, as it recurses once per level.
    for (int i = 0; i < 60000; ++i) {
        TExpToken* node = AllocExpToken();
        node->Kind = (i % 3 == 0) ? ekFunction : ekUnary;
        node->Code = (i % 3 == 0) ? std::uint8_t{fnUpper} : std::uint8_t{opNegate};
        if (node->Kind == ekFunction)
            node->Arguments.push_back(tree);
        else
            node->Left = tree;
        tree = node;
    }
    TExpToken* copy = CopyExpTokenTree(tree);
    EXPECT_TRUE(ExpTokenTreesEqual(tree, copy));
    // 60000 wrappers plus the column at the bottom.
    EXPECT_EQ(ExpTokenTreeDepth(copy), 60001);
    EXPECT_TRUE(ContainsColumn(copy));
    // The only column is the innermost node, so the search has to go through all the levels to
    // find it.
    EXPECT_NE(FindFirstColumn(copy), nullptr);
    FreeExpTokenTree(tree);
    FreeExpTokenTree(copy);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(copy, nullptr);
}

TEST(ExpTokenTrees, Searches)
{
    // x comes first in reading order although it lies deeper than y, inside a function argument,
    // so the search goes by position and not by depth.
    ParsedTree t(Parse("1 + LENGTH(x) > 2 AND y LIKE 'a%'"));
    TExpToken* first = FindFirstColumn(t.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name.Str(), "x");
    EXPECT_TRUE(ContainsColumn(t.get()));
    EXPECT_FALSE(ContainsAggregate(t.get()));

    ParsedTree c(Parse("1 + 2"));
    EXPECT_EQ(FindFirstColumn(c.get()), nullptr);
    EXPECT_FALSE(ContainsColumn(c.get()));

    // The aggregate is hidden under a minus sign inside a function argument, so the top node alone
    // gives no answer.
    ParsedTree agg(Parse("COALESCE(1, -SUM(a))"));
    EXPECT_TRUE(ContainsAggregate(agg.get()));
    // The partial compare is not searched for aggregates, but is for columns.
    ParsedTree cmp(Parse("SUM(a) = 'x'"));
    // The kind is set by hand, which keeps the SUM below it in place and changes only how the node
    // is treated.
    cmp->Kind = ekPartialCompare;
    EXPECT_FALSE(ContainsAggregate(cmp.get()));
    EXPECT_TRUE(ContainsColumn(cmp.get()));

    EXPECT_EQ(AggregateCode("sum"), fnSum);
    EXPECT_EQ(AggregateCode("Sum"), fnSum);
    EXPECT_EQ(AggregateCode("SUM"), fnSum);
    EXPECT_EQ(AggregateCode("runsum"), fnRunSum);
    EXPECT_EQ(AggregateCode("Count"), fnCount);
    EXPECT_EQ(AggregateCode("avg"), fnAvg);
    EXPECT_EQ(AggregateCode("min"), fnMin);
    EXPECT_EQ(AggregateCode("MAX"), fnMax);
    // A name that is not an aggregate gives 0, so 0 must stay free of any aggregate's code.
    EXPECT_EQ(AggregateCode("TOTAL"), 0);
}

TEST(ExpTokenTrees, ConditionTests)
{
    // The test looks through the NOT at the top and judges the condition beneath it.
    ParsedTree notOr(Parse("NOT (a = 1 OR b = 2)"));
    EXPECT_TRUE(IsOrCondition(notOr.get()));
    EXPECT_FALSE(IsAndCondition(notOr.get()));
    ParsedTree andTree(Parse("a = 1 AND b = 2"));
    EXPECT_TRUE(IsAndCondition(andTree.get()));
    EXPECT_FALSE(IsOrCondition(andTree.get()));

    ParsedTree under(Parse("NOT (a = 1 AND b = 2)"));
    LinkParents(under.get());
    // under is the NOT, its Left the AND, and that node's Left the first comparison, so the NOT
    // lies two levels up.
    TExpToken* comparison = under->Left->Left;  // a = 1
    EXPECT_TRUE(IsUnderNot(comparison));
    // A NOT node counts as being under itself.
    EXPECT_TRUE(IsUnderNot(under.get()));
    EXPECT_FALSE(IsUnderNot(nullptr));
    // IsUnderNot climbs by the Parent links, so they have to be set before it is asked.
    LinkParents(andTree.get());
    EXPECT_FALSE(IsUnderNot(andTree->Left));
    EXPECT_FALSE(IsUnderNot(andTree->Left->Left));  // a column

    ParsedTree upper(Parse("UPPER(a)"));
    // The argument is a concatenation and not a plain column, so this is a case function but not
    // one of a column.
    ParsedTree lowerExpr(Parse("LOWER(a || 'x')"));
    ParsedTree search(Parse("TEXTSEARCH('w' IN memo)"));
    EXPECT_TRUE(IsUpperCall(upper.get()));
    EXPECT_TRUE(IsCaseFunctionOfColumn(upper.get()));
    EXPECT_FALSE(IsUpperCall(lowerExpr.get()));
    EXPECT_FALSE(IsCaseFunctionOfColumn(lowerExpr.get()));
    EXPECT_TRUE(IsTextSearchCall(search.get()));
    EXPECT_FALSE(IsTextSearchCall(upper.get()));
}

TEST(ExpTokenTrees, Rewrites)
{
    ParsedTree cmp(Parse("a >= 5"));
    TransposeComparison(cmp.get());
    // Swapping the sides of a >= 5 gives 5 <= a, so the code has to be mirrored for the meaning to
    // stay. PrintTree shows the text and therefore still prints >=.
    EXPECT_EQ(cmp->Code, opLessEqual);
    EXPECT_EQ(PrintTree(cmp.get()), "(>= i5 a)");  // the text is left as written

    ParsedTree both(Parse("a = 1 AND b = 2"));
    TransposeComparison(both.get());
    // AND has no mirror image and keeps its code. Just the two operands of the top node change
    // places; a = 1 and b = 2 are not turned round inside.
    EXPECT_EQ(both->Code, opAnd);
    EXPECT_EQ(PrintTree(both.get()), "(AND (= b i2) (= a i1))");

    const std::pair<std::uint8_t, std::uint8_t> mirrors[] = {
        {opGreater, opLess}, {opLess, opGreater}, {opGreaterEqual, opLessEqual},
        {opLessEqual, opGreaterEqual}, {opEqual, opEqual}, {opNotEqual, opNotEqual}, {opAdd, opAdd}};
    for (auto [from, to] : mirrors) {
        TExpToken n;
        // Equality and inequality are their own mirror, and a code that is no comparison, such as
        // opAdd, is left alone.
        n.Code = from;
        MirrorComparisonOperator(&n);
        EXPECT_EQ(n.Code, to);
    }

    // Combining: the first condition is stored as it is; one under an OR makes an OR node.
    ParsedTree orTree(Parse("a = 1 OR b = 2"));
    LinkParents(orTree.get());
    TExpToken* combined = nullptr;
    // Copies are combined because the result takes its conditions in as they are, while orTree
    // stays the owner of the originals.
    TExpToken* left = CopyExpTokenTree(orTree->Left);
    CombineConditions(combined, left);
    EXPECT_EQ(combined, left);
    TExpToken* right = CopyExpTokenTree(orTree->Right);
    // The parent decides how the condition is joined: set to the OR node it gives an OR, and null,
    // as for plain below, gives an AND.
    right->Parent = orTree.get();
    CombineConditions(combined, right);
    EXPECT_EQ(combined->Code, opOr);
    EXPECT_EQ(combined->Text, "OR");
    EXPECT_EQ(combined->DataType, fldBoolean);
    TExpToken* plain = CopyExpTokenTree(orTree->Right);
    plain->Parent = nullptr;
    CombineConditions(combined, plain);
    // Each call puts the earlier result on the left: first the OR of the two conditions, then an
    // AND above it with plain on the right.
    EXPECT_EQ(PrintTree(combined), "(AND (OR (= a i1) (= b i2)) (= b i2))");
    // Frees the three copies together, as they are all part of this tree by now.
    FreeExpTokenTree(combined);

    ParsedTree flag(Parse("Paid"));
    flag->DataType = fldBoolean;
    // The node is rewritten in place: it becomes the comparison and the column moves to a new node
    // on its left. Pointers to the old node, such as the one flag holds, therefore stay valid as
    // the root.
    MakeBooleanComparison(flag.get());
    EXPECT_EQ(flag->Kind, ekBinary);
    EXPECT_EQ(flag->Code, opEqual);
    EXPECT_EQ(flag->DataType, fldBoolean);
    EXPECT_EQ(flag->DataSize, 2);
    EXPECT_EQ(flag->Left->Kind, ekColumn);
    EXPECT_EQ(flag->Left->Name.Str(), "Paid");
    EXPECT_EQ(flag->Right->Text, "True");
    EXPECT_EQ(PrintTree(flag.get()), "(= Paid b1)");
}

TEST(ExpTokenTrees, ExchangeSubtrees)
{
    ParsedTree x(Parse("(a + b) * (c - d)"));
    // ExchangeSubtrees is given only the two nodes, so it relies on their Parent links to find
    // where they hang.
    LinkParents(x.get());
    TExpToken* plus = x->Left;
    TExpToken* minus = x->Right;
    TExpToken* a = plus->Left;
    TExpToken* d = minus->Right;
    // a moves to the right of the minus and d to the left of the plus: (a + b) * (c - d) turns
    // into (d + b) * (c - a), and both parent links follow.
    ExchangeSubtrees(a, d);
    EXPECT_EQ(PrintTree(x.get()), "(* (+ d b) (- c a))");
    EXPECT_EQ(a->Parent, minus);
    EXPECT_EQ(d->Parent, plus);
    // Two children of one parent trade places.
    ExchangeSubtrees(plus, minus);
    // Both places belong to the same node here, so the second replacement must not mistake the
    // node just put in for the one it is looking for. The operands keep the order the first
    // exchange gave them.
    EXPECT_EQ(PrintTree(x.get()), "(* (- c a) (+ d b))");
}

}  // namespace
}  // namespace vellum::test
