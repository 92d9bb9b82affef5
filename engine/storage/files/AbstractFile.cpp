/*
 * Keeps the books of a shared file: its logical size, the list of opens with a position each, and
 * the held byte ranges. No file bytes move here; Read and Write only check, count and advance, and
 * leave the buffer alone. CreateFile or OpenFile gives the id that Read, Write, Seek and CloseFile
 * look up. These operations enter fileLock_ first and then rely on AddOpen, RemoveOpen and
 * OpenEntry, which take no lock themselves.
 */
#include "engine/storage/files/AbstractFile.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace vellum {

namespace {
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
}

bool IsValidRegion(std::int64_t offset, std::int64_t length)
{
    // Written without offset + length, which could overflow. The last byte may sit on the largest
    // offset itself: there a length of 1 passes as 0 <= 0, and a length of 2 fails.
    return offset >= 0 && length > 0 && length - 1 <= kMaxOffset - offset;
}

TAbstractFile::TAbstractFile(const ShortString& name) : name_(name) {}

TAbstractFile::~TAbstractFile() = default;

std::int32_t TAbstractFile::FindOpen(std::int32_t openId)
{
    TCriticalSectionGuard guard(fileLock_);
    if (openCount_ == 0) return -1;
    for (std::size_t i = 0; i < opens_.size(); ++i) {
        if (opens_[i].OpenId == openId) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int64_t TAbstractFile::GetSize()
{
    TCriticalSectionGuard guard(fileLock_);
    return size_;
}

std::int32_t TAbstractFile::AddOpen()
{
    // Ids are never reused while the object exists; past the largest id the count starts
    // again at 1, skipping ids still in use.
    std::int32_t id = nextOpenId_;
    while (OpenEntry(id) != nullptr) id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    nextOpenId_ = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    opens_.push_back(TFileOpen{id, 0});
    ++openCount_;
    return id;
}

bool TAbstractFile::RemoveOpen(std::int32_t openId)
{
    auto it = std::find_if(opens_.begin(), opens_.end(), [openId](const TFileOpen& o) { return o.OpenId == openId; });
    if (it == opens_.end()) return false;
    // Later entries move down by one, so an index from FindOpen is good only until an open is
    // removed.
    opens_.erase(it);
    --openCount_;
    return true;
}

// The pointer leads into the vector: adding or removing an open can invalidate it, so use it only
// while the file lock is held.
TFileOpen* TAbstractFile::OpenEntry(std::int32_t openId)
{
    for (TFileOpen& open : opens_) {
        if (open.OpenId == openId) return &open;
    }
    return nullptr;
}

std::int32_t TAbstractFile::CreateFile()
{
    TCriticalSectionGuard guard(fileLock_);
    // Other opens keep their positions, which may now lie past the end; their reads then give 0.
    size_ = 0;
    return AddOpen();
}

std::int32_t TAbstractFile::OpenFile()
{
    TCriticalSectionGuard guard(fileLock_);
    return AddOpen();
}

void TAbstractFile::CloseFile(std::int32_t openId)
{
    TCriticalSectionGuard guard(fileLock_);
    // Held ranges carry no open id, so closing an open releases none of them; that takes
    // UnlockRegion.
    RemoveOpen(openId);
}

std::int32_t TAbstractFile::RenameFile(const ShortString& newName)
{
    TCriticalSectionGuard guard(fileLock_);
    name_ = newName;
    return 0;
}

std::int32_t TAbstractFile::DeleteFile() { return 0; }

std::int32_t TAbstractFile::Read(std::int32_t openId, void* /*buffer*/, std::int32_t count)
{
    TCriticalSectionGuard guard(fileLock_);
    TFileOpen* open = OpenEntry(openId);
    if (open == nullptr || count <= 0 || open->Position < 0 || open->Position >= size_) return 0;
    // Cuts the count at the end of the file: with size 100 and position 90, a read of 20 gives 10.
    // The result never exceeds count, so the cast back to 32 bits is lossless.
    const std::int64_t n = std::min<std::int64_t>(count, size_ - open->Position);
    open->Position += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t TAbstractFile::Write(std::int32_t openId, const void* /*buffer*/, std::int32_t count)
{
    TCriticalSectionGuard guard(fileLock_);
    TFileOpen* open = OpenEntry(openId);
    if (open == nullptr) return 0;
    // The test for a negative count must come first, as it keeps kMaxOffset - count from
    // overflowing.
    if (count < 0 || open->Position < 0 || open->Position > kMaxOffset - count) return -1;
    if (count == 0) {
        // This can shrink the file or, when the position lies past the end, grow it.
        size_ = open->Position;
        return 0;
    }
    open->Position += count;
    size_ = std::max(size_, open->Position);
    return count;
}

bool TAbstractFile::Flush() { return true; }

std::int64_t TAbstractFile::Seek(std::int32_t openId, TSeekOrigin origin, std::int64_t offset)
{
    TCriticalSectionGuard guard(fileLock_);
    TFileOpen* open = OpenEntry(openId);
    if (open == nullptr) return 0;
    std::int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::Begin: base = 0; break;
    case TSeekOrigin::Current: base = open->Position; break;
    case TSeekOrigin::End: base = size_; break;
    }
    std::int64_t target = 0;
    // On overflow the old position stays and is returned. A negative target is stored as it is;
    // Read then answers 0 and Write -1.
    if (!__builtin_add_overflow(base, offset, &target)) open->Position = target;
    return open->Position;
}

bool TAbstractFile::LockRegion(std::int64_t offset, std::int64_t length)
{
    TCriticalSectionGuard guard(fileLock_);
    if (!IsValidRegion(offset, length)) return false;
    const std::int64_t end = offset + (length - 1);
    // As held ranges never overlap, only two can collide: the first one starting after offset and
    // the last one starting at or before it. With 10..19 held, a request at 15 is refused since 19
    // >= 15, while one at 20 passes this neighbour.
    auto next = regionLocks_.upper_bound(offset);
    if (next != regionLocks_.end() && next->second.Start <= end) return false;
    if (next != regionLocks_.begin() && std::prev(next)->second.End >= offset) return false;
    regionLocks_.emplace(offset, TRegionLock{offset, end, length});
    return true;
}

bool TAbstractFile::UnlockRegion(std::int64_t offset, std::int64_t length)
{
    TCriticalSectionGuard guard(fileLock_);
    auto it = regionLocks_.find(offset);
    // Part of a held range cannot be released: after locking 10 bytes at 0, unlocking 5 bytes at 0
    // fails and changes nothing.
    if (it == regionLocks_.end() || it->second.Length != length) return false;
    regionLocks_.erase(it);
    return true;
}

}  // namespace vellum
