#pragma once
// A string list whose sorting and binary search follow the collation of a (language id,
// sort id) pair, ignoring case. Each entry carries a string and an object value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TLanguageStringList {
public:
    TLanguageStringList() = default;
    TLanguageStringList(std::uint16_t languageId, std::uint16_t sortId)
        : languageId_(languageId), sortId_(sortId) {}
    virtual ~TLanguageStringList() = default;

    std::uint16_t LanguageId() const { return languageId_; }
    std::uint16_t SortId() const { return sortId_; }
    // Changing the pair of a sorted list sorts it again.
    void SetLanguage(std::uint16_t languageId, std::uint16_t sortId);

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);  // sorts when switched on
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Strings(int index) const;
    std::intptr_t Objects(int index) const;
    void SetObject(int index, std::intptr_t object);

    // Sorted lists insert at the search place (dupIgnore: an equal entry is not added and its
    // index is answered; dupError raises); unsorted lists append.
    int Add(std::string_view text);
    int AddObject(std::string_view text, std::intptr_t object);
    // Only for unsorted lists.
    void Insert(int index, std::string_view text, std::intptr_t object = 0);
    void Delete(int index);
    void Clear();

    // Sorted lists: Find; unsorted: a linear search with the same compare. -1 when absent.
    int IndexOf(std::string_view text) const;

    // Sorts all entries with CompareLocaleText (ignoring case) of the list's pair.
    virtual void Sort();
    // Binary search with that compare: the index of the first equal entry when found, else the
    // insertion place.
    virtual bool Find(std::string_view text, int& index) const;
    // The same comparing only the first n characters, the lower bound starting at index.
    bool FindPrefix(std::string_view text, int& index, std::size_t n) const;

    // CompareLocaleText of two strings with the list's pair, ignoring case.
    int CompareStrings(std::string_view a, std::string_view b) const;

private:
    struct TItem {
        std::string Text;
        std::intptr_t Object = 0;
    };

    void CheckIndex(int index) const;

    std::uint16_t languageId_ = 0;
    std::uint16_t sortId_ = 0;
    bool sorted_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
    std::vector<TItem> items_;
};

}  // namespace vellum
