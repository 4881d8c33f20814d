#include "support/stack.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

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
constexpr std::size_t json_levels = 1024;
// What a text of a few levels takes beyond its levels: the calls around the reading
// (validation, compiling an ABI's types), with room to spare.
constexpr std::size_t json_stack_base = json_stack_need / 8;

// The deepest nesting of arrays and objects in a JSON text (strings skipped), counted
// up to `cap`: a scan, far cheaper than the reading it precedes.
std::size_t nesting_of(std::string_view text, std::size_t cap) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest && (deepest = depth) >= cap) return cap;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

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

namespace {

// Whether the calling thread's stack has `need` bytes left (or its size cannot be told).
bool has_room(std::size_t need) {
    const std::uintptr_t low = stack_low_end();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return low == 0 || here < low || here - low >= need;
}

bool ensure_stack(std::size_t need) {
    if (has_room(need)) return true;
    raise_own(Op::Any, Failure::StackTooSmall);
    return false;
}

}  // namespace

bool ensure_stack_for_json() { return ensure_stack(json_stack_need); }

bool ensure_stack_for_json(std::string_view text) {
    // Room for the deepest text: no need to look at this one (the scan would cost a
    // large ABI a third of its load).
    if (has_room(json_stack_need)) return true;
    const std::size_t levels = nesting_of(text, json_levels + 1);
    return ensure_stack(std::min(json_stack_need, json_stack_base + json_stack_need / json_levels * levels));
}

}  // namespace tovi::py
