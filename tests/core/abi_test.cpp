/*
 * Tests ABI::from_str, which reads a JSON ABI document, checks its version, enters typedefs,
 * structs, actions, tables, variants and action results, and then validates that every referenced
 * type resolves. Failures come back as ABIError values, and their full_error_message text is
 * compared exactly. Small string builders assemble each document so that a case changes one member
 * at a time. Accepted ABIs are then queried through is_type, alias_target, resolve_alias and the
 * find_ and action_/table_ lookups. Separate cases pin the wording of every ABIError factory, the
 * ordered abi::HashMap container, and inputs with 50000-link chains or 200000 repeated suffixes.
 */
#include "tovi/abi/abi.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tovi::ABI;
using tovi::ABIError;

// A document with the given members after a valid version.
std::string doc(const std::string& members) {
    // An empty argument yields only the version member, so doc("") is
    // {"version":"eosio::abi/1.2"}. Otherwise the members are spliced in after a comma, so callers
    // pass bare "key":value pairs without the outer braces.
    return R"({"version":"eosio::abi/1.2")" + (members.empty() ? "" : "," + members) + "}";
}

// full_error_message of a failed ABI::from_str, or "(ok)".
std::string failure(const std::string& json) {
    // Success maps to the sentinel "(ok)", so accepted and refused documents are both checked with
    // a single EXPECT_EQ against a string.
    auto abi = ABI::from_str(json);
    return abi ? "(ok)" : tovi::full_error_message(abi.error());
}

// These builders concatenate raw text without escaping, so names and types passed to them must not
// contain quotes or backslashes. For example, typedef_json("n","name") gives
// {"new_type_name":"n","type":"name"}.
std::string typedef_json(const std::string& name, const std::string& type) {
    return R"({"new_type_name":")" + name + R"(","type":")" + type + R"("})";
}
// fields is the already-joined text of field_json entries, or empty for a struct with no fields.
// The tests pass an empty base for a struct without one, and the debug rendering then shows base:
// "".
std::string struct_json(const std::string& name, const std::string& base, const std::string& fields) {
    return R"({"name":")" + name + R"(","base":")" + base + R"(","fields":[)" + fields + "]}";
}
std::string field_json(const std::string& name, const std::string& type) {
    return R"({"name":")" + name + R"(","type":")" + type + R"("})";
}

}  // namespace

// Every accepted string starts with "eosio::abi/1." and differs only after the dot, down to an
// empty remainder. "eosio::abi/1" without the dot is refused, as is a 2.x major. The refused
// version is quoted verbatim, including the empty string.
TEST(ABIConstruction, Version) {
    EXPECT_EQ(failure(R"({"version":"eosio::abi/2.0"})"), "unsupported ABI version: \"eosio::abi/2.0\"");
    EXPECT_EQ(failure(R"({"version":"eosio::abi/1"})"), "unsupported ABI version: \"eosio::abi/1\"");
    EXPECT_EQ(failure(R"({"version":""})"), "unsupported ABI version: \"\"");
    // Each accepted string is streamed into the failure output, so a failing case names itself.
    for (const char* ok : {"eosio::abi/1.", "eosio::abi/1.0", "eosio::abi/1.2", "eosio::abi/1.9-anything"})
        EXPECT_EQ(failure(std::string(R"({"version":")") + ok + "\"}"), "(ok)") << ok;
}

TEST(ABIConstruction, ReadingFailureWrapsTheReaderError) {
    // The reader reports the missing required member with its position, here column 2 of "{}", and
    // the ABIDefinition prefix wraps that text. Because the kind stays JsonError, a document that
    // cannot be read never reaches the version check.
    EXPECT_EQ(failure("{}"), "cannot deserialize ABIDefinition from JSON: missing field `version` at line 1 column 2");
    auto abi = ABI::from_str("{}");
    ASSERT_FALSE(abi);
    EXPECT_EQ(abi.error().kind, ABIError::Kind::JsonError);
}

TEST(ABIConstruction, EmptyDocumentHasSixEmptyTables) {
    // doc("") carries only a version, so all six tables start empty. debug_string still lists
    // every table, in a fixed order, as {}.
    auto abi = ABI::from_str(doc(""));
    ASSERT_TRUE(abi);
    EXPECT_TRUE(abi->typedefs().empty() && abi->structs().empty() && abi->actions().empty() &&
                abi->tables().empty() && abi->variants().empty() && abi->action_results().empty());
    EXPECT_EQ(abi->debug_string(),
              "ABI { typedefs: {}, structs: {}, actions: {}, tables: {}, variants: {}, action_results: {} }");
}

