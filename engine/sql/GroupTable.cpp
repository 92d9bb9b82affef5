/*
 * Gathers rows into groups by key, a group's number being its index into parallel arrays: group n
 * has its row at n * rowSize_ in rows_ and its key at n * fieldsSize_ in keys_. Look-up goes
 * through hashed slots or an ordered set, both of which store group numbers and not pointers, so
 * the arrays can move as they grow. A caller tries Find, asks HasRoom when that gives nullptr,
 * then calls Add. InKeyOrder sorts the numbers and leaves the rows where they are.
 */
#include "engine/sql/GroupTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

namespace vellum {

namespace {

constexpr std::size_t FirstSlotCount = 1024;
// Look-up bytes per group: a hash and two slots, or a node of the ordered set.
constexpr std::size_t HashedGroupBytes = 3 * sizeof(std::uint64_t);
constexpr std::size_t OrderedGroupBytes = 48;

std::uint64_t Mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// Keys that differ only in the low bits of their last byte (neighbouring numbers of the last
// field) share a line of neighbouring slots: groups met in key order probe a few lines.
constexpr std::size_t LineShift = 3;
constexpr std::size_t LineSlots = std::size_t{1} << LineShift;

std::uint64_t SlotEntry(std::uint64_t hash, std::size_t group)
{
    // The + 1 keeps group 0 apart from an empty slot; HasRoom's cap on the count keeps the sum
    // within the low 32 bits.
    return (hash & 0xffffffff00000000ULL) | (static_cast<std::uint64_t>(group) + 1);
}

std::uint32_t SlotGroup(std::uint64_t entry) { return static_cast<std::uint32_t>(entry) - 1; }

}  // namespace

// The layout is held by reference, so it must outlive the table.
TGroupTable::TGroupTable(const TSortKeyLayout& layout, std::size_t rowSize, std::size_t byteLimit)
    : layout_(layout),
      rowSize_(rowSize),
      fieldsSize_(layout.FieldsSize()),
      byteLimit_(byteLimit),
      hashed_(layout.BytewiseEqual()),
      bytesOrder_(layout.BytesOrder()),
      ordered_(TByKey{this})
{
    groupBytes_ = rowSize_ + fieldsSize_ + (hashed_ ? HashedGroupBytes : OrderedGroupBytes);
}

std::uint64_t TGroupTable::Hash(const std::uint8_t* key) const
{
    if (fieldsSize_ == 0) return Mix(0x9e3779b97f4a7c15ULL);
    // The line from the key without the low bits of its last byte; those bits place the key
    // within the line, and the high half (compared before the keys) is of the whole key.
    const std::uint8_t last = key[fieldsSize_ - 1];
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ fieldsSize_;
    std::size_t at = 0;
    for (; at + 8 <= fieldsSize_; at += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, key + at, 8);
        // On a little-endian load the key's last byte is the top one, so the bits cleared are its
        // low three: eight-byte keys that differ only in a last byte of 0x10 to 0x17 get the same
        // h.
        if (at + 8 == fieldsSize_) v &= ~(std::uint64_t{LineSlots - 1} << 56);
        h = Mix(h ^ v);
    }
    if (at < fieldsSize_) {
        std::uint64_t v = 0;
        std::memcpy(&v, key + at, fieldsSize_ - at);
        v &= ~(std::uint64_t{LineSlots - 1} << (8 * (fieldsSize_ - at - 1)));
        h = Mix(h ^ v);
    }
    const std::uint64_t line = Mix(h);
    const std::uint64_t high = Mix(line ^ last) & 0xffffffff00000000ULL;
    return high | (line & 0xffffffffULL & ~std::uint64_t{LineSlots - 1}) | (last & (LineSlots - 1));
}

