// Member and type names as str objects, made once per process and shared by every value
// that uses them: decoded dicts get the same (interned, hash-cached) key objects, and
// the encoder looks members up with them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/ref.hpp"
#include "tovi/name.hpp"

namespace tovi::py::codec {

struct RecentName;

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

// The shared names as one call sees them (made once per call: it finds the calling
// thread's table of recent names once, not at every lookup).
class SharedNames {
public:
    SharedNames();

    // A borrowed str holding `name`, one of the ABI's own texts. It stays valid as long
    // as `hold`: the shared ones live as long as the process and leave `hold` empty;
    // past a bound on their number a new one is made and `hold` keeps it. Null with an
    // exception set if Python fails.
    PyObject* get(const std::string& name, Ref& hold);

private:
    RecentName* recent_;
};

// The names read last on this thread, as texts and values: programs make actions of a
// few contracts and actions over and over, and send from a few accounts, while reading
// a name is a fair part of packing a small action.
class RecentNames {
public:
    // Name::make(text) into `out` when it succeeds; false when it fails. The name comes
    // back through `out`, not as an optional: an optional returned from here went
    // through the stack as two writes read back as one, which stalled the processor
    // for longer than the rest of a lookup.
    [[gnu::always_inline]] bool get(std::string_view text, Name& out) {
        if (text.empty() || text.size() > max_size) return read(text, out);
        Entry& e = entries_[(text.size() ^ static_cast<unsigned char>(text.back())) % slots];
        if (e.size == text.size() && same_text(std::string_view(e.text, e.size), text)) {
            out = e.name;
            return true;
        }
        return remember(e, text, out);
    }

private:
    struct Entry;
    static bool read(std::string_view text, Name& out) {
        auto name = Name::make(text);
        if (!name) return false;
        out = *name;
        return true;
    }
    [[gnu::noinline]] static bool remember(Entry& e, std::string_view text, Name& out) {
        if (!read(text, out)) return false;
        std::memcpy(e.text, text.data(), text.size());
        e.size = static_cast<std::uint8_t>(text.size());
        e.name = out;
        return true;
    }

    static constexpr std::size_t max_size = 13;
    static constexpr std::size_t slots = 16;
    struct Entry {
        char text[max_size] = {};
        std::uint8_t size = 0;
        Name name;
    };
    Entry entries_[slots];
};

// The calling thread's RecentNames.
RecentNames& recent_names() noexcept;

}  // namespace tovi::py::codec
