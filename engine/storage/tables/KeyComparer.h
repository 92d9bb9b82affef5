#pragma once
// The comparison a page search uses for the keys of the index it works on. The engine's
// cursor answers it with the comparison of its current index; TByteOrderKeyComparer is the
// comparison of language 0 ("ANSI Standard"): unsigned bytes, inverted for a descending index.

#include <cstddef>
#include <cstdint>

#include "engine/storage/values/KeyEncoding.h"

namespace vellum {

// Whether a comparison is the unsigned byte order of the whole key (or its inverse): then
// keys can be sorted by their bytes alone.
enum class TKeyByteOrder { None, Ascending, Descending };

class TKeyComparer {
public:
    virtual ~TKeyComparer() = default;
    // Negative when a sorts before b, 0 when equal, positive when after; over n bytes.
    virtual int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n) = 0;
    // Ascending or Descending only when CompareKeys is exactly that byte order.
    virtual TKeyByteOrder GetByteOrder() { return TKeyByteOrder::None; }
};

class TByteOrderKeyComparer : public TKeyComparer {
public:
    explicit TByteOrderKeyComparer(bool descending = false) : descending_(descending) {}

    int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n) override
    {
        return CompareBytes(a, b, n > 0 ? static_cast<std::size_t>(n) : 0, descending_);
    }
    TKeyByteOrder GetByteOrder() override { return descending_ ? TKeyByteOrder::Descending : TKeyByteOrder::Ascending; }

private:
    bool descending_;
};

}  // namespace vellum
