// Word searches: TEXTSEARCH and TEXTOCCURS over one value for the expression evaluator, and
// the records of a TEXTSEARCH answered from the full-text index alone.
//
// A search word ending in "*" is a prefix (a lone "*" stands for any word); other search
// words that are stop words are skipped by the value searches and not looked up in the index.
// A stop word of the field has no key, so TextSearch lets no prefix match it either: the
// value search and the index give the same records.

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

// The range of field words that begin with prefix: first index and count.
void PrefixRange(const TLanguageStringList& words, const std::string& prefix, int& first, int& count)
{
    first = 0;
    count = 0;
    if (prefix.empty()) {
        count = words.Count();
        return;
    }
    if (!words.FindPrefix(prefix, first, prefix.size())) return;
    int i = first;
    while (i < words.Count() && words.Strings(i).size() >= prefix.size()) {
        const std::string head = words.Strings(i).substr(0, prefix.size());
        if (words.CompareStrings(head, prefix) != 0) break;
        ++i;
    }
    count = i - first;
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
    for (int i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (IsPrefixWord(word)) {
            int first = 0;
            int count = 0;
            PrefixRange(field, word.substr(0, word.size() - 1), first, count);
            if (count == 0) return false;
            continue;
        }
        if (IsStopWord(word)) continue;
        int at = 0;
        if (!field.Find(word, at)) return false;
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
    std::int64_t total = 0;
    for (int i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (IsPrefixWord(word)) {
            int first = 0;
            int count = 0;
            PrefixRange(field, word.substr(0, word.size() - 1), first, count);
            for (int k = first; k < first + count; ++k) total += field.Objects(k);
            continue;
        }
        if (IsStopWord(word)) continue;
        int at = 0;
        if (field.Find(word, at)) total += field.Objects(at);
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
                std::string text = search.Strings(i);
                if (IsStopWord(text)) continue;
                const bool prefix = IsPrefixWord(text);
                if (prefix) text.pop_back();
                // The word starts at byte 3: a prefix counts its own characters only, a whole
                // word all 61 bytes of the word part.
                BuildTextKey(fieldNumber, text, 0, low);
                std::memcpy(high, low, TextKeySize);
                const int significant =
                    prefix ? TextKeyFieldEnd + static_cast<int>(std::min<std::size_t>(text.size(), TextKeyWordSize - 1))
                           : TextKeyWordEnd;
                // Low: the word zero-padded (no word beginning with it sorts below); high: the
                // collation's last character after it.
                std::memset(low + TextKeyWordEnd, 0x00, RecordIdSuffixSize);
                PadKeyHigh(high, significant);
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
