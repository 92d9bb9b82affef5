#pragma once
// The flat form of expression trees that travels between a client and a database server:
// node records of length-prefixed little-endian items laid out in pre-order. The current
// layout carries argument lists; the older one carries them in link fields.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace vellum {

// Writes the tree in the current layout into the buffer (replacing its contents); returns
// the number of bytes written, 0 for a nil tree.
std::int32_t SaveExpTokenTree(TExpToken* tree, std::vector<std::uint8_t>& buffer);

// The same in the older layout, for a tree made by ConvertArgListsToLinks.
std::int32_t SaveExpTokenTreeLegacy(TExpToken* tree, std::vector<std::uint8_t>& buffer);

// Builds a new tree from a buffer in the current layout; returns the number of bytes read.
// A nil buffer reads nothing, leaves the tree reference as it was and answers 0. The bytes
// come from a server and are trusted in nothing: a damaged buffer, and a tree deeper or more
// nested than a parse gives (MaxExpTreeDepth, MaxExpTreeNesting), raises 15002
// (VELLUM_UNCOMPRESS) and leaves no partial tree.
std::int32_t LoadExpTokenTree(const std::uint8_t* buffer, std::size_t length, TExpToken*& tree);

// A copy of the tree rewritten for the older layout: arguments moved into the left, right
// and third links and the argument lists emptied. The caller owns the copy; it is only for
// writing. A tree the older layout cannot express raises 10051 (VELLUM_INVALIDFILTER).
TExpToken* ConvertArgListsToLinks(const TExpToken* tree);

}  // namespace vellum