// Each case pairs a document with the message expected after the "integrity error: " prefix that
// the loop adds. The groups follow the order in which faults are found: name clashes while aliases
// are entered, then duplicate definitions, then validation of what was entered.
TEST(ABIConstruction, RejectsWithIntegrityErrors) {
    const std::string s = struct_json("s", "", field_json("a", "uint8"));
    // The two repeated-alias cases differ only in the first target. When `a` already points at the
    // resolvable `name`, the second `a` is refused as an existing type. When it points at the
    // unknown `nope`, the same repeat is reported as a duplicate definition, and in neither case
    // is `nope` validated. Struct names also count as taken when an alias is entered, as the `s`
    // case shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Names already taken when an alias is entered.
        {doc(R"("types":[)" + typedef_json("uint64", "name") + "]"), "type already exists: `uint64`"},
        {doc(R"("structs":[)" + s + R"(],"types":[)" + typedef_json("s", "name") + "]"),
         "type already exists: `s`"},
        {doc(R"("types":[)" + typedef_json("a", "name") + "," + typedef_json("a", "int8") + "]"),
         "type already exists: `a`"},
        // Duplicates.
        {doc(R"("types":[)" + typedef_json("a", "nope") + "," + typedef_json("a", "int8") + "]"),
         "duplicate type definition detected"},
        {doc(R"("structs":[)" + s + "," + s + "]"), "duplicate struct definition detected"},
        {doc(R"("structs":[)" + s + R"(],"actions":[{"name":"a","type":"s"},{"name":"a","type":"s"}])"),
         "duplicate action definition detected"},
        {doc(R"("structs":[)" + s +
             R"(],"tables":[{"name":"t","type":"s","key_names":[]},{"name":"t","type":"s","key_names":[]}])"),
         "duplicate table definition detected"},
        {doc(R"("variants":[{"name":"v","types":["int8"]},{"name":"v","types":["int8"]}])"),
         "duplicate variants definition detected"},
        {doc(R"("action_results":[{"name":"a","result_type":"int8"},{"name":"a","result_type":"int8"}])"),
         "duplicate action results definition detected"},
        // An alias loop made of a repeated name is seen before validation: entering the
        // repeated alias must end and the document must be refused.
        {doc(R"("types":[)" + typedef_json("a", "b") + "," + typedef_json("b", "a") + "," + typedef_json("a", "int8") +
             "]"),
         "duplicate type definition detected"},
        // Validation.
        {doc(R"("types":[)" + typedef_json("", "int8") + "]"), "empty name in typedef"},
        {doc(R"("types":[)" + typedef_json("a", "nope") + "]"), "invalid type used in typedef `nope`"},
        {doc(R"("types":[)" + typedef_json("a", "int8$") + "]"), "invalid type used in typedef `int8$`"},
        // Loops through a suffix are not alias cycles but must not resolve either.
        {doc(R"("types":[)" + typedef_json("a", "a[]") + "]"), "invalid type used in typedef `a[]`"},
        {doc(R"("types":[)" + typedef_json("a", "b?") + "," + typedef_json("b", "a[]") + "]"),
         "invalid type used in typedef `b?`"},
        {doc(R"("structs":[)" + struct_json("", "", "") + "]"), "empty name in struct definition"},
        {doc(R"("structs":[)" + struct_json("a", "b", "") + "," + struct_json("b", "c", "") + "]"),
         "invalid type used in 'a::base': `c`"},
        // A base must name a struct; an alias of one does not do.
        {doc(R"("structs":[)" + s + "," + struct_json("d", "t", "") + R"(],"types":[)" + typedef_json("t", "s") + "]"),
         "invalid type used in 'd::base': `t`"},
        {doc(R"("structs":[)" + struct_json("x", "x", "") + "]"), "circular reference in struct 'x'"},
        {doc(R"("structs":[)" + struct_json("s", "", field_json("f", "int8$$")) + "]"),
         "invalid type used in field 's::f': `int8$$`"},
        {doc(R"("structs":[)" + struct_json("s", "", field_json("f", "nope[]$")) + "]"),
         "invalid type used in field 's::f': `nope[]$`"},
        {doc(R"("variants":[{"name":"","types":[]}])"), "empty name in variant definition"},
        {doc(R"("variants":[{"name":"v","types":["int8","nope"]}])"), "invalid type `nope` used in variant 'v'"},
        {doc(R"("actions":[{"name":"transfer","type":"nope"}])"), "invalid type `nope` used in action 'transfer'"},
        {doc(R"("tables":[{"name":"t","type":"nope","key_names":[]}])"), "invalid type `nope` used in table 't'"},
        {doc(R"("action_results":[{"name":"r","result_type":"nope"}])"),
         "invalid type `nope` used in action result 'r'"},
    };
    for (const auto& [json, message] : cases) {
        // The whole document is printed on failure, because many cases share the same message
        // text.
        SCOPED_TRACE(json);
        EXPECT_EQ(failure(json), "integrity error: " + message);
    }
}

