/*
 * Tests the reader that turns ABI JSON text into an ABIDefinition record. It covers the object
 * form with defaults for optional fields, the positional array form, string escapes, exact error
 * messages and their line and column, and unknown values nested far deeper than recursion allows.
 * Two helpers support the tests: one loads shipped ABI files found relative to this source's own
 * path, and one strips the position suffix so messages can be compared as text. Further tests
 * check that read_abi_definition and detail::read_abi_definition_checked build equal records, and
 * they pin the debug_string form of Field, Struct and Variant.
 */
#include "tovi/abi/definition.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using tovi::ABIDefinition;
using tovi::read_abi_definition;

// A shipped document, found from this file's own path: <root>/tests/core/<this file>.
std::string read_shipped_abi(const std::string& file) {
    // __FILE__ is the path as the compiler saw it. If "/tests/core/" is not in it, rfind gives
    // npos and substr keeps the whole path, so the open below fails and the test's parse fails
    // too.
    const std::string here = __FILE__;
    const std::string root = here.substr(0, here.rfind("/tests/core/"));
    // The file is opened in binary mode so the reader sees the file's bytes unchanged, with no
    // newline translation.
    std::ifstream in(root + "/core/abi/" + file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The reader's message without its " at line L column C" suffix (which must be there).
std::string message_of(std::string_view json) {
    // A success is turned into the text "(no error)", so a case that should fail shows up as a
    // readable mismatch in the EXPECT_EQ.
    auto r = read_abi_definition(json);
    if (r) return "(no error)";
    std::string m = r.error().message();
    const std::size_t at = m.rfind(" at line ");
    // A message without the suffix is returned with a marker. It then never equals an expected
    // message, so a missing position makes the case fail.
    if (at == std::string::npos || m.find(" column ", at) == std::string::npos) return "(no position) " + m;
    return m.substr(0, at);
}

}  // namespace

// Only version is required. Each of the eight lists defaults to empty when its key is absent.
TEST(ABIDefinitionReader, VersionOnlyGivesEmptyLists) {
    auto d = read_abi_definition(R"({"version":"eosio::abi/1.1"})");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->version, "eosio::abi/1.1");
    EXPECT_TRUE(d->types.empty() && d->structs.empty() && d->actions.empty() && d->tables.empty() &&
                d->ricardian_clauses.empty() && d->error_messages.empty() && d->variants.empty() &&
                d->action_results.empty());
}

TEST(ABIDefinitionReader, ReadsEveryRecordAndDefaults) {
    // Keys come in any order. The unknown "comment" value and the empty abi_extensions are
    // accepted. The error_code is 2^64-1, the largest u64, and must survive exactly, which a
    // double could not hold.
    auto d = read_abi_definition(R"({
      "abi_extensions": [], "comment": {"nested": [1, -2.5e3, true, false, null, "x\u00e9", {}]},
      "version": "eosio::abi/1.2",
      "types": [{"new_type_name": "account_name", "type": "name"}],
      "structs": [{"name": "transfer", "fields": [{"name": "from", "type": "account_name"}, {"type": "asset", "name": "q"}]},
                  {"name": "d", "base": "transfer", "fields": []}],
      "actions": [{"name": "transfer", "type": "transfer"}, {"name": "b", "type": "d", "ricardian_contract": "rc"}],
      "tables": [{"name": "accounts", "type": "d", "key_names": ["k"]},
                 {"name": "stat", "type": "d", "index_type": "i64", "key_names": [], "key_types": ["uint64"]}],
      "ricardian_clauses": [{"id": "c", "body": "line\nbreak"}],
      "error_messages": [{"error_code": 18446744073709551615, "error_msg": "m"}],
      "variants": [{"name": "v"}, {"name": "w", "types": ["int8", "string"]}],
      "action_results": [{"name": "b", "result_type": "uint8"}]
    })");
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_EQ(d->types.size(), 1u);
    EXPECT_EQ(d->types[0].new_type_name, "account_name");
    EXPECT_EQ(d->types[0].type, "name");
    ASSERT_EQ(d->structs.size(), 2u);
    // The second field lists "type" before "name" and still reads as {"q","asset"}. The struct's
    // missing "base" defaults to "".
    EXPECT_EQ(d->structs[0], (tovi::abi::Struct{"transfer", "", {{"from", "account_name"}, {"q", "asset"}}}));
    EXPECT_EQ(d->structs[1].base, "transfer");
    ASSERT_EQ(d->actions.size(), 2u);
    EXPECT_EQ(d->actions[0].name.to_string(), "transfer");
    EXPECT_EQ(d->actions[0].ricardian_contract, "");
    EXPECT_EQ(d->actions[1].ricardian_contract, "rc");
    ASSERT_EQ(d->tables.size(), 2u);
    // The first table leaves out index_type and key_types, and they default to "" and empty. The
    // second table gives them explicitly.
    EXPECT_EQ(d->tables[0].index_type, "");
    EXPECT_TRUE(d->tables[0].key_types.empty());
    EXPECT_EQ(d->tables[0].key_names, std::vector<std::string>{"k"});
    EXPECT_EQ(d->tables[1].index_type, "i64");
    EXPECT_EQ(d->tables[1].key_types, std::vector<std::string>{"uint64"});
    EXPECT_EQ(d->ricardian_clauses.at(0).body, "line\nbreak");
    EXPECT_EQ(d->error_messages.at(0).error_code, 18446744073709551615ull);
    ASSERT_EQ(d->variants.size(), 2u);
    EXPECT_TRUE(d->variants[0].types.empty());
    EXPECT_EQ(d->variants[1].types, (std::vector<std::string>{"int8", "string"}));
    EXPECT_EQ(d->action_results.at(0).name.to_string(), "b");
    EXPECT_EQ(d->action_results.at(0).result_type, "uint8");
}

