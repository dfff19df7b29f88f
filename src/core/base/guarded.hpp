#pragma once
// A value behind its own lock, held only for one copy or one change.

#include <mutex>
#include <utility>

namespace ondessa {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Runs f with the value while holding the lock; f must not take another lock.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace ondessa
