/*
 * Nodes of an expression tree: their fields and growing value buffer, how they are taken and given
 * back, and the walks and rewrites over whole trees. Nodes link to each other with plain pointers
 * and free no children, so a single node goes back through ReleaseExpToken and a whole tree
 * through FreeExpTokenTree. With a pool present, a released node goes to the thread's own spares
 * first and to the pool when those are full, and a spare is cleaned or overwritten when it is
 * taken again. Walks over a tree keep their own list of pending nodes instead of recursing, so a
 * deep tree cannot exhaust the call stack.
 */
#include "engine/expr/ExpToken.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/expr/ExpTokenStack.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// Windows-1252 simple upper-case mapping.
constexpr unsigned char UpperAnsiOf(unsigned c)
{
    // In this range and the next the capital lies 32 lower, as 0xE9 becomes 0xC9. 0xF7 is the
    // division sign between the letters and has no capital, so it maps to itself.
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    // Letters whose capital is not 32 lower: subtracting 32 from 0x9A would give 0x7A, a plain
    // "z".
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return static_cast<unsigned char>(c);
    }
}

// The table is filled at compile time, so SameTextNoCase works even during static initialization
// of other objects.
struct UpperTable {
    unsigned char map[256];
    constexpr UpperTable() : map()
    {
        for (unsigned c = 0; c < 256; ++c) map[c] = UpperAnsiOf(c);
    }
};

constexpr UpperTable kUpper;

// A stack that lives in the caller's frame until it outgrows it: the tree walks need no
// heap for ordinary trees and still never recurse on deep ones.
template <typename T, std::size_t N = 48>
class WalkStack {
public:
    bool empty() const { return size_ == 0; }
    void push(const T& value)
    {
        // The first N entries live in local_ and later ones in spill_, so spill_ holds size_ - N
        // entries once size_ exceeds N. With N = 48 the 49th push is the first to allocate. size_
        // changes only after the entry is stored, so a failed push leaves the stack as it was.
        if (size_ < N)
            local_[size_] = value;
        else
            spill_.push_back(value);
        ++size_;
    }
    // The stack must not be empty. The reference must not be used after a push or pop, since
    // spill_ may move its entries when it grows.
    T& top() { return size_ <= N ? local_[size_ - 1] : spill_.back(); }
    T pop()
    {
        // Copied out first, because top() may refer to the entry of spill_ that the next line
        // destroys.
        T value = top();
        if (size_ > N) spill_.pop_back();
        --size_;
        return value;
    }

private:
    std::size_t size_ = 0;
    T local_[N];  // only the first size_ entries are ever read
    std::vector<T> spill_;
};

}  // namespace

