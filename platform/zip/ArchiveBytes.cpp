/*
 * Serves reads of an archive file from a window of up to 64 KiB. Open must succeed first; Read
 * then copies out of the window and has Fill move it whenever the wanted offset lies outside.
 */
#include "platform/zip/ArchiveBytes.h"

#include <cstring>

namespace platform::zip {

using namespace platform::win;

namespace {
constexpr std::size_t kWindow = 64 * 1024;
}  // namespace

TArchiveBytes::~TArchiveBytes()
{
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool TArchiveBytes::Open(const std::string& path)
{
    file_ = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    std::int64_t size = 0;
    if (!GetFileSizeEx(file_, &size) || size < 0) return false;
    size_ = static_cast<std::uint64_t>(size);
    return true;
}

// The offset must be below size_, or the subtraction would wrap; the check in Read ensures it.
bool TArchiveBytes::Fill(std::uint64_t offset)
{
    const std::uint64_t count = std::min<std::uint64_t>(kWindow, size_ - offset);
    window_.resize(static_cast<std::size_t>(count));
    std::uint32_t done = 0;
    if (!ReadFileAt(file_, window_.data(), static_cast<std::uint32_t>(count), static_cast<std::int64_t>(offset), &done) ||
        done != count) {
        // An emptied window forces the next Read to fill again instead of serving partial bytes.
        window_.clear();
        failed_ = true;
        return false;
    }
    windowAt_ = offset;
    return true;
}

bool TArchiveBytes::Read(std::uint64_t offset, void* buffer, std::size_t count)
{
    // Comparing with size_ - offset avoids the overflow that offset + count could have.
    if (file_ == INVALID_HANDLE_VALUE || offset > size_ || count > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (offset < windowAt_ || offset >= windowAt_ + window_.size()) {
            if (!Fill(offset)) return false;
        }
        // With a full window at 0, a read of 100 bytes at 65500 takes 36 here and 64 after the
        // next Fill.
        const std::size_t inWindow = static_cast<std::size_t>(windowAt_ + window_.size() - offset);
        const std::size_t take = std::min(count, inWindow);
        std::memcpy(out, window_.data() + (offset - windowAt_), take);
        out += take;
        offset += take;
        count -= take;
    }
    return true;
}

}  // namespace platform::zip