TEST(ABIDefinitionReader, RecordsAsArraysInDeclarationOrder) {
    // In the array form the fields are positional: version, types, structs, actions, tables,
    // clauses, error_messages, variants, action_results. There is no slot for abi_extensions.
    // Trailing optional elements may be left off, as in the 2-element action and the 4-element
    // table.
    auto d = read_abi_definition(R"([
      "eosio::abi/1.1",
      [["a", "name"]],
      [["s", "", [["f", "a"]]], ["t"  , "s", []]],
      [["transfer", "s"], ["b", "s", "rc"]],
      [["accounts", "s", "i64", ["k"]], ["stat", "s", "", [], ["uint64"]]],
      [["id", "body"]],
      [[7, "m"]],
      [["v"], ["w", ["int8"]]],
      [["transfer", "uint8"]]
    ])");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->version, "eosio::abi/1.1");
    EXPECT_EQ(d->types.at(0).type, "name");
    EXPECT_EQ(d->structs.at(0), (tovi::abi::Struct{"s", "", {{"f", "a"}}}));
    EXPECT_EQ(d->structs.at(1).base, "s");
    EXPECT_EQ(d->actions.at(1).ricardian_contract, "rc");
    EXPECT_EQ(d->tables.at(0).type, "s");  // the row type comes second
    EXPECT_EQ(d->tables.at(0).index_type, "i64");
    EXPECT_EQ(d->tables.at(1).key_types, std::vector<std::string>{"uint64"});
    EXPECT_EQ(d->error_messages.at(0).error_code, 7u);
    EXPECT_EQ(d->variants.at(1).types, std::vector<std::string>{"int8"});
    EXPECT_EQ(d->action_results.at(0).result_type, "uint8");

    // An array holding only the version is enough; every list after it defaults to empty. The
    // empty array "[]" is rejected in the cases below.
    auto short_doc = read_abi_definition(R"(["eosio::abi/1.0"])");
    ASSERT_TRUE(short_doc);
    EXPECT_TRUE(short_doc->structs.empty());
}

