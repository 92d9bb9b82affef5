#pragma once
// The remote branches of the cursor's table, index, record and lock operations: each is the
// branch of the TDataCursor routine of its name, run instead of the local one when the
// cursor's session is remote. Requests carry the handle, and those that depend on where the
// cursor stands the position items; replies that move the cursor end with a position reply.

#include <cstdint>
#include <memory>

#include "engine/core/cursor/DataCursor.h"

namespace vellum {

struct TCursorRemote {
    static void SetSuppressAutoInc(TDataCursor& c, bool value);
    static void Refresh(TDataCursor& c);
    // From 30400: the server's stop words and character sets; older servers keep the empty ones.
    static void LoadTextIndexParams(TDataCursor& c);
    static void EmptyTable(TDataCursor& c);
    static void SetIndexName(TDataCursor& c, const ShortString& name);
    static void ResetRange(TDataCursor& c);
    static EngineCode GetCurrentRecord(TDataCursor& c, std::uint8_t* buffer, bool lock);
    static void DeleteRecord(TDataCursor& c, const std::uint8_t* buffer, bool reposition);
    static void UnlockRecord(TDataCursor& c, std::uint32_t n);
    static void FlushBuffers(TDataCursor& c, const TDataCursor::TFlushFlags& flags);
    static void GetBookmark(const TDataCursor& c, std::uint8_t* bookmark);
    static std::unique_ptr<TDataCursor> Clone(TDataCursor& c);

    // Search: key search, ranges, record blocks and positioning on a cursor or a bookmark.
    static bool FindKey(TDataCursor& c, bool keyGiven, const std::uint8_t* source, std::uint8_t* recordOut,
                        std::uint8_t partialLength, bool nearest, std::int32_t fieldCount);
    static void SetRange(TDataCursor& c, bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount,
                         const std::uint8_t* end, std::int32_t endFieldCount);
    static EngineCode ReadRecordBlock(TDataCursor& c, std::int32_t& count, std::uint8_t* buffers);
    static EngineCode SetToCursor(TDataCursor& c, TDataCursor& other);
    static bool SetToBookmark(TDataCursor& c, const std::uint8_t* bookmark, bool keepFlags, bool insideRead);
};

}  // namespace vellum