TEST(ABIConstruction, CircularReferencesNameOneMember) {
    // For a two-member loop either member may be the one reported, so membership in a set is
    // checked. A self-alias and a chain that runs into a loop name a definite member. For x→a→b→a
    // it is `x`, the alias whose resolution started, not a member of the loop.
    const std::set<std::string> alias_loop = {"integrity error: circular reference in type `a`",
                                              "integrity error: circular reference in type `b`"};
    EXPECT_TRUE(alias_loop.contains(
        failure(doc(R"("types":[)" + typedef_json("a", "b") + "," + typedef_json("b", "a") + "]"))));
    EXPECT_EQ(failure(doc(R"("types":[)" + typedef_json("a", "a") + "]")),
              "integrity error: circular reference in type `a`");
    // An alias whose chain runs into a loop it is not part of.
    EXPECT_EQ(failure(doc(R"("types":[)" + typedef_json("x", "a") + "," + typedef_json("a", "b") + "," +
                          typedef_json("b", "a") + "]")),
              "integrity error: circular reference in type `x`");
    // Base chains are checked the same way: A→B→A may be reported at either struct. The struct
    // message quotes the name in single quotes, where the alias message uses backticks.
    const std::set<std::string> struct_loop = {"integrity error: circular reference in struct 'A'",
                                               "integrity error: circular reference in struct 'B'"};
    EXPECT_TRUE(struct_loop.contains(
        failure(doc(R"("structs":[)" + struct_json("A", "B", "") + "," + struct_json("B", "A", "") + "]"))));
}

TEST(ABIConstruction, AcceptsAndResolves) {
    // One document links every table. `nn`→`n`→`name` is a two-step alias chain, and `derived`
    // extends `base`. The variant `choice` lists `derived`, while `derived` has a field of type
    // `choice$`. That mutual reference through a variant and a `$` suffix is accepted rather than
    // counted as a circular reference.
    auto abi = ABI::from_str(doc(
        R"("types":[)" + typedef_json("n", "name") + "," + typedef_json("nn", "n") + "," + typedef_json("v", "int8") +
        R"(],"structs":[)" + struct_json("base", "", field_json("a", "int8$")) + "," +
        struct_json("derived", "base", field_json("b", "nn[]?") + "," + field_json("c", "choice$")) +
        R"(],"variants":[{"name":"choice","types":["derived","n"]},{"name":"v","types":["int8"]}])" +
        R"(,"actions":[{"name":"transfer","type":"derived"}],"tables":[{"name":"t","type":"base","key_names":[]}])" +
        R"(,"action_results":[{"name":"transfer","result_type":"uint8[32]"}])"));
    ASSERT_TRUE(abi) << tovi::full_error_message(abi.error());

    // is_type accepts stacked suffixes, fixed sizes, aliases, variants and the built-in
    // extended_asset. `$` is refused here even though `int8$` was accepted as a field type of
    // `base` above, and names are case-sensitive, so "Bool" fails.
    for (const char* yes : {"int8", "int8[]", "int8[][]", "int8?", "int8[4]", "n", "nn[]", "derived[]?", "choice",
                            "v", "extended_asset"})
        EXPECT_TRUE(abi->is_type(yes)) << yes;
    for (const char* no : {"int8$", "nope", "", "Bool", "nope[]", "base$"}) EXPECT_FALSE(abi->is_type(no)) << no;

    // alias_target returns only one step (nn→n) and null for a built-in. resolve_alias follows the
    // whole chain down to `name` and returns a name that is not an alias unchanged.
    ASSERT_NE(abi->alias_target("nn"), nullptr);
    EXPECT_EQ(*abi->alias_target("nn"), "n");
    EXPECT_EQ(abi->alias_target("name"), nullptr);
    EXPECT_EQ(abi->resolve_alias("nn"), "name");
    EXPECT_EQ(abi->resolve_alias("derived"), "derived");
    ASSERT_NE(abi->find_struct("derived"), nullptr);
    EXPECT_EQ(abi->find_struct("derived")->base, "base");
    // find_struct matches struct names only, so the alias `n` yields null.
    EXPECT_EQ(abi->find_struct("n"), nullptr);
    ASSERT_NE(abi->find_variant("choice"), nullptr);
    EXPECT_EQ(abi->find_variant("choice")->types, (std::vector<std::string>{"derived", "n"}));
    // Actions, tables and action results are keyed by Name, so lookups build one with Name::make.
    // `transfer` is both an action and an action result, while `t` exists only as a table and
    // gives null from action_type.
    ASSERT_NE(abi->action_type(tovi::Name::make("transfer").value()), nullptr);
    EXPECT_EQ(*abi->action_type(tovi::Name::make("transfer").value()), "derived");
    EXPECT_EQ(*abi->table_type(tovi::Name::make("t").value()), "base");
    EXPECT_EQ(*abi->action_result_type(tovi::Name::make("transfer").value()), "uint8[32]");
    EXPECT_EQ(abi->action_type(tovi::Name::make("t").value()), nullptr);
}

