#include "codec/keys.hpp"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "codec/per_thread.hpp"

namespace tovi::py::codec {
namespace {

struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Field and type names of the ABIs in use: a few thousand in practice; the bound keeps
// a program that makes ABIs without end from growing the cache with them.
constexpr std::size_t max_shared = 1 << 16;

PyMutex mutex{};
// Never destroyed: the str objects it holds live as long as the process, and the
// recent-name entries below point at its keys and values.
auto* shared = new std::unordered_map<std::string, PyObject*, Hash, std::equal_to<>>();

// The names this thread used last, found by the address of the ABI's text without a
// lock or a hash of the text. An address may be reused by a later ABI for another name,
// so the text is compared too.
constexpr std::size_t recent_count = 128;

}  // namespace

struct RecentName {
    const std::string* address = nullptr;
    std::string_view text;
    PyObject* str = nullptr;  // borrowed from `shared`
};

namespace {
using Recent = RecentName;
struct RecentTable {
    Recent entries[recent_count];
};
}  // namespace

SharedNames::SharedNames() : recent_(per_thread<RecentTable>().entries) {}

PyObject* SharedNames::get(const std::string& name, Ref& hold) {
    const auto a = reinterpret_cast<std::uintptr_t>(&name);
    Recent& slot = recent_[(a >> 5 ^ a >> 12) % recent_count];
    if (slot.address == &name && same_text(slot.text, name)) return slot.str;

    PyMutex_Lock(&mutex);
    if (auto it = shared->find(name); it != shared->end()) {
        slot = Recent{&name, it->first, it->second};
        PyMutex_Unlock(&mutex);
        return slot.str;
    }
    PyMutex_Unlock(&mutex);
    PyObject* s = new_str(name);
    if (s == nullptr) return nullptr;
    PyUnicode_InternInPlace(&s);
    PyMutex_Lock(&mutex);
    if (shared->size() >= max_shared) {
        PyMutex_Unlock(&mutex);
        hold = Ref(s);
        return s;
    }
    auto [it, added] = shared->try_emplace(name, s);
    slot = Recent{&name, it->first, it->second};
    PyMutex_Unlock(&mutex);
    if (!added) Py_DECREF(s);  // another thread made it first: that one is used
    return slot.str;
}

RecentNames& recent_names() noexcept { return per_thread<RecentNames>(); }

}  // namespace tovi::py::codec
