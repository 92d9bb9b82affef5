#pragma once
// A working bitmap of the filter code, taken from the bitmap pool and given back at the end
// of its scope.

#include <memory>

#include "engine/storage/base/RecordsBitmap.h"

namespace vellum {

class TScratchBitmap {
public:
    explicit TScratchBitmap(std::int32_t recordCount) : bitmap_(AllocRecordsBitmap())
    {
        bitmap_->SetSize(recordCount);
        bitmap_->ClearAll();
    }
    ~TScratchBitmap() { ReleaseRecordsBitmap(bitmap_); }
    TScratchBitmap(const TScratchBitmap&) = delete;
    TScratchBitmap& operator=(const TScratchBitmap&) = delete;
    TRecordsBitmap& operator*() { return *bitmap_; }
    TRecordsBitmap* operator->() { return bitmap_.get(); }

private:
    std::unique_ptr<TRecordsBitmap> bitmap_;
};

}  // namespace vellum