TEST(ABIConstruction, LongChainsValidate) {
    // Chains far deeper than any stack could follow by recursion.
    constexpr int n = 50000;
    // Each t_i aliases t_{i+1} and each s_i has base s_{i+1} and a field of type t_i. Validating
    // s0 alone therefore walks all 50000 aliases and the full base chain.
    std::string types;
    std::string structs;
    for (int i = 0; i < n; ++i) {
        // For i=0 the next name is "t1". For the last index, 49999, the alias chain ends at the
        // built-in uint8 and the struct chain at an empty base.
        const std::string next = i + 1 < n ? "t" + std::to_string(i + 1) : "uint8";
        types += (i ? "," : "") + typedef_json("t" + std::to_string(i), next);
        structs += (i ? "," : "") + struct_json("s" + std::to_string(i), i + 1 < n ? "s" + std::to_string(i + 1) : "",
                                               field_json("f", "t" + std::to_string(i)));
    }
    auto abi = ABI::from_str(doc(R"("types":[)" + types + R"(],"structs":[)" + structs + "]"));
    ASSERT_TRUE(abi) << tovi::full_error_message(abi.error());
    EXPECT_TRUE(abi->is_type("t0[]"));
    // resolve_alias must follow every one of the 50000 links to reach uint8.
    EXPECT_EQ(abi->resolve_alias("t0"), "uint8");
}

