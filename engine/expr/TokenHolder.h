#pragma once
// Holds a node taken from the pool and gives it back when the holder goes out of scope, so
// that evaluation steps return their nodes also when an error passes through them.

#include "engine/expr/ExpToken.h"

namespace vellum {

class TokenHolder {
public:
    explicit TokenHolder(TExpToken* token = nullptr) : token_(token) {}
    ~TokenHolder() { ReleaseExpToken(token_); }

    TokenHolder(const TokenHolder&) = delete;
    TokenHolder& operator=(const TokenHolder&) = delete;

    TExpToken* get() const { return token_; }
    TExpToken* operator->() const { return token_; }
    TExpToken* release()
    {
        TExpToken* t = token_;
        token_ = nullptr;
        return t;
    }
    void reset(TExpToken* token)
    {
        ReleaseExpToken(token_);
        token_ = token;
    }

private:
    TExpToken* token_;
};

}  // namespace vellum
