// Bookmarks.

#include "platform/db/dataset/DataSet.h"

namespace platform::db {

// Saves the active record's position as bookmarkSize_ bytes and returns to it later. Without a
// buffer, a bookmark size or the flag bfCurrent the bookmark stays empty, and GotoBookmark ignores
// an empty one.
TBookmark TDataSet::GetBookmark()
{
    TBookmark bookmark;
    TRecordBuffer buffer = ActiveBuffer();
    if (!buffer || bookmarkSize_ <= 0 || GetBookmarkFlag(buffer) != bfCurrent) return bookmark;
    bookmark.resize(static_cast<std::size_t>(bookmarkSize_));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    if (bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync(true, true);
    DoAfterScroll();
}

}  // namespace platform::db
