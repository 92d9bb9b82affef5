#pragma once
// The pool of spare expression nodes. One pool exists per process (ExpressionGlobals.h);
// every node of every tree comes from it and goes back to it.

#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace vellum {

class TExpTokenStack {
public:
    static constexpr std::size_t Capacity = 256;

    TExpTokenStack();
    virtual ~TExpTokenStack();

    TExpTokenStack(const TExpTokenStack&) = delete;
    TExpTokenStack& operator=(const TExpTokenStack&) = delete;

    // A reset pooled node, or a new one when the pool is empty.
    TExpToken* Pop();
    // A pooled node made a copy of the source (TExpToken::MakeCopyOf), or a new one.
    TExpToken* PopCopy(const TExpToken& source);
    // Pools the node (or destroys it when the pool is full) and sets the reference to nil.
    void Push(TExpToken*& token);
    // Destroys every pooled node, last first.
    void Clear();

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    std::size_t Count();

private:
    std::mutex lock_;
    std::vector<TExpToken*> tokens_;
};

}  // namespace vellum
