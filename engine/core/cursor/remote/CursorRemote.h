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

    // Filters (CursorRemoteFilters.cpp).
    // Adds the built filter on the server: its RemoteHandle and OptimizeLevel from the reply.
    static void AddFilter(TDataCursor& c, TFilter& filter);
    static void ActivateFilter(TDataCursor& c, TFilter* filter);
    static void DeactivateFilter(TDataCursor& c, TFilter* filter);
    static void DropFilter(TDataCursor& c, TFilter* filter);
    static bool SendFilterRequest(TDataCursor& c, std::uint16_t code, TFilter* filter);
    static void SetFiltersActive(TDataCursor& c, TFilter* filter, bool active);
};

}  // namespace vellum
