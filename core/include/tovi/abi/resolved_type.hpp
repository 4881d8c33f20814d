// ResolvedType: one layer of an ABI type, as the encoder and the decoder read it. Any
// code that walks values by their ABI type (JSON <-> binary here, other value forms
// elsewhere) starts from resolve_type and recurses on `element` (or on the struct's
// fields, the variant's types), so that every walker agrees on what a name means.
//
// A name is read from its end, the outermost layer first, after its aliases are
// followed:
//
//   built-in name   "uint64"      Builtin: the value itself
//   T[]             "point[]"     Array: a LEB128 count, then the elements
//   T[N]            "uint8[4]"    SizedArray: exactly N elements, no count
//   T?              "point?"      Optional: a byte 0 (absent) or 1, then the value
//   T$              "uint8$"      Extension: only meaningful on a struct field, which
//                                 drops the "$" before resolving; never a value here
//   variant name                  Variant: a LEB128 index into its types, then the value
//   struct name                   Struct: the base's fields, then its own
//   anything else                 Unknown
//
// So "uint8[4]?" is an optional holding four bytes and "uint8?[4]" four optional bytes;
// "a[3]b" (the brackets not at the end) names nothing. Type names are viewed, never
// copied: every TypeName here points into the ABI's texts or the caller's name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/type_name.hpp"
#include "tovi/abi/value.hpp"

namespace tovi::abi {

struct ResolvedType {
    enum class Kind : std::uint8_t { Builtin, Array, SizedArray, Optional, Extension, Variant, Struct, Unknown };

    Kind kind = Kind::Unknown;
    TypeName name;        // the type with its aliases followed
    TypeName element;     // Array, SizedArray, Optional, Extension: the inner type's name
    std::uint64_t count = 0;  // SizedArray: N (saturated; callers bound it)
    AntelopeType builtin = AntelopeType::Bool;  // Builtin
    const Struct* structure = nullptr;          // Struct
    const Variant* variant = nullptr;           // Variant
};

// The name with its aliases followed; most contract ABIs define no alias at all.
inline TypeName follow_aliases(const ABI& abi, TypeName name) noexcept {
    return abi.typedefs().empty() ? name : TypeName(abi.resolve_alias(name));
}

// The element type and count of a name ending in "[digits]" ("[]" excluded), if it
// does. Counts above 10^18 read as 10^18: callers bound them far lower.
inline std::optional<std::pair<TypeName, std::uint64_t>> sized_array_parts(TypeName name) noexcept {
    const std::string_view s = name.str();
    if (s.empty() || s.back() != ']') return std::nullopt;
    const std::size_t close = s.size() - 1;
    std::size_t first = close;  // first digit
    while (first > 0 && s[first - 1] >= '0' && s[first - 1] <= '9') --first;
    if (first == close || first == 0 || s[first - 1] != '[') return std::nullopt;
    constexpr std::uint64_t cap = 1000000000000000000ull;
    std::uint64_t n = 0;
    for (std::size_t i = first; i < close; ++i) n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(s[i] - '0'), cap);
    return std::pair{TypeName(s.substr(0, first - 1)), n};
}

// One layer of `name` in `abi` (see the top of this file).
inline ResolvedType resolve_type(const ABI& abi, TypeName name) noexcept {
    ResolvedType r;
    r.name = follow_aliases(abi, name);
    const std::string_view s = r.name.str();
    if (const auto t = antelope_type_from_name(s)) {
        r.kind = ResolvedType::Kind::Builtin;
        r.builtin = *t;
        return r;
    }
    if (!s.empty()) {
        switch (s.back()) {
            case ']':
                if (r.name.is_array()) {
                    r.kind = ResolvedType::Kind::Array;
                    r.element = TypeName(s.substr(0, s.size() - 2));
                    return r;
                }
                if (const auto parts = sized_array_parts(r.name)) {
                    r.kind = ResolvedType::Kind::SizedArray;
                    r.element = parts->first;
                    r.count = parts->second;
                    return r;
                }
                break;
            case '?':
                r.kind = ResolvedType::Kind::Optional;
                r.element = TypeName(s.substr(0, s.size() - 1));
                return r;
            case '$':
                r.kind = ResolvedType::Kind::Extension;
                r.element = TypeName(s.substr(0, s.size() - 1));
                return r;
            default: break;
        }
    }
    if ((r.variant = abi.find_variant(s)) != nullptr) {
        r.kind = ResolvedType::Kind::Variant;
    } else if ((r.structure = abi.find_struct(s)) != nullptr) {
        r.kind = ResolvedType::Kind::Struct;
    }
    return r;
}

}  // namespace tovi::abi
