// ABI: the checked, ready-to-use form of an ABI document, and ABIError, the error
// type of the whole ABI engine.
//
// An ABI is built only through from_str / from_definition, which accept it only when
// the version is supported, no name is defined twice and every type name used
// anywhere resolves. It never changes afterwards, so one object may be read from any
// number of threads at once (share it as std::shared_ptr<const ABI>).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/abi/definition.hpp"
#include "tovi/abi/hash_map.hpp"
#include "tovi/abi/type_graph.hpp"
#include "tovi/abi/type_name.hpp"
#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"
#include "tovi/name.hpp"

namespace tovi {

class ABIError final : public Error {
public:
    enum class Kind {
        DeserializeError,          // text: what; source: SerializeError
        VersionError,              // text: version
        IncompatibleVersionError,  // text: a; other: b
        IntegrityError,            // text: message
        EncodeError,               // text: message
        DecodeError,               // text: message
        JsonError,                 // source: the JSON reader's error
        HexABIError,               // source: HexError
        UnknownABIError,           // text: name
        NoMatchingABIError,        // text: name
        LeftoverDataInStream,
        VariantConversionError,    // value: v; source: the value conversion error
        IncompatibleVariantTypes,  // text: typename; value: value
        SourceError,               // the values' source or sink failed; it keeps the reason
        ValueJsonError,            // source: the JSON reader's error, for a value given as JSON text
        TooLarge,                  // text: what the document would take, against its bound
    };

    static ABIError deserialize_error(std::string what, SerializeError source) {
        ABIError e(Kind::DeserializeError, std::move(what));
        e.set_source(std::move(source));
        return e;
    }
    static ABIError version_error(std::string version) { return ABIError(Kind::VersionError, std::move(version)); }
    static ABIError incompatible_version(std::string a, std::string b) {
        ABIError e(Kind::IncompatibleVersionError, std::move(a));
        e.other = std::move(b);
        return e;
    }
    static ABIError integrity(std::string message) { return ABIError(Kind::IntegrityError, std::move(message)); }
    static ABIError encode(std::string message) { return ABIError(Kind::EncodeError, std::move(message)); }
    static ABIError decode(std::string message) { return ABIError(Kind::DecodeError, std::move(message)); }
    static ABIError json(tovi::JsonError source) {
        ABIError e(Kind::JsonError, {});
        e.set_source(std::move(source));
        return e;
    }
    static ABIError value_json(tovi::JsonError source) {
        ABIError e(Kind::ValueJsonError, {});
        e.set_source(std::move(source));
        return e;
    }
    static ABIError hex_abi(HexError source) {
        ABIError e(Kind::HexABIError, {});
        e.set_source(std::move(source));
        return e;
    }
    static ABIError unknown_abi(std::string name) { return ABIError(Kind::UnknownABIError, std::move(name)); }
    static ABIError no_matching_abi(std::string name) { return ABIError(Kind::NoMatchingABIError, std::move(name)); }
    static ABIError leftover_data() { return ABIError(Kind::LeftoverDataInStream, {}); }
    // `source` is the value conversion error (InvalidValue) for the element `v`.
    template <class E>
    static ABIError variant_conversion(JsonValue v, E source) {
        ABIError e(Kind::VariantConversionError, {});
        e.value = std::move(v);
        e.set_source(std::move(source));
        return e;
    }
    static ABIError incompatible_variant_types(std::string type_name, JsonValue value) {
        ABIError e(Kind::IncompatibleVariantTypes, std::move(type_name));
        e.value = std::move(value);
        return e;
    }

    static ABIError source_error() { return ABIError(Kind::SourceError, {}); }
    // A document whose load would take more memory than load_memory_limit allows it.
    static ABIError too_large(std::size_t binary_size);

    std::string message() const override;

