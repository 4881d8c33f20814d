/*
 * Holds the ABIs built into the library, each parsed from a document embedded at build time, in a
 * registry made once on first use and then never changed or freed. `built_registry` builds it
 * under `call_once` and publishes it through an atomic pointer, so later calls need only an
 * acquire load. `get_abi` matches the exact text name under the mutex and returns a shared handle.
 * `registered_abi` matches a parsed `Name`, takes no lock and returns a raw pointer that stays
 * valid for the life of the program.
 */
#include "tovi/abi/registry.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tovi_abi/core.vaulta.hpp"
#include "tovi_abi/eosio.hpp"
#include "tovi_abi/eosio.token.hpp"
#include "tovi_abi/transaction.hpp"

namespace tovi {
namespace {

std::string_view text_of(const unsigned char* bytes, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<const ABI>>> entries;
    std::vector<std::pair<Name, const ABI*>> by_name;  // the same entries, by parsed name

    // A document that fails to parse is fatal. Only a name whose parsed `Name` prints back as the
    // same text goes into `by_name`, so any other name is reachable through `get_abi` alone. The
    // raw pointer is taken before `shared` is moved into `entries`.
    void add(std::string name, std::string_view document) {
        auto abi = ABI::from_str(document);
        if (!abi) fatal("cannot load the built-in ABI '" + name + "': " + full_error_message(abi.error()));
        auto shared = std::make_shared<const ABI>(std::move(*abi));
        if (auto parsed = Name::make(name); parsed && parsed->to_string() == name)
            by_name.emplace_back(*parsed, shared.get());
        entries.emplace_back(std::move(name), std::move(shared));
    }
};

// Never destroyed: handles given out may outlive static destruction at exit. Once
// built it is read through the atomic alone (call_once costs a thread-local lookup on
// every call, which shows on the path that packs an action).
std::atomic<Registry*> registry{nullptr};
std::once_flag registry_once;

// Only the thread that runs the lambda stores the pointer, and `call_once` makes that store
// visible to every caller that returns from it, so the final load is never null.
Registry& built_registry() {
    if (Registry* r = registry.load(std::memory_order_acquire)) [[likely]]
        return *r;
    std::call_once(registry_once, [] {
        auto r = std::make_unique<Registry>();
        r->add("eosio", text_of(embedded_abi_eosio, embedded_abi_eosio_size));
        r->add("eosio.token", text_of(embedded_abi_eosio_token, embedded_abi_eosio_token_size));
        r->add("core.vaulta", text_of(embedded_abi_core_vaulta, embedded_abi_core_vaulta_size));
        r->add("transaction", text_of(embedded_abi_transaction, embedded_abi_transaction_size));
        registry.store(r.release(), std::memory_order_release);
    });
    return *registry.load(std::memory_order_acquire);
}

}  // namespace

Result<std::shared_ptr<const ABI>, ABIError> get_abi(std::string_view name) {
    Registry& r = built_registry();
    {
        std::lock_guard lock(r.mutex);
        for (const auto& [key, abi] : r.entries)
            if (key == name) return abi;
    }
    return std::unexpected(ABIError::unknown_abi(std::string(name)));
}

// `by_name` is filled only before the registry is published and is never changed after, which is
// why this lookup reads it without the mutex.
const ABI* registered_abi(Name account) noexcept {
    for (const auto& [name, abi] : built_registry().by_name)
        if (name == account) return abi;
    return nullptr;
}

}  // namespace tovi
