/*
 * Hands out and takes back expression nodes through a vector used as a last-in, first-out pool
 * under one mutex. Nodes in the vector belong to the pool; a popped node belongs to the caller
 * until it is pushed back.
 */
#include "engine/expr/ExpTokenStack.h"

namespace vellum {

// Push never grows the vector past Capacity, so reserving that much here spares it any
// reallocation.
TExpTokenStack::TExpTokenStack() { tokens_.reserve(Capacity); }

TExpTokenStack::~TExpTokenStack() { Clear(); }

TExpToken* TExpTokenStack::Pop()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (tokens_.empty()) return new TExpToken();
    TExpToken* token = tokens_.back();
    token->Reset();
    tokens_.pop_back();
    return token;
}

TExpToken* TExpTokenStack::PopCopy(const TExpToken& source)
{
    TExpToken* token = nullptr;
    {
        // The lock ends before the copy, because the handler below calls Push, which locks the
        // same non-recursive mutex.
        std::lock_guard<std::mutex> guard(lock_);
        if (!tokens_.empty()) {
            token = tokens_.back();
            tokens_.pop_back();
        }
    }
    if (token == nullptr) token = new TExpToken();
    try {
        token->MakeCopyOf(source);
    } catch (...) {
        Push(token);
        throw;
    }
    return token;
}

void TExpTokenStack::Push(TExpToken*& token)
{
    if (token == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (tokens_.size() >= Capacity)
            delete token;
        else
            tokens_.push_back(token);
    }
    token = nullptr;
}

void TExpTokenStack::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    while (!tokens_.empty()) {
        delete tokens_.back();
        tokens_.pop_back();
    }
}

std::size_t TExpTokenStack::Count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return tokens_.size();
}

}  // namespace vellum
