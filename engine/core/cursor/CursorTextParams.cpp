// The full-text parameters a cursor keeps for its table: the stop words and the space and
// include character sets, stored as one stream in a chain of raw pages that starts at the
// data root page of "Sys Text" (slot 32).
//
// Stream (little-endian): stop-word count (int32), per word its length (int32) and its
// characters, 32 (int32) and the 32-byte space set, 32 (int32) and the 32-byte include set.
// Every item (a length, or the bytes it announces) lies whole in one page body of 4083
// bytes: an item that would not end within the current page starts at offset 0 of the
// next page of the chain (the page's next-page link).

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/WordSplitter.h"

namespace vellum {

namespace {

constexpr std::int32_t SetItemSize = static_cast<std::int32_t>(TCharSet::ByteSize);

// Puts slot 32 in place for a scope and the previous index back at its end.
class TSlotScope {
public:
    TSlotScope(TDataCursor& cursor, std::uint8_t slot) : cursor_(cursor), previous_(cursor.GetCurrentIndex())
    {
        cursor_.SetCurrentIndex(slot);
    }
    ~TSlotScope()
    {
        try {
            cursor_.SetCurrentIndex(previous_);
        } catch (...) {
        }
    }
    TSlotScope(const TSlotScope&) = delete;
    TSlotScope& operator=(const TSlotScope&) = delete;

private:
    TDataCursor& cursor_;
    std::uint8_t previous_;
};

}  // namespace

void TDataCursor::LoadTextIndexParams()
{
    if (remote_) return TCursorRemote::LoadTextIndexParams(*this);
    if (textParamsLoaded_ || !open_) return;
    ReadTextIndexParams();
    textParamsLoaded_ = true;
}

const TLanguageStringList& TDataCursor::GetTextIndexStopWords()
{
    LoadTextIndexParams();
    return stopWords_;
}

TCharSet TDataCursor::GetTextIndexSpaceChars()
{
    LoadTextIndexParams();
    return spaceChars_;
}

TCharSet TDataCursor::GetTextIndexIncludeChars()
{
    LoadTextIndexParams();
    return includeChars_;
}

void TDataCursor::SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars)
{
    stopWords_.SetLanguage(localeId_, sortOrderId_);
    stopWords_.Clear();
    if (stopWords != nullptr)
        for (int i = 0; i < stopWords->Count(); ++i) stopWords_.Add(stopWords->Strings(i));
    spaceChars_ = spaceChars;
    includeChars_ = includeChars;
    textParamsLoaded_ = true;
    textParamsChanged_ = true;
}

void TDataCursor::ReadTextIndexParams()
{
    stopWords_.SetLanguage(localeId_, sortOrderId_);
    TSlotScope slot(*this, SysTextSlot);
    const std::int32_t pageLimit = table_->GetIndexFile().GetPageCount();
    for (;;) {
        stopWords_.Clear();
        spaceChars_.Clear();
        includeChars_.Clear();
        TPage* root = table_->GetDataRootPage(*this);
        if (root == nullptr) {
            GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
            textParamsChanged_ = false;
            return;
        }
        // The stream is read from private copies of its pages.
        TPage page;
        page.Assign(*root);
        UnpinPage(root);
        int offset = 0;
        std::int32_t visited = 1;
        bool restart = false;
        auto damaged = [this]() { RaiseTableCode(VELLUM_INDEXCORRUPT); };
        auto take = [&](void* out, std::int32_t n) -> bool {
            if (n < 0 || n > IndexPageBodySize) damaged();
            if (offset + n > IndexPageBodySize) {
                const std::int32_t next = page.GetNextPage();
                if (next == 0 || ++visited > pageLimit) damaged();
                TPage* fetched = nullptr;
                if (!FetchPage(next, fetched)) return false;
                page.Assign(*fetched);
                UnpinPage(fetched);
                offset = 0;
            }
            if (page.GetPageType() != ptRawData || page.GetData() == nullptr) damaged();
            if (n > 0) std::memcpy(out, page.GetData() + offset, static_cast<std::size_t>(n));
            offset += n;
            return true;
        };
        auto takeInt = [&](std::int32_t& value) -> bool {
            std::uint8_t bytes[4];
            if (!take(bytes, 4)) return false;
            value = GetI32(bytes);
            return true;
        };
        if (page.GetPageType() != ptRawData) damaged();
        std::int32_t count = 0;
        if (!takeInt(count)) continue;
        if (count < 0) damaged();
        std::string word;
        for (std::int32_t i = 0; i < count && !restart; ++i) {
            std::int32_t length = 0;
            if (!takeInt(length)) {
                restart = true;
                break;
            }
            if (length < 0 || length > IndexPageBodySize) damaged();
            word.assign(static_cast<std::size_t>(length), '\0');
            if (!take(word.data(), length)) restart = true;
            else stopWords_.Add(word);
        }
        for (TCharSet* set : {&spaceChars_, &includeChars_}) {
            if (restart) break;
            std::int32_t length = 0;
            std::uint8_t bytes[TCharSet::ByteSize];
            if (!takeInt(length)) {
                restart = true;
                break;
            }
            // A set is 32 bytes; any other length cannot be taken into one.
            if (length != SetItemSize) damaged();
            if (!take(bytes, length)) {
                restart = true;
                break;
            }
            *set = TCharSet::FromBytes(bytes);
        }
        if (restart) {
            AfterRestart(false);
            continue;
        }
        textParamsChanged_ = false;
        return;
    }
}

