#pragma once
// The groups of a GROUP BY kept in memory while the rows are walked: one result row per
// group (it holds the group's accumulators), found by the group's sort key and handed out
// in the order the grouped sort of the result table gives. Keys are compared without
// their tail; a table of keys that equal only byte for byte is hashed, one whose strings
// compare by a locale is ordered by the comparison itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "engine/storage/tables/SortKeyLayout.h"

namespace vellum {

class TGroupTable {
public:
    // Rows of rowSize bytes; at most byteLimit bytes of groups (rows, keys and look-up).
    TGroupTable(const TSortKeyLayout& layout, std::size_t rowSize, std::size_t byteLimit);
    TGroupTable(const TGroupTable&) = delete;
    TGroupTable& operator=(const TGroupTable&) = delete;

    // The row of the group of that key (a key of the layout's KeySize); nullptr when the
    // key is new. The row stays valid until the next Add.
    std::uint8_t* Find(const std::uint8_t* key);
    // Whether one more group stays within the byte limit.
    bool HasRoom() const;
    // A new group (its key not found) that starts as the row.
    void Add(const std::uint8_t* key, const std::uint8_t* row);
    std::size_t Count() const { return count_; }
    // The group rows in key order.
    std::vector<std::uint8_t*> InKeyOrder();

private:
    // Orders group numbers by their keys; a key probe stands for itself.
    struct TByKey {
        using is_transparent = void;
        const TGroupTable* Table;
        bool operator()(std::uint32_t a, std::uint32_t b) const { return Table->Less(Table->Key(a), Table->Key(b)); }
        bool operator()(std::uint32_t a, const std::uint8_t* b) const { return Table->Less(Table->Key(a), b); }
        bool operator()(const std::uint8_t* a, std::uint32_t b) const { return Table->Less(a, Table->Key(b)); }
    };

    const std::uint8_t* Key(std::uint32_t group) const { return keys_.data() + group * fieldsSize_; }
    std::uint8_t* Row(std::uint32_t group) { return rows_.data() + group * rowSize_; }
    bool Less(const std::uint8_t* a, const std::uint8_t* b) const
    {
        return bytesOrder_ ? std::memcmp(a, b, fieldsSize_) < 0 : layout_.Compare(a, b, false) < 0;
    }
    std::uint64_t Hash(const std::uint8_t* key) const;
    // The slot of the key, or the empty slot where it goes.
    std::size_t Slot(const std::uint8_t* key, std::uint64_t hash) const;
    void Grow();

    const TSortKeyLayout& layout_;
    std::size_t rowSize_;
    std::size_t fieldsSize_;
    std::size_t groupBytes_;
    std::size_t byteLimit_;
    bool hashed_;
    bool bytesOrder_;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> rows_;
    std::vector<std::uint8_t> keys_;
    // Hashed: open addressing, per slot the hash's high half and the group number + 1 (0:
    // empty), so a probe reads a key only when the halves agree; and each group's hash.
    std::vector<std::uint64_t> slots_;
    std::vector<std::uint64_t> hashes_;
    std::set<std::uint32_t, TByKey> ordered_;
};

}  // namespace vellum
