/*
 * Rewrites a query in one pass from left to right, copying text until a colon outside a literal
 * decides what follows. Literals are skipped whole by LiteralEnd, which also finds the end of
 * quoted names. Thus "a = :x and b = ':y'" becomes "a = ? and b = ':y'" with one parameter, x.
 */
#include <cctype>

#include "platform/db/params/Params.h"

namespace platform::db {

namespace {

// The cast is needed because isalnum is undefined for negative char values.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of a literal that opens at i with the quote (a doubled quote stays inside).
std::size_t LiteralEnd(const std::string& text, std::size_t i)
{
    const char quote = text[i];
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        if (text[k] != quote) continue;
        // In 'it''s' the pair is stepped over as one, so the literal ends at the last quote.
        if (k + 1 < text.size() && text[k + 1] == quote) {
            ++k;
            continue;
        }
        return k + 1;
    }
    return text.size();
}

}  // namespace

std::string ParseSQL(const std::string& text, TParams* params)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = LiteralEnd(text, i);
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        if (c != ':') {
            out += c;
            ++i;
            continue;
        }
        // Tested before names: "a::b" gives "a:b", whereas otherwise the second colon would start
        // a marker b.
        if (i + 1 < text.size() && text[i + 1] == ':') {
            out += ':';
            i += 2;
            continue;
        }
        std::string name;
        std::size_t end = i + 1;
        if (end < text.size() && text[end] == '"') {
            const std::size_t close = LiteralEnd(text, end);
            // Between the quotes (an unclosed name runs to the end), a doubled quote read as one.
            const bool closed = close - end >= 2 && text[close - 1] == '"';
            const std::size_t last = closed ? close - 1 : close;
            // A doubled quote adds one quote and skips its twin.
            for (std::size_t k = end + 1; k < last; ++k) {
                name += text[k];
                if (text[k] == '"') ++k;
            }
            end = close;
        } else {
            while (end < text.size() && IsNameChar(text[end])) ++end;
            name = text.substr(i + 1, end - i - 1);
        }
        // A marker written as :"" has an empty name too, but its end lies further on, so it still
        // counts as a marker.
        if (name.empty() && end == i + 1) {
            out += ':';  // a lone colon
            ++i;
            continue;
        }
        out += '?';
        // Parameters are appended to what params already holds, so positions match the markers
        // only if it starts empty.
        if (params) params->Add(name, ftUnknown);
        i = end;
    }
    return out;
}

}  // namespace platform::db