// Compares byte by byte under the Windows-1252 mapping, so the result does not depend on the
// process locale. Zero bytes inside the text count like other bytes, and two empty texts are
// equal.
bool SameTextNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter where char is signed: 0xE9 would otherwise become a negative index.
        if (kUpper.map[static_cast<unsigned char>(a[i])] != kUpper.map[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Node

TExpToken::TExpToken() { NewValueBuffer(); }

// Releases what the node itself holds, such as its value buffer, and does not follow Left, Right,
// Third or Arguments.
TExpToken::~TExpToken() = default;

// Leaves a zeroed buffer of the default size. A larger one is dropped, so a reused node does not
// carry the memory of a long value along.
void TExpToken::NewValueBuffer()
{
    // A buffer of the default size is as good as new once zeroed.
    if (value_ && valueCapacity_ == ExpValueBufferStep) {
        std::memset(value_.get(), 0, ExpValueBufferStep);
        return;
    }
    value_.reset();
    // Must be zero before growing: with the old capacity still there, GrowValueBuffer could return
    // early and leave value_ null.
    valueCapacity_ = 0;
    GrowValueBuffer(ExpValueDefaultRequest);
}

// Only ever enlarges, and keeps the bytes already there. The capacity is a whole number of steps:
// a request of one byte more than a step gives two steps.
void TExpToken::GrowValueBuffer(std::int32_t n)
{
    if (n <= valueCapacity_) return;
    // Computed in 64 bits, because a request near INT32_MAX plus the rounding would overflow 32
    // bits before the check below.
    std::int64_t rounded = (static_cast<std::int64_t>(n) + ExpValueBufferStep - 1) / ExpValueBufferStep *
                           ExpValueBufferStep;
    if (rounded > INT32_MAX) throw std::bad_alloc();
    // Allocated before value_ is touched, so a failure leaves the node with its old buffer and
    // capacity.
    auto grown = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(rounded));  // zeroed
    if (value_ && valueCapacity_ > 0) std::memcpy(grown.get(), value_.get(), static_cast<std::size_t>(valueCapacity_));
    value_ = std::move(grown);
    valueCapacity_ = static_cast<std::int32_t>(rounded);
}

// Sets the size and makes room for it; a negative size counts as 0. Shrinking changes DataSize
// alone, and the bytes behind it stay in the buffer.
void TExpToken::SetDataSize(std::int32_t n)
{
    if (n < 0) n = 0;
    // An unchanged size returns without looking at the buffer, so code that writes DataSize
    // directly must see to it that the buffer holds that many bytes.
    if (n == DataSize) return;
    GrowValueBuffer(n);
    DataSize = n;
}

// Brings a used node back to its starting state. The links are dropped without freeing what they
// point to, so children must have been freed or taken over by then.
void TExpToken::Reset()
{
    Text.clear();
    Kind = 0;
    Code = 0;
    OptLevel = 0;
    OptFlag = 0;
    EstimatedCount = -1;
    EstimatedCost = -1;
    Depth = 0;
    Name.Clear();
    FieldNo = 0;
    Qualifier.Clear();
    TableObject = nullptr;
    SubQuery = nullptr;
    IsNull = 0;
    IsParameter = 0;
    PartialLength = 0;
    CaseInsensitive = 0;
    DataType = 0;
    SubType = 0;
    DataSize = 0;
    Scale = 0;
    FromConstant = 0;
    SavedDataType = 0;
    SavedSubType = 0;
    SavedDataSize = 0;
    SavedScale = 0;
    Parent = nullptr;
    Left = nullptr;
    Right = nullptr;
    Third = nullptr;
    Arguments.clear();
    LeftOffset = 0;
    RightOffset = 0;
    ThirdOffset = 0;
    FirstArgOffset = 0;
    WritePos = 0;
    ReadPos = 0;
    // This may have to allocate and so may throw; AllocExpToken then gives the node back.
    NewValueBuffer();
}

// A shallow copy: both nodes then point to the same children, parent, table object and sub-query.
// Value bytes, Arguments, Third, the offsets and the read and write positions are left out, and
// the two callers treat those differently.
void TExpToken::CopyPropertiesOf(const TExpToken& source)
{
    // The text comes early because copying it may fail, while the links are set at the very end. A
    // node whose copy fails here has not taken over Left or Right and can be released alone.
    Text = source.Text;
    Kind = source.Kind;
    Code = source.Code;
    OptLevel = source.OptLevel;
    OptFlag = source.OptFlag;
    EstimatedCount = source.EstimatedCount;
    EstimatedCost = source.EstimatedCost;
    Depth = source.Depth;
    // The names' used bytes only.
    Name.Assign(source.Name.View());
    FieldNo = source.FieldNo;
    Qualifier.Assign(source.Qualifier.View());
    TableObject = source.TableObject;
    SubQuery = source.SubQuery;
    IsNull = source.IsNull;
    IsParameter = source.IsParameter;
    PartialLength = source.PartialLength;
    CaseInsensitive = source.CaseInsensitive;
    DataType = source.DataType;
    SubType = source.SubType;
    DataSize = source.DataSize;
    Scale = source.Scale;
    FromConstant = source.FromConstant;
    SavedDataType = source.SavedDataType;
    SavedSubType = source.SavedSubType;
    SavedDataSize = source.SavedDataSize;
    SavedScale = source.SavedScale;
    Parent = source.Parent;
    Left = source.Left;
    Right = source.Right;
}

// Copies fields, value bytes and the argument list, but keeps this node's own Third, offsets and
// positions. The children are shared afterwards, so a caller that builds a separate tree must
// clear Left, Right and Arguments before either tree is freed, as CopyExpTokenTree does.
void TExpToken::Assign(const TExpToken& source)
{
    if (&source == this) return;
    // What may fail comes first: a node left half-assigned never links to the source's children.
    GrowValueBuffer(source.valueCapacity_);
    std::vector<TExpToken*> arguments(source.Arguments);
    CopyPropertiesOf(source);
    // When this node's buffer is the larger one, the bytes past the source's capacity keep their
    // old contents.
    if (source.valueCapacity_ > 0)
        std::memcpy(value_.get(), source.value_.get(), static_cast<std::size_t>(source.valueCapacity_));
    Arguments = std::move(arguments);
}

// Gives the result of Reset followed by Assign without clearing bytes that are about to be
// overwritten. Children are shared with the source as in Assign, but Third, the offsets and the
// positions end up cleared.
void TExpToken::MakeCopyOf(const TExpToken& source)
{
    if (&source == this) return;
    // The buffer Reset and Assign would leave: the source's size, at least the default one.
    const std::int32_t capacity = std::max(source.valueCapacity_, ExpValueBufferStep);
    // A buffer of another capacity is replaced. One of the right capacity is zeroed only when the
    // source has fewer bytes than that, since otherwise the copy below overwrites all of it.
    if (valueCapacity_ != capacity) {
        value_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity));  // zeroed
        valueCapacity_ = capacity;
    } else if (source.valueCapacity_ < capacity) {
        std::memset(value_.get(), 0, static_cast<std::size_t>(capacity));
    }
    Arguments.assign(source.Arguments.begin(), source.Arguments.end());
    if (source.valueCapacity_ > 0)
        std::memcpy(value_.get(), source.value_.get(), static_cast<std::size_t>(source.valueCapacity_));
    CopyPropertiesOf(source);
    // CopyPropertiesOf does not touch this field or the ones below, so a reused node would keep
    // values from its earlier use.
    Third = nullptr;
    LeftOffset = 0;
    RightOffset = 0;
    ThirdOffset = 0;
    FirstArgOffset = 0;
    WritePos = 0;
    ReadPos = 0;
}

