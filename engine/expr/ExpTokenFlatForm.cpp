/*
 * Turns an expression tree into a flat byte buffer and back, and rewrites argument lists into the
 * link form that the older layout needs. Saving lists the nodes in pre-order, gives each one a
 * byte position, then writes the records with those positions as child offsets; the work fields
 * for this sit in the nodes themselves. Loading reads the current layout only, checks each record
 * as it goes, and builds the tree with an explicit stack. For the older layout, a tree with
 * arguments must first pass through ConvertArgListsToLinks, and the converted copy is what gets
 * saved.
 */
#include "engine/expr/ExpTokenFlatForm.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// The layouts differ at the end of a record: Current ends with an argument count and the first
// argument's offset, Legacy with the third link's offset. Nothing in the bytes tells which layout
// was used, so whoever reads them has to know.
enum class Layout { Current, Legacy };

// Bytes of a record besides its text, name and value: the length prefixes of all items and
// the fixed-width items.
constexpr std::size_t kCurrentFixedBytes = 18 * 4 + 34;
// Each item has a four-byte length prefix. The current layout has 18 items whose fixed-width
// contents add up to 34 bytes, so 106 in all; the older one has one item and four bytes less, so
// 98. An item added to or dropped from the record must change these sums, or every offset computed
// from them goes wrong.
constexpr std::size_t kLegacyFixedBytes = 17 * 4 + 30;

constexpr std::size_t FixedBytes(Layout layout)
{
    return layout == Layout::Current ? kCurrentFixedBytes : kLegacyFixedBytes;
}

// A negative DataSize counts as an empty value. Length computation and writing both go through
// here, so they agree on the size.
std::size_t ValueBytes(const TExpToken* node) { return node->DataSize > 0 ? static_cast<std::size_t>(node->DataSize) : 0; }

// Must equal exactly what SaveTree writes for the node, because child offsets are computed from it
// before any byte is written. In the current layout a node with the text "=", no name and no value
// takes 106 + 1 = 107 bytes.
std::size_t RecordLength(const TExpToken* node, Layout layout)
{
    return FixedBytes(layout) + node->Text.size() + node->Name.size() + ValueBytes(node);
}

// Raised for a tree that the chosen layout cannot express or whose total size does not fit a
// 32-bit offset.
[[noreturn]] void RefuseToWrite() { RaiseEngineError(VELLUM_INVALIDFILTER); }

