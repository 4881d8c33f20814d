/*
 * Loads, checks and writes back contract ABIs. ABI::from_str and ABI::from_bin read an
 * ABIDefinition and hand it to from_definition, which checks the version and a memory bound, then
 * moves each record list into keyed tables. It detects duplicate names by comparing table sizes
 * with list sizes, runs validate, and only then builds the TypeGraph. validate checks that alias
 * chains and struct base chains end and that every type named anywhere resolves, using TypeChecker
 * to remember per-alias answers. to_definition rebuilds an ABIDefinition from the tables for the
 * binary and JSON writers, restoring table order through table_is_text_.
 */
#include "tovi/abi/abi.hpp"

#include "abi/load_bound.hpp"

#include <atomic>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "tovi/abi/builtin_types.hpp"
#include "tovi/crypto.hpp"

namespace tovi {

namespace abi {

// One seed per process, drawn on first call; a function-local static is initialised only once even
// under concurrent first calls. It is built from two random_device draws a and b: the first pass
// gives a, the second (a << 32) ^ b.
std::uint64_t hash_seed() noexcept {
    static const std::uint64_t seed = [] {
        std::random_device rd;
        std::uint64_t s = 0;
        for (int i = 0; i < 2; ++i) s = (s << 32) ^ rd();
        return s;
    }();
    return seed;
}

}  // namespace abi

// The message repeats the numbers behind the bound, so the limit shown is load_memory_limit of the
// same binary size that failed the check. The floor is shifted right by 20 to show it in MiB.
ABIError ABIError::too_large(std::size_t binary_size) {
    return ABIError(Kind::TooLarge, "loading its " + std::to_string(binary_size) +
                                        " bytes would take more than the " +
                                        std::to_string(abi::load_memory_limit(binary_size)) +
                                        " bytes of memory an ABI of that size may take (" +
                                        std::to_string(abi::load_memory_floor >> 20) + " MiB and " +
                                        std::to_string(abi::load_memory_per_byte) +
                                        " bytes per byte of its binary form)");
}

namespace abi::load_cost {

namespace {

// The byte length of a count written seven bits per byte. For example, 127 takes 1 byte, 128 and
// 300 take 2, and 16384 takes 3.
constexpr std::size_t count_size(std::size_t n) noexcept {
    std::size_t bytes = 1;
    for (; n >= 0x80; n >>= 7) ++bytes;
    return bytes;
}
// A text is its length count followed by its bytes, so "abc" costs 1 + 3 = 4.
std::size_t text_size(const std::string& s) noexcept { return count_size(s.size()) + s.size(); }
std::size_t texts_size(const std::vector<std::string>& list) noexcept {
    std::size_t n = count_size(list.size());
    for (const std::string& s : list) n += text_size(s);
    return n;
}

}  // namespace

// An estimate of the memory loading will take. Each record kind costs its constant from load_cost,
// and each struct field, table key name or key type, and variant member adds its per-item cost.
// from_definition compares the result with load_memory_limit(binary_size(def)).
std::size_t of_definition(const ABIDefinition& def) noexcept {
    std::size_t cost = def.types.size() * type_def + def.structs.size() * structure + def.actions.size() * action +
                       def.tables.size() * table + def.ricardian_clauses.size() * clause +
                       def.error_messages.size() * error_message + def.abi_extensions.size() * extension +
                       def.variants.size() * variant + def.action_results.size() * action_result;
    for (const Struct& s : def.structs) cost += s.fields.size() * field;
    for (const Table& t : def.tables) cost += (t.key_names.size() + t.key_types.size()) * text_item;
    for (const Variant& v : def.variants) cost += v.types.size() * text_item;
    return cost;
}

// The size def would have in binary form, summed without writing it. The 8-byte terms are the
// fixed-width fields of actions, tables, error messages and action results. Each extension adds 2
// bytes ahead of its counted data.
std::size_t binary_size(const ABIDefinition& def) noexcept {
    std::size_t n = text_size(def.version);
    n += count_size(def.types.size());
    for (const TypeDef& t : def.types) n += text_size(t.new_type_name) + text_size(t.type);
    n += count_size(def.structs.size());
    for (const Struct& s : def.structs) {
        n += text_size(s.name) + text_size(s.base) + count_size(s.fields.size());
        for (const Field& f : s.fields) n += text_size(f.name) + text_size(f.type_);
    }
    n += count_size(def.actions.size());
    for (const Action& a : def.actions) n += 8 + text_size(a.type) + text_size(a.ricardian_contract);
    n += count_size(def.tables.size());
    for (const Table& t : def.tables)
        n += 8 + text_size(t.index_type) + texts_size(t.key_names) + texts_size(t.key_types) + text_size(t.type);
    n += count_size(def.ricardian_clauses.size());
    for (const ClausePair& c : def.ricardian_clauses) n += text_size(c.id) + text_size(c.body);
    n += count_size(def.error_messages.size());
    for (const ErrorMessage& e : def.error_messages) n += 8 + text_size(e.error_msg);
    n += count_size(def.abi_extensions.size());
    for (const Extension& e : def.abi_extensions) n += 2 + count_size(e.data.size()) + e.data.size();
    // The two later sections, as write_abi_definition_bin writes them.
    const bool results = def.binary_sections >= 2 || !def.action_results.empty();
    // A later section cannot be written without the one before it. Action results therefore bring
    // the variants section along even when there are no variants, and each section also appears
    // when binary_sections asks for it.
    if (results || def.binary_sections >= 1 || !def.variants.empty()) {
        n += count_size(def.variants.size());
        for (const Variant& v : def.variants) n += text_size(v.name) + texts_size(v.types);
    }
    if (results) {
        n += count_size(def.action_results.size());
        for (const ActionResult& r : def.action_results) n += 8 + text_size(r.result_type);
    }
    return n;
}

}  // namespace abi::load_cost

// Kinds that carry user input pass it through quote_input, so long inputs are cut the same way in
// every message. A kind outside the switch gives an empty text.
std::string ABIError::message() const {
    switch (kind) {
        case Kind::DeserializeError: return "cannot deserialize " + text + " from stream";
        case Kind::VersionError: return "unsupported ABI version: " + quote_input(text);
        case Kind::IncompatibleVersionError: return "incompatible versions: " + quote_input(text) + " vs. " + quote_input(other);
        case Kind::IntegrityError: return "integrity error: " + text;
        case Kind::EncodeError: return "encode error: " + text;
        case Kind::DecodeError: return "decode error: " + text;
        case Kind::JsonError: return "cannot deserialize ABIDefinition from JSON";
        case Kind::HexABIError: return "cannot decode hex representation for hex ABI";
        case Kind::UnknownABIError: return "unknown ABI with name: " + quote_input(text, "'", "'");
        case Kind::NoMatchingABIError: return "no matching ABI for typename: " + quote_input(text, "'", "'");
        case Kind::LeftoverDataInStream: return "leftover data in stream";
        case Kind::VariantConversionError:
            return "cannot convert variant to AntelopeValue: " + quote_input(shown_json(value), "", "");
        case Kind::IncompatibleVariantTypes:
            return "cannot convert given variant " + quote_input(shown_json(value), "", "") + " to Antelope type " +
                   quote_input(text);
        case Kind::SourceError: return "the value could not be read";
        case Kind::ValueJsonError: return "the value's JSON text could not be read";
        case Kind::TooLarge: return "ABI too large: " + text;
    }
    return {};
}

namespace {

// True when base needs no alias followed: a built-in type, a struct, or a variant.
bool resolves_directly(const ABI& abi, std::string_view base) noexcept {
    return is_builtin_type(base) || abi.find_struct(base) != nullptr || abi.find_variant(base) != nullptr;
}

// is_type with memory, for validation: an alias's answer depends only on the alias, so
// each is worked out once however many fields name it. Answers follow the same rules
// as ABI::is_type, cycles included (an alias whose chain only loops is not a type).
class TypeChecker {
public:
    // known_ holds one state per alias, indexed by its position in typedefs(). Every alias starts
    // as Unknown.
    explicit TypeChecker(const ABI& abi) : abi_(abi), known_(abi.typedefs().size(), Unknown) {}

