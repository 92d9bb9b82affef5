#pragma once
// Length-prefixed string of capacity 255: the engine's names, paths, passwords and context texts.
// Bytes are in the table's ANSI code page; anything beyond 255 bytes is cut silently.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vellum {

class ShortString {
public:
    static constexpr std::size_t Capacity = 255;

    ShortString() = default;
    ShortString(std::string_view text) { Assign(text); }
    ShortString(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); }
    ShortString(const std::string& text) { Assign(text); }

    void Assign(std::string_view text)
    {
        // The text may be a view of this string itself (a trimmed or shifted part).
        length_ = static_cast<std::uint8_t>(std::min(text.size(), Capacity));
        if (length_ > 0) std::memmove(bytes_.data(), text.data(), length_);
    }
    ShortString& operator=(std::string_view text) { Assign(text); return *this; }
    ShortString& operator=(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); return *this; }
    ShortString& operator=(const std::string& text) { Assign(text); return *this; }

    // Appends as much of the text as still fits.
    ShortString& operator+=(std::string_view text)
    {
        std::size_t room = Capacity - length_;
        std::size_t n = std::min(room, text.size());
        if (n > 0) std::memcpy(bytes_.data() + length_, text.data(), n);
        length_ = static_cast<std::uint8_t>(length_ + n);
        return *this;
    }
    ShortString& operator+=(char c) { return *this += std::string_view(&c, 1); }

    std::size_t size() const { return length_; }
    std::size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char* data() const { return bytes_.data(); }
    char* data() { return bytes_.data(); }
    char operator[](std::size_t i) const { return bytes_[i]; }
    char& operator[](std::size_t i) { return bytes_[i]; }

    // Sets the length directly (after writing through data()); cut at the capacity.
    void SetLength(std::size_t n) { length_ = static_cast<std::uint8_t>(std::min(n, Capacity)); }
    void Clear() { length_ = 0; }

    std::string_view View() const { return {bytes_.data(), length_}; }
    operator std::string_view() const { return View(); }
    std::string Str() const { return std::string(View()); }

    friend bool operator==(const ShortString& a, const ShortString& b) { return a.View() == b.View(); }
    friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const ShortString& a, const char* b) { return a.View() == std::string_view(b); }
    friend bool operator==(const ShortString& a, const std::string& b) { return a.View() == b; }

private:
    std::uint8_t length_ = 0;
    std::array<char, Capacity> bytes_{};
};

}  // namespace vellum