// Appends length-prefixed items to the caller's vector, which it only references. Numbers go out
// byte by byte, lowest first, so the result does not depend on the byte order of the machine.
class RecordWriter {
public:
    explicit RecordWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void Bytes(const void* data, std::size_t n)
    {
        Int32Raw(static_cast<std::int32_t>(n));
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    void Byte(std::uint8_t value)
    {
        Int32Raw(1);
        out_.push_back(value);
    }
    void UInt16(std::uint16_t value)
    {
        Int32Raw(2);
        // Low byte first: field number 258 is written as 2, 1.
        out_.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void Int32(std::int32_t value)
    {
        Int32Raw(4);
        Int32Raw(value);
    }
    // The value item: the first size bytes of the buffer (zeros past its end).
    void Value(const TExpToken* node)
    {
        const std::size_t n = ValueBytes(node);
        Int32Raw(static_cast<std::int32_t>(n));
        // DataSize may exceed the bytes the buffer holds. The missing part is filled with zeros,
        // so the item still has the announced length and nothing is read past the buffer.
        const std::size_t held = std::min(n, static_cast<std::size_t>(node->ValueCapacity()));
        out_.insert(out_.end(), node->Value(), node->Value() + held);
        out_.insert(out_.end(), n - held, 0);
    }

private:
    void Int32Raw(std::int32_t value)
    {
        // The unsigned copy makes the shifts well defined for negative values too. 300 becomes 44,
        // 1, 0, 0.
        const auto u = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>(u >> shift));
    }

    std::vector<std::uint8_t>& out_;
};

// Works in three passes: order the nodes, assign positions, write. Positions must be complete
// before writing starts, since a parent's record comes before its children's and already names
// their offsets. Returns the byte count; a null tree gives 0 and an empty buffer. A refusal
// happens before the first record is written, so the buffer is then empty as well.
std::int32_t SaveTree(TExpToken* tree, std::vector<std::uint8_t>& buffer, Layout layout)
{
    buffer.clear();
    if (tree == nullptr) return 0;

    // Pre-order is the byte order of the records: a node, its left, its right subtree, then
    // its arguments (current layout) or its third subtree (older layout).
    std::vector<TExpToken*> order;
    std::vector<TExpToken*> pending{tree};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        order.push_back(node);
        if (layout == Layout::Current) {
            // The stack hands back the last node pushed first, so arguments go on from last to
            // first and the left child goes on last of all. For a node with left L and right R,
            // L's whole subtree is then listed before R.
            for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) {
                if (*it == nullptr) RefuseToWrite();
                pending.push_back(*it);
            }
        } else {
            // The older record has no place for an argument list, so a node that still has one was
            // not converted and cannot be saved.
            if (!node->Arguments.empty()) RefuseToWrite();
            if (node->Third) pending.push_back(node->Third);
        }
        if (node->Right) pending.push_back(node->Right);
        if (node->Left) pending.push_back(node->Left);
    }

    // Kept in 64 bits so that the sum cannot wrap before it is compared with the 32-bit limit. The
    // check after each node also keeps the next node's WritePos in range.
    std::uint64_t total = 0;
    for (TExpToken* node : order) {
        node->WritePos = static_cast<std::int32_t>(total);
        total += RecordLength(node, layout);
        if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) RefuseToWrite();
    }

    buffer.reserve(static_cast<std::size_t>(total));
    RecordWriter out(buffer);
    for (TExpToken* node : order) {
        // Zero can stand for "no child" because the root alone sits at position 0 and every other
        // record starts at least one fixed record length later.
        node->LeftOffset = node->Left ? node->Left->WritePos : 0;
        node->RightOffset = node->Right ? node->Right->WritePos : 0;
        // The order of these calls is the format. RecordReader::Read takes the items in the same
        // sequence, so a change here needs the same change there and in the fixed byte sums.
        // Fields not written, such as Qualifier, SubQuery and IsParameter, do not survive a save
        // and load.
        out.Bytes(node->Text.data(), node->Text.size());
        out.Byte(node->Kind);
        out.Byte(node->Code);
        out.Byte(node->OptLevel);
        out.Bytes(node->Name.data(), node->Name.size());
        out.UInt16(node->FieldNo);
        // The value's size goes out twice, here as a number and again as the prefix of the value
        // item; the reader refuses a record where the two differ.
        out.Int32(static_cast<std::int32_t>(ValueBytes(node)));
        out.Value(node);
        out.Byte(node->IsNull);
        out.Int32(node->PartialLength);
        out.Byte(node->CaseInsensitive);
        out.Byte(node->DataType);
        out.Byte(node->SubType);
        out.Byte(node->Scale);
        out.Int32(node->LeftOffset);
        out.Int32(node->RightOffset);
        if (layout == Layout::Current) {
            node->FirstArgOffset = node->Arguments.empty() ? 0 : node->Arguments.front()->WritePos;
            out.Int32(static_cast<std::int32_t>(node->Arguments.size()));
            out.Int32(node->FirstArgOffset);
        } else {
            node->ThirdOffset = node->Third ? node->Third->WritePos : 0;
            out.Int32(node->ThirdOffset);
        }
    }
    return static_cast<std::int32_t>(total);
}

// ---------------------------------------------------------------------------------------
// Reading

[[noreturn]] void RaiseDamaged() { RaiseEngineError(VELLUM_UNCOMPRESS); }

bool IsKnownFieldType(std::uint8_t type)
{
    // Type 0, meaning no type, passes as well; the NULL keyword has it.
    return type <= fldVarBytes || type == fldLargeInt;
}

bool IsValidCode(std::uint8_t kind, std::uint8_t code)
{
    switch (kind) {
    case ekUnary:
        return code == opIsNull || code == opIsNotNull || code == opNot || code == opNegate || code == opUnaryPlus;
    case ekBinary:
        return (code >= opEqual && code <= opLessEqual) || code == opAnd || code == opOr ||
               (code >= opAdd && code <= opDivide);
    case ekPartialCompare:
        return code == opEqual || code == opNotEqual;
    // The code of a column or constant is not checked, so any value is accepted.
    case ekColumn:
    case ekConstant:
        return true;
    case ekFunction:
        // The codes from fnSubstring to fnIdentCurrent run from 46 to 72 without a gap, so a range
        // test is enough. A new function code placed elsewhere needs its own test here.
        return IsAggregateCode(code) || code == fnUpper || code == fnLower ||
               (code >= fnSubstring && code <= fnIdentCurrent);
    case ekPredicate:
        // IN and NOT IN with a sub-select need a query, which no server sends.
        return code == prLike || code == prNotLike || code == prIn || code == prNotIn || code == prBetween ||
               code == prNotBetween;
    default:
        return false;  // sub-selects and unknown kinds never arrive from a server
    }
}