TEST(ABIDefinitionReader, DecodesEscapes) {
    // The key itself is escaped and still matches "version" once decoded. The surrogate pair at
    // the end becomes a single four-byte UTF-8 sequence, not two three-byte ones.
    auto d = read_abi_definition(R"({"\u0076ersion":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->version, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(ABIDefinitionReader, RejectsWithExactMessages) {
    struct Case {
        const char* json;
        const char* message;
    };
    // The doc lambda puts a valid version first, so only the fragment under test can make the
    // document fail.
    const std::string v = R"("version":"eosio::abi/1.2")";
    auto doc = [&](const std::string& rest) { return "{" + v + "," + rest + "}"; };
    // The messages are compared without their position. Note some cases: 1.5e3 is reported as
    // `1500.0`; 2^64 no longer fits u64 and is reported as a floating point; 1e400 exceeds the
    // double range and gives "number out of range". The top-level "fields":0 is an unknown key and
    // is skipped, so the fault comes from inside the struct.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Record rules.
        {"{}", "missing field `version`"},
        {doc(R"("structs":[{"name":"s","base":""}])"), "missing field `fields`"},
        {doc(R"("tables":[{"name":"t","type":"s"}])"), "missing field `key_names`"},
        {doc(R"("types":[],"types":[])"), "duplicate field `types`"},
        {doc(R"("structs":[{"name":"a","fields":[],"name":"b"}])"), "duplicate field `name`"},
        {doc(R"("actions":[{"name":"Bad","type":"x"}])"),
         "Name not properly normalized (given name: \"Bad\", normalized: \".ad\")"},
        // (A table's name that is no chain name is kept as text: ABIDocument.TableNamesThatAreNoChainNames.)
        {doc(R"("actions":[{"name":"abcdefghijklmn","type":"x"}])"),
         "Name is longer than 13 characters: \"abcdefghijklmn\""},
        {doc(R"("action_results":[{"name":"a.","result_type":"x"}])"),
         "Name not properly normalized (given name: \"a.\", normalized: \"a\")"},
        // Wrong kinds of values; null is one of them.
        {R"({"version":null})", "invalid type: null, expected a string"},
        {doc(R"("types":null)"), "invalid type: null, expected a sequence"},
        {R"({"version":5})", "invalid type: integer `5`, expected a string"},
        {R"({"version":-5})", "invalid type: integer `-5`, expected a string"},
        {R"({"version":1.5e3})", "invalid type: floating point `1500.0`, expected a string"},
        {R"({"version":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"version":[]})", "invalid type: sequence, expected a string"},
        {R"({"version":{}})", "invalid type: map, expected a string"},
        {doc(R"("structs":["s\n"])"), "invalid type: string \"s\\n\", expected struct Struct"},
        {doc(R"("variants":[{"name":"v","types":"int8"}])"), "invalid type: string \"int8\", expected a sequence"},
        {doc(R"("variants":[{"name":"v","types":[1]}])"), "invalid type: integer `1`, expected a string"},
        // Extensions are [type (u16), hex] pairs, read from the object form only.
        {doc(R"("abi_extensions":[[65536,"00"]])"), "invalid value: integer `65536`, expected u16"},
        {doc(R"("abi_extensions":[[1,"0"]])"), "Odd number of digits"},
        {doc(R"("abi_extensions":[[1]])"), "invalid length 1, expected a tuple of size 2"},
        {doc(R"("abi_extensions":{})"), "invalid type: map, expected a sequence"},
        {R"(["v",[],[],[],[],[],[],[],[],[]])", "trailing characters"},
        {"5", "invalid type: integer `5`, expected struct ABIDefinition"},
        {"\"x\"", "invalid type: string \"x\", expected struct ABIDefinition"},
        // error_code is an unsigned 64-bit integer.
        {doc(R"("error_messages":[{"error_code":-1,"error_msg":"m"}])"), "invalid value: integer `-1`, expected u64"},
        {doc(R"("error_messages":[{"error_code":1.5,"error_msg":"m"}])"),
         "invalid type: floating point `1.5`, expected u64"},
        {doc(R"("error_messages":[{"error_code":18446744073709551616,"error_msg":"m"}])"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {doc(R"("error_messages":[{"error_code":"1","error_msg":"m"}])"),
         "invalid type: string \"1\", expected u64"},
        {doc(R"("error_messages":[{"error_code":1e400,"error_msg":"m"}])"), "number out of range"},
        // Array forms: too few and too many elements.
        {doc(R"("types":[["a"]])"), "invalid length 1, expected struct TypeDef with 2 elements"},
        {doc(R"("structs":[["s"]])"), "invalid length 1, expected struct Struct with 3 elements"},
        {doc(R"("fields":0,"structs":[["s","",[[]]]])"), "invalid length 0, expected struct Field with 2 elements"},
        {doc(R"("tables":[["t","s",""]])"), "invalid length 3, expected struct Table with 5 elements"},
        {doc(R"("actions":[[]])"), "invalid length 0, expected struct Action with 3 elements"},
        {doc(R"("ricardian_clauses":[["i"]])"), "invalid length 1, expected struct ClausePair with 2 elements"},
        {doc(R"("error_messages":[[1]])"), "invalid length 1, expected struct ErrorMessage with 2 elements"},
        {doc(R"("variants":[[]])"), "invalid length 0, expected struct Variant with 2 elements"},
        {doc(R"("action_results":[["a"]])"), "invalid length 1, expected struct ActionResult with 2 elements"},
        {"[]", "invalid length 0, expected struct ABIDefinition with 9 elements"},
        {doc(R"("types":[["a","b","c"]])"), "trailing characters"},
        {doc(R"("types":[["a","b",]])"), "trailing comma"},
        // Lexical faults, including inside values that are skipped.
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"x", "expected value"},
        {"{" + v + "} x", "trailing characters"},
        {"{" + v + ",}", "trailing comma"},
        {"{" + v + " \"types\":[]}", "expected `,` or `}`"},
        {R"({"version" "a"})", "expected `:`"},
        {R"({"version":"a)", "EOF while parsing a string"},
        {R"({"version":"a\q"})", "invalid escape"},
        {R"({"version":"\u12x4"})", "invalid escape"},
        {R"({"version":"\udc00"})", "lone leading surrogate in hex escape"},
        {R"({"version":"\ud800x"})", "unexpected end of hex escape"},
        {R"({"version":"\ud800\u0041"})", "lone leading surrogate in hex escape"},
        {"{\"version\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"{\"version\":\"a\xff\"}", "invalid unicode code point"},
        {"{\"version\":\"\xed\xa0\x80\"}", "invalid unicode code point"},
        {"{" + v, "EOF while parsing an object"},
        {"{1:2}", "key must be a string"},
        {"[\"a\"", "EOF while parsing a list"},
        {"[\"a\" 1]", "expected `,` or `]`"},
        {doc(R"("x":tru)"), "expected ident"},
        {doc(R"("x":01)"), "invalid number"},
        {doc(R"("x":1.)"), "invalid number"},
        {doc(R"("x":-)"), "invalid number"},
        {doc(R"("x":[1,])"), "trailing comma"},
        {doc(R"("x":{"a" 1})"), "expected `:`"},
        {"{\"x\":" + std::string(100000, '['), "EOF while parsing a list"},
    };
    // SCOPED_TRACE prints the failing input. EXPECT_EQ lets every case run even after one
    // mismatch.
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(message_of(json), message);
    }
}

TEST(ABIDefinitionReader, SkipsDeeplyNestedUnknownValues) {
    // Far deeper than a recursive reader could follow.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The deep value appears under unknown key "x" and again inside the object under unknown key
    // "y". The version between them must still be found.
    auto d = read_abi_definition(R"({"x":)" + deep + R"(,"version":"v","y":{"a":)" + deep + "}}");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->version, "v");
}

