/*
 * Grows raw heap blocks in whole steps, tracking the capacity in bytes beside the pointer.
 * Failures leave through RaiseEngineError before either value changes.
 */
#include "engine/storage/base/MemoryHelpers.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/storage/base/EngineErrors.h"

namespace vellum {

void FreeMemAndNil(void*& block)
{
    std::free(block);
    block = nullptr;
}

void ResizeMemBlock(std::int64_t size, std::int64_t step, void*& block, std::int64_t& capacity)
{
    if (size < 1) {
        FreeMemAndNil(block);
        capacity = 0;
        return;
    }
    // A block that holds the size already stays as it is (no step rounding to work out).
    if (block != nullptr && capacity >= size) return;
    if (step < 1) step = 1;
    // Keeps the rounding below from overflowing.
    if (size > std::numeric_limits<std::int64_t>::max() - (step - 1)) RaiseEngineError(VELLUM_OSENOMEM);
    // A size of 300 with a step of 256 gives (300 + 255) / 256 * 256 = 512.
    const std::int64_t wanted = (size + step - 1) / step * step;
    if (block != nullptr && capacity >= wanted) return;
    if (block == nullptr) capacity = 0;
    if (static_cast<std::uint64_t>(wanted) > std::numeric_limits<std::size_t>::max())
        RaiseEngineError(VELLUM_OSENOMEM);
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and block must still refer to it.
    void* grown = std::realloc(block, static_cast<std::size_t>(wanted));
    if (grown == nullptr) RaiseEngineError(VELLUM_OSENOMEM);
    std::memset(static_cast<char*>(grown) + capacity, 0, static_cast<std::size_t>(wanted - capacity));
    block = grown;
    capacity = wanted;
}

}  // namespace vellum
