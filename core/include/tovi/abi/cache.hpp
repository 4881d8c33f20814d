// ABICache: the ABIs fetched from one node, by account (see fetch.hpp). Every APIClient
// holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tovi/hash.hpp"
#include "tovi/name.hpp"

namespace tovi {

class ABI;

// The most recently used ABIs by account, at most `capacity` of them; safe to share
// between threads (each call holds the lock only for the lookup or the store).
class ABICache {
public:
    static constexpr std::size_t default_capacity = 32;
    struct Entry {
        Sha256Digest hash{};  // SHA-256 of the binary document, as the node computes it
        std::shared_ptr<const ABI> abi;
    };

    explicit ABICache(std::size_t capacity = default_capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    std::optional<Entry> find(Name account) const;
    // Enters or replaces the account's entry; the least recently used one makes room.
    void store(Name account, Entry entry);
    std::size_t size() const;

private:
    struct Slot {
        Name account;
        Entry entry;
        std::uint64_t used = 0;
    };
    mutable std::mutex mutex_;
    mutable std::vector<Slot> slots_;
    mutable std::uint64_t clock_ = 0;
    std::size_t capacity_;
};

}  // namespace tovi
