#pragma once
// The collation of one Windows (language id, sort id) pair over bytes of its ANSI code page:
// accents ignored (primary strength), case compared through the case level unless ignored,
// punctuation not ignorable. Results depend only on the pair, never on the process locale.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::locale {

class TCodePage;

class TLocaleCollator {
public:
    // The cached collator of the pair; nullptr when the pair is not supported.
    static const TLocaleCollator* Get(std::uint16_t languageId, std::uint16_t sortId);

    ~TLocaleCollator();
    TLocaleCollator(const TLocaleCollator&) = delete;
    TLocaleCollator& operator=(const TLocaleCollator&) = delete;

    // -1, 0, 1 over the given lengths of two byte strings of the code page.
    int Compare(const char* a, std::size_t aLength, const char* b, std::size_t bLength, bool ignoreCase) const;
    int CompareChar(std::uint8_t a, std::uint8_t b) const;

    const TCodePage& CodePage() const { return *codePage_; }

private:
    struct TState;
    TLocaleCollator(std::unique_ptr<TState> state, const TCodePage* codePage);
    static std::unique_ptr<TLocaleCollator> Create(std::uint16_t languageId, std::uint16_t sortId);

    std::unique_ptr<TState> state_;
    const TCodePage* codePage_;
};

}  // namespace platform::locale
