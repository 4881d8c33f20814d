// The field names of an ABI's type graph as str objects, made once per graph and kept
// with it: decoded dicts share these (interned, hash-cached) key objects, and the
// source matches members to fields by them before it reads any key's text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/ref.hpp"
#include "tovi/abi/type_graph.hpp"

namespace tovi::py::codec {

// Equal texts, compared without a library call: field and type names are a few bytes
// long. Eight (or four) bytes at a time, the last chunk overlapping the one before.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    const auto load8 = [](const char* at) {
        std::uint64_t v;
        std::memcpy(&v, at, 8);
        return v;
    };
    const auto load4 = [](const char* at) {
        std::uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load8(p + i) != load8(q + i)) return false;
        return load8(p + n - 8) == load8(q + n - 8);
    }
    if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

// One str per field name of a graph, at the name's FieldNode::name_id (borrowed: they
// live as long as the graph). Null with an exception set if Python fails.
const std::vector<PyObject*>* field_keys(const abi::TypeGraph& graph);

}  // namespace tovi::py::codec
