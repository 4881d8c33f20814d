#include "support/stack.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "support/errors.hpp"

namespace tovi::py {
namespace {

// What reading 1024 levels takes, with room to spare: about 300 KiB in an optimised
// build, several times that without optimisation or with address sanitizing.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr std::size_t json_stack_need = std::size_t{512} * 1024;
#else
constexpr std::size_t json_stack_need = std::size_t{2} * 1024 * 1024;
#endif

// The lowest address of the calling thread's stack (stacks grow down here), or 0 when
// it cannot be told; looked up once per thread.
std::uintptr_t stack_low_end() {
    thread_local const std::uintptr_t low = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* addr = nullptr;
        std::size_t size = 0;
        const int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
    }();
    return low;
}

}  // namespace

bool ensure_stack_for_json() {
    const std::uintptr_t low = stack_low_end();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (low == 0 || here < low || here - low >= json_stack_need) return true;
    raise_own(Op::Any, Failure::StackTooSmall);
    return false;
}

}  // namespace tovi::py