void TDataCursor::WriteTextIndexParams()
{
    if (!textParamsChanged_ || !open_) return;
    UnderWriteLock([this] { WriteTextIndexStream(); });
    textParamsChanged_ = false;
}

void TDataCursor::WriteTextIndexStream()
{
    TSlotScope slot(*this, SysTextSlot);
    TPage* page = nullptr;
    if (table_->GetIndexDescriptor(SysTextSlot).DataRootPage == 0) {
        page = AllocPage();
        page->AllocRawData();
        SetDataRootPageNumber(page->GetPageNumber());
    } else {
        page = table_->GetDataRootPage(*this);
        if (page == nullptr) RaiseTableCode(VELLUM_INDEXCORRUPT);
        if (page->GetPageType() != ptRawData) {
            UnpinPage(page);
            RaiseTableCode(VELLUM_INDEXCORRUPT);
        }
    }
    const std::int32_t pageLimit = table_->GetIndexFile().GetPageCount() + 1;
    std::int32_t visited = 1;
    int offset = 0;
    auto put = [&](const void* bytes, std::int32_t n) {
        if (offset + n > IndexPageBodySize) {
            std::int32_t next = page->GetNextPage();
            TPage* following = nullptr;
            if (next == 0) {
                following = AllocPage();
                following->AllocRawData();
                page->SetNextPage(following->GetPageNumber());
            } else {
                // Under the write lock no fetch restarts; a chain longer than the file is a cycle.
                if (++visited > pageLimit || !FetchPage(next, following)) RaiseTableCode(VELLUM_INDEXCORRUPT);
                if (following->GetPageType() != ptRawData || following->GetData() == nullptr) {
                    UnpinPage(following);
                    RaiseTableCode(VELLUM_INDEXCORRUPT);
                }
            }
            page->SetDirty(true);
            UnpinPage(page);
            page = following;
            offset = 0;
        }
        if (n > 0) std::memcpy(page->GetData() + offset, bytes, static_cast<std::size_t>(n));
        offset += n;
        page->SetDirty(true);
    };
    auto putInt = [&](std::int32_t value) {
        std::uint8_t bytes[4];
        PutI32(bytes, value);
        put(bytes, 4);
    };
    try {
        putInt(stopWords_.Count());
        for (int i = 0; i < stopWords_.Count(); ++i) {
            const std::string& word = stopWords_.Strings(i);
            const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(word.size(), IndexPageBodySize));
            putInt(length);
            put(word.data(), length);
        }
        for (const TCharSet* set : {&spaceChars_, &includeChars_}) {
            std::uint8_t bytes[TCharSet::ByteSize];
            set->ToBytes(bytes);
            putInt(SetItemSize);
            put(bytes, SetItemSize);
        }
    } catch (...) {
        UnpinPage(page);
        throw;
    }
    UnpinPage(page);
}

}  // namespace vellum
