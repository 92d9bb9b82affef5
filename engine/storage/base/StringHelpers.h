#pragma once
// String helpers of the engine and of the SQL text functions. An empty search part never
// occurs in a text: positions and counts are 0 and replacements copy the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum {

// Clears the list and adds the pieces between single blanks, empty pieces included.
void SplitAtSpaces(std::string_view text, std::vector<std::string>& list);
// The part before the first separator; text keeps the rest. Without a separator the
// whole text is the piece and text becomes empty.
ShortString SplitFirstPart(ShortString& text, char separator);
// The character put in front until the text is width long.
ShortString PadLeft(std::string_view text, std::size_t width, char c);
ShortString LeftString(std::string_view text, std::size_t n);
ShortString RightString(std::string_view text, std::size_t n);

// 1-based position of the last occurrence, 0 when none.
std::int32_t LastPos(std::string_view part, std::string_view text);
// Remove the character from both ends, the start, the end.
void TrimChar(std::string& text, char c);
void TrimCharLeft(std::string& text, char c);
void TrimCharRight(std::string& text, char c);
// 1-based position of the first occurrence (case-sensitive), 0 when none.
std::int32_t StrPosition(std::string_view part, std::string_view text);
// Non-overlapping occurrences, left to right.
std::int32_t StrOccurrences(std::string_view part, std::string_view text);
// Length of the text after every occurrence of oldPart is replaced by newPart.
std::size_t ReplacedLength(std::string_view oldPart, std::string_view newPart, std::string_view text);
// The text with every occurrence of oldPart replaced by newPart, left to right.
void StrReplaceAll(std::string_view oldPart, std::string_view newPart, std::string_view text, std::string& out);
// The text without carriage returns and line feeds.
std::string RemoveLineBreaks(std::string_view text);
// Every doubled quote collapsed to one, scanning from the end; a quote other than ' and "
// collapses both kinds.
std::string UndoubleQuotes(char quote, std::string_view text);

// The text without blanks and control characters at either end.
std::string_view TrimBlanks(std::string_view text);
// File, table, field and index names: equal when trimmed and compared without regard to
// case (the language-0 case mapping).
bool SameNameNoCase(std::string_view a, std::string_view b);

}  // namespace vellum