// Positions are 1-based lines, and the column is the last character read when the fault was found;
// empty input gives column 0. For "{}" the fault is found at the closing brace, column 2. In the
// TypeDef case the fault is at the "]" that closes ["a"], column 29.
TEST(ABIDefinitionReader, PositionIsWhereTheFaultWasFound) {
    struct Case {
        const char* json;
        const char* message;
    };
    for (auto c : {
             Case{"", "EOF while parsing a value at line 1 column 0"},
             Case{"{}", "missing field `version` at line 1 column 2"},
             Case{"{\n  \"version\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 14"},
             Case{"{\"version\":\"a\",\n\"types\":[],\n\"types\":[]}", "duplicate field `types` at line 3 column 7"},
             Case{"{\"version\":\"a\"}\n x", "trailing characters at line 2 column 2"},
             Case{"{\"version\":\"a\",\"types\":[[\"a\"]]}",
                  "invalid length 1, expected struct TypeDef with 2 elements at line 1 column 29"},
         }) {
        SCOPED_TRACE(c.json);
        auto r = read_abi_definition(c.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// These counts mirror the entries in the shipped eosio.abi.json and must change whenever that
// file's lists do.
TEST(ABIDefinitionReader, ReadsTheSystemContractDocument) {
    auto d = read_abi_definition(read_shipped_abi("eosio.abi.json"));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->version, "eosio::abi/1.2");
    EXPECT_EQ(d->types.size(), 3u);
    EXPECT_EQ(d->structs.size(), 149u);
    EXPECT_EQ(d->actions.size(), 91u);
    EXPECT_EQ(d->tables.size(), 36u);
    EXPECT_EQ(d->ricardian_clauses.size(), 2u);
    EXPECT_EQ(d->variants.size(), 2u);
    EXPECT_EQ(d->action_results.size(), 11u);
}

TEST(ABIDefinitionReader, FastPathAndCheckingReaderAgree) {
    // The reader takes a fast path for plain documents and falls back to the checking
    // reader otherwise; both must give the same document.
    std::vector<std::string> documents;
    // The four shipped ABIs are read, then crafted documents aimed at the places where two readers
    // could disagree.
    for (const char* file : {"eosio.abi.json", "eosio.token.abi.json", "core.vaulta.abi.json", "transaction.abi.json"})
        documents.push_back(read_shipped_abi(file));
    // Inside the unknown "x" value, a duplicate key and the out-of-range 1e400 are accepted,
    // because skipped values are only checked lexically. Also included are an escaped NUL, a raw
    // multibyte error_msg, an unknown "extra" key in a field, an empty table name and an empty
    // variant type list.
    documents.push_back(R"({"version":"v\u0000\ud83d\ude00\n","x":{"a":1,"a":[1e400,100000000000000000000,-0]},
        "error_messages":[{"error_code":0,"error_msg":"zero"},{"error_code":5,"error_msg":"caf\u00e9 Ã©"}],
        "structs":[{"fields":[{"type":"int8$","name":"a","extra":null}],"name":"s"}],
        "tables":[{"name":"","type":"s","key_names":[]}],"variants":[{"name":"v","types":[]}]})");
    // A short array-form document with nested struct and field arrays.
    documents.push_back(R"(["v",[],[["s","",[["a","int8"]]]]])");
    // The largest u16 extension type, 65535, and an extension with empty hex data.
    documents.push_back(R"({"version":"v","abi_extensions":[[65535,"00ff"],[0,""]]})");
    // Keys made of brace and bracket characters must be read as string content, not as structure.
    documents.push_back(R"({"}":{"}]":[1]},"version":"v","structs":[{"}":0,"name":"s","fields":[]}]})");
    for (const auto& text : documents) {
        SCOPED_TRACE(text.substr(0, 60));
        auto fast = read_abi_definition(text);
        auto checked = tovi::detail::read_abi_definition_checked(text);
        ASSERT_TRUE(fast) << fast.error().message();
        ASSERT_TRUE(checked) << checked.error().message();
        // The two results are compared as whole records with operator==, not field by field.
        EXPECT_TRUE(*fast == *checked);
    }
}

TEST(ABIDefinitionRecords, DebugForms) {
    using namespace tovi::abi;
    // The debug form prints the member as type_, puts quotes around strings and escapes inner
    // quotes with a backslash, as in the second field of the next check.
    EXPECT_EQ(debug_string(Field{"a", "uint8"}), R"(Field { name: "a", type_: "uint8" })");
    EXPECT_EQ(debug_string(Struct{"s", "b", {{"a", "uint8"}, {"q\"", "x$"}}}),
              R"(Struct { name: "s", base: "b", fields: [Field { name: "a", type_: "uint8" }, )"
              R"(Field { name: "q\"", type_: "x$" }] })");
    EXPECT_EQ(debug_string(Struct{"e", "", {}}), R"(Struct { name: "e", base: "", fields: [] })");
    EXPECT_EQ(debug_string(Variant{"v", {"int8", "string"}}), R"(Variant { name: "v", types: ["int8", "string"] })");
    EXPECT_EQ(debug_string(Variant{"v", {}}), R"(Variant { name: "v", types: [] })");
}