// Expects a kind and code that IsValidCode has accepted, since the default branches take whatever
// is not named as a known code. Keeping the counts right here means a loaded call has the
// arguments its function requires.
bool IsValidArgumentCount(std::uint8_t kind, std::uint8_t code, std::int32_t count)
{
    if (kind != ekFunction && kind != ekPredicate) return count == 0;
    auto between = [count](std::int32_t low, std::int32_t high) { return count >= low && count <= high; };
    if (kind == ekPredicate) {
        switch (code) {
        case prIn:
        case prNotIn: return count >= 2;
        case prBetween:
        case prNotBetween: return count == 3;
        // LIKE and NOT LIKE: operand and pattern.
        default: return count == 2;
        }
    }
    if (IsAggregateCode(code)) return count == 1;
    switch (code) {
    case fnSubstring: return between(2, 3);
    case fnReplace:
    case fnIf:
    case fnIfNull: return count == 3;
    case fnPos:
    case fnOccurs:
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
    case fnTextSearch:
    case fnTextOccurs: return count == 2;
    case fnCast: return between(1, 3);
    case fnRound: return between(1, 2);
    case fnCoalesce: return count >= 1;
    // The remaining functions take a single argument, among them UPPER, LOWER, LENGTH, ABS, the
    // EXTRACT parts and the two that take a table name.
    default: return count == 1;
    }
}

// Tells which children follow a record, not where they are. The records are in pre-order, so the
// next child's record starts where the reader already stands.
struct RecordLinks {
    bool hasLeft = false;
    bool hasRight = false;
    std::int32_t argumentCount = 0;
};

// Reads records of the current layout one after another from a buffer it does not own, which must
// outlive it. Every byte is fetched through Take, which refuses to go past the end, and any broken
// rule raises an error instead of returning a partial result.
class RecordReader {
public:
    RecordReader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    std::size_t Position() const { return pos_; }

    // Reads the record at the current position into the node and answers its links.
    RecordLinks Read(TExpToken* node)
    {
        node->ReadPos = static_cast<std::int32_t>(pos_);
        std::size_t n = ItemLength();
        node->Text.assign(reinterpret_cast<const char*>(Take(n)), n);
        node->Kind = Byte();
        node->Code = Byte();
        node->OptLevel = Byte();
        n = ItemLength();
        if (n > ShortString::Capacity) RaiseDamaged();
        node->Name.Assign(std::string_view(reinterpret_cast<const char*>(Take(n)), n));
        node->FieldNo = UInt16();
        // The size is checked against the bytes left before the buffer grows, so a false size
        // cannot cause a huge allocation. The upper limit leaves room for the terminating zero and
        // for rounding up to a 256-byte step without overflowing 32 bits.
        const std::int32_t size = Int32();
        if (size < 0 || static_cast<std::size_t>(size) > Remaining() ||
            size > std::numeric_limits<std::int32_t>::max() - ExpValueBufferStep)
            RaiseDamaged();
        if (ItemLength() != static_cast<std::size_t>(size)) RaiseDamaged();
        // One zero byte always follows the value, so a string is terminated.
        node->GrowValueBuffer(size + 1);
        node->DataSize = size;
        if (size > 0) std::memcpy(node->Value(), Take(static_cast<std::size_t>(size)), static_cast<std::size_t>(size));
        node->Value()[size] = 0;
        node->IsNull = Flag();
        node->PartialLength = Int32();
        node->CaseInsensitive = Flag();
        node->DataType = Byte();
        node->SubType = Byte();
        node->Scale = Byte();
        node->LeftOffset = Offset();
        node->RightOffset = Offset();
        const std::int32_t count = Int32();
        node->FirstArgOffset = Offset();

        if (node->PartialLength < 0 || !IsKnownFieldType(node->DataType)) RaiseDamaged();
        if (!IsValidCode(node->Kind, node->Code)) RaiseDamaged();
        // Every argument needs a record of its own in what is left of the buffer.
        if (count < 0 || static_cast<std::size_t>(count) > Remaining() / kCurrentFixedBytes) RaiseDamaged();
        // A count and a first-argument offset must appear together: 2 arguments with offset 0, or
        // none with an offset, is refused.
        if ((count != 0) != (node->FirstArgOffset != 0)) RaiseDamaged();
        if (!IsValidArgumentCount(node->Kind, node->Code, count)) RaiseDamaged();
        RecordLinks links{node->LeftOffset != 0, node->RightOffset != 0, count};
        switch (node->Kind) {
        case ekUnary:
            if (!links.hasLeft || links.hasRight) RaiseDamaged();
            break;
        case ekBinary:
        case ekPartialCompare:
            if (!links.hasLeft || !links.hasRight) RaiseDamaged();
            break;
        default:
            // Columns and constants are leaves, and functions and predicates hold their operands
            // in the argument list, so none of these kinds may have a left or right child here.
            if (links.hasLeft || links.hasRight) RaiseDamaged();
            break;
        }
        // The slots start out null and LoadExpTokenTree fills them one by one, so a load that
        // fails midway leaves null slots in the tree being freed.
        node->Arguments.assign(static_cast<std::size_t>(count), nullptr);
        return links;
    }

private:
    std::size_t Remaining() const { return length_ - pos_; }

