#pragma once
// The reader and writer locks of the index and BLOB files, placed beyond the data near 4 GB:
// each reader locks one random byte of a 64 KB range, a writer locks the whole range. Each
// lock is tried up to 32767 times with 3 ms pauses through the retry policy.

#include <cstdint>

#include "engine/storage/files/FileHandler.h"

namespace vellum {

// Read slot s (1..65535) is the byte at ReadLockBase - s; the write lock covers
// WriteLockLength bytes from WriteLockOffset, which holds every read slot.
constexpr std::int64_t ReadLockBase = 0xFFFFFFFFLL;
constexpr std::int32_t ReadLockSlots = 65535;
constexpr std::int64_t WriteLockOffset = 0xFFFEFFFFLL;
constexpr std::int64_t WriteLockLength = 65536;

// A random free slot, retried with a new slot; 0 and false when every try failed.
bool LockReadSlot(TFileHandler& file, std::int32_t& slot);
bool UnlockReadSlot(TFileHandler& file, std::int32_t slot);
bool LockWriteRange(TFileHandler& file);
bool UnlockWriteRange(TFileHandler& file);

}  // namespace vellum
