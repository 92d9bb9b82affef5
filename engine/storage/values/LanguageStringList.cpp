/*
 * Keeps strings, each with an object value, in one vector and, when the list is sorted, in the
 * collation order of its language pair. Adding to and looking up in a sorted list go through the
 * binary search of Find, which is right only while the items are in the order of the current pair.
 * That is why changing the pair of a sorted list, or switching sorting on, runs Sort. An unsorted
 * list appends and searches linearly with the same compare.
 */
#include "engine/storage/values/LanguageStringList.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/values/Collation.h"
#include "platform/win/Exceptions.h"

namespace vellum {

namespace {

// A zero-padded copy of the first n bytes of a text, so that a compare over n bytes never
// reads beyond the text.
std::string PrefixOf(std::string_view text, std::size_t n)
{
    // Bytes beyond the text stay zero: "ab" with n = 4 gives a, b, 0, 0, while a longer text is
    // cut at n.
    std::string prefix(n, '\0');
    std::memcpy(prefix.data(), text.data(), std::min(n, text.size()));
    return prefix;
}

}  // namespace

void TLanguageStringList::SetLanguage(std::uint16_t languageId, std::uint16_t sortId)
{
    languageId_ = languageId;
    sortId_ = sortId;
    // Sort reads the pair, so both members must be set before it runs.
    if (sorted_) Sort();
}

void TLanguageStringList::SetSorted(bool sorted)
{
    // A list that is already sorted is not sorted again. Switching off leaves the items in their
    // present order.
    if (sorted && !sorted_) {
        sorted_ = true;
        Sort();
    }
    sorted_ = sorted;
}

void TLanguageStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TLanguageStringList::Strings(int index) const
{
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].Text;
}

std::intptr_t TLanguageStringList::Objects(int index) const
{
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].Object;
}

void TLanguageStringList::SetObject(int index, std::intptr_t object)
{
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].Object = object;
}

int TLanguageStringList::Add(std::string_view text) { return AddObject(text, 0); }

int TLanguageStringList::AddObject(std::string_view text, std::intptr_t object)
{
    int index = Count();
    // Find sets index to the first equal entry or to the insertion place, so with dupAccept a new
    // entry goes in front of its equals. An unsorted list keeps index = Count() and accepts
    // duplicates whatever the setting.
    if (sorted_) {
        if (Find(text, index)) {
            if (duplicates_ == TDuplicates::dupIgnore) return index;
            if (duplicates_ == TDuplicates::dupError)
                throw platform::Exception("String list does not allow duplicates");
        }
    }
    items_.insert(items_.begin() + index, TItem{std::string(text), object});
    return index;
}

void TLanguageStringList::Insert(int index, std::string_view text, std::intptr_t object)
{
    // An entry at a freely chosen position could break the order that Find relies on.
    if (sorted_) throw platform::Exception("Operation not allowed on sorted list");
    if (index < 0 || index > Count())
        throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, TItem{std::string(text), object});
}

void TLanguageStringList::Delete(int index)
{
    CheckIndex(index);
    items_.erase(items_.begin() + index);
}

void TLanguageStringList::Clear() { items_.clear(); }

int TLanguageStringList::IndexOf(std::string_view text) const
{
    if (sorted_) {
        int index = 0;
        return Find(text, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(items_[static_cast<std::size_t>(i)].Text, text) == 0) return i;
    return -1;
}

int TLanguageStringList::CompareStrings(std::string_view a, std::string_view b) const
{
    // The compare reads zero-terminated texts; an embedded zero ends a text there.
    const std::string sa(a);
    const std::string sb(b);
    return CompareLocaleText(languageId_, sortId_, sa.c_str(), true, 0, sb.c_str());
}

void TLanguageStringList::Sort()
{
    // The sort is stable: entries that compare equal, such as ones differing only in case, keep
    // their relative order.
    std::stable_sort(items_.begin(), items_.end(), [this](const TItem& x, const TItem& y) {
        return CompareLocaleText(languageId_, sortId_, x.Text.c_str(), true, 0, y.Text.c_str()) < 0;
    });
}

bool TLanguageStringList::Find(std::string_view text, int& index) const
{
    const std::string key(text);
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    // With the entries a, b, b, c and the text b, middle 1 is equal and high becomes 0; then entry
    // 0 is less and low becomes 1, the first b.
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int c = CompareLocaleText(languageId_, sortId_, items_[static_cast<std::size_t>(middle)].Text.c_str(),
                                        true, 0, key.c_str());
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) found = true;  // go on to the left: the first equal entry
        }
    }
    index = low;
    return found;
}

bool TLanguageStringList::FindPrefix(std::string_view text, int& index, std::size_t n) const
{
    if (n == 0) n = text.size();
    const std::string key = PrefixOf(text, n);
    // index is also an input: entries before it are not searched. A start at or beyond Count()
    // skips the loop and answers false with index = Count(). The items must already be in the
    // order of the pair.
    int low = std::clamp(index, 0, Count());
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const std::string entry = PrefixOf(items_[static_cast<std::size_t>(middle)].Text, n);
        const int c = CompareLocaleText(languageId_, sortId_, entry.c_str(), true, n, key.c_str());
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) found = true;
        }
    }
    index = low;
    return found;
}

}  // namespace vellum
