#pragma once
// Grouping callbacks of the record sort; rows are record images.

#include <cstdint>

namespace vellum {

enum class TSortGroupMode : std::uint8_t {
    Start = 0,
    Accumulate = 1,
};
using TSortStepCallback = void (*)(void* caller, TSortGroupMode mode, std::uint8_t* rowA, std::uint8_t* rowB);
using TSortFinishCallback = void (*)(void* caller, std::uint8_t* row);
using TSortFilterCallback = bool (*)(void* caller, std::uint8_t* row);

}  // namespace vellum
