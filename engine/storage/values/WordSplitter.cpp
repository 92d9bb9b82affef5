/*
 * Cuts text into words for a text index and supplies the default stop words and character sets.
 * SplitTextIntoWords gathers bytes in one word buffer and passes each finished word to Emit, which
 * writes the list. Stop words are not filtered out while splitting.
 */
#include "engine/storage/values/WordSplitter.h"

#include <string>

#include "engine/storage/values/Collation.h"

namespace vellum {

namespace {

constexpr const char* kDefaultStopWords[] = {
    "A",  "AN", "AND",  "BE",  "FOR", "HOW",  "IN",   "IS",    "IT",  "OF",   "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL",
};

void Emit(TLanguageStringList& list, bool distinct, const std::string& word, std::size_t firstPosition)
{
    if (!distinct) {
        list.AddObject(word, static_cast<std::intptr_t>(firstPosition));
        return;
    }
    // In a distinct list the object is a count, so firstPosition goes unused; once at 65535 the
    // count stays there.
    int index = 0;
    if (list.Find(word, index)) {
        const std::intptr_t count = list.Objects(index);
        if (count < MaxWordCount) list.SetObject(index, count + 1);
    } else {
        list.AddObject(word, 1);
    }
}

}  // namespace

void SplitTextIntoWords(const char* text, std::size_t length, TLanguageStringList& list, bool wildcards,
                        bool distinct, const TCharSet& includeChars, const TCharSet& spaceChars)
{
    list.Clear();
    list.SetSorted(distinct);
    std::string word;
    word.reserve(MaxWordLength);
    std::size_t firstPosition = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool star = wildcards && c == '*';
        // The star is tested as well because "*" is itself a default space character: with
        // wildcards "ab*c" is one word, without them "ab" and "c".
        if (!spaceChars.Contains(c) || star) {
            // Past 60 characters the rest of the word is dropped. With the default sets "(don't"
            // gives "dont" at position 1, since the first kept byte sets the position.
            if ((star || includeChars.Contains(c)) && word.size() < MaxWordLength) {
                if (word.empty()) firstPosition = i;
                word += static_cast<char>(c);
            }
        } else if (!word.empty()) {
            Emit(list, distinct, word, firstPosition);
            word.clear();
        }
    }
    // A text that does not end in a space character still has its last word pending.
    if (!word.empty()) Emit(list, distinct, word, firstPosition);
}

TCharSet DefaultSpaceChars()
{
    TCharSet set;
    // Byte 0 is in neither default set, so it is dropped without ending a word.
    set.IncludeRange(1, 32);
    for (char c : std::string_view("*+,-./:;<=>\\`")) set.Include(static_cast<unsigned char>(c));
    return set;
}

TCharSet DefaultIncludeChars()
{
    TCharSet set;
    set.IncludeRange('A', 'Z');
    set.IncludeRange('a', 'z');
    set.IncludeRange('0', '9');
    set.Include('_');
    set.IncludeRange(128, 254);
    return set;
}

void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars)
{
    stopWords.Clear();
    for (const char* word : kDefaultStopWords) stopWords.Add(word);
    spaceChars = DefaultSpaceChars();
    includeChars = DefaultIncludeChars();
}

bool StringListsEqual(std::uint16_t languageId, std::uint16_t sortId, const TLanguageStringList* a,
                      const TLanguageStringList* b)
{
    // At least one pointer is null here, so they are equal only when both are.
    if (a == nullptr || b == nullptr) return a == b;
    if (a->Count() != b->Count()) return false;
    // Entries are compared by position, so the same words in another order are unequal.
    for (int i = 0; i < a->Count(); ++i) {
        if (CompareLocaleText(languageId, sortId, a->Strings(i).c_str(), true, 0, b->Strings(i).c_str()) != 0)
            return false;
    }
    return true;
}

}  // namespace vellum
