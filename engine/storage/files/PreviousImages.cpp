// TFileHandler: the previous images of the regions one commit writes, and their write-back.

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/files/FileHandler.h"

namespace vellum {

void TFileHandler::KeepPreviousImages()
{
    if (fileObject_ == nullptr) return;
    TFileAccessScope access(*this);
    // Images a failed write-back left are written before a new commit keeps its own.
    if (imagesWait_) WriteBackImages();
    DropImages();
    keptSize_ = Seek(TSeekOrigin::End, 0);
    keepingImages_ = true;
}

void TFileHandler::ForgetPreviousImages()
{
    if (imagesWait_) return;
    DropImages();
}

void TFileHandler::WriteBackPreviousImages()
{
    if (fileObject_ == nullptr || !(keepingImages_ || imagesWait_)) return;
    TFileAccessScope access(*this);
    WriteBackImages();
}

namespace {

// A commit's images lie in chunks that grow with what it kept so far: many small images
// take no allocation each.
constexpr std::size_t FirstImageChunk = 16 * 1024;
constexpr std::size_t LargestImageChunk = 1024 * 1024;

}  // namespace

std::uint8_t* TFileHandler::TakeImageRoom(std::size_t length)
{
    if (!imageChunks_.empty()) {
        TImageChunk& last = imageChunks_.back();
        if (last.Size - last.Used >= length) {
            std::uint8_t* room = last.Bytes.get() + last.Used;
            last.Used += length;
            return room;
        }
    }
    const std::size_t size = std::max(std::clamp(imageBytes_, FirstImageChunk, LargestImageChunk), length);
    TImageChunk chunk;
    chunk.Bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    chunk.Size = size;
    chunk.Used = length;
    imageChunks_.push_back(std::move(chunk));
    imageBytes_ += size;
    return imageChunks_.back().Bytes.get();
}

void TFileHandler::DropImages()
{
    images_.clear();
    images_.shrink_to_fit();
    imageChunks_.clear();
    imageChunks_.shrink_to_fit();
    imageBytes_ = 0;
    keptEnd_ = 0;
    keptAt_.clear();
    keepingImages_ = false;
    imagesWait_ = false;
}

void TFileHandler::KeepPreviousImage(std::int64_t offset, std::int32_t count, const void* held)
{
    // A write of 0 bytes cuts the file at the offset: all that lay behind it is kept.
    const std::int64_t end = count == 0 ? keptSize_ : std::min(offset + count, keptSize_);
    if (offset < 0 || offset >= end) return;
    const auto length = static_cast<std::size_t>(end - offset);
    // A region written again keeps its first image. One past every image kept so far has
    // none: it is kept without a look (a later one of the region is written back before it).
    const bool look = offset < keptEnd_;
    if (look) {
        const auto it = keptAt_.find(offset);
        if (it != keptAt_.end() && it->second >= length) return;
    }
    TPreviousImage image;
    image.Offset = offset;
    image.Size = length;
    image.Bytes = TakeImageRoom(length);
    if (held != nullptr) {
        // What lies below the kept size was read whole: count covers the region.
        std::memcpy(image.Bytes, held, length);
    } else {
        Seek(TSeekOrigin::Begin, offset);
        const std::int32_t got = fileObject_->Read(openId_, image.Bytes, static_cast<std::int32_t>(length));
        // Without its image the region is not overwritten.
        if (got != static_cast<std::int32_t>(length)) RaiseFileError(VELLUM_READERR);
    }
    images_.push_back(std::move(image));
    if (look) keptAt_[offset] = length;
    keptEnd_ = std::max(keptEnd_, end);
}

void TFileHandler::WriteBackImages()
{
    // The last image first: where regions overlap, the first image of a byte is written last.
    try {
        while (!images_.empty()) {
            const TPreviousImage& image = images_.back();
            Seek(TSeekOrigin::Begin, image.Offset);
            Write(image.Bytes, static_cast<std::int32_t>(image.Size));
            images_.pop_back();
        }
        if (Seek(TSeekOrigin::End, 0) > keptSize_) {
            Seek(TSeekOrigin::Begin, keptSize_);
            Write(nullptr, 0);
        }
    } catch (...) {
        keepingImages_ = false;
        imagesWait_ = true;
        throw;
    }
    DropImages();
}

std::int32_t TFileHandler::ReadThroughImages(std::int64_t offset, void* buffer, std::int32_t count, bool allowShort)
{
    // The file ends at the kept size; the waiting images lie over what the disk holds.
    const auto within = static_cast<std::int32_t>(std::clamp<std::int64_t>(keptSize_ - offset, 0, count));
    std::int64_t got = 0;
    if (within > 0) {
        Seek(TSeekOrigin::Begin, offset);
        got = Read(buffer, within, true);
        if (got < 0) {
            if (!allowShort) RaiseFileError(VELLUM_READERR);
            return -1;
        }
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (auto it = images_.rbegin(); it != images_.rend(); ++it) {
        const std::int64_t from = std::max(offset, it->Offset);
        const std::int64_t to = std::min(offset + within, it->Offset + static_cast<std::int64_t>(it->Size));
        if (from >= to) continue;
        std::memcpy(out + (from - offset), it->Bytes + (from - it->Offset), static_cast<std::size_t>(to - from));
        if (from - offset <= got) got = std::max(got, to - offset);
    }
    if (got != count && !allowShort) RaiseFileError(VELLUM_READERR);
    return static_cast<std::int32_t>(got);
}

}  // namespace vellum