// Grows the list as needed with empty slots: index 2 on an empty list gives two nil entries and
// the node. A node already in the slot is not freed, and the Parent of the new one is not set.
void TExpToken::SetArgument(std::size_t i, TExpToken* node)
{
    if (i >= Arguments.size()) Arguments.resize(i + 1, nullptr);
    Arguments[i] = node;
}

// Compares two nodes without their children; ExpTokenTreesEqual adds those. Names ignore case, and
// value bytes count only for constants. Text, FieldNo and TableObject are not looked at.
bool TExpToken::SameNode(const TExpToken& other) const
{
    if (Kind != other.Kind || Code != other.Code) return false;
    if (!SameTextNoCase(Name.View(), other.Name.View())) return false;
    if (!SameTextNoCase(Qualifier.View(), other.Qualifier.View())) return false;
    if (IsParameter != other.IsParameter || PartialLength != other.PartialLength ||
        CaseInsensitive != other.CaseInsensitive)
        return false;
    if (DataType != other.DataType || SubType != other.SubType || DataSize != other.DataSize ||
        Scale != other.Scale)
        return false;
    if (Kind == ekConstant) {
        if (IsNull != other.IsNull) return false;
        // DataSize is equal in both nodes here, but it can be set without growing a buffer, so the
        // compare is also limited to what each buffer holds.
        std::int32_t n = std::min({DataSize, valueCapacity_, other.valueCapacity_});
        if (n > 0 && std::memcmp(value_.get(), other.value_.get(), static_cast<std::size_t>(n)) != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Pool access

namespace {

// A few spares of this thread in front of the process pool: evaluation takes and gives back
// nodes per record, and only its own thread ever sees them, so they need no lock.
class TThreadSpares {
public:
    static constexpr std::size_t Capacity = 16;

    TThreadSpares() = default;
    // Runs when the thread ends and deletes the spares directly, so it does not need the pool to
    // exist still.
    ~TThreadSpares()
    {
        while (count_ > 0) delete tokens_[--count_];
    }
    TThreadSpares(const TThreadSpares&) = delete;
    TThreadSpares& operator=(const TThreadSpares&) = delete;

    TExpToken* Take() { return count_ > 0 ? tokens_[--count_] : nullptr; }
    // False when all 16 places are taken; the token then still belongs to the caller.
    bool Keep(TExpToken* token)
    {
        if (count_ >= Capacity) return false;
        tokens_[count_++] = token;
        return true;
    }

private:
    TExpToken* tokens_[Capacity] = {};
    std::size_t count_ = 0;
};

thread_local TThreadSpares tThreadSpares;

}  // namespace

// Takes a cleared spare of this thread if there is one, otherwise a node from the pool. Without a
// pool the node comes from the heap, and ReleaseExpToken deletes it if there is still no pool by
// then.
TExpToken* AllocExpToken()
{
    TExpTokenStack* pool = ExpTokenPool();
    if (pool == nullptr) return new TExpToken();
    TExpToken* token = tThreadSpares.Take();
    if (token == nullptr) return pool->Pop();
    try {
        // Spares are kept with their old contents, so the cleaning happens here, before the caller
        // sees the node.
        token->Reset();
    } catch (...) {
        ReleaseExpToken(token);
        throw;
    }
    return token;
}

// Does the work of AllocExpToken and a copy in one step, filling a spare with MakeCopyOf instead
// of resetting it first. The copy still points to the source's children, so it must not be freed
// as a tree while they are in use.
TExpToken* AllocExpTokenCopy(const TExpToken& source)
{
    TExpTokenStack* pool = ExpTokenPool();
    if (pool == nullptr) {
        auto token = std::make_unique<TExpToken>();
        token->MakeCopyOf(source);
        return token.release();
    }
    TExpToken* token = tThreadSpares.Take();
    if (token == nullptr) return pool->PopCopy(source);
    try {
        token->MakeCopyOf(source);
    } catch (...) {
        ReleaseExpToken(token);
        throw;
    }
    return token;
}

// Gives back one node; its children are not followed and must be owned elsewhere or already gone.
// Deleting the node or keeping it as a spare also clears the caller's pointer, so it cannot be
// used again by mistake.
void ReleaseExpToken(TExpToken*& token)
{
    if (token == nullptr) return;
    TExpTokenStack* pool = ExpTokenPool();
    if (pool == nullptr) {
        delete token;
        token = nullptr;
    } else if (tThreadSpares.Keep(token)) {
        token = nullptr;
    } else {
        pool->Push(token);
    }
}

// ---------------------------------------------------------------------------------------
// Trees

namespace {

// Children in the order the tree operations visit them: left, right, then the arguments.
template <typename Fn>
void ForEachChild(const TExpToken* node, Fn&& fn)
{
    // Third is not visited here; a walk that needs it, such as ExpTokenTreeDepth, adds it itself.
    if (node->Left) fn(node->Left);
    if (node->Right) fn(node->Right);
    for (TExpToken* arg : node->Arguments)
        if (arg) fn(arg);
}

}  // namespace

// Copies the tree from the top down, each new node waiting in the list until its own children are
// copied. Children under Third are not copied, and table objects and sub-queries stay shared with
// the source.
TExpToken* CopyExpTokenTree(const TExpToken* tree)
{
    if (tree == nullptr) return nullptr;
    // A node that fails to take its source's fields holds no links yet and goes back alone.
    auto copyNode = [](const TExpToken* source) {
        TExpToken* node = AllocExpToken();
        try {
            node->Assign(*source);
        } catch (...) {
            ReleaseExpToken(node);
            throw;
        }
        return node;
    };
    TExpToken* root = copyNode(tree);
    // Each entry: a source node and its copy, whose links still need filling.
    WalkStack<std::pair<const TExpToken*, TExpToken*>> pending;
    try {
        // Assign made the root point to the source's children. These links are cut before anything
        // is pushed, or a failure would make FreeExpTokenTree free the source's nodes.
        root->Left = nullptr;
        root->Right = nullptr;
        // Keeps the number of slots, nil ones included, so that argument i of the copy matches
        // argument i of the source.
        root->Arguments.assign(tree->Arguments.size(), nullptr);
        pending.push({tree, root});
        while (!pending.empty()) {
            auto [source, copy] = pending.pop();
            // The new node is linked into the copy before anything else can fail.
            auto copyChild = [&](const TExpToken* child, TExpToken*& slot) {
                TExpToken* node = copyNode(child);
                node->Left = nullptr;
                node->Right = nullptr;
                node->Arguments.assign(child->Arguments.size(), nullptr);
                // A child whose source has no parent gets none either. The root is not handled
                // here and keeps the parent pointer of the source's root.
                if (node->Parent != nullptr) node->Parent = copy;
                slot = node;
                pending.push({child, node});
            };
            if (source->Left) copyChild(source->Left, copy->Left);
            if (source->Right) copyChild(source->Right, copy->Right);
            for (std::size_t i = 0; i < source->Arguments.size(); ++i)
                if (source->Arguments[i]) copyChild(source->Arguments[i], copy->Arguments[i]);
        }
    } catch (...) {
        FreeExpTokenTree(root);
        throw;
    }
    return root;
}

// Walks both trees in step, comparing pairs from the same position. Order matters: a + b and b + a
// differ. Two nil trees are equal, and Third is not compared.
bool ExpTokenTreesEqual(const TExpToken* a, const TExpToken* b)
{
    WalkStack<std::pair<const TExpToken*, const TExpToken*>> pending;
    pending.push({a, b});
    while (!pending.empty()) {
        auto [x, y] = pending.pop();
        if (x == nullptr || y == nullptr) {
            if (x != y) return false;
            continue;
        }
        if (!x->SameNode(*y)) return false;
        // The sizes must agree before the loop below uses one index for both lists.
        if (x->Arguments.size() != y->Arguments.size()) return false;
        pending.push({x->Left, y->Left});
        pending.push({x->Right, y->Right});
        for (std::size_t i = 0; i < x->Arguments.size(); ++i) pending.push({x->Arguments[i], y->Arguments[i]});
    }
    return true;
}

// Frees a tree whose nodes are each reached through one link only; a node shared by two parents
// would be released twice. The caller's pointer is nil afterwards.
void FreeExpTokenTree(TExpToken*& tree)
{
    if (tree == nullptr) return;
    // Post-order: a node goes back to the pool only after all of its descendants; every
    // link is cleared as its subtree is taken, so no pooled node stays reachable.
    struct Entry {
        TExpToken* node;
        // Where the search for the next argument goes on when the walk returns to this node.
        std::size_t nextArg;
    };
    WalkStack<Entry> pending;
    pending.push({tree, 0});
    tree = nullptr;
    while (!pending.empty()) {
        Entry& top = pending.top();
        TExpToken* node = top.node;
        TExpToken* child = nullptr;
        // Each visit takes one child and clears its link, so the next visit finds the following
        // one. A node with a left child and two arguments is visited four times: Left, argument 0,
        // argument 1, and then it has nothing left and is released.
        if (node->Left) {
            std::swap(child, node->Left);
        } else if (node->Right) {
            std::swap(child, node->Right);
        } else if (node->Third) {
            std::swap(child, node->Third);
        } else {
            while (top.nextArg < node->Arguments.size() && child == nullptr) {
                std::swap(child, node->Arguments[top.nextArg]);
                ++top.nextArg;
            }
        }
        if (child != nullptr) {
            pending.push({child, 0});  // invalidates top
            continue;
        }
        // The slots are all nil by now. The entry is popped before the release, and node is a copy
        // of the pointer, so nothing reads the popped entry.
        node->Arguments.clear();
        pending.pop();
        ReleaseExpToken(node);
    }
}

// Counts nodes on the longest path, including those under Third: nil gives 0, a single constant 1,
// a + b gives 2.
int ExpTokenTreeDepth(const TExpToken* tree)
{
    int deepest = 0;
    WalkStack<std::pair<const TExpToken*, int>> pending;
    if (tree) pending.push({tree, 1});
    while (!pending.empty()) {
        auto [node, depth] = pending.pop();
        deepest = std::max(deepest, depth);
        ForEachChild(node, [&](const TExpToken* child) { pending.push({child, depth + 1}); });
        if (node->Third) pending.push({node->Third, depth + 1});
    }
    return deepest;
}

namespace {

// Precedence levels of the parser, loosest first; calls, constants, columns and sub-selects
// are primaries.
enum GrammarLevel : int { glOr = 1, glAnd, glNot, glComparison, glAdditive, glMultiplicative, glSign, glPrimary };

int GrammarLevelOf(const TExpToken* node)
{
    switch (node->Kind) {
    case ekBinary:
        switch (node->Code) {
        case opOr: return glOr;
        case opAnd: return glAnd;
        case opAdd:
        case opSubtract: return glAdditive;
        case opMultiply:
        case opDivide: return glMultiplicative;
        // The remaining binary operators are the comparisons.
        default: return glComparison;
        }
    case ekUnary:
        if (node->Code == opNot) return glNot;
        return node->Code == opNegate || node->Code == opUnaryPlus ? glSign : glComparison;
    case ekPartialCompare:
    case ekPredicate: return glComparison;
    default: return glPrimary;
    }
}

// The loosest level the parser reads without parentheses in a child's place.
int LeftLevel(const TExpToken* node)
{
    switch (GrammarLevelOf(node)) {
    case glOr: return glOr;
    case glAnd: return glAnd;
    // NOT reads a comparison, so a NOT, AND or OR directly below it counts as standing in
    // parentheses.
    case glNot: return glComparison;
    case glMultiplicative: return glMultiplicative;
    case glSign: return glPrimary;
    default: return glAdditive;  // comparisons, predicates and + - take additive operands
    }
}

int RightLevel(const TExpToken* node)
{
    // One level tighter than the node itself, because operators of one level group from the left:
    // a - b - c needs no parentheses, while a - (b - c) does.
    const int level = GrammarLevelOf(node);
    return level == glComparison ? glAdditive : level + 1;
}

int ArgumentLevel(const TExpToken* node, std::size_t i)
{
    if (node->Kind == ekPredicate) return glAdditive;
    switch (node->Code) {
    case fnIf:
    // The first argument is read as a whole condition, so an OR there needs no parentheses.
    case fnIfNull: return i == 0 ? glOr : glAdditive;
    case fnCast: return i == 0 ? glAdditive : glPrimary;
    case fnRound:
    case fnTextSearch:
    case fnTextOccurs: return i == 1 ? glPrimary : glAdditive;
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
    case fnLastAutoInc:
    case fnIdentCurrent: return i == 0 ? glPrimary : glAdditive;
    default: return glAdditive;
    }
}

}  // namespace

// Tells how deeply primaries nest when the tree is written out with only the parentheses it needs.
// a + b + c + d gives 1 although its tree is 4 deep. (a OR b) AND c gives 2: the OR is looser than
// what AND takes on its left, so outer becomes 1 and the column a inside adds one more.
int ExpTokenTreeNesting(const TExpToken* tree)
{
    // Each entry: a node, the nesting of the primary it stands in, and the loosest level its
    // place takes without parentheses.
    struct Entry {
        const TExpToken* node;
        int outer;
        int loosest;
    };
    int deepest = 0;
    WalkStack<Entry> pending;
    if (tree) pending.push({tree, 0, glOr});
    while (!pending.empty()) {
        auto [node, outer, loosest] = pending.pop();
        const int level = GrammarLevelOf(node);
        if (level < loosest) outer += 1;  // in parentheses, a primary of its own
        if (level == glPrimary) {
            const int nesting = outer + 1;
            deepest = std::max(deepest, nesting);
            // Arguments stand inside the call, so they start from its nesting: UPPER(a) gives 2.
            for (std::size_t i = 0; i < node->Arguments.size(); ++i)
                if (node->Arguments[i]) pending.push({node->Arguments[i], nesting, ArgumentLevel(node, i)});
            continue;
        }
        deepest = std::max(deepest, outer);
        if (node->Left) pending.push({node->Left, outer, LeftLevel(node)});
        if (node->Right) pending.push({node->Right, outer, RightLevel(node)});
        for (const TExpToken* arg : node->Arguments)
            if (arg) pending.push({arg, outer, glAdditive});
        if (node->Third) pending.push({node->Third, outer, glOr});
    }
    return deepest;
}

namespace {

// Pre-order walk over the children the column searches look at; stops when visit answers true.
template <typename Visit>
const TExpToken* FindInTree(const TExpToken* tree, bool intoPartialCompare, Visit&& visit)
{
    // The kind decides which links are followed: the left one for a unary node, both for a binary
    // one, the arguments for functions and predicates. Sub-selects are not entered, which is why
    // PrepareOperand tests for them separately from ContainsColumn.
    WalkStack<const TExpToken*> pending;
    if (tree) pending.push(tree);
    while (!pending.empty()) {
        const TExpToken* node = pending.pop();
        if (visit(node)) return node;
        switch (node->Kind) {
        case ekUnary:
            if (node->Left) pending.push(node->Left);
            break;
        case ekPartialCompare:
            if (!intoPartialCompare) break;
            [[fallthrough]];
        case ekBinary:
            // Pushed in reverse, since the last one pushed is visited first; the arguments below
            // run backwards for the same reason. Nodes are thus met from left to right, which
            // FindFirstColumn relies on.
            if (node->Right) pending.push(node->Right);
            if (node->Left) pending.push(node->Left);
            break;
        case ekFunction:
        case ekPredicate:
            for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it)
                if (*it) pending.push(*it);
            break;
        default:
            break;
        }
    }
    return nullptr;
}

}  // namespace

TExpToken* FindFirstColumn(TExpToken* tree)
{
    const TExpToken* found = FindInTree(tree, true, [](const TExpToken* n) { return n->Kind == ekColumn; });
    return const_cast<TExpToken*>(found);
}

// When this is false, the cursor preparation computes an operand once without a record, so each
// kind that can hold a column must be followed by FindInTree.
bool ContainsColumn(const TExpToken* tree)
{
    return FindInTree(tree, true, [](const TExpToken* n) { return n->Kind == ekColumn; }) != nullptr;
}

// Also finds an aggregate inside the arguments of another function, but does not look into partial
// compares.
bool ContainsAggregate(const TExpToken* tree)
{
    return FindInTree(tree, false, [](const TExpToken* n) {
               return n->Kind == ekFunction && IsAggregateCode(n->Code);
           }) != nullptr;
}

// Follows Left, Right and Arguments whatever the node's kind, unlike FindInTree, and so also looks
// below partial compares and odd shapes. Nil links are pushed too and skipped when taken.
bool ContainsSubSelect(const TExpToken* tree)
{
    std::vector<const TExpToken*> pending{tree};
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        if (n->Kind == ekSubSelect) return true;
        pending.push_back(n->Left);
        pending.push_back(n->Right);
        for (const TExpToken* argument : n->Arguments) pending.push_back(argument);
    }
    return false;
}

namespace {

// Leading NOTs are passed over, so NOT (a OR b) counts as an OR condition too.
bool IsConnective(const TExpToken* node, std::uint8_t code)
{
    while (node != nullptr && node->Kind == ekUnary && node->Code == opNot) node = node->Left;
    return node != nullptr && node->Kind == ekBinary && node->Code == code;
}

}  // namespace

bool IsOrCondition(const TExpToken* node) { return IsConnective(node, opOr); }

bool IsAndCondition(const TExpToken* node) { return IsConnective(node, opAnd); }

// Climbs from the node itself through binary nodes to the nearest unary one, which decides. For a
// = b within NOT (a = b AND c) the path is the comparison, the AND, then the NOT: true. A node
// that is neither unary nor binary ends the climb with false, even at the start.
bool IsUnderNot(const TExpToken* node)
{
    // Bounded by the tree depth: a parent chain longer than any tree is a cycle.
    for (int steps = 0; node != nullptr && steps <= MaxExpTreeDepth; ++steps) {
        if (node->Kind == ekUnary) return node->Code == opNot;
        if (node->Kind != ekBinary) return false;
        node = node->Parent;
    }
    return false;
}

bool IsUpperCall(const TExpToken* node)
{
    return node != nullptr && node->Kind == ekFunction && node->Code == fnUpper;
}

// The argument must be the column itself: UPPER(name) qualifies, UPPER(name + 'x') does not.
bool IsCaseFunctionOfColumn(const TExpToken* node)
{
    return node != nullptr && node->Kind == ekFunction && (node->Code == fnUpper || node->Code == fnLower) &&
           node->Arguments.size() == 1 && node->Arguments[0] != nullptr && node->Arguments[0]->Kind == ekColumn;
}

bool IsTextSearchCall(const TExpToken* node)
{
    return node != nullptr && node->Kind == ekFunction && node->Code == fnTextSearch;
}

// The name is matched as a whole without regard to case, so "Sum" is found; 0 means it is no
// aggregate.
std::uint8_t AggregateCode(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::uint8_t> kAggregates[] = {
        {"SUM", fnSum}, {"RUNSUM", fnRunSum}, {"AVG", fnAvg}, {"MIN", fnMin}, {"MAX", fnMax}, {"COUNT", fnCount},
    };
    for (const auto& [word, code] : kAggregates)
        if (SameTextNoCase(name, word)) return code;
    return 0;
}

// Gives the operator that fits exchanged operands, not the opposite one: > becomes <, not <=.
// Equality and inequality read the same both ways and stay.
void MirrorComparisonOperator(TExpToken* node)
{
    switch (node->Code) {
    case opGreater: node->Code = opLess; break;
    case opLess: node->Code = opGreater; break;
    case opGreaterEqual: node->Code = opLessEqual; break;
    case opLessEqual: node->Code = opGreaterEqual; break;
    default: break;
    }
}

void SwapOperands(TExpToken* node) { std::swap(node->Left, node->Right); }

// The two steps belong together: 5 > x becomes x < 5, while either one alone would change the
// meaning.
void TransposeComparison(TExpToken* node)
{
    MirrorComparisonOperator(node);
    SwapOperands(node);
}

// Moves each subtree to the other's place. Neither may contain the other, or the links would form
// a cycle. Only Left and Right of the parents are updated, and a node without a parent has no link
// to update, so a caller holding it as a root must change its own pointer.
void ExchangeSubtrees(TExpToken* a, TExpToken* b)
{
    if (a == nullptr || b == nullptr || a == b) return;
    TExpToken* parentA = a->Parent;
    TExpToken* parentB = b->Parent;
    // Needed because two separate replacements under one parent can cancel out. With b left and a
    // right, the first would put a on both sides and the second would find the left a and put b
    // back there, leaving the old order.
    if (parentA != nullptr && parentA == parentB) {
        // Two children of one parent trade places.
        if ((parentA->Left == a && parentA->Right == b) || (parentA->Left == b && parentA->Right == a))
            std::swap(parentA->Left, parentA->Right);
        return;
    }
    auto replace = [](TExpToken* parent, TExpToken* from, TExpToken* to) {
        if (parent == nullptr) return;
        if (parent->Left == from)
            parent->Left = to;
        else if (parent->Right == from)
            parent->Right = to;
    };
    replace(parentB, b, a);
    replace(parentA, a, b);
    a->Parent = parentB;
    b->Parent = parentA;
}

// Adds a condition to a growing one and takes over both. The first is used as it is; later ones
// become the right side of a new node, so p, q, r give ((p AND q) AND r). Their Parent pointers
// are left as they were.
void CombineConditions(TExpToken*& combined, TExpToken* condition)
{
    if (combined == nullptr) {
        combined = condition;
        return;
    }
    TExpToken* node = AllocExpToken();
    node->Kind = ekBinary;
    node->DataType = fldBoolean;
    node->SetDataSize(2);
    // The connective comes from the node the condition stood under, so parts of an OR are joined
    // by OR again. That parent must still exist and hold its code when this is called.
    if (condition != nullptr && condition->Parent != nullptr) {
        node->Text = condition->Parent->Text;
        node->Code = condition->Parent->Code;
    } else {
        node->Text = "AND";
        node->Code = opAnd;
    }
    node->Left = combined;
    node->Right = condition;
    combined = node;
}

// Turns a node x in place into x = True. The node keeps its address, so its parent's link stays
// valid, while its former contents move into a new left child.
void MakeBooleanComparison(TExpToken* node)
{
    // Both new nodes are taken and the copy is filled before the node changes, so a failure leaves
    // it as it was.
    TExpToken* copy = AllocExpToken();
    TExpToken* truth = nullptr;
    try {
        truth = AllocExpToken();
    } catch (...) {
        ReleaseExpToken(copy);
        throw;
    }
    try {
        copy->Assign(*node);
    } catch (...) {
        // Released singly: a copy that failed has no links to the children, which still belong to
        // the node.
        ReleaseExpToken(copy);
        ReleaseExpToken(truth);
        throw;
    }
    copy->Parent = node;
    truth->Text = "True";
    truth->Kind = ekConstant;
    truth->DataType = fldBoolean;
    truth->SetDataSize(2);
    // True as a two-byte value, low byte first.
    truth->Value()[0] = 1;
    truth->Value()[1] = 0;
    truth->Parent = node;
    node->Text = std::string(1, '=');
    node->Kind = ekBinary;
    node->Code = opEqual;
    node->DataType = fldBoolean;
    node->DataSize = 2;
    // The copy has taken over the arguments. Left in the list, they would be owned by two nodes
    // and released twice.
    node->Arguments.clear();
    node->Left = copy;
    node->Right = truth;
}

}  // namespace vellum
