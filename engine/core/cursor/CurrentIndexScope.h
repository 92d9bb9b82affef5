#pragma once
// Keeps a cursor's current index state and bitmap mode for a scope and puts them back at its
// end: a key change in another slot leaves the caller's position as it was.

#include "engine/core/cursor/DataCursor.h"

namespace vellum {

class TCurrentIndexScope {
public:
    TCurrentIndexScope(TCurrentIndex& index, bool& bitmapMode)
        : index_(index), bitmapMode_(bitmapMode), saved_(index), savedMode_(bitmapMode)
    {
    }
    ~TCurrentIndexScope()
    {
        index_ = saved_;
        bitmapMode_ = savedMode_;
    }
    TCurrentIndexScope(const TCurrentIndexScope&) = delete;
    TCurrentIndexScope& operator=(const TCurrentIndexScope&) = delete;

private:
    TCurrentIndex& index_;
    bool& bitmapMode_;
    TCurrentIndex saved_;
    bool savedMode_;
};

}  // namespace vellum
