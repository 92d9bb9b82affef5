#pragma once
// Little-endian loads and stores at unaligned offsets, by memcpy (the platform is
// little-endian, as the stored forms are).

#include <cstdint>
#include <cstring>

namespace platform::db {

template <typename T>
T LoadStored(const void* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
void StoreStored(void* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

}  // namespace platform::db