std::size_t TGroupTable::Slot(const std::uint8_t* key, std::uint64_t hash) const
{
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t high = hash & 0xffffffff00000000ULL;
    // The loop ends because Add keeps the table at most half full, so an empty slot is met. The
    // mask serves as a modulo since the size is a power of two.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t entry = slots_[i];
        if (entry == 0) return i;
        if ((entry & 0xffffffff00000000ULL) == high && std::memcmp(Key(SlotGroup(entry)), key, fieldsSize_) == 0)
            return i;
    }
}

void TGroupTable::Grow()
{
    std::vector<std::uint64_t> slots(std::max(FirstSlotCount, slots_.size() * 2), 0);
    slots_.swap(slots);
    const std::size_t mask = slots_.size() - 1;
    // Groups are placed by their stored hashes without comparing keys, as no two share one. Add
    // has already counted the new group, so it gets its slot here too.
    for (std::size_t group = 0; group < count_; ++group) {
        std::size_t i = hashes_[group] & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = SlotEntry(hashes_[group], group);
    }
}

std::uint8_t* TGroupTable::Find(const std::uint8_t* key)
{
    if (hashed_) {
        // Before the first Add there are no slots, and Slot would index an empty vector.
        if (slots_.empty()) return nullptr;
        const std::uint64_t entry = slots_[Slot(key, Hash(key))];
        return entry == 0 ? nullptr : Row(SlotGroup(entry));
    }
    const auto found = ordered_.find(key);
    return found == ordered_.end() ? nullptr : Row(*found);
}

bool TGroupTable::HasRoom() const
{
    // With 40-byte rows, 12-byte keys and hashing, a group counts 76 bytes: a limit of 1000 admits
    // 13 groups (988) and refuses the 14th (1064).
    return count_ < std::numeric_limits<std::uint32_t>::max() - 1 && (count_ + 1) * groupBytes_ <= byteLimit_;
}

void TGroupTable::Add(const std::uint8_t* key, const std::uint8_t* row)
{
    const auto group = static_cast<std::uint32_t>(count_);
    rows_.insert(rows_.end(), row, row + rowSize_);
    // The key has to be stored before the set insert below, whose comparison reads it by group
    // number.
    keys_.insert(keys_.end(), key, key + fieldsSize_);
    ++count_;
    if (hashed_) {
        const std::uint64_t hash = Hash(key);
        hashes_.push_back(hash);
        // The 513th group doubles a table of 1024 slots.
        if (count_ * 2 > slots_.size()) Grow();
        else slots_[Slot(key, hash)] = SlotEntry(hash, group);
    } else {
        ordered_.insert(group);
    }
}

std::vector<std::uint8_t*> TGroupTable::InKeyOrder()
{
    std::vector<std::uint32_t> order;
    if (hashed_ && bytesOrder_) {
        // By the first eight key bytes as one number, then by the rest.
        const std::size_t prefix = std::min<std::size_t>(fieldsSize_, 8);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(count_);
        for (std::uint32_t group = 0; group < count_; ++group) {
            std::uint64_t high = 0;
            // The first byte goes on top, so comparing numbers compares bytes in order: a key 01
            // 02 becomes 0x0102000000000000. Shorter keys are padded with zeros alike, all having
            // one length.
            for (std::size_t i = 0; i < prefix; ++i) high |= std::uint64_t{Key(group)[i]} << (56 - 8 * i);
            keyed[group] = {high, group};
        }
        std::sort(keyed.begin(), keyed.end(), [this, prefix](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return std::memcmp(Key(a.second) + prefix, Key(b.second) + prefix, fieldsSize_ - prefix) < 0;
        });
        order.reserve(count_);
        for (const auto& k : keyed) order.push_back(k.second);
    } else if (hashed_) {
        order.resize(count_);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return Less(Key(a), Key(b)); });
    } else {
        order.assign(ordered_.begin(), ordered_.end());
    }
    std::vector<std::uint8_t*> rows;
    rows.reserve(order.size());
    for (std::uint32_t group : order) rows.push_back(Row(group));
    return rows;
}

}  // namespace vellum
