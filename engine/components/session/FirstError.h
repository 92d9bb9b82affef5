#pragma once
// Runs steps that must all run (a deactivation, a disconnect) and keeps the first exception
// one of them raised; Rethrow passes it on once every step has run.

#include <exception>

namespace vellum {

class TFirstError {
public:
    template <typename Action>
    void Run(Action&& action) noexcept
    {
        try {
            action();
        } catch (...) {
            if (!first_) first_ = std::current_exception();
        }
    }
    void Rethrow() const
    {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

}  // namespace vellum
