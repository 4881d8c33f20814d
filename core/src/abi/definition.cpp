// Reading the ABI document. Two readers, one answer:
//
// - The checking reader goes through the text once, straight into the records (no
//   intermediate JSON tree), and knows every rule and every message. The messages and
//   positions follow the conventions of the library's JSON reader: the position is the
//   last byte consumed when the fault was found, or the byte looked at for faults found
//   by peeking.
// - The fast path lets simdjson validate the text and build its tape with SIMD, then
//   walks the tape into the records. It knows no messages: at the first thing it does
//   not plainly accept (a JSON fault, a wrong kind of value, a missing or repeated key,
//   an invalid name, a record written as an array, ...) it gives up and the checking
//   reader reads the text again and reports the fault. It accepts only documents that
//   the checking reader accepts too, with the same result (simdjson accepts exactly
//   RFC 8259 JSON in valid UTF-8, as the checking reader does), so the answer never
//   depends on which reader produced it.
#include "tovi/abi/definition.hpp"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "tovi/abi/type_name.hpp"
#include "json/json_record_reader.hpp"
#include "json/simdjson_input.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define TOVI_ALWAYS_INLINE __attribute__((always_inline))

namespace tovi {

namespace abi {

void append_debug(const Field& field, std::string& out) {
    out += "Field { name: ";
    append_debug_string(field.name, out);
    out += ", type_: ";
    append_debug_string(field.type_, out);
    out += " }";
}

void append_debug(const Struct& record, std::string& out) {
    out += "Struct { name: ";
    append_debug_string(record.name, out);
    out += ", base: ";
    append_debug_string(record.base, out);
    out += ", fields: [";
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (i != 0) out += ", ";
        append_debug(record.fields[i], out);
    }
    out += "] }";
}

void append_debug(const Variant& variant, std::string& out) {
    out += "Variant { name: ";
    append_debug_string(variant.name, out);
    out += ", types: [";
    for (std::size_t i = 0; i < variant.types.size(); ++i) {
        if (i != 0) out += ", ";
        append_debug_string(variant.types[i], out);
    }
    out += "] }";
}

std::string debug_string(const Field& field) {
    std::string out;
    append_debug(field, out);
    return out;
}
std::string debug_string(const Struct& record) {
    std::string out;
    append_debug(record, out);
    return out;
}
std::string debug_string(const Variant& variant) {
    std::string out;
    append_debug(variant, out);
    return out;
}

}  // namespace abi

