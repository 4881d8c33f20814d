// The borrow flag every instance carries: reading methods hold a shared borrow for the
// call, the one mutating method an exclusive borrow. A conflict is an error, never a wait.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/errors.hpp"
#include "support/ref.hpp"

namespace tovi::py {

class BorrowFlag {
public:
    // Shared: fails (RuntimeError, see the error table) while an exclusive borrow is held.
    bool acquire_shared() noexcept {
        std::int64_t n = state_.load(std::memory_order_relaxed);
        do {
            if (n < 0) {
                raise_own(Op::Any, Failure::SharedBorrowConflict);
                return false;
            }
        } while (!state_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed));
        return true;
    }
    void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

    // Exclusive: fails while any borrow is held.
    bool acquire_exclusive() noexcept {
        std::int64_t expected = 0;
        if (!state_.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
            raise_own(Op::Any, Failure::ExclusiveBorrowConflict);
            return false;
        }
        return true;
    }
    void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

private:
    std::atomic<std::int64_t> state_{0};
};

// The shared borrow is SharedBorrowOf<Core> (support/classes.hpp): it is skipped for the
// classes whose objects never change.
class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag) noexcept : flag_(flag), ok_(flag.acquire_exclusive()) {}
    ~ExclusiveBorrow() {
        if (ok_) flag_.release_exclusive();
    }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    explicit operator bool() const noexcept { return ok_; }

private:
    BorrowFlag& flag_;
    bool ok_;
};

}  // namespace tovi::py
