#pragma once
// Locale-aware compares and case mapping of one (language id, sort id) pair.
// Language 0 ("ANSI Standard") compares bytes and cases through the Windows-1252 tables;
// every other language goes through the collation of its locale.

#include <cstddef>
#include <cstdint>

namespace vellum {

// -1, 0, 1. Language 0: unsigned byte compare; else the locale's compare of the two
// one-character strings (accents ignored, case compared).
int CompareLocaleChar(std::uint16_t languageId, std::uint16_t sortId, char a, char b);
// The same with the characters passed as the low bytes of wider values.
int CompareLocaleChars(std::uint16_t languageId, std::uint16_t sortId, std::uint32_t a, std::uint32_t b);

// -1, 0, 1. Length 0: both strings end at their terminating zero. Otherwise at most the first
// length characters of both are compared; a terminating zero within them ends the string.
int CompareLocaleText(std::uint16_t languageId, std::uint16_t sortId, const char* a, bool ignoreCase,
                      std::size_t length, const char* b);

// Map a zero-terminated text in place. Language 0 uses the Windows-1252 case tables.
void UpperCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text);
void LowerCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text);
// The same over exactly length bytes (zeros included).
void UpperCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text, std::size_t length);
void LowerCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text, std::size_t length);

// One character.
char UpperCaseLocaleChar(std::uint16_t languageId, std::uint16_t sortId, char c);
char LowerCaseLocaleChar(std::uint16_t languageId, std::uint16_t sortId, char c);

}  // namespace vellum
