// The shared reply decoders over replies built by hand: every shape read whole, and every
// length or count out of its bounds rejected with 15002 before anything is sized by it.
#include <gtest/gtest.h>

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/remote/ReplyDecoders.h"
#include "engine/expr/ExpTokenFlatForm.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;
using remote::TReplyMessage;

// Builds reply frames in memory by hand and runs the remote decoders over them, with no server or
// session involved. ReplyOf wraps a list of items in a frame of result 0 and assigns it to a
// TReplyMessage; Descriptor and FlatTree make the items that hold an encoded field and a flattened
// expression tree. A decoder takes items off the message in sequence, so the order of a list is
// the reply layout under test. Rejections are observed through CodeOf, which gives 0 when nothing
// is raised.
TReplyMessage ReplyOf(const std::vector<Bytes>& items)
{
    TReplyMessage reply;
    const Bytes frame = Frame(0, Items(items));
    reply.Assign(frame.data(), frame.size());
    return reply;
}

// Encode gets a bare pointer and no length, so the buffer has its full FieldDescriptorSize before
// the call.
Bytes Descriptor(const TFieldDescriptor& d)
{
    Bytes b(FieldDescriptorSize);
    d.Encode(b.data());
    return b;
}

// NextToken loads the first token before ParseExpression starts on it. The tree belongs to this
// function: it is flattened, then freed, and what goes back is the bytes alone.
Bytes FlatTree(const std::string& text)
{
    TExpressionParser parser;
    parser.SetText(text);
    parser.NextToken();
    TExpToken* tree = parser.ParseExpression(0);
    std::vector<std::uint8_t> flat;
    SaveExpTokenTree(tree, flat);
    FreeExpTokenTree(tree);
    return flat;
}

// The payload of a position reply: position 3, physical record 9, count 40, then the counters (41
// physical records, last autoinc 17, a 64-bit 0, 40 active), the key, BOF 0 and EOF 1. Most
// numbers differ so that a swapped read shows. In this namespace the name hides the PositionItems
// struct of the support header, which repeats one count in the counters.
Bytes PositionItems(std::size_t keySize)
{
    return Items({I32(3), I32(9), I32(40), I32(41), I32(17), I64(0), I32(40), Bytes(keySize, 0xAB), U8(0), U8(1)});
}

TEST(ReplyDecoders, ItemReadsCheckLengths)
{
    // A code of 0 means the read must succeed; those two cases check the length inside the lambda.
    // 255 bytes is read whole by ReadString and 300 is refused, while ReadStringCut shortens 300
    // to 255 without raising.
    struct Case {
        const char* what;
        std::vector<Bytes> items;
        std::function<void(TReplyMessage&)> read;
        EngineCode code;
    } cases[] = {
        {"a 2-byte item read as 4", {U16(7)}, [](TReplyMessage& r) { r.ReadI32(); }, VELLUM_UNCOMPRESS},
        {"an 8-byte item read as 4", {I64(7)}, [](TReplyMessage& r) { r.ReadI32(); }, VELLUM_UNCOMPRESS},
        {"a 300-byte string", {Bytes(300, 'a')}, [](TReplyMessage& r) { r.ReadString(); }, VELLUM_UNCOMPRESS},
        {"a 255-byte string", {Bytes(255, 'a')}, [](TReplyMessage& r) { EXPECT_EQ(r.ReadString().size(), 255u); }, 0},
        {"past the last item", {U8(1)}, [](TReplyMessage& r) { r.ReadU8(); r.ReadU8(); }, VELLUM_UNCOMPRESS},
        {"a 300-byte error string is cut", {Bytes(300, 'a')}, [](TReplyMessage& r) { EXPECT_EQ(r.ReadStringCut().size(), 255u); }, 0},
    };
    for (const Case& c : cases) {
        // Reading moves the message on, so a case gets a message of its own.
        TReplyMessage reply = ReplyOf(c.items);
        EXPECT_EQ(CodeOf([&] { c.read(reply); }), c.code) << c.what;
    }
}

