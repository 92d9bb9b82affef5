#pragma once
// TStringList: strings in order, or sorted. Strings compare by their bytes mapped through the
// Windows-1252 upper-case table, then by byte order; duplicates are kept. OnChange runs once per
// change outside an update, and once at the outermost EndUpdate when something changed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db {

class TStringList {
public:
    std::function<void()> OnChange;

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }

    // Returns the index; a sorted list inserts at its place, after equal strings.
    int Add(const std::string& s);
    void Insert(int index, const std::string& s);  // index 0..Count
    void Delete(int index);
    void Clear();
    // The first string equal without regard to case, else -1.
    int IndexOf(std::string_view s) const;

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);

    // Each string followed by CR LF.
    std::string Text() const;
    // Splits at CR LF, LF or CR; a last line without a break counts.
    void SetText(std::string_view text);
    void Assign(const TStringList& other);

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    // The order of the list: negative, 0 or positive.
    static int Compare(std::string_view a, std::string_view b);

private:
    void Changed();

    std::vector<std::string> items_;
    bool sorted_ = false;
    int updateCount_ = 0;
    bool changedInUpdate_ = false;
};

}  // namespace platform::db