namespace {

using namespace records;


// ---- the records and their members, in declaration order

using abi::ActionResult;
using abi::ClausePair;
using abi::ErrorMessage;
using abi::Field;
using abi::Struct;
using abi::Table;
using abi::TypeDef;
using abi::Variant;

bool read_string_list(Reader& r, std::vector<std::string>& out) {
    return r.read_list(out, [](Reader& rr, std::string& s) { return rr.read_text(s); });
}

constexpr std::array<Member<TypeDef>, 2> typedef_members{{
    {"new_type_name", true, [](Reader& r, TypeDef& t) { return r.read_text(t.new_type_name); }},
    {"type", true, [](Reader& r, TypeDef& t) { return r.read_text(t.type); }},
}};

constexpr std::array<Member<Field>, 2> field_members{{
    {"name", true, [](Reader& r, Field& f) { return r.read_text(f.name); }},
    {"type", true, [](Reader& r, Field& f) { return r.read_text(f.type_); }},
}};

constexpr std::array<Member<Struct>, 3> struct_members{{
    {"name", true, [](Reader& r, Struct& s) { return r.read_text(s.name); }},
    {"base", false, [](Reader& r, Struct& s) { return r.read_text(s.base); }},
    {"fields", true,
     [](Reader& r, Struct& s) {
         return r.read_list(s.fields, [](Reader& rr, Field& f) { return rr.read_record(f, field_members, "Field"); });
     }},
}};

constexpr std::array<Member<abi::Action>, 3> action_members{{
    {"name", true, [](Reader& r, abi::Action& a) { return r.read_name(a.name); }},
    {"type", true, [](Reader& r, abi::Action& a) { return r.read_text(a.type); }},
    {"ricardian_contract", false, [](Reader& r, abi::Action& a) { return r.read_text(a.ricardian_contract); }},
}};

constexpr std::array<Member<Table>, 5> table_members{{
    {"name", true, [](Reader& r, Table& t) { return r.read_table_name(t.name, t.text_name); }},
    {"type", true, [](Reader& r, Table& t) { return r.read_text(t.type); }},
    {"index_type", false, [](Reader& r, Table& t) { return r.read_text(t.index_type); }},
    {"key_names", true, [](Reader& r, Table& t) { return read_string_list(r, t.key_names); }},
    {"key_types", false, [](Reader& r, Table& t) { return read_string_list(r, t.key_types); }},
}};

constexpr std::array<Member<ClausePair>, 2> clause_members{{
    {"id", true, [](Reader& r, ClausePair& c) { return r.read_text(c.id); }},
    {"body", true, [](Reader& r, ClausePair& c) { return r.read_text(c.body); }},
}};

constexpr std::array<Member<ErrorMessage>, 2> error_message_members{{
    {"error_code", true, [](Reader& r, ErrorMessage& e) { return r.read_u64(e.error_code); }},
    {"error_msg", true, [](Reader& r, ErrorMessage& e) { return r.read_text(e.error_msg); }},
}};

constexpr std::array<Member<Variant>, 2> variant_members{{
    {"name", true, [](Reader& r, Variant& v) { return r.read_text(v.name); }},
    {"types", false, [](Reader& r, Variant& v) { return read_string_list(r, v.types); }},
}};

constexpr std::array<Member<ActionResult>, 2> action_result_members{{
    {"name", true, [](Reader& r, ActionResult& a) { return r.read_name(a.name); }},
    {"result_type", true, [](Reader& r, ActionResult& a) { return r.read_text(a.result_type); }},
}};

template <class R, std::size_t N>
bool read_records(Reader& r, std::vector<R>& out, const std::array<Member<R>, N>& members, std::string_view record) {
    return r.read_list(out, [&](Reader& rr, R& item) { return rr.read_record(item, members, record); });
}


constexpr std::array<Member<ABIDefinition>, 10> definition_members{{
    {"version", true, [](Reader& r, ABIDefinition& a) { return r.read_text(a.version); }},
    {"types", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.types, typedef_members, "TypeDef"); }},
    {"structs", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.structs, struct_members, "Struct"); }},
    {"actions", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.actions, action_members, "Action"); }},
    {"tables", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.tables, table_members, "Table"); }},
    {"ricardian_clauses", false,
     [](Reader& r, ABIDefinition& a) { return read_records(r, a.ricardian_clauses, clause_members, "ClausePair"); }},
    {"error_messages", false,
     [](Reader& r, ABIDefinition& a) {
         return read_records(r, a.error_messages, error_message_members, "ErrorMessage");
     }},
    {"variants", false,
     [](Reader& r, ABIDefinition& a) { return read_records(r, a.variants, variant_members, "Variant"); }},
    {"action_results", false,
     [](Reader& r, ABIDefinition& a) {
         return read_records(r, a.action_results, action_result_members, "ActionResult");
     }},
    {"abi_extensions", false,
     [](Reader& r, ABIDefinition& a) {
         return r.read_list(a.abi_extensions, [](Reader& rr, abi::Extension& e) { return rr.read_tuple(e, hex_extension_elements<abi::Extension>); });
     },
     true},
}};

// ---- the fast path

