#pragma once
// New names that the repair gives to fields and indexes whose names are damaged: always a
// valid name (it starts with an identifier character) that no other field, or no other
// index, carries, so that a second check finds nothing.

#include <cstddef>
#include <functional>
#include <string_view>

#include "engine/storage/base/ShortString.h"

namespace vellum {

// Longest field or index name.
constexpr std::size_t MaxRepairNameLength = 30;

// Whether the first character of the name, upper-cased, is a letter, "_" or a character
// 128..254.
bool StartsAsIdentifier(std::string_view name);

// The first text cut to the name length.
ShortString CutName(std::string_view text);

// The base (cut to the name length) when it is not taken, else base + "_" + n for the
// first n from firstSuffix on whose result is free, the base cut so that the suffix fits.
// With alwaysSuffix the base alone is never taken. taken() compares as names compare
// (trimmed, case-insensitive); it must leave some name free.
ShortString UniqueRepairName(std::string_view base, std::size_t firstSuffix, bool alwaysSuffix,
                             const std::function<bool(std::string_view)>& taken);

}  // namespace vellum