TEST(ABIConstruction, AliasMayShareAVariantName) {
    auto abi = ABI::from_str(doc(R"("types":[)" + typedef_json("v", "nope") + R"(],"variants":[{"name":"v","types":["int8"]}])"));
    // The alias's own target does not resolve, so validation refuses it; the shared
    // name alone is not a fault.
    ASSERT_FALSE(abi);
    EXPECT_EQ(tovi::full_error_message(abi.error()), "integrity error: invalid type used in typedef `nope`");
    // With a resolvable target, the same clash between the alias name and the variant name is
    // accepted, and `v` is a type.
    auto ok = ABI::from_str(doc(R"("types":[)" + typedef_json("v", "int8") + R"(],"variants":[{"name":"v","types":["int8"]}])"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->is_type("v"));
}

TEST(ABIConstruction, DebugRendering) {
    auto abi = ABI::from_str(doc(
        R"("types":[)" + typedef_json("n", "name") + R"(],"structs":[)" + struct_json("s", "", field_json("a", "n")) +
        R"(],"actions":[{"name":"act","type":"s"}],"tables":[{"name":"tab","type":"s","key_names":[]}])" +
        R"(,"variants":[{"name":"v","types":["s","int8"]}],"action_results":[{"name":"act","result_type":"uint8"}])"));
    ASSERT_TRUE(abi);
    // Keys of typedefs, structs and variants print quoted, while action, table and action-result
    // keys print bare. Those three are the tables looked up by Name above.
    EXPECT_EQ(abi->debug_string(),
              R"(ABI { typedefs: {"n": "name"}, )"
              R"(structs: {"s": Struct { name: "s", base: "", fields: [Field { name: "a", type_: "n" }] }}, )"
              R"(actions: {act: "s"}, tables: {tab: "s"}, )"
              R"(variants: {"v": Variant { name: "v", types: ["s", "int8"] }}, action_results: {act: "uint8"} })");
}

TEST(ABIError, Messages) {
    using tovi::JsonValue;
    tovi::JsonObject obj;
    // A single member keeps the rendering of the object deterministic, so {"a":1} can be matched
    // in the variant_conversion text.
    obj.insert_or_assign("a", JsonValue(1));
    const std::vector<std::pair<ABIError, std::string>> cases = {
        {ABIError::deserialize_error("array item", tovi::SerializeError::invalid_bool()),
         "cannot deserialize array item from stream: cannot parse bool from stream"},
        {ABIError::version_error("v"), "unsupported ABI version: \"v\""},
        {ABIError::incompatible_version("a", "b"), "incompatible versions: \"a\" vs. \"b\""},
        {ABIError::integrity("m"), "integrity error: m"},
        {ABIError::encode("m"), "encode error: m"},
        {ABIError::decode("m"), "decode error: m"},
        {ABIError::json(tovi::JsonError("expected value", 1, 1)),
         "cannot deserialize ABIDefinition from JSON: expected value at line 1 column 1"},
        {ABIError::hex_abi(tovi::HexError::odd_length()), "cannot decode hex representation for hex ABI: " +
                                                               tovi::HexError::odd_length().message()},
        {ABIError::unknown_abi("x y"), "unknown ABI with name: 'x y'"},
        {ABIError::no_matching_abi("t"), "no matching ABI for typename: 't'"},
        {ABIError::leftover_data(), "leftover data in stream"},
        {ABIError::variant_conversion(JsonValue(obj), tovi::TextError("cause")),
         R"(cannot convert variant to AntelopeValue: {"a":1}: cause)"},
        {ABIError::incompatible_variant_types("int8[]", JsonValue(5)),
         R"(cannot convert given variant 5 to Antelope type "int8[]")"},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(tovi::full_error_message(error), message);
}

TEST(ABIHashMap, InsertReplaceAndLookup) {
    tovi::abi::HashMap<std::string, int> map;
    // 1000 distinct keys are inserted, then key5 is replaced. The size must stay 1000, and map[5]
    // must still be key5, because indexing follows insertion order and a replacement keeps the
    // entry's slot.
    for (int i = 0; i < 1000; ++i) map.insert_or_assign("key" + std::to_string(i), i);
    map.insert_or_assign("key5", -5);  // replaces in place
    ASSERT_EQ(map.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        const int* v = map.find("key" + std::to_string(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, i == 5 ? -5 : i);
        EXPECT_EQ(map[static_cast<std::size_t>(i)].key, "key" + std::to_string(i));  // insertion order
    }
    // The misses are the empty string, a prefix shared by every key, the next unused index and a
    // key that differs only in case.
    for (const char* missing : {"", "key", "key1000", "Key1"}) EXPECT_EQ(map.find(missing), nullptr) << missing;

    tovi::abi::HashMap<tovi::Name, std::string> names;
    // find on an empty map gives null. After the inserts, Name(0) is stored and found like any
    // other key, so a zero key is not treated as absent.
    EXPECT_EQ(names.find(tovi::Name(1)), nullptr);
    names.insert_or_assign(tovi::Name(0), "zero");
    names.insert_or_assign(tovi::Name(1), "one");
    EXPECT_EQ(*names.find(tovi::Name(0)), "zero");
    EXPECT_EQ(*names.find(tovi::Name(1)), "one");
    EXPECT_EQ(names.find(tovi::Name(2)), nullptr);
}

// Long suffix chains load in linear time, whatever the suffix.
TEST(ABIConstruction, LongSuffixChains) {
    for (const char* suffix : {"?", "[]", "[7]"}) {
        std::string type = "uint8";
        // The type is uint8 followed by 200000 copies of one suffix, up to 600000 extra characters
        // for "[7]", and it must still be accepted as a field type.
        for (int i = 0; i < 200000; ++i) type += suffix;
        EXPECT_EQ(failure(doc(R"("structs":[)" + struct_json("s", "", field_json("f", type)) + "]")), "(ok)") << suffix;
    }
}
