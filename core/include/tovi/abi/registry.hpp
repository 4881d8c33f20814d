// The registry of the ABIs that ship with the library, by account name: "eosio",
// "eosio.token", "core.vaulta" and "transaction" (the binary layout of a transaction
// and its actions in ABI terms). Built on first use, never changed afterwards.
#pragma once

#include <memory>
#include <string_view>

#include "tovi/abi/abi.hpp"

namespace tovi {

// The shared ABI registered under exactly `name` (case-sensitive, no trimming), or
// UnknownABIError. Safe to call from any thread; the first call builds the registry.
Result<std::shared_ptr<const ABI>, ABIError> get_abi(std::string_view name);

// The ABI registered under the text of `account`, or null: get_abi for hot paths that
// hold a parsed name. The registry never changes once built and lives as long as the
// process, so this reads it without the lock and the pointer stays valid.
const ABI* registered_abi(Name account) noexcept;

}  // namespace tovi