    const std::uint8_t* Take(std::size_t n)
    {
        // Comparing with the bytes left, rather than adding n to the position, cannot overflow.
        if (n > Remaining()) RaiseDamaged();
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    std::uint32_t RawUInt32()
    {
        const std::uint8_t* p = Take(4);
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::size_t ItemLength()
    {
        const std::uint32_t n = RawUInt32();
        // A prefix is refused if it exceeds the 32-bit signed range or the bytes left, so callers
        // can use the result as a length at once.
        if (n > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) || n > Remaining())
            RaiseDamaged();
        return n;
    }
    const std::uint8_t* Fixed(std::size_t width)
    {
        // Fixed-width items carry a prefix too, and it must match exactly; a one-byte item
        // announced as two bytes is refused rather than skipped over.
        if (ItemLength() != width) RaiseDamaged();
        return Take(width);
    }
    std::uint8_t Byte() { return *Fixed(1); }
    std::uint8_t Flag()
    {
        std::uint8_t value = Byte();
        if (value > 1) RaiseDamaged();
        return value;
    }
    std::uint16_t UInt16()
    {
        const std::uint8_t* p = Fixed(2);
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    std::int32_t Int32()
    {
        if (ItemLength() != 4) RaiseDamaged();
        return static_cast<std::int32_t>(RawUInt32());
    }
    // A child offset: 0 (none) or a place inside the buffer.
    std::int32_t Offset()
    {
        // Only the range is checked. The loader uses an offset to learn whether a child exists and
        // never jumps to it.
        const std::int32_t offset = Int32();
        if (offset < 0 || static_cast<std::size_t>(offset) >= length_) RaiseDamaged();
        return offset;
    }

    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------
// Older layout

// The links a node takes in the older layout: left, right, third, and the arguments that
// are chained through the right link of the one before them. The older layout learns where
// an open chain (the values of IN, SUBSTRING's FROM without FOR, CAST's size without a
// scale) ends from a free right link, so the last member's right link must be free too.
struct LegacyLinks {
    TExpToken* left = nullptr;
    TExpToken* right = nullptr;
    TExpToken* third = nullptr;
    std::vector<std::pair<TExpToken*, TExpToken*>> chains;  // target, next
    TExpToken* chainEnd = nullptr;                          // last member of an open chain
};

// Only plans: the node and its arguments stay unchanged, so the caller can still refuse. Expects a
// function or predicate node without null arguments. For x IN (1, 2, 3) the plan is left = x,
// right = 1, the chains 1 to 2 and 2 to 3, and 3 as the chain's end.
LegacyLinks PlanLegacyLinks(const TExpToken* node)
{
    const std::vector<TExpToken*>& args = node->Arguments;
    // Has to run first in each case, because the cases then index args without checking.
    auto count = [&](std::size_t low, std::size_t high) {
        if (args.size() < low || args.size() > high) RefuseToWrite();
    };
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : nullptr; };
    LegacyLinks links;
    auto chain = [&](TExpToken* target, TExpToken* next) {
        if (next != nullptr) links.chains.emplace_back(target, next);
    };

    if (node->Kind == ekPredicate) {
        switch (node->Code) {
        case prIn:
        case prNotIn:
            count(2, std::numeric_limits<std::size_t>::max());
            links.left = args[0];
            links.right = args[1];
            for (std::size_t i = 1; i + 1 < args.size(); ++i) chain(args[i], args[i + 1]);
            links.chainEnd = args.back();
            break;
        case prBetween:
        case prNotBetween:
            count(3, 3);
            // The low bound goes to the right link and the high bound hangs from the low bound's
            // right link. There are always exactly three arguments, so no open end is recorded and
            // the high bound may use its own right link.
            links.left = args[0];
            links.right = args[1];
            chain(args[1], args[2]);
            break;
        default:  // LIKE, NOT LIKE, IN and NOT IN with a sub-select
            count(2, 2);
            links.left = args[0];
            links.right = args[1];
            break;
        }
        return links;
    }

    const std::uint8_t code = node->Code;
    if (IsAggregateCode(code) || code == fnUpper || code == fnLower || code == fnLength || code == fnAbs ||
        (code >= fnExtractYear && code <= fnExtractSecond)) {
        count(1, 1);
        links.left = args[0];
        return links;
    }
    switch (code) {
    case fnSubstring:
        count(2, 3);
        links.left = args[0];
        links.right = args[1];
        chain(args[1], arg(2));
        if (arg(2) == nullptr) links.chainEnd = args[1];
        break;
    case fnReplace:
        count(3, 3);
        // The order changes here: the string searched, last in the list, becomes the left link,
        // the search text the right link, and the replacement is chained to the search text.
        links.left = args[2];
        links.right = args[0];
        chain(args[0], args[1]);
        break;
    case fnPos:
    case fnOccurs:
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
        count(2, 2);
        // The arguments swap sides: the string, second in the list, goes left, and the search text
        // or trim character goes right.
        links.left = args[1];
        links.right = args[0];
        break;
    case fnCast:
        count(1, 3);
        links.left = args[0];
        links.right = arg(1);
        if (arg(1) != nullptr) chain(args[1], arg(2));
        // With a size but no scale the size ends the chain. With neither, arg(1) is null and there
        // is no chain end to check.
        if (arg(2) == nullptr) links.chainEnd = arg(1);
        break;
    case fnRound:
        count(1, 2);
        links.left = args[0];
        // The one optional argument sits directly in the right link, so a null link already says
        // it is absent and no chain is needed.
        links.right = arg(1);
        break;
    case fnIf:
        count(3, 3);
        links.left = args[0];
        links.right = args[1];
        // The only call that uses the third link, for the value taken when the condition is false.
        links.third = args[2];
        break;
    default:
        // COALESCE, IFNULL, the text search functions and LASTAUTOINC / IDENT_CURRENT keep
        // their arguments in the list, which the older layout does not carry.
        if (!args.empty()) RefuseToWrite();
        break;
    }
    return links;
}

// Moves the arguments of one node into its links; its descendants are already converted.
// Everything is checked before anything changes, so a refused node keeps its arguments.
void ConvertNode(TExpToken* node)
{
    // Other kinds already keep their operands in left and right, so they pass through unchanged.
    if (node->Kind != ekFunction && node->Kind != ekPredicate) {
        if (!node->Arguments.empty()) RefuseToWrite();
        return;
    }
    for (const TExpToken* a : node->Arguments)
        if (a == nullptr) RefuseToWrite();
    // Links already present would be overwritten below and their subtrees lost.
    if (node->Left || node->Right || node->Third) RefuseToWrite();
    LegacyLinks links = PlanLegacyLinks(node);
    // In x BETWEEN a + 1 AND 9 the low bound is an addition whose right link holds the 1, so 9
    // cannot be chained to it and the tree is refused.
    for (const auto& [target, next] : links.chains)
        if (target->Right != nullptr) RefuseToWrite();
    // In x IN (1, a + b) the last value's right link holds b, which would read as a further value
    // of the list.
    if (links.chainEnd != nullptr && links.chainEnd->Right != nullptr) RefuseToWrite();
    // Nothing from here on can fail, so a node is either fully converted or untouched, and each
    // argument stays reachable from one place only.
    node->Left = links.left;
    node->Right = links.right;
    node->Third = links.third;
    for (const auto& [target, next] : links.chains) target->Right = next;
    node->Arguments.clear();
}

}  // namespace

std::int32_t SaveExpTokenTree(TExpToken* tree, std::vector<std::uint8_t>& buffer)
{
    return SaveTree(tree, buffer, Layout::Current);
}

// Refuses any node that still has arguments, so trees with functions or predicates need
// ConvertArgListsToLinks first.
std::int32_t SaveExpTokenTreeLegacy(TExpToken* tree, std::vector<std::uint8_t>& buffer)
{
    return SaveTree(tree, buffer, Layout::Legacy);
}

// Returns the number of bytes used, which may be less than length; bytes after the tree are not
// looked at. A null buffer returns 0. The caller's tree pointer is set only on success, so after
// either a null buffer or an error it keeps its old value.
std::int32_t LoadExpTokenTree(const std::uint8_t* buffer, std::size_t length, TExpToken*& tree)
{
    if (buffer == nullptr) return 0;
    RecordReader reader(buffer, length);

    // One entry per node on the path from the root to the node being filled, recording which child
    // comes next.
    struct Frame {
        TExpToken* node;
        RecordLinks links;
        int stage;              // 0: left next, 1: right next, 2: arguments
        std::int32_t nextArg;
    };
    TExpToken* root = AllocExpToken();
    try {
        std::vector<Frame> pending;
        // The root is read inside the try block so that a damaged first record still frees it.
        pending.push_back({root, reader.Read(root), 0, 0});
        while (!pending.empty()) {
            // Refers into the vector, which may move when a frame is pushed. That is why stage and
            // nextArg are advanced before the push and the node pointer is copied out.
            Frame& top = pending.back();
            TExpToken* parent = top.node;
            TExpToken* child = nullptr;
            // Each child is linked into the tree before it is read, so a failure frees it.
            if (top.stage == 0) {
                top.stage = 1;
                if (!top.links.hasLeft) continue;
                child = parent->Left = AllocExpToken();
            } else if (top.stage == 1) {
                top.stage = 2;
                if (!top.links.hasRight) continue;
                child = parent->Right = AllocExpToken();
            } else if (top.nextArg < top.links.argumentCount) {
                child = parent->Arguments[static_cast<std::size_t>(top.nextArg++)] = AllocExpToken();
            } else {
                pending.pop_back();
                continue;
            }
            // The stack size equals the depth of the child's parent, so a tree of 10000 levels
            // still loads and a node on level 10001 is refused.
            if (pending.size() >= static_cast<std::size_t>(MaxExpTreeDepth)) RaiseDamaged();
            RecordLinks links = reader.Read(child);  // may invalidate top
            pending.push_back({child, links, 0, 0});
        }
        // Checking and evaluating it would recurse deeper than for any tree a parse gives.
        if (ExpTokenTreeNesting(root) > MaxExpTreeNesting) RaiseDamaged();
    } catch (...) {
        FreeExpTokenTree(root);
        throw;
    }
    tree = root;
    return static_cast<std::int32_t>(reader.Position());
}

// Works on a copy, so the given tree keeps its argument lists. The caller owns the result; if a
// node cannot be expressed in links, the copy is freed and the error passed on.
TExpToken* ConvertArgListsToLinks(const TExpToken* tree)
{
    TExpToken* copy = CopyExpTokenTree(tree);
    if (copy == nullptr) return nullptr;
    try {
        // Children before parents: a chaining target's own links are settled first.
        std::vector<TExpToken*> order;
        std::vector<TExpToken*> pending{copy};
        while (!pending.empty()) {
            TExpToken* node = pending.back();
            pending.pop_back();
            order.push_back(node);
            if (node->Left) pending.push_back(node->Left);
            if (node->Right) pending.push_back(node->Right);
            for (TExpToken* a : node->Arguments)
                if (a) pending.push_back(a);
        }
        // Each parent enters the list before its children, so walking it backwards converts
        // children first. A SUBSTRING nested in an IN list has then already taken its own right
        // link, and the check for a free link sees it.
        for (auto it = order.rbegin(); it != order.rend(); ++it) ConvertNode(*it);
    } catch (...) {
        FreeExpTokenTree(copy);
        throw;
    }
    return copy;
}

}  // namespace vellum
