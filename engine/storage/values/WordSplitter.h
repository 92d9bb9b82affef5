#pragma once
// The word splitter of the full-text index and its default parameters: the stop words and
// the space and include character sets a table receives when its text index is defined.

#include <cstddef>
#include <cstdint>

#include "engine/storage/base/CharSet.h"
#include "engine/storage/values/LanguageStringList.h"

namespace vellum {

// Longest word; longer words are cut.
constexpr std::size_t MaxWordLength = 60;
// Highest count of a distinct word.
constexpr std::intptr_t MaxWordCount = 65535;

// Splits length bytes of text at the space characters into words of include characters
// (other characters are dropped without ending a word; with wildcards a "*" belongs to
// the word). Distinct: the list is sorted and each word's object is its count (at most
// 65535); otherwise every word is added with the 0-based position of its first character.
void SplitTextIntoWords(const char* text, std::size_t length, TLanguageStringList& list, bool wildcards,
                        bool distinct, const TCharSet& includeChars, const TCharSet& spaceChars);

// The list receives the 22 default stop words; the sets become the default space and
// include characters.
void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars);
TCharSet DefaultSpaceChars();
TCharSet DefaultIncludeChars();

// True when both lists are absent, or both exist with the same count and pairwise equal
// entries (the pair's collation, ignoring case).
bool StringListsEqual(std::uint16_t languageId, std::uint16_t sortId, const TLanguageStringList* a,
                      const TLanguageStringList* b);

}  // namespace vellum
