// The memory an ABI load may take: what each entry of the document costs once loaded
// (its record as read, its entry in the ABI's tables, its nodes in the type graph, with
// the slack of the tables' growth), summed as the document is read and held to
// abi::load_memory_limit of the size of its binary form. The costs are those measured
// on this build (bench/python/abi_memory.py), rounded up. Internal to the core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tovi/abi/abi.hpp"

namespace tovi::abi::load_cost {

inline constexpr std::size_t type_def = 224;
inline constexpr std::size_t structure = 512;
inline constexpr std::size_t field = 176;
inline constexpr std::size_t action = 256;
inline constexpr std::size_t table = 336;
inline constexpr std::size_t text_item = 64;  // a key name or key type of a table, a type of a variant
inline constexpr std::size_t clause = 96;
inline constexpr std::size_t error_message = 64;
inline constexpr std::size_t extension = 64;
inline constexpr std::size_t variant = 448;
inline constexpr std::size_t action_result = 256;

inline constexpr std::size_t of(const TypeDef*) { return type_def; }
inline constexpr std::size_t of(const Struct*) { return structure; }
inline constexpr std::size_t of(const Field*) { return field; }
inline constexpr std::size_t of(const Action*) { return action; }
inline constexpr std::size_t of(const Table*) { return table; }
inline constexpr std::size_t of(const ClausePair*) { return clause; }
inline constexpr std::size_t of(const ErrorMessage*) { return error_message; }
inline constexpr std::size_t of(const Extension*) { return extension; }
inline constexpr std::size_t of(const Variant*) { return variant; }
inline constexpr std::size_t of(const ActionResult*) { return action_result; }

// The whole document's cost, and the size of its binary form (as write_abi_definition_bin
// writes it), without writing it.
std::size_t of_definition(const ABIDefinition& def) noexcept;
std::size_t binary_size(const ABIDefinition& def) noexcept;

}  // namespace tovi::abi::load_cost
