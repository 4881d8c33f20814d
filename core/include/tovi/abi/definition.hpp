// ABIDefinition: a contract's ABI document held as plain records, exactly as read
// from its JSON text and before any checking (ABI, in abi.hpp, is the checked form).
// Only the three Name members are validated while reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"
#include "tovi/name.hpp"

namespace tovi::abi {

struct TypeDef {
    std::string new_type_name;
    std::string type;
    friend bool operator==(const TypeDef&, const TypeDef&) = default;
};

struct Field {
    std::string name;
    std::string type_;
    friend bool operator==(const Field&, const Field&) = default;
};

struct Struct {
    std::string name;
    std::string base;  // empty: no base
    std::vector<Field> fields;
    friend bool operator==(const Struct&, const Struct&) = default;
};

struct Action {
    Name name;
    std::string type;
    std::string ricardian_contract;
    friend bool operator==(const Action&, const Action&) = default;
};

struct Table {
    // A chain name as a contract's tables have. Documents that are no contract's, such
    // as the node's state-history ABI ("account_metadata", "contract_row"), name their
    // tables with texts that are not chain names: such a name is kept as read in
    // `text_name`, and `name` is then empty.
    Name name;
    std::string type;
    std::string index_type;
    std::vector<std::string> key_names;
    std::vector<std::string> key_types;
    std::string text_name;
    // The name as the document writes it.
    std::string name_text() const { return text_name.empty() ? name.to_string() : text_name; }
    friend bool operator==(const Table&, const Table&) = default;
};

struct ClausePair {
    std::string id;
    std::string body;
    friend bool operator==(const ClausePair&, const ClausePair&) = default;
};

struct ErrorMessage {
    std::uint64_t error_code = 0;
    std::string error_msg;
    friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

struct Variant {
    std::string name;
    std::vector<std::string> types;
    friend bool operator==(const Variant&, const Variant&) = default;
};

struct ActionResult {
    Name name;
    std::string result_type;
    friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

// An entry of "abi_extensions": no extension kind is defined yet; kept as read.
struct Extension {
    std::uint16_t type = 0;
    Bytes data;
    friend bool operator==(const Extension&, const Extension&) = default;
};

// Debug forms, for example: Field { name: "a", type_: "uint8" },
// Struct { name: "s", base: "", fields: [Field { ... }] }, Variant { name: "v", types: ["a"] }.
void append_debug(const Field& field, std::string& out);
void append_debug(const Struct& record, std::string& out);
void append_debug(const Variant& variant, std::string& out);
std::string debug_string(const Field& field);
std::string debug_string(const Struct& record);
std::string debug_string(const Variant& variant);

}  // namespace tovi::abi

namespace tovi {

struct ABIDefinition {
    std::string version;
    std::vector<abi::TypeDef> types;
    std::vector<abi::Struct> structs;
    std::vector<abi::Action> actions;
    std::vector<abi::Table> tables;
    std::vector<abi::ClausePair> ricardian_clauses;
    std::vector<abi::ErrorMessage> error_messages;
    std::vector<abi::Variant> variants;
    std::vector<abi::ActionResult> action_results;
    // [[type, "hex"], ...] in JSON, read from the object form of the document only.
    std::vector<abi::Extension> abi_extensions;
    // How many of the two sections that older binary documents lack (variants, then
    // action results) the binary form holds, so that it is written back as it was read.
    std::uint8_t binary_sections = 2;
    friend bool operator==(const ABIDefinition&, const ABIDefinition&) = default;
};

// Reads the document from JSON text in one pass. Unknown keys are skipped; a repeated
// key, a missing required key, a value of the wrong JSON kind (null included) and an
// invalid name are errors whose message ends with the line and column where the
// reader found the fault. Every record may also be given as an array of its members'
// values in declaration order.
Result<ABIDefinition, JsonError> read_abi_definition(std::string_view json_text);

namespace detail {
// The same reading without the fast path (see definition.cpp); for tests that compare
// the two.
Result<ABIDefinition, JsonError> read_abi_definition_checked(std::string_view json_text);
}  // namespace detail

}  // namespace tovi