TEST(ReplyDecoders, ErrorReplyKeepsLongTextsCut)
{
    // The strings are told apart by place alone: the fifth, "ByDate", must land in Index and the
    // sixth in Text, where 400 bytes become 255.
    TReplyMessage reply = ReplyOf({Str("anna"), Str("Sales"), Str("Orders"), Str("Total"), Str("ByDate"), Bytes(400, 'x')});
    const remote::TErrorReply e = remote::ReadErrorReply(reply);
    EXPECT_EQ(e.User, "anna");
    EXPECT_EQ(e.Index, "ByDate");
    EXPECT_EQ(e.Text.View(), std::string(255, 'x'));
    // A reply that ends after the user raises nothing, unlike the plain item reads, which fail
    // past the last item.
    TReplyMessage shortReply = ReplyOf({Str("anna")});
    EXPECT_EQ(remote::ReadErrorReply(shortReply).Text, "") << "missing strings stay empty";
}

TEST(ReplyDecoders, PositionReply)
{
    const Bytes items = PositionItems(4);
    TReplyMessage reply;
    // PositionItems has already joined the items into one payload, so the frame is built here and
    // not through ReplyOf.
    const Bytes frame = Frame(0, items);
    reply.Assign(frame.data(), frame.size());
    const remote::TPositionReply p = remote::ReadPositionReply(reply);
    EXPECT_EQ(p.PositionNumber, 3);
    EXPECT_EQ(p.PhysicalRecordNumber, 9);
    EXPECT_EQ(p.RecordCount, 40);
    EXPECT_EQ(p.Counters.PhysicalRecordCount, 41);
    EXPECT_EQ(p.Counters.LastAutoIncValue, 17);
    EXPECT_EQ(p.Counters.ActiveRecordCount, 40);
    // The call names no key size; the four bytes follow from the length of the key item itself.
    EXPECT_EQ(p.PositionKey, Bytes(4, 0xAB));
    EXPECT_FALSE(p.AtBof);
    EXPECT_TRUE(p.AtEof);
    // Nothing left over shows that the two flags behind the variable-length key were reached and
    // consumed.
    EXPECT_EQ(reply.Remaining(), 0u);

    const Bytes longKey = Frame(0, PositionItems(600));
    TReplyMessage bad;
    bad.Assign(longKey.data(), longKey.size());
    EXPECT_EQ(CodeOf([&] { remote::ReadPositionReply(bad); }), VELLUM_UNCOMPRESS) << "a 600-byte key";
}

TEST(ReplyDecoders, TableFlagsFollowTheServerVersion)
{
    // At 30800 the reply has two flag items, and the values 0 and 1 show which field takes which.
    TReplyMessage newer = ReplyOf({U8(0), U8(1)});
    const remote::TRemoteTableFlags a = remote::ReadRemoteTableFlags(newer, 30800);
    EXPECT_FALSE(a.ReadOnly);
    EXPECT_TRUE(a.ReadOnlyAttribute);
    // At 30400 a single item is sent and its value fills both fields; reading a second one would
    // run past the end.
    TReplyMessage older = ReplyOf({U8(1)});
    const remote::TRemoteTableFlags b = remote::ReadRemoteTableFlags(older, 30400);
    EXPECT_TRUE(b.ReadOnly);
    EXPECT_TRUE(b.ReadOnlyAttribute);
}

TEST(ReplyDecoders, CursorReply)
{
    // A handle, a name and five flag bytes.
    TReplyMessage reply = ReplyOf({I32(12), Str("Result1"), U8(0), U8(1), U8(1), U8(1), U8(0)});
    const remote::TCursorReply c = remote::ReadCursorReply(reply);
    EXPECT_EQ(c.Handle, 12);
    EXPECT_EQ(c.TableName, "Result1");
    EXPECT_FALSE(c.Exclusive);
    EXPECT_TRUE(c.InMemory);
    EXPECT_TRUE(c.ResultTable);
    EXPECT_FALSE(c.QuerySource);
    // The table name falls under the same 255-byte limit as other strings, so 300 bytes refuse the
    // whole reply.
    TReplyMessage longName = ReplyOf({I32(12), Bytes(300, 'n')});
    EXPECT_EQ(CodeOf([&] { remote::ReadCursorReply(longName); }), VELLUM_UNCOMPRESS);
}