namespace fast {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Every member is read at most once (a repeated key gives up), so `out` is still empty.
bool text(element e, std::string& out) {
    std::string_view s;
    if (e.get_string().get(s)) return false;
    out.append(s.data(), s.size());
    return true;
}

bool name(element e, Name& out) {
    std::string_view s;
    if (e.get_string().get(s)) return false;
    auto n = Name::make(s);
    if (!n) return false;
    out = *n;
    return true;
}

// A table's name: a chain name, or else the text as written (see abi::Table).
bool table_name(element e, Name& out, std::string& text) {
    std::string_view s;
    if (e.get_string().get(s)) return false;
    if (auto n = Name::make(s)) out = *n;
    else text.assign(s);
    return true;
}

bool texts(element e, std::vector<std::string>& out) {
    array a;
    if (e.get_array().get(a)) return false;
    out.reserve(a.size());
    for (element item : a) {
        std::string_view s;
        if (item.get_string().get(s)) return false;
        out.emplace_back(s);
    }
    return true;
}

// [[type, "hex"], ...]; anything else is left to the checking reader.
bool extensions(element e, std::vector<abi::Extension>& out) {
    array a;
    if (e.get_array().get(a)) return false;
    for (element item : a) {
        array pair;
        std::uint64_t type;
        std::string_view hex;
        if (item.get_array().get(pair) || pair.size() != 2 || pair.at(0).get_uint64().get(type) || type > 0xffff ||
            pair.at(1).get_string().get(hex))
            return false;
        auto data = Bytes::from_hex(hex);
        if (!data) return false;
        out.push_back(abi::Extension{static_cast<std::uint16_t>(type), std::move(*data)});
    }
    return true;
}

bool error_code(element e, std::uint64_t& out) {
    // A zero may have been written "-0", which the checking reader refuses as a float.
    return !e.get_uint64().get(out) && out != 0;
}

template <class R>
struct FastMember {
    std::string_view key;
    bool required;
    bool (*read)(element, R&);
};

template <class R, std::size_t N>
bool record(element e, R& out, const std::array<FastMember<R>, N>& members) {
    object o;
    if (e.get_object().get(o)) return false;
    std::uint32_t seen = 0;
    for (simdjson::dom::key_value_pair member : o) {
        const std::string_view key = member.key;
        for (std::size_t i = 0; i < N; ++i) {
            if (key.size() != members[i].key.size() || std::memcmp(key.data(), members[i].key.data(), key.size()) != 0)
                continue;
            if (seen & (1u << i)) return false;
            seen |= 1u << i;
            if (!members[i].read(member.value, out)) return false;
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        if (members[i].required && !(seen & (1u << i))) return false;
    return true;
}

template <class R, std::size_t N>
bool records(element e, std::vector<R>& out, const std::array<FastMember<R>, N>& members) {
    array a;
    if (e.get_array().get(a)) return false;
    out.reserve(a.size());
    for (element item : a)
        if (!record(item, out.emplace_back(), members)) return false;
    return true;
}

constexpr std::array<FastMember<TypeDef>, 2> typedef_members{{
    {"new_type_name", true, [](element e, TypeDef& t) { return text(e, t.new_type_name); }},
    {"type", true, [](element e, TypeDef& t) { return text(e, t.type); }},
}};

// A text that becomes the std::string it initialises, with nothing moved on the way.
struct Text {
    std::string_view view;
    operator std::string() const { return std::string(view); }  // NOLINT: implicit on purpose
};

// Fields are most of a document's records: their two texts are built in place.
[[gnu::flatten]] bool fields(element e, std::vector<Field>& out) {
    array a;
    if (e.get_array().get(a)) return false;
    out.reserve(a.size());
    for (element item : a) {
        object o;
        if (item.get_object().get(o)) return false;
        std::string_view name;
        std::string_view type;
        bool has_name = false;
        bool has_type = false;
        for (simdjson::dom::key_value_pair member : o) {
            const std::string_view key = member.key;
            if (key.size() != 4) continue;
            if (std::memcmp(key.data(), "name", 4) == 0) {
                if (has_name || member.value.get_string().get(name)) return false;
                has_name = true;
            } else if (std::memcmp(key.data(), "type", 4) == 0) {
                if (has_type || member.value.get_string().get(type)) return false;
                has_type = true;
            }
        }
        if (!has_name || !has_type) return false;
        out.emplace_back(Text{name}, Text{type});
    }
    return true;
}

constexpr std::array<FastMember<Struct>, 3> struct_members{{
    {"name", true, [](element e, Struct& s) { return text(e, s.name); }},
    {"base", false, [](element e, Struct& s) { return text(e, s.base); }},
    {"fields", true, [](element e, Struct& s) { return fields(e, s.fields); }},
}};

constexpr std::array<FastMember<abi::Action>, 3> action_members{{
    {"name", true, [](element e, abi::Action& a) { return name(e, a.name); }},
    {"type", true, [](element e, abi::Action& a) { return text(e, a.type); }},
    {"ricardian_contract", false, [](element e, abi::Action& a) { return text(e, a.ricardian_contract); }},
}};

constexpr std::array<FastMember<Table>, 5> table_members{{
    {"name", true, [](element e, Table& t) { return table_name(e, t.name, t.text_name); }},
    {"type", true, [](element e, Table& t) { return text(e, t.type); }},
    {"index_type", false, [](element e, Table& t) { return text(e, t.index_type); }},
    {"key_names", true, [](element e, Table& t) { return texts(e, t.key_names); }},
    {"key_types", false, [](element e, Table& t) { return texts(e, t.key_types); }},
}};

constexpr std::array<FastMember<ClausePair>, 2> clause_members{{
    {"id", true, [](element e, ClausePair& c) { return text(e, c.id); }},
    {"body", true, [](element e, ClausePair& c) { return text(e, c.body); }},
}};

constexpr std::array<FastMember<ErrorMessage>, 2> error_message_members{{
    {"error_code", true, [](element e, ErrorMessage& m) { return error_code(e, m.error_code); }},
    {"error_msg", true, [](element e, ErrorMessage& m) { return text(e, m.error_msg); }},
}};

constexpr std::array<FastMember<Variant>, 2> variant_members{{
    {"name", true, [](element e, Variant& v) { return text(e, v.name); }},
    {"types", false, [](element e, Variant& v) { return texts(e, v.types); }},
}};

constexpr std::array<FastMember<ActionResult>, 2> action_result_members{{
    {"name", true, [](element e, ActionResult& a) { return name(e, a.name); }},
    {"result_type", true, [](element e, ActionResult& a) { return text(e, a.result_type); }},
}};

constexpr std::array<FastMember<ABIDefinition>, 10> definition_members{{
    {"version", true, [](element e, ABIDefinition& a) { return text(e, a.version); }},
    {"types", false, [](element e, ABIDefinition& a) { return records(e, a.types, typedef_members); }},
    {"structs", false, [](element e, ABIDefinition& a) { return records(e, a.structs, struct_members); }},
    {"actions", false, [](element e, ABIDefinition& a) { return records(e, a.actions, action_members); }},
    {"tables", false, [](element e, ABIDefinition& a) { return records(e, a.tables, table_members); }},
    {"ricardian_clauses", false,
     [](element e, ABIDefinition& a) { return records(e, a.ricardian_clauses, clause_members); }},
    {"error_messages", false,
     [](element e, ABIDefinition& a) { return records(e, a.error_messages, error_message_members); }},
    {"variants", false, [](element e, ABIDefinition& a) { return records(e, a.variants, variant_members); }},
    {"action_results", false,
     [](element e, ABIDefinition& a) { return records(e, a.action_results, action_result_members); }},
    {"abi_extensions", false, [](element e, ABIDefinition& a) { return extensions(e, a.abi_extensions); }},
}};

// Documents up to this size reuse the calling thread's parser (and its buffers, about
// ten times the document); larger ones get a parser of their own, freed afterwards.
constexpr std::size_t reuse_limit = std::size_t{1} << 20;

std::optional<ABIDefinition> read(std::string_view text) {
    thread_local simdjson::dom::parser shared_parser;
    std::unique_ptr<simdjson::dom::parser> own_parser;
    simdjson::dom::parser* parser = &shared_parser;
    if (text.size() > reuse_limit) {
        own_parser = std::make_unique<simdjson::dom::parser>();
        parser = own_parser.get();
    }
    element root;
    if (parser->parse(text.data(), text.size(), text::needs_padded_copy(text)).get(root)) return std::nullopt;
    ABIDefinition definition;
    if (!record(root, definition, definition_members)) return std::nullopt;
    return definition;
}

}  // namespace fast

}  // namespace

namespace detail {

Result<ABIDefinition, JsonError> read_abi_definition_checked(std::string_view json_text) {
    Reader reader(json_text);
    ABIDefinition definition;
    if (!reader.read_record(definition, definition_members, "ABIDefinition") || !reader.finish())
        return std::unexpected(reader.error());
    return definition;
}

}  // namespace detail

Result<ABIDefinition, JsonError> read_abi_definition(std::string_view json_text) {
    if (auto definition = fast::read(json_text)) return std::move(*definition);
    return detail::read_abi_definition_checked(json_text);
}

}  // namespace tovi
