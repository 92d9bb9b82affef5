// Bookmarks: the cursor's position key, positioning on one and comparing two.

#include <cstring>

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "platform/db/base/DbErrors.h"

namespace vellum {

// Copies a framework bookmark into the fixed key buffer the cursor expects. It answers false,
// leaving the buffer untouched, when the length is not exactly bookmarkSize_ or that size would
// overrun KeyBufferSize.
bool TVellumDataSet::ToEngineBookmark(const platform::db::TBookmark& bookmark, std::uint8_t* engine) const
{
    if (static_cast<int>(bookmark.size()) != bookmarkSize_ || bookmarkSize_ > KeyBufferSize) return false;
    std::memset(engine, 0, KeyBufferSize);
    std::memcpy(engine, bookmark.data(), bookmark.size());
    return true;
}

void TVellumDataSet::InternalGotoBookmark(const platform::db::TBookmark& bookmark)
{
    vellum::TBookmark engine{};
    if (!ToEngineBookmark(bookmark, engine.data()) || !cursor_->SetToBookmark(engine.data(), false, false))
        throw platform::EDatabaseError(platform::db::SRecordNotFound);
}

// The test is a real move: on success the cursor stays on the bookmark's record. CursorPosChanged
// comes first so that the dataset no longer relies on the cursor standing at its active record.
bool TVellumDataSet::BookmarkValid(const platform::db::TBookmark& bookmark)
{
    vellum::TBookmark engine{};
    if (!cursor_ || !ToEngineBookmark(bookmark, engine.data())) return false;
    CursorPosChanged();
    return cursor_->SetToBookmark(engine.data(), false, false);
}

int TVellumDataSet::CompareBookmarks(const platform::db::TBookmark& a, const platform::db::TBookmark& b)
{
    // An empty bookmark sorts after a filled one: empty a with filled b gives 1, the reverse gives
    // -1, and two empty ones are equal without asking the cursor.
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return 0;
        return a.empty() ? 1 : -1;
    }
    vellum::TBookmark engineA{};
    vellum::TBookmark engineB{};
    if (!cursor_ || !ToEngineBookmark(a, engineA.data()) || !ToEngineBookmark(b, engineB.data()))
        throw platform::EDatabaseError(platform::db::SRecordNotFound);
    const int result = cursor_->CompareBookmarks(engineA.data(), engineB.data());
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace vellum
