/*
 * Builds byte-to-Unicode, Unicode-to-byte and case tables for single-byte code pages with ICU. The
 * constructor's steps depend on each other: toUnicode_ is filled first, fromUnicode_ is sorted
 * from it, and the case tables then look characters up through FromUnicode. Get builds each page
 * on first request and shares it from a cache for the rest of the process.
 */
#include "platform/locale/CodePages.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

namespace platform::locale {

TCodePage::TCodePage(int number) : number_(number)
{
    // Every byte starts as its own upper and lower case, which stands wherever the mapping below
    // finds no byte.
    for (int b = 0; b < 256; ++b) {
        toUnicode_[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
        upper_[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
        lower_[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    }
    const std::string name = number == 874 ? "windows-874-2000" : "windows-" + std::to_string(number);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    // valid_ stays false, which Get reports as nullptr. The failed object remains in the cache, so
    // the converter is not tried again.
    if (U_FAILURE(status) || converter == nullptr) return;

    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        UChar out[4] = {};
        status = U_ZERO_ERROR;
        // Each byte is converted alone, with no state carried over from the one before.
        ucnv_reset(converter);
        // Byte 0x1A also takes the fallback below, which gives the same 0x1A.
        const int32_t n = ucnv_toUChars(converter, out, 4, &byte, 1, &status);
        // Bytes the code page leaves undefined keep a character of their own.
        const char16_t c = (U_SUCCESS(status) && n == 1 && out[0] != 0xFFFD && out[0] != 0x1A) ? out[0]
                                                                                               : static_cast<char16_t>(b);
        toUnicode_[static_cast<std::size_t>(b)] = c;
    }
    ucnv_close(converter);

    fromUnicode_.reserve(256);
    // Entries go in by rising byte value, so after the stable sort the lowest byte of a shared
    // character comes first, where lower_bound finds it.
    for (int b = 0; b < 256; ++b) fromUnicode_.emplace_back(toUnicode_[static_cast<std::size_t>(b)], static_cast<std::uint8_t>(b));
    // The first byte of a character wins when two bytes share it.
    std::stable_sort(fromUnicode_.begin(), fromUnicode_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });

    for (int b = 0; b < 256; ++b) {
        const char16_t c = toUnicode_[static_cast<std::size_t>(b)];
        std::uint8_t mapped = 0;
        // In Windows-1252, byte 0xE9 becomes 0xC9, but the capital of 0xB5 is U+039C, which has no
        // byte there, so 0xB5 keeps itself.
        if (FromUnicode(static_cast<char16_t>(u_toupper(c)), mapped)) upper_[static_cast<std::size_t>(b)] = mapped;
        if (FromUnicode(static_cast<char16_t>(u_tolower(c)), mapped)) lower_[static_cast<std::size_t>(b)] = mapped;
    }
    valid_ = true;
}

bool TCodePage::FromUnicode(char16_t c, std::uint8_t& b) const
{
    auto it = std::lower_bound(fromUnicode_.begin(), fromUnicode_.end(), c,
                               [](const auto& entry, char16_t key) { return entry.first < key; });
    if (it == fromUnicode_.end() || it->first != c) return false;
    b = it->second;
    return true;
}

const TCodePage* TCodePage::Get(int codePage)
{
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<TCodePage>> pages;
    // Held while a page is built too, so two threads asking at once get the same table.
    std::lock_guard<std::mutex> guard(mutex);
    auto it = pages.find(codePage);
    if (it == pages.end()) it = pages.emplace(codePage, std::make_unique<TCodePage>(codePage)).first;
    return it->second->valid_ ? it->second.get() : nullptr;
}

}  // namespace platform::locale
