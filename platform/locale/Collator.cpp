/*
 * Compares ANSI byte strings by the rules of a language and sort id: the code page table widens
 * each byte to UTF-16 and an ICU collator orders the result. Create opens two collators for a
 * pair, one that sees case and one that does not, and Compare chooses between them by its flag.
 * Get keeps one object per pair behind a mutex, with a per-thread shortcut to the last one found.
 * After creation the objects are only read.
 */
#include "platform/locale/Collator.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unicode/ucol.h>

#include "platform/locale/CodePages.h"
#include "platform/locale/LocaleTable.h"

namespace platform::locale {

namespace {

struct UCollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using UCollatorPtr = std::unique_ptr<UCollator, UCollatorCloser>;

UCollatorPtr OpenCollator(const std::string& locale, bool caseLevel)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollatorPtr collator(ucol_open(locale.c_str(), &status));
    if (U_FAILURE(status) || !collator) return nullptr;
    // Primary strength drops both accents and case; the case level then brings back case alone. In
    // English, e and é compare equal either way, while e and E differ only with the case level on.
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &status);
    // Punctuation takes part in the comparison, so "co-op" and "coop" differ.
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // ICU calls do nothing once status holds an error, so one test covers all three settings.
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// Texts up to this length convert on the stack.
constexpr std::size_t StackChars = 512;

}  // namespace

struct TLocaleCollator::TState {
    UCollatorPtr caseSensitive;
    UCollatorPtr ignoreCase;
};

TLocaleCollator::TLocaleCollator(std::unique_ptr<TState> state, const TCodePage* codePage)
    : state_(std::move(state)), codePage_(codePage)
{
}

TLocaleCollator::~TLocaleCollator() = default;

std::unique_ptr<TLocaleCollator> TLocaleCollator::Create(std::uint16_t languageId, std::uint16_t sortId)
{
    // Must come first: it rejects languages without a table entry, so info below needs no null
    // test.
    if (!IsSupportedSortId(languageId, sortId)) return nullptr;
    const TLocaleInfo* info = FindLocaleInfo(languageId);
    const TCodePage* codePage = TCodePage::Get(info->CodePage);
    if (codePage == nullptr) return nullptr;
    std::string locale = info->IcuLocale;
    // Sort id 1 passes the check above only for the German entries, and none of their locale names
    // has a keyword already.
    if (sortId == 1) locale += "@collation=phonebook";
    auto state = std::make_unique<TState>();
    state->caseSensitive = OpenCollator(locale, true);
    state->ignoreCase = OpenCollator(locale, false);
    if (!state->caseSensitive || !state->ignoreCase) return nullptr;
    return std::unique_ptr<TLocaleCollator>(new TLocaleCollator(std::move(state), codePage));
}

const TLocaleCollator* TLocaleCollator::Get(std::uint16_t languageId, std::uint16_t sortId)
{
    static std::mutex mutex;
    static std::map<std::uint32_t, std::unique_ptr<TLocaleCollator>> collators;
    // Collators live until the process ends, so a thread may keep the last one it asked for.
    thread_local std::uint32_t lastKey = 0;
    thread_local const TLocaleCollator* last = nullptr;
    // Sort id in the high half, language in the low half: 0x0407 with sort id 1 gives 0x00010407.
    const std::uint32_t key = static_cast<std::uint32_t>(sortId) << 16 | languageId;
    // A null result is never taken from this shortcut, so an unsupported pair goes through the
    // lock each time.
    if (last != nullptr && lastKey == key) return last;
    std::lock_guard<std::mutex> guard(mutex);
    auto it = collators.find(key);
    // A failed Create is stored as null, so it is not repeated for that pair.
    if (it == collators.end()) it = collators.emplace(key, Create(languageId, sortId)).first;
    lastKey = key;
    last = it->second.get();
    return last;
}

int TLocaleCollator::Compare(const char* a, std::size_t aLength, const char* b, std::size_t bLength,
                             bool ignoreCase) const
{
    // Both texts share one buffer, a first and b right behind it. Only the sum counts: 900 and 100
    // bytes still fit the 1024 units.
    UChar stack[2 * StackChars];
    std::vector<UChar> heap;
    UChar* ua = stack;
    if (aLength + bLength > 2 * StackChars) {
        heap.resize(aLength + bLength);
        ua = heap.data();
    }
    // Set after the possible switch to the heap, since it is derived from ua.
    UChar* ub = ua + aLength;
    for (std::size_t i = 0; i < aLength; ++i) ua[i] = codePage_->ToUnicode(static_cast<std::uint8_t>(a[i]));
    for (std::size_t i = 0; i < bLength; ++i) ub[i] = codePage_->ToUnicode(static_cast<std::uint8_t>(b[i]));
    const UCollator* collator = ignoreCase ? state_->ignoreCase.get() : state_->caseSensitive.get();
    // Lengths are passed explicitly, so zero bytes inside a text are compared too. Both must fit
    // int32_t.
    return Sign(ucol_strcoll(collator, ua, static_cast<int32_t>(aLength), ub, static_cast<int32_t>(bLength)));
}

// Always uses the collator that sees case.
int TLocaleCollator::CompareChar(std::uint8_t a, std::uint8_t b) const
{
    const UChar ua = codePage_->ToUnicode(a);
    const UChar ub = codePage_->ToUnicode(b);
    return Sign(ucol_strcoll(state_->caseSensitive.get(), &ua, 1, &ub, 1));
}

}  // namespace platform::locale
