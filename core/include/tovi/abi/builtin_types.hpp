// The 33 built-in ABI type names, in the order of the value types that hold them.
// builtin_type_index is the one place that decides whether a name is built in; the
// value types use the index as their type tag.
#pragma once

#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace tovi {

inline constexpr std::array<std::string_view, 33> builtin_type_names = {
    "bool",       "int8",           "int16",       "int32",       "int64",       "int128",
    "uint8",      "uint16",         "uint32",      "uint64",      "uint128",     "varint32",
    "varuint32",  "float32",        "float64",     "float128",    "bytes",       "string",
    "time_point", "time_point_sec", "block_timestamp_type",       "checksum160", "checksum256",
    "checksum512", "public_key",    "private_key", "signature",   "name",        "symbol_code",
    "symbol",     "asset",          "extended_asset", "bitset",
};

namespace detail {
// The first of `candidates` equal to `name`, all of them N bytes long: a comparison of
// known size is a few loads, not a call.
template <std::size_t N>
inline int pick_builtin(std::string_view name, std::initializer_list<int> candidates) noexcept {
    for (int i : candidates)
        if (std::memcmp(builtin_type_names[static_cast<std::size_t>(i)].data(), name.data(), N) == 0) return i;
    return -1;
}
}  // namespace detail

// Position of `name` in builtin_type_names (exact, case-sensitive), or -1.
inline int builtin_type_index(std::string_view name) noexcept {
    // Candidates grouped by length, so that a lookup compares at most seven texts.
    using detail::pick_builtin;
    switch (name.size()) {
        case 4: return pick_builtin<4>(name, {0, 1, 27});               // bool int8 name
        case 5: return pick_builtin<5>(name, {2, 3, 4, 6, 16, 30});     // int16 int32 int64 uint8 bytes asset
        case 6: return pick_builtin<6>(name, {5, 7, 8, 9, 17, 29, 32}); // int128 uint16 uint32 uint64 string symbol bitset
        case 7: return pick_builtin<7>(name, {10, 13, 14});             // uint128 float32 float64
        case 8: return pick_builtin<8>(name, {11, 15});                 // varint32 float128
        case 9: return pick_builtin<9>(name, {12, 26});                 // varuint32 signature
        case 10: return pick_builtin<10>(name, {18, 24});               // time_point public_key
        case 11: return pick_builtin<11>(name, {21, 22, 23, 25, 28});   // checksum160/256/512 private_key symbol_code
        case 14: return pick_builtin<14>(name, {19, 31});               // time_point_sec extended_asset
        case 20: return pick_builtin<20>(name, {20});                   // block_timestamp_type
        default: return -1;
    }
}

inline bool is_builtin_type(std::string_view name) noexcept { return builtin_type_index(name) >= 0; }

}  // namespace tovi