    // Named views of the fields, by kind.
    const std::string& what() const noexcept { return text; }       // DeserializeError
    const std::string& version() const noexcept { return text; }    // VersionError
    const std::string& a() const noexcept { return text; }          // IncompatibleVersionError
    const std::string& b() const noexcept { return other; }         // IncompatibleVersionError
    const std::string& detail() const noexcept { return text; }     // Integrity/Encode/DecodeError: message
    const std::string& name() const noexcept { return text; }       // UnknownABIError, NoMatchingABIError
    const std::string& type_name() const noexcept { return text; }  // IncompatibleVariantTypes: typename
    const JsonValue& v() const noexcept { return value; }           // VariantConversionError, IncompatibleVariantTypes

    Kind kind;
    std::string text;
    std::string other;
    JsonValue value;
    // Where in the value being encoded the failure is ("memo", "[2].quantity", "[1]");
    // empty when it is the value itself. Set by the encoder's walk.
    std::string path;

private:
    ABIError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
};

namespace abi {
// The memory an ABI load may take: 16 MiB, and 24 bytes for each byte of the document's
// binary form (whichever form it is read from, so that an ABI loads from its JSON text
// exactly when it loads from its bytes). What a load takes is estimated per entry
// (core/src/abi/load_bound.hpp): the shipped ABIs come to 2 to 20 bytes per byte, and
// documents of many tiny entries (empty structs, variants of one type) to over 24:
// those are refused with TooLarge, binary ones as their entries are read, before the
// memory is spent. Reading JSON text takes the reader's buffers besides (about 8 bytes
// per byte of text), freed before the tables are built.
inline constexpr std::size_t load_memory_floor = std::size_t{16} << 20;
inline constexpr std::size_t load_memory_per_byte = 24;
inline constexpr std::size_t load_memory_limit(std::size_t binary_size) noexcept {
    return load_memory_floor + load_memory_per_byte * binary_size;
}
}  // namespace abi

// The binary form of the document, the one nodes store and return from get_raw_abi:
// version, types, structs, actions, tables, ricardian clauses, error messages, ABI
// extensions, then variants and action results, each of the last two only when the
// bytes go on that far. A truncated or malformed document, and bytes left after it, are
// errors (DeserializeError naming the section and entry, or DecodeError). A document
// with a table named by a text that is no chain name has no binary form (EncodeError).
Result<ABIDefinition, ABIError> read_abi_definition_bin(std::span<const std::uint8_t> bytes);
Result<void, ABIError> write_abi_definition_bin(const ABIDefinition& definition, Bytes& out);

// The document as compact JSON text, members in the order of the binary form (the
// order nodes use), "abi_extensions" as [[type, "hex"], ...]. Read back by
// read_abi_definition, it gives the same document apart from the ABI extensions.
std::string write_abi_definition_json(const ABIDefinition& definition);

class ABI {
public:
    using TypedefMap = abi::HashMap<std::string, std::string>;    // new type name -> aliased type
    using StructMap = abi::HashMap<std::string, abi::Struct>;     // struct name -> record
    using VariantMap = abi::HashMap<std::string, abi::Variant>;   // variant name -> record
    using NameMap = abi::HashMap<Name, std::string>;              // action/table name -> type

    // Reads the document (failure: JsonError with the reader's error as source), then
    // from_definition.
    static Result<ABI, ABIError> from_str(std::string_view json_text);
    // Reads the binary form (read_abi_definition_bin), then from_definition.
    static Result<ABI, ABIError> from_bin(std::span<const std::uint8_t> bytes);
    // Checks the version, enters the tables, rejects duplicates and validates. The
    // whole document is kept: to_definition gives it back.
    static Result<ABI, ABIError> from_definition(ABIDefinition definition);

    // The document this ABI was built from, in its order.
    ABIDefinition to_definition() const;
    // Its binary form (write_abi_definition_bin) and its compact JSON text
    // (write_abi_definition_json).
    [[nodiscard]] Result<void, ABIError> to_bin(Bytes& out) const;
    std::string to_json() const;

    // Every type name used anywhere resolves, no alias or base chain is circular, no
    // name is empty where one is needed. Run by from_definition.
    Result<void, ABIError> validate() const;