    bool is_type(TypeName name) {
        if (is_builtin_type(name)) return true;  // most field types, at no further cost
        // Most of the others name a struct as it is: a name with no "[" and no final "?"
        // is its own base name, so the struct table answers without taking it apart.
        if (!name.is_optional() && name.str().find('[') == std::string_view::npos &&
            abi_.find_struct(name) != nullptr)
            return true;
        // path_ collects the aliases this call passes through. All of them lead to the same final
        // base, so they all get this call's answer. For example, with a -> b[] and b -> uint64,
        // is_type("a?") marks both a and b Yes.
        path_.clear();
        bool answer = false;
        for (;;) {
            const TypeName base = name.base_name();
            if (resolves_directly(abi_, base)) {
                answer = true;
                break;
            }
            const std::ptrdiff_t alias = abi_.typedefs().index_of(base);
            if (alias < 0) break;
            const auto index = static_cast<std::size_t>(alias);
            if (known_[index] == Yes || known_[index] == No) {
                answer = known_[index] == Yes;
                break;
            }
            // OnPath is set only during the current call, since the loop below turns every path
            // entry into Yes or No. Meeting it therefore means the chain came back to an alias
            // already on this path.
            if (known_[index] == OnPath) break;  // a loop: nothing further can resolve
            known_[index] = OnPath;
            path_.push_back(index);
            // The target may carry its own suffixes; the next pass takes its base name again.
            name = abi_.typedefs()[index].value;
        }
        for (std::size_t index : path_) known_[index] = answer ? Yes : No;
        return answer;
    }

private:
    enum State : std::uint8_t { Unknown, OnPath, Yes, No };
    const ABI& abi_;
    std::vector<State> known_;
    std::vector<std::size_t> path_;
};

// `open` ends with the opening quote and `close` is the closing one; a long text is cut
// as every error message cuts an input (see quote_input).
std::string quoted_in(std::string_view open, std::string_view text, std::string_view close) {
    std::string out(open);
    append_quoted_input(out, text, "", close);
    return out;
}

}  // namespace

ABI::ABI() = default;
ABI::~ABI() = default;

// graph_ is not shared with other. A new TypeGraph is built from *this when the source has one,
// and the copy has none when the source has none.
ABI::ABI(const ABI& other)
    : version_(other.version_),
      action_contracts_(other.action_contracts_),
      table_extras_(other.table_extras_),
      ricardian_clauses_(other.ricardian_clauses_),
      error_messages_(other.error_messages_),
      abi_extensions_(other.abi_extensions_),
      binary_sections_(other.binary_sections_),
      typedefs_(other.typedefs_),
      structs_(other.structs_),
      actions_(other.actions_),
      tables_(other.tables_),
      text_tables_(other.text_tables_),
      text_table_extras_(other.text_table_extras_),
      table_is_text_(other.table_is_text_),
      variants_(other.variants_),
      action_results_(other.action_results_),
      graph_(other.graph_ ? std::make_unique<abi::TypeGraph>(*this) : nullptr) {}

// Copies into a temporary and then move-assigns from it. Assigning an ABI to itself does nothing.
ABI& ABI::operator=(const ABI& other) {
    if (this != &other) *this = ABI(other);
    return *this;
}

// Suffixes are stripped at every step, so an alias target such as "b[]" is judged by "b". With two
// aliases, at most three steps are taken before the loop is given up.
bool ABI::is_type(TypeName name) const noexcept {
    // Each step goes through one alias; more steps than there are aliases means the
    // chain loops, and a loop cannot make the name resolve.
    for (std::size_t steps = 0; steps <= typedefs_.size(); ++steps) {
        const TypeName base = name.base_name();
        if (resolves_directly(*this, base)) return true;
        const std::string* target = typedefs_.find(base);
        if (target == nullptr) return false;
        name = *target;
    }
    return false;
}

// Follows exact names only, without removing suffixes. The first name that is not an alias is
// returned, and a name that is no alias comes back unchanged.
std::string_view ABI::resolve_alias(std::string_view name) const noexcept {
    // Validation has ruled out loops; the bound only guards against a broken table.
    for (std::size_t steps = 0; steps <= typedefs_.size(); ++steps) {
        const std::string* target = typedefs_.find(name);
        if (target == nullptr) return name;
        name = *target;
    }
    return name;
}

// A failure of the JSON reader becomes ABIError::json, which holds the reader's error.
Result<ABI, ABIError> ABI::from_str(std::string_view json_text) {
    auto definition = read_abi_definition(json_text);
    if (!definition) return std::unexpected(ABIError::json(std::move(definition.error())));
    return from_definition(std::move(*definition));
}

Result<ABI, ABIError> ABI::from_definition(ABIDefinition def) {
    // Only the major version is checked: "eosio::abi/1.1" passes and "eosio::abi/2.0" gives a
    // VersionError.
    constexpr std::string_view supported = "eosio::abi/1.";
    if (!def.version.starts_with(supported)) return std::unexpected(ABIError::version_error(std::move(def.version)));

    // The bound of its memory, checked before any of it is spent on the tables (a binary
    // document was held to it as it was read already).
    if (const std::size_t size = abi::load_cost::binary_size(def);
        abi::load_cost::of_definition(def) > abi::load_memory_limit(size))
        return std::unexpected(ABIError::too_large(size));

    // The records as read are moved into the tables, and each list goes as soon as it
    // is entered: the graph is built without them.
    const auto release = [](auto& list) {
        // Swapping with an empty list frees its storage, not just its elements. The count is
        // returned so the duplicate checks below can compare it with the table sizes.
        const std::size_t n = list.size();
        std::remove_reference_t<decltype(list)>().swap(list);
        return n;
    };
    ABI abi;
    abi.structs_.reserve(def.structs.size());
    for (auto& s : def.structs) {
        // The name is copied first because the whole record, name included, is moved into the
        // table.
        std::string key = s.name;
        abi.structs_.insert_or_assign(std::move(key), std::move(s));
    }
    const std::size_t struct_count = release(def.structs);

    // An alias may not take the name of a type that already resolves (built-in, struct
    // or earlier alias); variants are not entered yet, so they are not looked at here.
    abi.typedefs_.reserve(def.types.size());
    for (auto& t : def.types) {
        // At this point the table holds only structs and the aliases entered before this one. An
        // alias naming a later alias or a variant is therefore not caught here.
        if (abi.is_type(t.new_type_name))
            return std::unexpected(ABIError::integrity(quoted_in("type already exists: `", t.new_type_name, "`")));
        abi.typedefs_.insert_or_assign(std::move(t.new_type_name), std::move(t.type));
    }
    const std::size_t typedef_count = release(def.types);

    abi.actions_.reserve(def.actions.size());
    abi.action_contracts_.reserve(def.actions.size());
    for (auto& a : def.actions) {
        // The contract text goes to a parallel list. to_definition pairs actions_[i] with
        // action_contracts_[i], so both must be filled in the same order.
        abi.actions_.insert_or_assign(a.name, std::move(a.type));
        abi.action_contracts_.push_back(std::move(a.ricardian_contract));
    }
    const std::size_t action_count = release(def.actions);
    abi.tables_.reserve(def.tables.size());
    abi.table_extras_.reserve(def.tables.size());
    abi.table_is_text_.reserve(def.tables.size());
    std::size_t text_tables = 0;
    // A table with a text_name goes to text_tables_, and every other table goes to tables_ under
    // its chain name. table_is_text_ records each table's kind in list order, so the original
    // interleaving can be restored.
    for (auto& t : def.tables) {
        TableExtra extra{std::move(t.index_type), std::move(t.key_names), std::move(t.key_types)};
        const bool is_text = !t.text_name.empty();
        abi.table_is_text_.push_back(is_text);
        if (is_text) {
            ++text_tables;
            abi.text_tables_.insert_or_assign(std::move(t.text_name), std::move(t.type));
            abi.text_table_extras_.push_back(std::move(extra));
        } else {
            abi.tables_.insert_or_assign(t.name, std::move(t.type));
            abi.table_extras_.push_back(std::move(extra));
        }
    }
    const std::size_t table_count = release(def.tables);
    abi.variants_.reserve(def.variants.size());
    for (auto& v : def.variants) {
        std::string key = v.name;
        abi.variants_.insert_or_assign(std::move(key), std::move(v));
    }
    const std::size_t variant_count = release(def.variants);
    abi.action_results_.reserve(def.action_results.size());
    // This list is not released, so its own size serves as the count below.
    for (auto& r : def.action_results) abi.action_results_.insert_or_assign(r.name, std::move(r.result_type));

    // A table smaller than its list means a name was given twice. The action-result
    // message follows the pattern of the other five.
    if (abi.typedefs_.size() != typedef_count)
        return std::unexpected(ABIError::integrity("duplicate type definition detected"));
    if (abi.structs_.size() != struct_count)
        return std::unexpected(ABIError::integrity("duplicate struct definition detected"));
    if (abi.actions_.size() != action_count)
        return std::unexpected(ABIError::integrity("duplicate action definition detected"));
    // Chain-named and text-named tables are counted apart. A repeat in either kind lowers the
    // total below table_count.
    if (abi.tables_.size() + abi.text_tables_.size() != table_count || abi.text_tables_.size() != text_tables)
        return std::unexpected(ABIError::integrity("duplicate table definition detected"));
    if (abi.variants_.size() != variant_count)
        return std::unexpected(ABIError::integrity("duplicate variants definition detected"));
    if (abi.action_results_.size() != def.action_results.size())
        return std::unexpected(ABIError::integrity("duplicate action results definition detected"));

    // The graph is only built over an ABI that passed validation. The remaining fields are filled
    // in after it, since neither check looks at them.
    if (auto valid = abi.validate(); !valid) return std::unexpected(std::move(valid.error()));
    abi.graph_ = std::make_unique<abi::TypeGraph>(abi);
    abi.version_ = std::move(def.version);
    abi.ricardian_clauses_ = std::move(def.ricardian_clauses);
    abi.error_messages_ = std::move(def.error_messages);
    abi.abi_extensions_ = std::move(def.abi_extensions);
    abi.binary_sections_ = def.binary_sections;
    return abi;
}

// The binary reader already reports ABIError and applied the memory bound while reading. Its error
// is passed on as it is.
Result<ABI, ABIError> ABI::from_bin(std::span<const std::uint8_t> bytes) {
    auto definition = read_abi_definition_bin(bytes);
    if (!definition) return std::unexpected(std::move(definition.error()));
    return from_definition(std::move(*definition));
}

// Rebuilds the definition from the tables. It relies on each table yielding entries by index in
// the order they were entered.
ABIDefinition ABI::to_definition() const {
    ABIDefinition def;
    def.version = version_;
    def.types.reserve(typedefs_.size());
    for (const auto& [name, target] : typedefs_) def.types.push_back(abi::TypeDef{name, target});
    def.structs.reserve(structs_.size());
    for (const auto& entry : structs_) def.structs.push_back(entry.value);
    def.actions.reserve(actions_.size());
    for (std::size_t i = 0; i < actions_.size(); ++i)
        def.actions.push_back(abi::Action{actions_[i].key, actions_[i].value, action_contracts_[i]});
    // Walks table_is_text_ in order, taking the next entry of the matching kind. For example,
    // {false, true, false} gives tables_[0], then text_tables_[0], then tables_[1]. Text tables
    // get an empty Name, and chain-named ones get an empty text name.
    def.tables.reserve(table_is_text_.size());
    std::size_t chain_named = 0, text_named = 0;
    for (const bool is_text : table_is_text_) {
        if (is_text) {
            const std::size_t i = text_named++;
            const TableExtra& extra = text_table_extras_[i];
            def.tables.push_back(abi::Table{Name{}, text_tables_[i].value, extra.index_type, extra.key_names,
                                            extra.key_types, text_tables_[i].key});
        } else {
            const std::size_t i = chain_named++;
            const TableExtra& extra = table_extras_[i];
            def.tables.push_back(
                abi::Table{tables_[i].key, tables_[i].value, extra.index_type, extra.key_names, extra.key_types, {}});
        }
    }
    def.ricardian_clauses = ricardian_clauses_;
    def.error_messages = error_messages_;
    def.variants.reserve(variants_.size());
    for (const auto& entry : variants_) def.variants.push_back(entry.value);
    def.action_results.reserve(action_results_.size());
    for (const auto& [name, type] : action_results_) def.action_results.push_back(abi::ActionResult{name, type});
    def.abi_extensions = abi_extensions_;
    def.binary_sections = binary_sections_;
    return def;
}

// Writing goes through the rebuilt definition, so its errors are those of
// write_abi_definition_bin.
Result<void, ABIError> ABI::to_bin(Bytes& out) const { return write_abi_definition_bin(to_definition(), out); }

std::string ABI::to_json() const { return write_abi_definition_json(to_definition()); }

// Checks run in this order: alias chains, alias targets, struct bases and fields, variants,
// actions, tables, then action results. The first failure is returned as an IntegrityError.
Result<void, ABIError> ABI::validate() const {
    auto fail = [](std::string message) { return std::unexpected(ABIError::integrity(std::move(message))); };

    // Alias chains (exact names, no suffix removal) must end. Each alias's chain is
    // walked once: a chain that reaches an alias already known to end, ends.
    {
        // Ends marks an alias whose chain is known to stop at a name that is not an alias. For
        // example, with a -> b and b -> a, the walk from a marks a and then b OnPath, meets a
        // again and fails.
        enum : std::uint8_t { Unknown, OnPath, Ends };
        std::vector<std::uint8_t> state(typedefs_.size(), Unknown);
        std::vector<std::size_t> path;
        for (std::size_t i = 0; i < typedefs_.size(); ++i) {
            if (state[i] == Ends) continue;
            path.assign(1, i);
            state[i] = OnPath;
            std::string_view current = typedefs_[i].value;
            for (;;) {
                const std::ptrdiff_t next = typedefs_.index_of(current);
                if (next < 0 || state[static_cast<std::size_t>(next)] == Ends) break;
                if (state[static_cast<std::size_t>(next)] == OnPath)
                    return fail(quoted_in("circular reference in type `", typedefs_[i].key, "`"));
                state[static_cast<std::size_t>(next)] = OnPath;
                path.push_back(static_cast<std::size_t>(next));
                current = typedefs_[static_cast<std::size_t>(next)].value;
            }
            // The walk reached a non-alias or a chain already known to end, so every alias on it
            // ends as well.
            for (std::size_t p : path) state[p] = Ends;
        }
    }

    TypeChecker types(*this);

    for (const auto& [name, target] : typedefs_) {
        if (name.empty()) return fail("empty name in typedef");
        // Each alias target must resolve, suffixes allowed. TypeChecker shares its per-alias
        // answers with the later checks.
        if (!types.is_type(target)) return fail(quoted_in("invalid type used in typedef `", target, "`"));
    }

    // Struct base chains name structs directly (aliases are not followed) and must end;
    // as for aliases, each struct's chain is walked once.
    {
        enum : std::uint8_t { Unknown, OnPath, Ends };
        std::vector<std::uint8_t> state(structs_.size(), Unknown);
        std::vector<std::size_t> path;
        for (std::size_t i = 0; i < structs_.size(); ++i) {
            const abi::Struct& s = structs_[i].value;
            if (structs_[i].key.empty()) return fail("empty name in struct definition");
            // A struct with no base, or one already reached by an earlier walk, needs no walk. Its
            // fields are still checked below.
            if (!s.base.empty() && state[i] != Ends) {
                path.assign(1, i);
                state[i] = OnPath;
                const abi::Struct* current = &s;
                while (!current->base.empty()) {
                    const std::ptrdiff_t found = structs_.index_of(current->base);
                    // The base must name a struct exactly. The error names the struct where this
                    // walk began, even when the bad base belongs to one further up the chain.
                    if (found < 0)
                        return fail("invalid type used in " + quote_input(structs_[i].key + "::base", "'", "'") +
                                    ": " + quote_input(current->base, "`", "`"));
                    const auto index = static_cast<std::size_t>(found);
                    if (state[index] == Ends) break;
                    if (state[index] == OnPath) return fail(quoted_in("circular reference in struct '", structs_[i].key, "'"));
                    state[index] = OnPath;
                    path.push_back(index);
                    current = &structs_[index].value;
                }
                for (std::size_t p : path) state[p] = Ends;
            }
            // Marked here so that later walks reaching this struct stop at once, whether or not it
            // has a base.
            state[i] = Ends;
            for (const abi::Field& f : s.fields) {
                // The binary-extension suffix is removed first, so a field may carry it while its
                // type must still resolve.
                if (!types.is_type(TypeName(f.type_).remove_bin_extension()))
                    return fail("invalid type used in field " + quote_input(structs_[i].key + "::" + f.name, "'", "'") +
                                ": " + quote_input(f.type_, "`", "`"));
            }
        }
    }

    for (const auto& [name, variant] : variants_) {
        if (name.empty()) return fail("empty name in variant definition");
        for (const std::string& t : variant.types)
            if (!types.is_type(t))
                return fail("invalid type " + quote_input(t, "`", "`") + " used in variant " + quote_input(name, "'", "'"));
    }
    // Chain-named keys are shown with to_string, and text-named keys are quoted like any other
    // input.
    for (const auto& [name, type] : actions_)
        if (!types.is_type(type))
            return fail("invalid type " + quote_input(type, "`", "`") + " used in action '" + name.to_string() + "'");
    for (const auto& [name, type] : tables_)
        if (!types.is_type(type))
            return fail("invalid type " + quote_input(type, "`", "`") + " used in table '" + name.to_string() + "'");
    for (const auto& [name, type] : text_tables_)
        if (!types.is_type(type))
            return fail("invalid type " + quote_input(type, "`", "`") + " used in table " + quote_input(name, "'", "'"));
    for (const auto& [name, type] : action_results_)
        if (!types.is_type(type))
            return fail("invalid type " + quote_input(type, "`", "`") + " used in action result '" + name.to_string() +
                        "'");
    return {};
}

// A one-line dump of every table in a brace-and-comma layout. Separators are managed through the
// first flags.
std::string ABI::debug_string() const {
    std::string out = "ABI { typedefs: {";
    auto sep = [&out](bool& first) {
        if (!first) out += ", ";
        first = false;
    };
    bool first = true;
    for (const auto& [name, target] : typedefs_) {
        sep(first);
        append_debug_string(name, out);
        out += ": ";
        append_debug_string(target, out);
    }
    out += "}, structs: {";
    first = true;
    for (const auto& [name, record] : structs_) {
        sep(first);
        append_debug_string(name, out);
        out += ": ";
        abi::append_debug(record, out);
    }
    auto names = [&](const NameMap& map) {
        bool first_entry = true;
        for (const auto& [name, type] : map) {
            sep(first_entry);
            out += name.to_string();
            out += ": ";
            append_debug_string(type, out);
        }
    };
    out += "}, actions: {";
    names(actions_);
    out += "}, tables: {";
    names(tables_);
    // Text-named tables continue inside the same braces as the chain-named ones. A separator comes
    // before the first of them only when chain-named tables were printed.
    bool first_text = tables_.size() == 0;
    for (const auto& [name, type] : text_tables_) {
        sep(first_text);
        append_debug_string(name, out);
        out += ": ";
        append_debug_string(type, out);
    }
    out += "}, variants: {";
    first = true;
    for (const auto& [name, variant] : variants_) {
        sep(first);
        append_debug_string(name, out);
        out += ": ";
        abi::append_debug(variant, out);
    }
    out += "}, action_results: {";
    names(action_results_);
    out += "} }";
    return out;
}

}  // namespace tovi
