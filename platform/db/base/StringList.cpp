/*
 * Holds strings in a vector, optionally sorted, and reports changes through OnChange. Methods that
 * alter the items call Changed, which fires at once or, while updateCount_ is above 0, only sets a
 * flag that the last EndUpdate turns into one call. Compare decides the sorted order, while
 * IndexOf searches linearly with SameName.
 */
#include "platform/db/base/StringList.h"

#include <algorithm>
#include <stdexcept>

#include "platform/db/base/SameName.h"
#include "platform/locale/Windows1252Case.h"

namespace platform::db {

int TStringList::Compare(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ua = platform::locale::UpperCase1252(static_cast<std::uint8_t>(a[i]));
        const int ub = platform::locale::UpperCase1252(static_cast<std::uint8_t>(b[i]));
        if (ua != ub) return ua - ub;
    }
    // With equal folded characters the shorter string comes first, then the raw bytes decide: "A"
    // sorts before "a", so only identical strings compare as 0.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

void TStringList::Changed()
{
    if (updateCount_ > 0) {
        changedInUpdate_ = true;
        return;
    }
    if (OnChange) OnChange();
}

void TStringList::EndUpdate()
{
    // A surplus call is ignored, so the counter cannot go negative.
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedInUpdate_) {
        // Reset before the handler runs, so that changes it makes in an update of its own are
        // recorded afresh.
        changedInUpdate_ = false;
        if (OnChange) OnChange();
    }
}

int TStringList::Add(const std::string& s)
{
    std::size_t index = items_.size();
    if (sorted_) {
        // The binary search needs items already in Compare order; a duplicate lands after its
        // equals.
        const auto place = std::upper_bound(items_.begin(), items_.end(), s, [](const std::string& a, const std::string& b) {
            return Compare(a, b) < 0;
        });
        index = static_cast<std::size_t>(place - items_.begin());
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), s);
    Changed();
    return static_cast<int>(index);
}

void TStringList::Insert(int index, const std::string& s)
{
    if (index < 0 || index > Count()) throw std::out_of_range("TStringList::Insert");
    items_.insert(items_.begin() + index, s);
    Changed();
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= Count()) throw std::out_of_range("TStringList::Delete");
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

int TStringList::IndexOf(std::string_view s) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (SameName(items_[i], s)) return static_cast<int>(i);
    return -1;
}

void TStringList::SetSorted(bool sorted)
{
    // Turning sorting off keeps the present order and reports no change.
    if (sorted == sorted_) return;
    sorted_ = sorted;
    if (sorted_) {
        std::stable_sort(items_.begin(), items_.end(), [](const std::string& a, const std::string& b) {
            return Compare(a, b) < 0;
        });
        Changed();
    }
}

std::string TStringList::Text() const
{
    std::string out;
    for (const std::string& s : items_) {
        out += s;
        // The last entry gets a line break too; SetText adds no empty entry for it.
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    BeginUpdate();
    items_.clear();
    // Set by hand because clearing items_ directly bypasses Changed, and an empty text adds no
    // line that would report it.
    changedInUpdate_ = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        Add(std::string(text.substr(start, end - start)));
        // CR LF counts as one break, a lone CR or LF also as one: "a\r\n\r\nb\n" gives "a", "" and
        // "b".
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    EndUpdate();
}

void TStringList::Assign(const TStringList& other)
{
    if (&other == this) return;
    BeginUpdate();
    items_ = other.items_;
    // The sort setting comes along with the items, so the copied order still matches it without a
    // new sort.
    sorted_ = other.sorted_;
    changedInUpdate_ = true;
    EndUpdate();
}

}  // namespace platform::db
