/*
 * Converts text between single-byte code pages and Qt's UTF-16, one character at a time. Both
 * directions find their table through one helper, so they fall back alike.
 */
#include "platform/ui/CodePageText.h"

#include <cstdint>

#include "platform/locale/CodePages.h"

namespace platform::ui {

namespace {

const locale::TCodePage* Table(int codePage)
{
    const locale::TCodePage* table = locale::TCodePage::Get(codePage);
    return table != nullptr ? table : locale::TCodePage::Get(1252);
}

}  // namespace

QString CodePageToQString(const std::string& bytes, int codePage)
{
    const locale::TCodePage* table = Table(codePage);
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // With no table at all a byte becomes the code point of the same number: 0xE9 gives
        // U+00E9.
        text.append(table != nullptr ? QChar(table->ToUnicode(b)) : QChar(b));
    }
    return text;
}

bool QStringToCodePage(const QString& text, int codePage, std::string& bytes)
{
    const locale::TCodePage* table = Table(codePage);
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        std::uint8_t b = 0;
        if (table != nullptr) {
            if (!table->FromUnicode(c.unicode(), b)) return false;
        } else if (c.unicode() > 0xFF) {
            return false;
        } else {
            b = static_cast<std::uint8_t>(c.unicode());
        }
        out.push_back(static_cast<char>(b));
    }
    // Assigned only once every character has converted, so a failure half way leaves the caller's
    // string as it was.
    bytes = std::move(out);
    return true;
}

}  // namespace platform::ui
