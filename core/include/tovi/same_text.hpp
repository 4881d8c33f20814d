// Equality of short texts (member names, type names) without a call into memcmp: the
// lookups of the walk compare a handful of names of a few bytes each per value, where
// the call itself was most of the cost.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovi {

[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    const auto load64 = [](const char* at) {
        std::uint64_t v;
        std::memcpy(&v, at, 8);
        return v;
    };
    const auto load32 = [](const char* at) {
        std::uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    };
    if (n >= 8) {
        // Whole words, the last one overlapping the one before it.
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load64(p + i) != load64(q + i)) return false;
        return load64(p + n - 8) == load64(q + n - 8);
    }
    if (n >= 4) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

}  // namespace tovi
