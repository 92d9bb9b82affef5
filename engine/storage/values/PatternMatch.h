#pragma once
// SQL LIKE and the file-name wildcard of in-memory listings. Both run in time bounded by
// text length x pattern length: no exponential backtracking.

#include <cstdint>
#include <string_view>

namespace vellum {

// "%" matches any run of characters, "_" any one character; other characters are compared
// case-sensitively with the collation of the (language id, sort id) pair.
bool MatchLikePattern(std::uint16_t languageId, std::uint16_t sortId, std::string_view text,
                      std::string_view pattern);

// A mask of exactly "*" matches every name; otherwise "*" matches any run and every other
// character must equal the name's ignoring case. An empty name matches only an empty mask
// or "*".
bool WildcardMatch(std::string_view name, std::string_view mask);

}  // namespace vellum
