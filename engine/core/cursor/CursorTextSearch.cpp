// Word searches: TEXTSEARCH and TEXTOCCURS over one value for the expression evaluator, and
// the records of a TEXTSEARCH answered from the full-text index alone.
//
// A search word ending in "*" is a prefix (a lone "*" stands for any word); other search
// words that are stop words are skipped by the value searches and not looked up in the index.
// A stop word of the field has no key, so TextSearch lets no prefix match it either: the
// value search and the index give the same records.
//
// Both paths decide which field words a search word stands for with the key range of the
// index: a whole word finds the words whose key equals its key (upper-cased, compared by the
// table's collation), a prefix the words whose keys lie from the prefix up to the prefix
// followed by the collation's highest characters. Where the collation expands a character
// (sharp s as ss), the word and its prefixes follow the keys' comparison.

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/Collation.h"

namespace vellum {

namespace {

bool IsPrefixWord(const std::string& word) { return !word.empty() && word.back() == '*'; }

// The key range of a search word (with its "*" when it is a prefix): low is the word
// zero-padded (no word beginning with it sorts below), high the word followed by the
// collation's highest character; a prefix counts its own characters only, a whole word all
// 61 bytes of the word part.
void BuildSearchRange(const TDataCursor& cursor, std::uint16_t fieldNumber, std::string word,
                      std::uint8_t highestChar, std::uint8_t* low, std::uint8_t* high)
{
    const bool prefix = IsPrefixWord(word);
    if (prefix) word.pop_back();
    cursor.BuildTextKey(fieldNumber, word, 0, low);
    std::memcpy(high, low, TextKeySize);
    const int significant =
        prefix ? TextKeyFieldEnd + static_cast<int>(std::min<std::size_t>(word.size(), TextKeyWordSize - 1))
               : TextKeyWordEnd;
    std::memset(low + TextKeyWordEnd, 0x00, RecordIdSuffixSize);
    std::memset(high + significant, highestChar, static_cast<std::size_t>(TextKeyWordEnd - significant));
    std::memset(high + TextKeyWordEnd, 0xFF, RecordIdSuffixSize);
}

// Whether the key of a field word lies in a search word's range, compared as the index
// compares the word part of its keys.
bool InRange(const TDataCursor& cursor, std::uint16_t languageId, std::uint16_t sortId, const std::string& word,
             const std::uint8_t* low, const std::uint8_t* high)
{
    std::uint8_t key[TextKeySize];
    cursor.BuildTextKey(0, word, 0, key);
    auto compare = [&](const std::uint8_t* bound) {
        return CompareLocaleText(languageId, sortId, reinterpret_cast<const char*>(key + TextKeyFieldEnd), false,
                                 TextKeyWordSize, reinterpret_cast<const char*>(bound + TextKeyFieldEnd));
    };
    return compare(low) >= 0 && compare(high) <= 0;
}

}  // namespace

bool TDataCursor::TextSearch(const char* searchText, std::int32_t searchLength, const char* fieldText,
                             std::int32_t fieldLength)
{
    TLanguageStringList search;
    TLanguageStringList field;
    SplitTextWords(searchText, searchLength, true, search);
    SplitTextWords(fieldText, fieldLength, false, field);
    for (int i = field.Count(); i-- > 0;)
        if (IsStopWord(field.Strings(i))) field.Delete(i);
    std::uint8_t low[TextKeySize];
    std::uint8_t high[TextKeySize];
    for (int i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (!IsPrefixWord(word) && IsStopWord(word)) continue;
        BuildSearchRange(*this, 0, word, charOrder_[255], low, high);
        bool found = false;
        for (int k = 0; k < field.Count() && !found; ++k)
            found = InRange(*this, localeId_, sortOrderId_, field.Strings(k), low, high);
        if (!found) return false;
    }
    return true;
}

std::int32_t TDataCursor::TextOccurs(const char* searchText, std::int32_t searchLength, const char* fieldText,
                                     std::int32_t fieldLength)
{
    TLanguageStringList search;
    TLanguageStringList field;
    SplitTextWords(searchText, searchLength, true, search);
    SplitTextWords(fieldText, fieldLength, false, field);
    std::uint8_t low[TextKeySize];
    std::uint8_t high[TextKeySize];
    std::int64_t total = 0;
    for (int i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (!IsPrefixWord(word) && IsStopWord(word)) continue;
        BuildSearchRange(*this, 0, word, charOrder_[255], low, high);
        for (int k = 0; k < field.Count(); ++k)
            if (InRange(*this, localeId_, sortOrderId_, field.Strings(k), low, high)) total += field.Objects(k);
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

void TDataCursor::TextSearchToBitmap(std::uint16_t fieldNumber, const char* searchText, std::int32_t searchLength,
                                     TRecordsBitmap& bitmap)
{
    if (!open_ || table_ == nullptr) {
        bitmap.ClearAll();
        return;
    }
    TLanguageStringList search;
    SplitTextWords(searchText, searchLength, true, search);
    const TCurrentIndex saved = index_;
    const bool savedMode = bitmapMode_;
    TRecordsBitmap result;
    TRecordsBitmap word;
    try {
        TReadScope read(*this);
        SetCurrentIndex(SysTextSlot);
        RunWithRestart([&] {
            result.SetSize(bitmap.RecordCount());
            result.Assign(bitmap);
            // Record numbers of the index may pass the candidates' size when records were added.
            word.SetSize(std::max(bitmap.RecordCount(), GetPhysicalRecordCount()));
            bool lookedUp = false;
            std::uint8_t low[KeyBufferSize] = {};
            std::uint8_t high[KeyBufferSize] = {};
            for (int i = 0; i < search.Count(); ++i) {
                const std::string& text = search.Strings(i);
                if (IsStopWord(text)) continue;
                BuildSearchRange(*this, fieldNumber, text, charOrder_[255], low, high);
                word.ClearAll();
                if (!AddSlotRangeToBitmap(low, high, word)) return false;
                result.AndWith(word);
                lookedUp = true;
            }
            if (!lookedUp) result.ClearAll();
            return true;
        });
    } catch (...) {
        index_ = saved;
        bitmapMode_ = savedMode;
        throw;
    }
    index_ = saved;
    bitmapMode_ = savedMode;
    bitmap.Assign(result);
}

// ---- the evaluator's services ---------------------------------------------------------

bool TDataCursor::TCursorEvaluation::TextSearch(void* tableObject, std::uint16_t fieldNo, const char* searchText,
                                                std::int32_t searchLength, const char* fieldText,
                                                std::int32_t fieldLength)
{
    static_cast<void>(fieldNo);
    auto* cursor = static_cast<TDataCursor*>(tableObject);
    return cursor != nullptr && cursor->TextSearch(searchText, searchLength, fieldText, fieldLength);
}

std::int32_t TDataCursor::TCursorEvaluation::TextOccurs(void* tableObject, std::uint16_t fieldNo,
                                                        const char* searchText, std::int32_t searchLength,
                                                        const char* fieldText, std::int32_t fieldLength)
{
    static_cast<void>(fieldNo);
    auto* cursor = static_cast<TDataCursor*>(tableObject);
    return cursor != nullptr ? cursor->TextOccurs(searchText, searchLength, fieldText, fieldLength) : 0;
}

}  // namespace vellum
