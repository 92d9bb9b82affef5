#include "engine/storage/values/PatternMatch.h"

#include "engine/storage/values/Collation.h"
#include "platform/win/PathNames.h"

namespace vellum {

namespace {

// Greedy matching with one remembered star: on a mismatch the last star takes one more
// character and matching resumes after it. Each star is retried at most once per text
// position, so the work is bounded by text x pattern.
template <class Equal>
bool StarMatch(std::string_view text, std::string_view pattern, char star, char any, Equal equal)
{
    std::size_t t = 0, p = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == star) {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && ((any != '\0' && pattern[p] == any) || equal(text[t], pattern[p]))) {
            ++t;
            ++p;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text has ended: whatever remains of the pattern must be stars only.
    while (p < pattern.size() && pattern[p] == star) ++p;
    return p == pattern.size();
}

}  // namespace

bool MatchLikePattern(std::uint16_t languageId, std::uint16_t sortId, std::string_view text,
                      std::string_view pattern)
{
    if (languageId == 0)
        return StarMatch(text, pattern, '%', '_', [](char a, char b) { return a == b; });
    return StarMatch(text, pattern, '%', '_', [languageId, sortId](char a, char b) {
        return a == b ||
               CompareLocaleChars(languageId, sortId, static_cast<unsigned char>(a), static_cast<unsigned char>(b)) == 0;
    });
}

bool WildcardMatch(std::string_view name, std::string_view mask)
{
    auto equal = [](char a, char b) {
        return platform::win::UpperCase1252(static_cast<unsigned char>(a)) ==
               platform::win::UpperCase1252(static_cast<unsigned char>(b));
    };
    // A mask that ends in two or more stars needs at least one character for them: the
    // rest of the mask must then match a proper prefix of the name.
    std::size_t stars = 0;
    while (stars < mask.size() && mask[mask.size() - 1 - stars] == '*') ++stars;
    if (stars >= 2) {
        if (name.empty()) return false;
        return StarMatch(name.substr(0, name.size() - 1), mask.substr(0, mask.size() - stars + 1), '*', '\0', equal);
    }
    return StarMatch(name, mask, '*', '\0', equal);
}

}  // namespace vellum
