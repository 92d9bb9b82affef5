#pragma once
// The comparison a page search uses for the keys of the index it works on. The engine's
// cursor answers it with the comparison of its current index; TByteOrderKeyComparer is the
// comparison of language 0 ("ANSI Standard"): unsigned bytes, inverted for a descending index.

#include <cstddef>
#include <cstdint>

#include "engine/storage/values/KeyEncoding.h"

namespace vellum {

class TKeyComparer {
public:
    virtual ~TKeyComparer() = default;
    // Negative when a sorts before b, 0 when equal, positive when after; over n bytes.
    virtual int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n) = 0;
};

class TByteOrderKeyComparer : public TKeyComparer {
public:
    explicit TByteOrderKeyComparer(bool descending = false) : descending_(descending) {}

    int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int n) override
    {
        return CompareBytes(a, b, n > 0 ? static_cast<std::size_t>(n) : 0, descending_);
    }

private:
    bool descending_;
};

}  // namespace vellum
