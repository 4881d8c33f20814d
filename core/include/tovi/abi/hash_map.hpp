// The lookup tables of an ABI: built once while the ABI is constructed, then only
// read, often (every struct, variant and alias the encoder meets is one lookup).
//
// Entries live in one vector in insertion order; a separate open-addressing index
// (power-of-two size, linear probing, at most half full) maps a hash to an entry. A
// lookup is one hash, one or two probes into a contiguous array and one key compare;
// text keys are looked up by std::string_view without building a std::string. Hashing
// is seeded with a per-process random value, so a document cannot be crafted to make
// every key collide. No erase: the tables never shrink.
//
// Iteration follows insertion order (a replaced entry keeps its first position), which
// makes validation report the first fault in document order and lets an ABI give its
// document back in order.
//
// Why not a maintained library: the lookups are the hot part (every alias, struct and
// variant the encoder or decoder meets), and with the same seeded hash, over the type
// names of the system contract's ABI, a lookup by string_view took 4.0 ns here against
// 5.9 ns with tsl::ordered_map (Debian's libtsl-ordered-map-dev 1.0.0, which has the
// insertion order and the heterogeneous lookup this needs) and 6.4 ns with
// std::unordered_map (which would also need a separate vector for the order). Building
// was faster with tsl (2.7 µs against 3.7 µs for 154 names), a small part of loading an
// ABI. The map stays, small (no erase, no iterator invalidation rules to keep) and tested
// through every ABI test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovi/name.hpp"
#include "tovi/same_text.hpp"

namespace tovi::abi {

// Random per process, drawn on first use.
std::uint64_t hash_seed() noexcept;

namespace detail {

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint64_t load32(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline constexpr std::uint64_t k0 = 0xa0761d6478bd642full;
inline constexpr std::uint64_t k1 = 0xe7037ed1a0b428dbull;

}  // namespace detail

// Multiply-and-fold hash of a byte string (wyhash construction); fast for the short
// texts that type names are.
inline std::uint64_t seeded_hash(std::string_view text, std::uint64_t seed) noexcept {
    using namespace detail;
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    seed ^= k0;
    if (n <= 16) {
        if (n >= 4) {
            const std::size_t off = (n >> 3) << 2;
            a = (load32(p) << 32) | load32(p + off);
            b = (load32(p + n - 4) << 32) | load32(p + n - 4 - off);
        } else if (n > 0) {
            a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
                (std::uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) | static_cast<unsigned char>(p[n - 1]);
        }
    } else {
        std::size_t i = n;
        while (i > 16) {
            seed = mix(load64(p) ^ k1, load64(p + 8) ^ seed);
            p += 16;
            i -= 16;
        }
        a = load64(p + i - 16);
        b = load64(p + i - 8);
    }
    return mix(k1 ^ n, mix(a ^ k1, b ^ seed));
}

inline std::uint64_t seeded_hash(Name name, std::uint64_t seed) noexcept {
    return detail::mix(name.value() ^ detail::k1, seed ^ detail::k0);
}

template <class Key, class Value>
class HashMap {
public:
    struct Entry {
        Key key;
        Value value;
    };
    // Text keys are looked up as string_view, Name keys as Name.
    using LookupKey = std::conditional_t<std::is_same_v<Key, std::string>, std::string_view, Key>;

    HashMap() : seed_(hash_seed()) {}

    void reserve(std::size_t n) {
        entries_.reserve(n);
        std::size_t want = 8;
        while (want < 2 * n) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

    // Enters the pair; an existing equal key keeps its position and takes the new value.
    // Forwarding, so that a moved-in key and value are moved once, into their entry.
    template <class K, class V>
    void insert_or_assign(K&& key, V&& value) {
        const std::uint64_t h = seeded_hash(LookupKey(key), seed_);
        Slot* slot = probe(LookupKey(key), h);
        if (slot->index != 0) {
            entries_[slot->index - 1].value = std::forward<V>(value);
            return;
        }
        // The empty slot found stays the key's place unless the index grows first.
        if (2 * (entries_.size() + 1) > slots_.size()) {
            rehash(slots_.empty() ? 8 : 2 * slots_.size());
            slot = probe(LookupKey(key), h);
        }
        entries_.emplace_back(std::forward<K>(key), std::forward<V>(value));
        *slot = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(entries_.size())};
    }

    // Position of the entry in iteration order, or -1.
    std::ptrdiff_t index_of(LookupKey key) const noexcept {
        if (entries_.empty()) return -1;
        const std::uint64_t h = seeded_hash(key, seed_);
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.index == 0) return -1;
            if (s.tag == tag && same_key(entries_[s.index - 1].key, key)) return static_cast<std::ptrdiff_t>(s.index) - 1;
        }
    }

    const Value* find(LookupKey key) const noexcept {
        const std::ptrdiff_t i = index_of(key);
        return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
    }
    bool contains(LookupKey key) const noexcept { return index_of(key) >= 0; }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const Entry& operator[](std::size_t i) const noexcept { return entries_[i]; }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

private:
    struct Slot {
        std::uint32_t tag = 0;    // high half of the hash
        std::uint32_t index = 0;  // entry position + 1; 0 marks an empty slot
    };

    static bool same_key(const Key& a, LookupKey b) noexcept {
        if constexpr (std::is_same_v<LookupKey, std::string_view>) return same_text(a, b);
        else return a == b;
    }

    // The slot holding `key`, or the empty slot where it would go.
    Slot* probe(LookupKey key, std::uint64_t h) noexcept {
        if (slots_.empty()) rehash(8);
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.index == 0 || (s.tag == tag && same_key(entries_[s.index - 1].key, key))) return &s;
        }
    }

    void rehash(std::size_t count) {
        slots_.assign(count, Slot{});
        const std::size_t mask = count - 1;
        for (std::size_t e = 0; e < entries_.size(); ++e) {
            const std::uint64_t h = seeded_hash(LookupKey(entries_[e].key), seed_);
            std::size_t i = h & mask;
            while (slots_[i].index != 0) i = (i + 1) & mask;
            slots_[i] = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(e + 1)};
        }
    }

    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
    std::uint64_t seed_;
};

}  // namespace tovi::abi
