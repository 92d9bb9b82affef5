/*
 * Checks two text matchers, a case-sensitive LIKE with % and _ and a case-insensitive file mask in
 * which only * is special. Each is tested in three ways: a table of chosen cases, a comparison
 * with a slow but simple reference on random input, and a long input that would take far too long
 * with naive backtracking. The references share no code with the matchers, so a disagreement
 * points to a difference in the rules.
 */
#include "engine/storage/values/PatternMatch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vellum;

namespace {

// The mask rules written as stated, recursively (exponential; small inputs only).
bool WildcardReference(std::string_view name, std::string_view mask)
{
    // This must come before the empty-name check: a lone star accepts an empty name, while any
    // other mask left over at the end of the name fails. So "abc" matches "abc*" but not "abc**".
    if (mask == "*") return true;
    if (name.empty()) return mask.empty();
    if (mask.empty()) return false;
    // The star either takes nothing and is dropped, or takes one character and stays for the next.
    if (mask[0] == '*') return WildcardReference(name, mask.substr(1)) || WildcardReference(name.substr(1), mask);
    if (std::toupper(static_cast<unsigned char>(mask[0])) != std::toupper(static_cast<unsigned char>(name[0])))
        return false;
    return WildcardReference(name.substr(1), mask.substr(1));
}

// LIKE by dynamic programming over (text, pattern) prefixes.
bool LikeReference(std::string_view text, std::string_view pattern)
{
    std::vector<std::vector<bool>> m(text.size() + 1, std::vector<bool>(pattern.size() + 1, false));
    m[0][0] = true;
    // An empty text matches only while the pattern so far is all %, so the first other character
    // makes the rest of this row false.
    for (std::size_t p = 1; p <= pattern.size(); ++p) m[0][p] = m[0][p - 1] && pattern[p - 1] == '%';
    for (std::size_t t = 1; t <= text.size(); ++t)
        for (std::size_t p = 1; p <= pattern.size(); ++p) {
            const char c = pattern[p - 1];
            // A % either matches nothing (same text, one pattern character less) or takes one more
            // character (shorter text, same pattern).
            if (c == '%')
                m[t][p] = m[t][p - 1] || m[t - 1][p];
            else
                m[t][p] = m[t - 1][p - 1] && (c == '_' || c == text[t - 1]);
        }
    return m[text.size()][pattern.size()];
}

std::string RandomText(std::mt19937& rng, const char* alphabet, int maxLength)
{
    // The alphabet must not be empty, since its length is used as a divisor below.
    const std::size_t n = std::strlen(alphabet);
    std::string s(rng() % (maxLength + 1), ' ');
    for (char& c : s) c = alphabet[rng() % n];
    return s;
}

}  // namespace

TEST(PatternMatch, Like)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"abc", "a%", true},      {"abc", "%c", true},        {"abc", "a_c", true},     {"abc", "%b%", true},
        {"abc", "abc", true},     {"abc", "A%", false},       {"abc", "abc%%", true},   {"", "%%", true},
        {"", "%", true},          {"", "", true},             {"", "_", false},         {"a", "", false},
        {"abc", "ab", false},     {"ab", "abc", false},       {"aab", "%ab", true},     {"abcabd", "%ab_", true},
        {"abcabc", "%ab_", true}, {"abcab", "%ab_", false},   {"mississippi", "%iss%ipp%", true},
        {"mississippi", "m%ss_p%", true}, {"abc", "%%%", true}, {"abc", "a%%c", true}, {"abc", "%_%_%_%", true},
        {"ab", "%_%_%_%", false}, {"a%c", "a%c", true},       {"abc", "abc_", false},   {"abc", "abc%_", false},
        {"\xE9t\xE9", "\xE9%", true}, {"\xE9t\xE9", "\xC9%", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchLikePattern(0, 0, c.text, c.pattern), c.match) << c.text << " LIKE " << c.pattern;
}

TEST(PatternMatch, LikeAgreesWithReferenceOnRandomInput)
{
    // The fixed seed repeats the same inputs in each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; ++i) {
        const std::string text = RandomText(rng, "ab", 9);
        const std::string pattern = RandomText(rng, "ab%_", 7);
        ASSERT_EQ(MatchLikePattern(0, 0, text, pattern), LikeReference(text, pattern)) << text << " LIKE " << pattern;
    }
}

TEST(PatternMatch, LikeHasNoExponentialBacktracking)
{
    const std::string text(5000, 'a');
    // Ten a's stand between two runs of 20 % signs, and the final b never occurs in the text.
    // Trying each way to place the a's among 5000 would not finish.
    const std::string pattern = std::string(40, '%').insert(20, "a%a%a%a%a%a%a%a%a%a%") + "b";
    EXPECT_FALSE(MatchLikePattern(0, 0, text, pattern));
}

TEST(PatternMatch, Wildcard)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // The ? is an ordinary character here, and "*.*" needs a real dot, so "ADAT" fails.
    const Case cases[] = {
        {"CUSTOMER.DAT", "*", true},      {"", "*", true},                 {"", "", true},
        {"", "**", false},                {"", "a", false},                {"a", "", false},
        {"customer.dat", "CUST*.DAT", true}, {"CUSTOMER.IDX", "*.DAT", false}, {"A.DAT", "*.*", true},
        {"ADAT", "*.*", false},           {"abc", "a?c", false},           {"a?c", "A?C", true},
        {"abc", "abc*", true},            {"abc", "abc**", false},         {"abcd", "abc**", true},
        {"abc", "*b*", true},             {"aab", "*ab", true},            {"\xE9T\xC9", "\xC9t\xE9", true},
    };
    for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(PatternMatch, WildcardAgreesWithTheRulesOnRandomInput)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 4000; ++i) {
        // The two alphabets use opposite case, so no letter can match without case folding.
        const std::string name = RandomText(rng, "aB", 7);
        const std::string mask = RandomText(rng, "Ab*", 6);
        ASSERT_EQ(WildcardMatch(name, mask), WildcardReference(name, mask)) << name << " ~ " << mask;
    }
}

TEST(PatternMatch, WildcardHasNoExponentialBacktracking)
{
    const std::string name(3000, 'a');
    EXPECT_FALSE(WildcardMatch(name, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}
