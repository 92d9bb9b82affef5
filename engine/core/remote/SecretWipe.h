#pragma once
// Overwriting the bytes that held a password before they are let go.

#include <cstring>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum::remote {

inline void WipeSecret(ShortString& text)
{
    std::memset(text.data(), 0, ShortString::Capacity);
    text.Clear();
}

// Bytes that are overwritten when they go out of scope.
struct TWipedBytes {
    std::vector<std::uint8_t> Bytes;
    ~TWipedBytes() { Wipe(); }
    void Wipe()
    {
        if (!Bytes.empty()) std::memset(Bytes.data(), 0, Bytes.size());
    }
};

}  // namespace vellum::remote
