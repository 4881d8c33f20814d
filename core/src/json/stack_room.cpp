// Stack room for reading JSON. The readers that build a JsonValue (and what then
// writes, converts and destroys it) recurse once per nesting level, up to the reader's
// limit of 1024. A thread with the usual stack has room for that many whatever it is
// asked; a thread given a small one (threading.stack_size, a worker pool's setting)
// does not, so there the text is measured first and refused only when its own nesting
// needs more than the thread has left.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovi/json.hpp"

namespace tovi {
namespace {

// What reading 1024 levels takes, with room to spare: about 300 KiB in an optimised
// build, several times that without optimisation or with address sanitizing.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr std::size_t deepest_need = std::size_t{512} * 1024;
#else
constexpr std::size_t deepest_need = std::size_t{2} * 1024 * 1024;
#endif
constexpr std::size_t deepest_levels = 1024;
constexpr std::size_t per_level = deepest_need / deepest_levels;
// What a text of a few levels takes beyond its levels (the parser's own frames, the
// checks of the answer around it), with room to spare: 32 KiB optimised.
constexpr std::size_t base_need = deepest_need / 16;

// The lowest address of the calling thread's stack (stacks grow down here), or 0 when
// it cannot be told; looked up once per thread.
std::uintptr_t stack_low_end() noexcept {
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

std::size_t json_nesting(std::string_view text, std::size_t cap) noexcept {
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

bool stack_room_for_json(std::string_view text) noexcept {
    const std::uintptr_t low = stack_low_end();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (low == 0 || here < low) return true;
    const std::size_t left = here - low;
    // The usual stack: room for the deepest text, and no scan.
    if (left >= deepest_need) return true;
    if (left < base_need) return false;
    // Levels past the reader's limit are refused by the reader before they are built.
    const std::size_t levels = json_nesting(text, deepest_levels + 1);
    return left >= base_need + per_level * std::min(levels, deepest_levels);
}

JsonError JsonError::stack_exhausted() {
    JsonError e{std::string(stack_exhausted_text)};
    e.out_of_stack_ = true;
    return e;
}

}  // namespace tovi