TEST(ReplyDecoders, FieldDescriptorsWithComputedExpressions)
{
    TFieldDescriptor name = testsupport::MakeField(1, "Name", fldString, 20);
    TFieldDescriptor total = testsupport::MakeField(2, "Total", fldInteger);
    // The Computed flag inside the descriptor tells the decoder that a byte count and a flat tree
    // follow it.
    total.Computed = true;
    const Bytes flat = FlatTree("1 + 2");
    ASSERT_FALSE(flat.empty());

    // The expression items come straight after the descriptor they belong to; "Name" is not
    // computed and has none, so its Expression stays null.
    TReplyMessage reply = ReplyOf({U16(2), Descriptor(name), Descriptor(total), I32(static_cast<std::int32_t>(flat.size())), flat});
    const remote::TFieldDescriptorsReply r = remote::ReadFieldDescriptorsReply(reply, 30800);
    ASSERT_EQ(r.Fields.size(), 2u);
    EXPECT_EQ(r.Fields[0].FieldName, "Name");
    EXPECT_EQ(r.Fields[0].Expression, nullptr);
    EXPECT_NE(r.Fields[1].Expression, nullptr);
    EXPECT_EQ(reply.Remaining(), 0u);

    // Total is still marked computed here, but at 30600 the decoder must not look for expression
    // items, as the reply ends with the descriptor.
    TReplyMessage older = ReplyOf({U16(2), Descriptor(name), Descriptor(total)});
    EXPECT_EQ(remote::ReadFieldDescriptorsReply(older, 30600).Fields[1].Expression, nullptr) << "no expression before 30800";

    // Half a tree, sent below with a byte count that matches it, so the refusal comes from loading
    // the tree and not from the length check.
    Bytes damaged = flat;
    damaged.resize(damaged.size() / 2);
    struct Case {
        const char* what;
        std::vector<Bytes> items;
    } cases[] = {
        {"1025 fields", {U16(1025), Descriptor(name)}},
        {"more fields than items", {U16(3), Descriptor(name)}},
        {"a short descriptor", {U16(1), Bytes(700, 0)}},
        {"an expression that does not load", {U16(1), Descriptor(total), I32(static_cast<std::int32_t>(damaged.size())), damaged}},
        {"a byte count unlike its bytes", {U16(1), Descriptor(total), I32(static_cast<std::int32_t>(flat.size()) + 5), flat}},
        {"a negative byte count", {U16(1), Descriptor(total), I32(-1), flat}},
    };
    for (const Case& c : cases) {
        TReplyMessage bad = ReplyOf(c.items);
        EXPECT_EQ(CodeOf([&] { remote::ReadFieldDescriptorsReply(bad, 30800); }), VELLUM_UNCOMPRESS) << c.what;
    }
}

TEST(ReplyDecoders, TextIndexParameters)
{
    // The count covers the stop words; the space characters and the include characters follow as
    // one string apiece.
    TReplyMessage reply = ReplyOf({I32(2), Str("and"), Str("the"), Str(" ,."), Str("-")});
    const remote::TTextIndexParamsReply p = remote::ReadTextIndexParamsReply(reply);
    ASSERT_EQ(p.StopWords.size(), 2u);
    EXPECT_EQ(p.StopWords[1], "the");
    EXPECT_TRUE(p.SpaceChars.Contains(','));
    EXPECT_FALSE(p.SpaceChars.Contains('-'));
    EXPECT_TRUE(p.IncludeChars.Contains('-'));

    // Both -1 and 0 stand for no stop words, and the two character strings still follow. The cases
    // below show that -2 is refused.
    for (std::int32_t none : {-1, 0}) {
        TReplyMessage empty = ReplyOf({I32(none), Str(" "), Str("")});
        EXPECT_TRUE(remote::ReadTextIndexParamsReply(empty).StopWords.empty()) << none;
    }
    // The count is held against what the message still has: 1000000 is refused with three items
    // left.
    struct Case {
        const char* what;
        std::vector<Bytes> items;
    } cases[] = {
        {"a count of -2", {I32(-2), Str(" "), Str("")}},
        {"a count above the items left", {I32(1000000), Str("and"), Str(" "), Str("")}},
        {"a 300-byte stop word", {I32(1), Bytes(300, 'w'), Str(" "), Str("")}},
    };
    for (const Case& c : cases) {
        TReplyMessage bad = ReplyOf(c.items);
        EXPECT_EQ(CodeOf([&] { remote::ReadTextIndexParamsReply(bad); }), VELLUM_UNCOMPRESS) << c.what;
    }
}

}  // namespace
