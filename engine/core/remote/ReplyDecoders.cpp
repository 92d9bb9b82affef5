/*
 * Turns the items of a server reply into plain structures for the operations that share these
 * shapes. Each decoder reads from the message's current position and leaves it behind its last
 * item, so decoders can be chained on one reply, as the position reply does with the counters. The
 * items carry no tags, so the order of the reads is the format itself. Where the layout depends on
 * the server's version, the caller passes that version in.
 */
#include "engine/core/remote/ReplyDecoders.h"

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/expr/ExpTokenFlatForm.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/DataFile.h"

namespace vellum::remote {

namespace {

bool ReadFlag(TReplyMessage& reply)
{
    return reply.ReadU8() != 0;
}

TCharSet ReadCharSet(TReplyMessage& reply)
{
    // 256 is the number of different byte values, so even a full set fits and a longer item is
    // malformed.
    const std::vector<std::uint8_t> members = reply.ReadBytes(256);
    TCharSet set;
    for (std::uint8_t c : members) set.Include(c);
    return set;
}

}  // namespace

TErrorReply ReadErrorReply(TReplyMessage& reply)
{
    TErrorReply error;
    // The array's order is the order of the strings in the reply, so it must not be rearranged.
    ShortString* strings[ErrorStringCount] = {&error.User, &error.Database, &error.Table,
                                              &error.Field, &error.Index, &error.Text};
    for (ShortString* s : strings) {
        if (reply.Remaining() == 0) break;
        *s = reply.ReadStringCut();
    }
    return error;
}

TRemoteCounters ReadRemoteCounters(TReplyMessage& reply)
{
    TRemoteCounters counters;
    counters.PhysicalRecordCount = reply.ReadI32();
    counters.LastAutoIncValue = reply.ReadI32();
    counters.LastUpdate = reply.ReadF64();
    counters.ActiveRecordCount = reply.ReadI32();
    return counters;
}

TPositionReply ReadPositionReply(TReplyMessage& reply)
{
    TPositionReply position;
    position.PositionNumber = reply.ReadI32();
    position.PhysicalRecordNumber = reply.ReadI32();
    position.RecordCount = reply.ReadI32();
    position.Counters = ReadRemoteCounters(reply);
    position.PositionKey = reply.ReadBytes(MaxPositionKeySize);
    position.AtBof = ReadFlag(reply);
    position.AtEof = ReadFlag(reply);
    return position;
}

TRemoteTableFlags ReadRemoteTableFlags(TReplyMessage& reply, std::int64_t serverVersion)
{
    TRemoteTableFlags flags;
    const bool hasReadOnlyItem = serverVersion >= ReadOnlyItemVersion;
    if (hasReadOnlyItem) flags.ReadOnly = ReadFlag(reply);
    flags.ReadOnlyAttribute = ReadFlag(reply);
    // An older server sends a single flag, which then fills both fields. Reading two would take a
    // byte item that belongs to the headers.
    if (!hasReadOnlyItem) flags.ReadOnly = flags.ReadOnlyAttribute;
    return flags;
}

TCursorReply ReadCursorReply(TReplyMessage& reply)
{
    TCursorReply cursor;
    cursor.Handle = reply.ReadI32();
    cursor.TableName = reply.ReadString();
    cursor.Exclusive = ReadFlag(reply);
    cursor.InMemory = ReadFlag(reply);
    cursor.Temporary = ReadFlag(reply);
    cursor.ResultTable = ReadFlag(reply);
    cursor.QuerySource = ReadFlag(reply);
    return cursor;
}

void TFieldDescriptorsReply::TreeDeleter::operator()(TExpToken* tree) const
{
    FreeExpTokenTree(tree);
}

TFieldDescriptorsReply ReadFieldDescriptorsReply(TReplyMessage& reply, std::int64_t serverVersion)
{
    TFieldDescriptorsReply result;
    const std::uint16_t count = reply.ReadU16();
    // The count is checked before the resize. With 20 bytes left at most 5 items can follow, so a
    // count of 6 is refused here.
    if (count > MaxFieldCount || count > reply.ItemsLeftAtMost()) RaiseMalformedReply();
    result.Fields.resize(count);
    std::uint8_t image[FieldDescriptorSize];
    for (TFieldDescriptor& field : result.Fields) {
        reply.ReadFixed(image, sizeof image);
        field.Decode(image);
        // Cleared after decoding, so a descriptor that gets no expression from the reply holds
        // null and not a leftover value.
        field.Expression = nullptr;
        if (!field.Computed || serverVersion < ComputedFieldVersion) continue;
        const std::int32_t length = reply.ReadI32();
        // Must come before the cast, which would turn -1 into a huge limit for ReadBytes.
        if (length < 0) RaiseMalformedReply();
        const std::vector<std::uint8_t> flat = reply.ReadBytes(static_cast<std::size_t>(length));
        if (flat.size() != static_cast<std::size_t>(length)) RaiseMalformedReply();
        TExpToken* tree = nullptr;
        const std::int32_t used = LoadExpTokenTree(flat.data(), flat.size(), tree);
        // Ownership is taken before the check, so a tree that was loaded but did not use up
        // exactly the announced bytes is freed when the error is raised.
        std::unique_ptr<TExpToken, TFieldDescriptorsReply::TreeDeleter> owned(tree);
        if (tree == nullptr || used != length) RaiseMalformedReply();
        // The plain pointer stays valid when the owner moves into Expressions, as the tree itself
        // does not move. It must not be used after the reply structure is gone.
        field.Expression = tree;
        result.Expressions.push_back(std::move(owned));
    }
    return result;
}

TTextIndexParamsReply ReadTextIndexParamsReply(TReplyMessage& reply)
{
    TTextIndexParamsReply params;
    std::int32_t count = reply.ReadI32();
    // -1 is accepted as an empty list, while any other negative count is malformed.
    if (count == -1) count = 0;
    if (count < 0 || static_cast<std::size_t>(count) > reply.ItemsLeftAtMost()) RaiseMalformedReply();
    params.StopWords.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) params.StopWords.push_back(reply.ReadString());
    params.SpaceChars = ReadCharSet(reply);
    params.IncludeChars = ReadCharSet(reply);
    return params;
}

}  // namespace vellum::remote