    // Whether the name resolves here: its base name (suffixes removed) is built in, a
    // struct or a variant, or an alias whose target is a type. A trailing "$" is not
    // removed, so "int8$" is not a type.
    bool is_type(TypeName name) const noexcept;

    // ---- lookups for encoding and decoding (views into this ABI, valid for its life)

    // The aliased type of an alias name, or null.
    const std::string* alias_target(std::string_view name) const noexcept { return typedefs_.find(name); }
    // Follows aliases until the name is not one (the name itself when it is none).
    std::string_view resolve_alias(std::string_view name) const noexcept;
    const abi::Struct* find_struct(std::string_view name) const noexcept { return structs_.find(name); }
    const abi::Variant* find_variant(std::string_view name) const noexcept { return variants_.find(name); }
    const std::string* action_type(Name action) const noexcept { return actions_.find(action); }
    // The type an action's arguments are packed as: the one the actions table declares
    // for it, as the chain reads them. An action the table does not hold packs as the
    // type named by its own name (`text`, the name written out).
    std::string_view action_data_type(Name action, std::string_view text) const noexcept {
        const std::string* declared = actions_.find(action);
        return declared ? std::string_view(*declared) : text;
    }
    const std::string* table_type(Name table) const noexcept { return tables_.find(table); }
    // A table named by a text that is no chain name (abi::Table), or null.
    const std::string* text_table_type(std::string_view table) const noexcept { return text_tables_.find(table); }
    const std::string* action_result_type(Name action) const noexcept { return action_results_.find(action); }

    // The six tables, iterated in document order.
    const TypedefMap& typedefs() const noexcept { return typedefs_; }
    const StructMap& structs() const noexcept { return structs_; }
    const NameMap& actions() const noexcept { return actions_; }
    const NameMap& tables() const noexcept { return tables_; }
    // The tables named by texts that are no chain names, in document order (the
    // state-history ABI's); `tables()` holds the others.
    const TypedefMap& text_tables() const noexcept { return text_tables_; }
    // Whether the document's i-th table is among text_tables() (else among tables()).
    const std::vector<bool>& table_is_text() const noexcept { return table_is_text_; }
    const VariantMap& variants() const noexcept { return variants_; }
    const NameMap& action_results() const noexcept { return action_results_; }

    // ABI { typedefs: {"a": "b"}, structs: {"s": Struct { .. }}, actions: {transfer: "transfer"},
    //       tables: {..}, variants: {..}, action_results: {..} }
    std::string debug_string() const;

    // The types compiled into nodes (type_graph.hpp): what every conversion walks.
    const abi::TypeGraph& graph() const noexcept { return *graph_; }

    ABI(const ABI& other);
    ABI& operator=(const ABI& other);
    ABI(ABI&&) noexcept = default;
    ABI& operator=(ABI&&) noexcept = default;
    ~ABI();

private:
    ABI();


    // What the document holds beyond the lookup tables, kept for to_definition. The
    // tables hold their entries in document order, one per document entry (duplicates
    // are refused), so the extra members of actions and tables are kept by position.
    struct TableExtra {
        std::string index_type;
        std::vector<std::string> key_names;
        std::vector<std::string> key_types;
    };
    std::string version_;
    std::vector<std::string> action_contracts_;  // ricardian_contract of each action
    std::vector<TableExtra> table_extras_;
    std::vector<abi::ClausePair> ricardian_clauses_;
    std::vector<abi::ErrorMessage> error_messages_;
    std::vector<abi::Extension> abi_extensions_;
    std::uint8_t binary_sections_ = 2;

    TypedefMap typedefs_;
    StructMap structs_;
    NameMap actions_;
    NameMap tables_;
    TypedefMap text_tables_;
    std::vector<TableExtra> text_table_extras_;
    std::vector<bool> table_is_text_;  // one per document table, in document order
    VariantMap variants_;
    NameMap action_results_;
    // Views the tables above, which a move leaves where they are; a copy compiles anew.
    std::unique_ptr<abi::TypeGraph> graph_;
};

}  // namespace tovi
