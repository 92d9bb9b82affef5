#pragma once
// Memory blocks of the engine's buffers: grown in steps, zero-filled when grown, never
// shrunk except to nothing.

#include <cstdint>

namespace vellum {

// Frees the block when there is one and clears the reference.
void FreeMemAndNil(void*& block);

// size < 1 frees the block (capacity 0); else size is rounded up to a multiple of step
// and the block grows to it when its capacity is smaller (a new block when there was
// none), the new bytes zero. A block that cannot be had raises 11016.
void ResizeMemBlock(std::int64_t size, std::int64_t step, void*& block, std::int64_t& capacity);

template <class T>
void FreeMemAndNil(T*& block)
{
    void* raw = block;
    FreeMemAndNil(raw);
    block = nullptr;
}

template <class T>
void ResizeMemBlock(std::int64_t size, std::int64_t step, T*& block, std::int64_t& capacity)
{
    void* raw = block;
    ResizeMemBlock(size, step, raw, capacity);
    block = static_cast<T*>(raw);
}

}  // namespace vellum
