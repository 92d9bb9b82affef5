#pragma once
// Decoders of the reply shapes several operations share. Each checks every length and
// count against its limit and against the items left before it allocates or loops; a
// malformed reply raises 15002 (VELLUM_UNCOMPRESS) without context.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/remote/ReplyMessage.h"
#include "engine/expr/ExpToken.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/ShortString.h"
#include "engine/storage/values/FieldDescriptor.h"

namespace vellum::remote {

// The six strings of an error reply, each cut at 255 so the server's error is never lost;
// items the reply lacks stay empty.
struct TErrorReply {
    ShortString User, Database, Table, Field, Index, Text;
};
TErrorReply ReadErrorReply(TReplyMessage& reply);

// The table's change counters inside a position reply, in their order.
struct TRemoteCounters {
    std::int32_t PhysicalRecordCount = 0;
    std::int32_t LastAutoIncValue = 0;
    double LastUpdate = 0;
    std::int32_t ActiveRecordCount = 0;
};
TRemoteCounters ReadRemoteCounters(TReplyMessage& reply);

// Position items: PositionNumber (4), PhysicalRecordNumber (4), record count (4), the
// counters, PositionKey (at most the stored key size), AtBof (1), AtEof (1).
struct TPositionReply {
    std::int32_t PositionNumber = 0;
    std::int32_t PhysicalRecordNumber = 0;
    std::int32_t RecordCount = 0;
    TRemoteCounters Counters;
    std::vector<std::uint8_t> PositionKey;
    bool AtBof = false;
    bool AtEof = false;
};
// Longest position key: a key and its record identifier.
constexpr std::size_t MaxPositionKeySize = 526;
TPositionReply ReadPositionReply(TReplyMessage& reply);

// The two flags that lead a table's state (its three headers follow and are read by the
// table files): the read-only item from 30800 on, then the read-only-attribute item. An
// older server's table is read-only exactly when its attribute is.
struct TRemoteTableFlags {
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
};
TRemoteTableFlags ReadRemoteTableFlags(TReplyMessage& reply, std::int64_t serverVersion);

// A server-side result cursor: handle (4), table name, exclusive, in-memory, temporary,
// result-table and query-source flags (1 byte each).
struct TCursorReply {
    std::int32_t Handle = 0;
    ShortString TableName;
    bool Exclusive = false;
    bool InMemory = false;
    bool Temporary = false;
    bool ResultTable = false;
    bool QuerySource = false;
};
TCursorReply ReadCursorReply(TReplyMessage& reply);

// Field count (16-bit, at most 1024), then each 768-byte descriptor; from 30800 on a
// computed descriptor is followed by its expression (a 32-bit byte count, then the bytes of
// the flat form). Owns the expression trees it loaded; each descriptor's Expression points
// into them.
struct TFieldDescriptorsReply {
    struct TreeDeleter {
        void operator()(TExpToken* tree) const;
    };
    std::vector<TFieldDescriptor> Fields;
    std::vector<std::unique_ptr<TExpToken, TreeDeleter>> Expressions;
};
TFieldDescriptorsReply ReadFieldDescriptorsReply(TReplyMessage& reply, std::int64_t serverVersion);

// Full-text parameters: stop-word count (32-bit; -1 or 0 none), each stop word, then the
// space characters and the include characters, each the string of the set's members.
struct TTextIndexParamsReply {
    std::vector<ShortString> StopWords;
    TCharSet SpaceChars;
    TCharSet IncludeChars;
};
TTextIndexParamsReply ReadTextIndexParamsReply(TReplyMessage& reply);

}  // namespace vellum::remote
