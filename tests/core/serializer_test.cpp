/*
 * Tests the ABI serializer's JSON-to-binary and binary-to-JSON paths against a hand-built ABI that
 * covers aliases, optionals, bases, binary extensions, variants, sized arrays and self-referential
 * types. Small helpers wrap encode_json and decode_json to give hex or compact JSON, or an "error:
 * " string, so each table row compares one string. Decoding runs on a ByteStream so tests can see
 * how many bytes were left unread, while decode_whole refuses leftovers. Later tests pin the error
 * kinds and messages, the count, value and nesting bounds, and debug logging through a capture
 * listener. They also check that the text-based entry points match the tree-based ones and that
 * strict mode refuses unknown members.
 */
#include "tovi/abi/serializer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "tovi/abi/registry.hpp"

namespace {

using tovi::ABI;
using tovi::ABIError;
using tovi::Bytes;
using tovi::ByteStream;
using tovi::JsonValue;

// Each type exercises one rule. over repeats a base field name; S, X and E put `$` extensions in
// different places; loop, nest and tree refer to themselves; empty takes no bytes; fixed holds
// sized arrays, one of them an extension.
constexpr const char* test_abi_json = R"({"version":"eosio::abi/1.2",
 "types":[{"new_type_name":"account","type":"name"},{"new_type_name":"account2","type":"account"},
          {"new_type_name":"opt_str","type":"string?"},{"new_type_name":"points","type":"point[]"},
          {"new_type_name":"shape_alias","type":"shape"},
          {"new_type_name":"empties","type":"empty[]"},{"new_type_name":"empties2","type":"empties[]"}],
 "structs":[
  {"name":"point","base":"","fields":[{"name":"x","type":"int32"},{"name":"y","type":"int32"}]},
  {"name":"point3","base":"point","fields":[{"name":"z","type":"int32"}]},
  {"name":"over","base":"point","fields":[{"name":"x","type":"uint8"}]},
  {"name":"S","base":"","fields":[{"name":"a","type":"uint8"},{"name":"b","type":"uint16$"}]},
  {"name":"X","base":"","fields":[{"name":"a","type":"uint8$"},{"name":"b","type":"uint8"}]},
  {"name":"E","base":"","fields":[{"name":"a","type":"uint8"},{"name":"b","type":"uint8$"},{"name":"c","type":"uint8"}]},
  {"name":"SD","base":"S","fields":[{"name":"d","type":"uint8"}]},
  {"name":"SN","base":"","fields":[{"name":"s","type":"S"},{"name":"n","type":"uint8"}]},
  {"name":"NS","base":"","fields":[{"name":"n","type":"uint8"},{"name":"s","type":"S?"}]},
  {"name":"holder","base":"","fields":[{"name":"o","type":"point?"},{"name":"ps","type":"points"},
                                      {"name":"who","type":"account2"},{"name":"tag","type":"opt_str"}]},
  {"name":"loop","base":"","fields":[{"name":"next","type":"loop"}]},
  {"name":"tree","base":"","fields":[{"name":"kids","type":"tree[]"}]},
  {"name":"empty","base":"","fields":[]},
  {"name":"fixed","base":"","fields":[{"name":"id","type":"uint8[2]"},{"name":"pts","type":"point[1]"},
                                     {"name":"more","type":"shape[1]$"}]}],
 "variants":[{"name":"shape","types":["uint8","string","point","account"]},
             {"name":"nest","types":["nest","uint8"]}]})";

const ABI& test_abi() {
    // Built once on first use. A malformed ABI throws here, so every test that calls test_abi
    // fails loudly.
    static const ABI abi = [] {
        auto built = ABI::from_str(test_abi_json);
        if (!built) throw std::runtime_error(tovi::full_error_message(built.error()));
        return std::move(*built);
    }();
    return abi;
}

// Throws on bad JSON, so a typo in a case table fails the test at once.
JsonValue json(const std::string& text) {
    auto v = tovi::parse_json(text);
    if (!v) throw std::runtime_error("bad test JSON: " + text);
    return std::move(*v);
}

// Hex of the encoding, or "error: " + the full message.
std::string encode(const std::string& type, const JsonValue& value, const ABI& abi = test_abi()) {
    Bytes out;
    auto ok = tovi::encode_json(abi, type, value, out);
    return ok ? out.to_hex() : "error: " + tovi::full_error_message(ok.error());
}

// Decodes from the start of the hex and, when left is given, stores how many bytes the decoder did
// not consume. The hex must be valid, because from_hex is unwrapped without a check.
tovi::Result<JsonValue, ABIError> decode(const std::string& type, const std::string& hex, std::size_t* left = nullptr) {
    const Bytes bytes = *Bytes::from_hex(hex);
    ByteStream in(bytes.span());
    auto v = tovi::decode_json(test_abi(), in, type);
    if (left) *left = in.remaining();
    return v;
}

// Compact JSON of the decoded value, or "error: " + the full message.
std::string decode_text(const std::string& type, const std::string& hex) {
    auto v = decode(type, hex);
    return v ? tovi::to_json_string(*v) : "error: " + tovi::full_error_message(v.error());
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Each row encodes `in` and expects the exact hex. It then decodes that hex and expects `out`, or
// `in` when out is null, with every byte consumed, so each row checks both directions.
TEST(Serializer, EncodesAndDecodes) {
    struct Case {
        const char* type;
        const char* in;
        const char* hex;
        const char* out;  // the decoded form when it differs from `in`
    };
    // Worked example for `over`: the base point writes x as int32 05000000 and y as 06000000, then
    // over's own x adds the uint8 05, giving 9 bytes. For `holder`, the missing o becomes a
    // leading 00 and the empty ps becomes a 00 count.
    const Case cases[] = {
        {"account2", R"("bob")", "0000000000000e3d", nullptr},  // alias of an alias
        {"opt_str", "null", "00", nullptr},
        {"opt_str", R"("x")", "010178", nullptr},
        {"point3", R"({"x":1,"y":2,"z":3})", "010000000200000003000000", nullptr},
        {"point3", R"({"z":3,"y":2,"x":1})", "010000000200000003000000", R"({"x":1,"y":2,"z":3})"},
        // A field named like one of the base's: written twice, decoded at the base's position.
        {"over", R"({"x":5,"y":6})", "050000000600000005", nullptr},
        {"points", R"([{"x":1,"y":2},{"x":-1,"y":0}])", "020100000002000000ffffffff00000000", nullptr},
        {"point?", R"({"x":1,"y":2})", "010100000002000000", nullptr},
        {"point?", "null", "00", nullptr},
        {"point[]?", "[]", "0100", nullptr},
        {"shape", R"(["point",{"x":1,"y":2}])", "020100000002000000", nullptr},
        {"shape_alias", R"(["account","bob"])", "030000000000000e3d", nullptr},
        {"shape[]", R"([["uint8",1],["string","a"]])", "020001010161", nullptr},
        {"S", R"({"a":1})", "01", nullptr},
        {"S", "[1]", "01", R"({"a":1})"},
        {"S", R"({"a":1,"b":2})", "010200", nullptr},
        {"S", "[1,2]", "010200", R"({"a":1,"b":2})"},
        {"E", R"({"a":1,"b":2,"c":3})", "010203", nullptr},
        // Extra members and extra array elements are ignored.
        {"point", R"({"x":1,"y":2,"z":3})", "0100000002000000", R"({"x":1,"y":2})"},
        {"point", "[1,2,3]", "0100000002000000", R"({"x":1,"y":2})"},
        // A missing optional field is written as absent.
        {"holder", R"({"ps":[],"who":"bob","tag":null})", "00000000000000000e3d00",
         R"({"o":null,"ps":[],"who":"bob","tag":null})"},
        {"tree", R"({"kids":[{"kids":[]},{"kids":[]}]})", "020000", nullptr},
        {"nest", R"(["nest",["nest",["uint8",5]]])", "00000105", nullptr},
        // Sized arrays: exactly N elements, no count, any element type; read from the
        // end, so "T[N]?" is an optional sized array and "T?[N]" holds optionals.
        {"uint8[2]", "[7,8]", "0708", nullptr},
        {"uint8[0]", "[]", "", nullptr},
        {"account[2]", R"(["bob","bob"])", "0000000000000e3d0000000000000e3d", nullptr},
        {"point[2]", R"([{"x":1,"y":2},{"x":3,"y":4}])", "01000000020000000300000004000000", nullptr},
        {"shape[2]", R"([["uint8",1],["string","a"]])", "0001010161", nullptr},
        {"uint8?[3]", "[1,null,2]", "0101000102", nullptr},
        {"uint8[2]?", "null", "00", nullptr},
        {"uint8[2]?", "[1,2]", "010102", nullptr},
        {"uint8[2][]", "[[1,2],[3,4]]", "0201020304", nullptr},
        {"uint8[][2]", "[[1],[]]", "010100", nullptr},
        {"uint8[2][3]", "[[1,2],[3,4],[5,6]]", "010203040506", nullptr},
        {"fixed", R"({"id":[1,2],"pts":[{"x":1,"y":2}]})", "01020100000002000000", nullptr},
        {"fixed", R"({"id":[1,2],"pts":[{"x":1,"y":2}],"more":[["uint8",3]]})", "010201000000020000000003",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.in);
        EXPECT_EQ(encode(c.type, json(c.in)), c.hex);
        // Seeded with 99 so that a decode that never sets it fails the zero check below.
        std::size_t left = 99;
        auto decoded = decode(c.type, c.hex, &left);
        ASSERT_TRUE(decoded) << tovi::full_error_message(decoded.error());
        EXPECT_EQ(*decoded, json(c.out ? c.out : c.in)) << tovi::to_json_string(*decoded);
        EXPECT_EQ(left, 0u);
    }
}

TEST(Serializer, DecodesWithoutNestingChecks) {
    EXPECT_EQ(decode_text("int8??", "010105"), "5");
    EXPECT_EQ(decode_text("int8??", "0100"), "null");
    EXPECT_EQ(decode_text("int8?[]", "02010500"), "[5,null]");
}

// decode_whole fails when bytes remain after the value, and the message counts them in singular or
// plural. S over 010200ff reads a, then the extension b, and refuses the trailing ff.
TEST(Serializer, DecodeWholeRefusesLeftovers) {
    const auto whole = [](const char* type, const std::string& hex) {
        auto v = tovi::decode_whole(test_abi(), type, Bytes::from_hex(hex)->span());
        return v ? tovi::to_json_string(*v) : tovi::full_error_message(v.error());
    };
    EXPECT_EQ(whole("uint8", "01"), "1");
    EXPECT_EQ(whole("uint8", "0102"), "decode error: 1 byte left over after the value of type `uint8`");
    EXPECT_EQ(whole("point", "0100000002000000ffff"), "decode error: 2 bytes left over after the value of type `point`");
    EXPECT_EQ(whole("S", "010200ff"), "decode error: 1 byte left over after the value of type `S`");
}

// Plain decode stops after one value and leaves the rest for the caller: uint8 over 0102 reads 1
// and leaves one byte.
TEST(Serializer, LeavesLaterBytesUnread) {
    std::size_t left = 0;
    auto v = decode("uint8", "0102", &left);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, JsonValue(1));
    EXPECT_EQ(left, 1u);
}

// Each row must fail with the given kind and exact message. A row whose message starts with "(ok"
// must instead encode to the hex shown inside it.
TEST(Serializer, EncodingErrors) {
    using K = ABIError::Kind;
    struct Case {
        const char* type;
        const char* in;
        K kind;
        const char* message;
    };
    // Worked examples for the ok rows: NS writes n as 02, a present flag 01, then S's a as 01,
    // leaving out S's b because s is NS's last field. SD with b given writes 01, 0200 and 04.
    const Case cases[] = {
        {"int8[]", "5", K::IncompatibleVariantTypes, R"(cannot convert given variant 5 to Antelope type "int8[]")"},
        {"points", "{}", K::IncompatibleVariantTypes, R"(cannot convert given variant {} to Antelope type "point[]")"},
        {"int8??", "5", K::IntegrityError, "integrity error: invalid optional nesting for type int8??"},
        {"int8$?", "5", K::IntegrityError, "integrity error: invalid optional nesting for type int8$?"},
        {"int8?[]", "[]", K::IntegrityError, "integrity error: invalid array nesting for type int8?[]"},
        {"int8$", "5", K::IntegrityError, "integrity error: invalid extension nesting for type int8$"},
        {"uint8", R"("x")", K::VariantConversionError,
         R"(cannot convert variant to AntelopeValue: "x": invalid conversion: invalid integer: x - target type: u8: invalid digit found in string)"},
        {"shape", R"(["uint8",5,6])", K::EncodeError,
         R"(encode error: expected input to be an array of 2 elements while processing variant: ["uint8",5,6])"},
        {"shape", R"({"uint8":5})", K::EncodeError,
         R"(encode error: expected input to be an array of 2 elements while processing variant: {"uint8":5})"},
        {"shape", "[1,5]", K::EncodeError, "encode error: expected variant typename to be a string: 1"},
        {"shape", R"(["int64",5])", K::EncodeError,
         "encode error: specified type `int64` is not valid within the variant 'shape'"},
        {"shape_alias", R"(["name","bob"])", K::EncodeError,
         "encode error: specified type `name` is not valid within the variant 'shape'"},
        {"S", R"({"b":2})", K::EncodeError, "encode error: missing field 'a' in input object while processing struct 'S'"},
        {"X", R"({"b":1})", K::EncodeError,
         "encode error: Unexpected field 'b' found in input object while processing struct 'X'"},
        {"X", "{}", K::EncodeError,
         "encode error: Encountered field 'b' without binary extension designation while processing struct 'X'"},
        {"X", R"({"a":1})", K::EncodeError, "encode error: missing field 'b' in input object while processing struct 'X'"},
        {"point3", "[1,2,3]", K::EncodeError,
         "encode error: using input array to specify the fields of the derived struct 'point3'; input arrays are "
         "currently only allowed for structs without a base"},
        {"point", "[1]", K::EncodeError,
         "encode error: early end to input array specifying the fields of struct 'point'; require input for field 'y'"},
        {"E", "[1]", K::EncodeError, "(ok: 01)"},  // the array ran out at an extension: done
        // An extension is left out only where nothing follows it: not in a base, an
        // element, or a field before others (the decoder would read what follows as it).
        {"SD", R"({"a":1,"d":4})", K::EncodeError, "encode error: missing field 'b' in input object while processing struct 'S'"},
        {"S[]", R"([{"a":1}])", K::EncodeError, "encode error: missing field 'b' in input object while processing struct 'S'"},
        {"S[1]", R"([[1]])", K::EncodeError,
         "encode error: early end to input array specifying the fields of struct 'S'; require input for field 'b'"},
        {"SN", R"({"s":{"a":1},"n":2})", K::EncodeError,
         "encode error: missing field 'b' in input object while processing struct 'S'"},
        {"NS", R"({"n":2,"s":{"a":1}})", K::EncodeError, "(ok: 020101)"},
        {"SD", R"({"a":1,"b":2,"d":4})", K::EncodeError, "(ok: 01020004)"},
        {"point", "5", K::EncodeError, "encode error: unexpected input while encoding struct 'point': 5"},
        {"point3", R"({"x":1,"z":3})", K::EncodeError,
         "encode error: missing field 'y' in input object while processing struct 'point'"},
        {"point[2]", "[]", K::EncodeError, "encode error: sized array type point[2] takes exactly 2 elements, got 0"},
        {"uint8[2]", "[1,2,3]", K::EncodeError, "encode error: sized array type uint8[2] takes exactly 2 elements, got 3"},
        {"uint8[2]", "7", K::IncompatibleVariantTypes, R"(cannot convert given variant 7 to Antelope type "uint8[2]")"},
        {"uint8[1000001]", "[]", K::IntegrityError,
         "integrity error: sized array type uint8[1000001] over max allowed size: 1000001 > 1000000"},
        {"uint8[2]b", "[1,2]", K::EncodeError, "encode error: unknown ABI type: `uint8[2]b`"},
        {"nothing", "1", K::EncodeError, "encode error: unknown ABI type: `nothing`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.in);
        Bytes out;
        auto ok = tovi::encode_json(test_abi(), c.type, json(c.in), out);
        if (std::string_view(c.message).starts_with("(ok")) {
            EXPECT_TRUE(ok);
            EXPECT_EQ("(ok: " + out.to_hex() + ")", c.message);
            continue;
        }
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error().kind, c.kind);
        EXPECT_EQ(tovi::full_error_message(ok.error()), c.message);
    }
    // The failing value is carried by the error.
    Bytes out;
    // When one element of an array cannot convert, v() on the error is that element, not the whole
    // array.
    auto bad = tovi::encode_json(test_abi(), "uint8[]", json(R"([1,"x"])"), out);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().v(), JsonValue("x"));
}

// A struct field that runs out reports DecodeError naming the field. A short scalar, count, tag or
// optional flag reports DeserializeError, and an oversized sized array reports IntegrityError.
TEST(Serializer, DecodingErrors) {
    using K = ABIError::Kind;
    struct Case {
        const char* type;
        const char* hex;
        K kind;
        const char* message;
    };
    // E fails the same way whether the stream ends before b or before c: once b is reached or
    // skipped, c is not an extension and must be present.
    const Case cases[] = {
        {"shape", "04", K::DecodeError, "decode error: deserialized invalid tag 4 for variant shape"},
        {"shape_alias", "09", K::DecodeError, "decode error: deserialized invalid tag 9 for variant shape"},
        {"uint8?", "02", K::DeserializeError,
         "cannot deserialize optional discriminant from stream: cannot parse bool from stream"},
        {"point?", "", K::DeserializeError, "cannot deserialize optional discriminant from stream: "},
        {"uint32", "01", K::DeserializeError, "cannot deserialize single `AntelopeValue` from stream: "},
        {"uint32?", "0101", K::DeserializeError, "cannot deserialize optional value from stream: "},
        {"uint32[]", "0201000000", K::DeserializeError, "cannot deserialize array item from stream: "},
        {"uint8[]", "", K::DeserializeError, "cannot deserialize item_count (as varuint32) from stream: "},
        {"shape", "", K::DeserializeError, "cannot deserialize variant tag (as varuint32) from stream: "},
        {"S", "", K::DecodeError, "decode error: stream ended unexpectedly; unable to unpack field 'a' of struct 'S'"},
        {"point3", "0100000002000000", K::DecodeError,
         "decode error: stream ended unexpectedly; unable to unpack field 'z' of struct 'point3'"},
        {"E", "01", K::DecodeError,
         "decode error: encountered field 'c' without binary extension designation while processing struct 'E'"},
        {"E", "0102", K::DecodeError,
         "decode error: encountered field 'c' without binary extension designation while processing struct 'E'"},
        {"point[2]", "0100000002000000", K::DecodeError,
         "decode error: stream ended unexpectedly; unable to unpack field 'x' of struct 'point'"},
        {"uint8[2]", "01", K::DeserializeError, "cannot deserialize array item from stream: "},
        {"uint8[99999999999999999999999]", "", K::IntegrityError,
         "integrity error: sized array type uint8[99999999999999999999999] over max allowed size: "
         "99999999999999999999999 > 1000000"},
        {"uint8[2]b", "0102", K::DecodeError, "decode error: do not know how to deserialize type: uint8[2]b"},
        {"nothing", "00", K::DecodeError, "decode error: do not know how to deserialize type: nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.hex);
        auto v = decode(c.type, c.hex);
        // The streamed message is built only when the assertion fails, that is when v holds a
        // value, so the dereference then prints the unexpected success.
        ASSERT_FALSE(v) << tovi::to_json_string(*v);
        EXPECT_EQ(v.error().kind, c.kind);
        // Messages ending in ": " are followed by the stream's own error.
        const std::string message = tovi::full_error_message(v.error());
        if (std::string_view(c.message).ends_with(": "))
            EXPECT_TRUE(message.starts_with(c.message) && message.size() > std::strlen(c.message)) << message;
        else
            EXPECT_EQ(message, c.message);
    }
}

// The same 1000000 cap holds for array counts and variant tags. A count of exactly 1000000
// followed by that many zero bytes decodes, and 1000001 is refused.
TEST(Serializer, CountAndTagLimit) {
    // 1000000 and 1000001 as LEB128.
    const std::string max = "c0843d";
    const std::string over = "c1843d";
    auto at_limit = decode("uint8[]", max + repeat("00", 1000000));
    ASSERT_TRUE(at_limit) << tovi::full_error_message(at_limit.error());
    EXPECT_EQ(at_limit->as_array().size(), 1000000u);

    const std::string message = "integrity error: deserializing array with size over max allowed size: 1000001 > 1000000";
    // shape reads the over-limit value as its tag, so the cap applies to tags as it does to
    // counts.
    for (const char* type : {"uint8[]", "point[]", "shape"}) {
        auto v = decode(type, over + "00");
        ASSERT_FALSE(v) << type;
        EXPECT_EQ(v.error().kind, ABIError::Kind::IntegrityError);
        EXPECT_EQ(tovi::full_error_message(v.error()), message) << type;
    }
    // A large announced count with nothing behind it fails on the first missing item.
    auto hostile = decode("point[]", max);
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error().kind, ABIError::Kind::DecodeError);
}

// Values that take no bytes cannot multiply a small input into millions of values.
TEST(Serializer, DecodedValuesAreBoundedByTheInput) {
    // The bound is one value per input byte plus a margin of 1000000. Empty structs cost no bytes,
    // so only the margin stops them.
    const std::string message = "decode error: too many values: more than 1000000 beyond one per byte of input";
    // 25 bytes: 8 arrays of a million empty structs each.
    auto v = decode("empties2", "08" + repeat("c0843d", 8));
    ASSERT_FALSE(v);
    EXPECT_EQ(tovi::full_error_message(v.error()), message);
    // A sized array has no count, so empty input alone asks for 10^12 empty structs and hits the
    // same bound.
    auto sized = decode("empty[1000000][1000000]", "");
    ASSERT_FALSE(sized);
    EXPECT_EQ(tovi::full_error_message(sized.error()), message);
    // Well below the bound, and values that each take bytes, decode.
    auto some = decode("empties2", "02" + repeat("c09a0c", 2));  // 2 x 200000
    ASSERT_TRUE(some) << tovi::full_error_message(some.error());
    EXPECT_EQ(some->as_array()[1].as_array().size(), 200000u);
    // A million uint8 values from a million bytes pass, since each value is paid for by its byte.
    auto bytes = decode("uint8[1000000]", repeat("07", 1000000));
    ASSERT_TRUE(bytes) << tovi::full_error_message(bytes.error());
}

// A struct whose first field is itself decodes without reading a byte, and a variant
// or array of its own type recurses once per byte; both stop at the nesting bound.
TEST(Serializer, NestingIsBounded) {
    // ASSERT inside a lambda returns only from the lambda, so the test's later checks still run
    // after a failure.
    const auto expect_depth_error = [](const auto& result, ABIError::Kind kind, const std::string& message) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, kind);
        EXPECT_EQ(tovi::full_error_message(result.error()), message);
    };
    // loop's only field is loop, so decoding recurses without reading a byte and fails at depth 64
    // whatever the input holds.
    expect_depth_error(decode("loop", "00"), ABIError::Kind::DecodeError,
                       "decode error: recursion depth limit (64) exceeded while decoding type 'loop'");
    // Each 00 byte is the tag choosing nest again, so 100000 bytes would mean 100000 levels; the
    // limit stops it at 64.
    expect_depth_error(decode("nest", repeat("00", 100000)), ABIError::Kind::DecodeError,
                       "decode error: recursion depth limit (64) exceeded while decoding type 'nest'");
    // Each 01 is an array count of one more tree. Only the error kind is checked here.
    auto tree = decode("tree", repeat("01", 100000));
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().kind, ABIError::Kind::DecodeError);

    // Builds 1000-level values for the encoder: loop objects nested under next, nest pairs
    // wrapping ["uint8",5], and trees with a single kid, each far past depth 64.
    JsonValue deep_loop = tovi::JsonObject();
    JsonValue deep_nest = json(R"(["uint8",5])");
    JsonValue deep_tree = json(R"({"kids":[]})");
    for (int i = 0; i < 1000; ++i) {
        tovi::JsonObject next;
        next.insert_or_assign("next", std::move(deep_loop));
        deep_loop = std::move(next);
        deep_nest = tovi::JsonArray{JsonValue("nest"), std::move(deep_nest)};
        tovi::JsonObject parent;
        parent.insert_or_assign("kids", tovi::JsonArray{std::move(deep_tree)});
        deep_tree = std::move(parent);
    }
    // out is reused across the three failing encodes, and its contents are never checked.
    Bytes out;
    auto loop = tovi::encode_json(test_abi(), "loop", deep_loop, out);
    expect_depth_error(loop, ABIError::Kind::EncodeError,
                       "encode error: recursion depth limit (64) exceeded while encoding type 'loop'");
    auto nest = tovi::encode_json(test_abi(), "nest", deep_nest, out);
    expect_depth_error(nest, ABIError::Kind::EncodeError,
                       "encode error: recursion depth limit (64) exceeded while encoding type 'nest'");

    auto tree_encoded = tovi::encode_json(test_abi(), "tree", deep_tree, out);
    ASSERT_FALSE(tree_encoded);
    EXPECT_EQ(tree_encoded.error().kind, ABIError::Kind::EncodeError);

    // Well within the bound, the same types work both ways.
    const std::string hex = repeat("00", 40) + "0105";
    auto v = decode("nest", hex);
    ASSERT_TRUE(v) << tovi::full_error_message(v.error());
    EXPECT_EQ(encode("nest", *v), hex);
}

// encode_struct and decode_struct take a struct definition from find_struct instead of a type
// name. The second half checks that get_abi gives a bundled eosio.token ABI whose transfer
// round-trips.
TEST(Serializer, StructEntryPointsAndShippedABI) {
    const ABI& abi = test_abi();
    Bytes out;
    ASSERT_TRUE(tovi::encode_struct(abi, *abi.find_struct("point3"), json(R"({"x":1,"y":2,"z":3})"), out));
    EXPECT_EQ(out.to_hex(), "010000000200000003000000");
    ByteStream in(out.span());
    auto back = tovi::decode_struct(abi, in, *abi.find_struct("point3"));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, json(R"({"x":1,"y":2,"z":3})"));

    auto token = tovi::get_abi("eosio.token");
    ASSERT_TRUE(token);
    const JsonValue transfer = json(R"({"from":"alice","to":"bob","quantity":"1.0000 EOS","memo":"hi"})");
    // The four transfer fields laid end to end; decoding them gives back the same JSON, quantity
    // and memo included.
    const std::string hex = "0000000000855c340000000000000e3d102700000000000004454f5300000000026869";
    EXPECT_EQ(encode("transfer", transfer, **token), hex);
    const Bytes bytes = *Bytes::from_hex(hex);
    ByteStream s(bytes.span());
    auto decoded = tovi::decode_json(**token, s, "transfer");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, transfer);
}

// Collects serializer-target events in order and checks that each is at Debug. An event with an
// empty message is shown by its rtype and ftype fields instead.
std::vector<std::string> serializer_messages(const tovi::testing::CaptureListener& listener) {
    std::vector<std::string> out;
    for (const auto& e : listener.events)
        if (e.target == "tovi::abi::serializer") {
            EXPECT_EQ(e.level, tovi::log::Level::Debug);
            const std::string m = e.field("message");
            out.push_back(m.empty() ? "rtype=" + e.field("rtype") + " ftype=" + e.field("ftype") : m);
        }
    return out;
}

// At Debug, decoding point3 logs the base struct completely before the derived field z, matching
// the read order. An array logs only its header line. Encoding logs rtype/ftype pairs and opens an
// encode_variant_ span for each value.
TEST(Serializer, DebugEventsWhenEnabled) {
    tovi::testing::ScopedCapture capture(tovi::log::Level::Debug);
    ASSERT_TRUE(decode("point3", "010000000200000003000000"));
    const std::vector<std::string> decoding = {
        R"(reading struct with name "point3" and base "point")",
        R"(reading struct with name "point" and base "")",
        "reading 2 fields",
        "decoded field 'x' with type `int32`: 1",
        "decoded field 'y' with type `int32`: 2",
        R"(fully decoded `point` struct: Object {"x": Number(1), "y": Number(2)})",
        R"(base Object {"x": Number(1), "y": Number(2)})",
        "reading 1 fields",
        "decoded field 'z' with type `int32`: 3",
        R"(fully decoded `point3` struct: Object {"x": Number(1), "y": Number(2), "z": Number(3)})",
    };
    EXPECT_EQ(serializer_messages(*capture.listener), decoding);

    // Cleared between calls so that each expectation sees only that call's events.
    capture.listener->events.clear();
    ASSERT_TRUE(decode("account[]", "010000000000000e3d"));
    EXPECT_EQ(serializer_messages(*capture.listener),
              std::vector<std::string>{R"(reading array of 1 elements of type "account")"});

    capture.listener->events.clear();
    EXPECT_EQ(encode("shape_alias", json(R"(["uint8",1])")), "0001");
    const std::vector<std::string> encoding = {
        "rtype=shape ftype=shape",
        R"(serializing type "shape" with variant: Array [String("uint8"), Number(1)])",
        "rtype=uint8 ftype=uint8",
    };
    EXPECT_EQ(serializer_messages(*capture.listener), encoding);
    std::vector<std::string> spans;
    // shape_alias opens a span under its alias name, and the chosen uint8 case opens its own span.
    for (const auto& s : capture.listener->spans)
        if (s.target == "tovi::abi::serializer") {
            EXPECT_EQ(s.field("span"), "encode_variant_");
            spans.push_back(s.field("typename") + " " + s.field("object"));
        }
    EXPECT_EQ(spans, (std::vector<std::string>{R"(shape_alias ["uint8",1])", "uint8 1"}));
}

// At Info, spans are still recorded but no Debug event is; at Warn, neither events nor spans are
// recorded.
TEST(Serializer, NoDiagnosticsWhenDisabled) {
    {
        // Info: the encoding span, but no debug event is built or delivered.
        tovi::testing::ScopedCapture capture(tovi::log::Level::Info);
        EXPECT_EQ(encode("shape", json(R"(["point",{"x":1,"y":2}])")), "020100000002000000");
        ASSERT_TRUE(decode("point3", "010000000200000003000000"));
        EXPECT_TRUE(serializer_messages(*capture.listener).empty());
        std::size_t spans = 0;
        for (const auto& span : capture.listener->spans) spans += span.target == "tovi::abi::serializer";
        EXPECT_EQ(spans, 4u);  // shape, point, and int32 for x and y
    }
    tovi::testing::ScopedCapture capture(tovi::log::Level::Warn);
    EXPECT_EQ(encode("shape", json(R"(["point",{"x":1,"y":2}])")), "020100000002000000");
    ASSERT_TRUE(decode("point3", "010000000200000003000000"));
    EXPECT_TRUE(capture.listener->events.empty());
    EXPECT_TRUE(capture.listener->spans.empty());
}

}  // namespace

namespace {

// JSON text encoded where it lies: the bytes, or the error and its path, of encoding
// the same text's parse.
TEST(SerializerJsonText, GivesWhatTheParsedValueGives) {
    // For each text, encode_json_text must match encode_json run on parse_json of the same text:
    // the same bytes on success, and the same message and path on failure.
    const struct {
        const char* type;
        const char* text;
    } cases[] = {
        {"point", R"({"x":1,"y":-2})"},
        {"point", R"({"y":-2,"x":1})"},                  // members out of order
        {"point", R"({"x":1,"y":2,"x":7})"},             // a key given twice counts with its last value
        {"point", R"({"x":1,"y":2,"extra":[1,{"a":null}]})"},
        {"point", R"({"x":1,"y":2,"extra":[1,}")"},      // malformed where no field reads
        {"point", R"({"x":"1","y":2})"},                 // a number as text
        {"point", R"({"x":1})"},                         // a missing field
        {"point", R"([1,2])"},                           // fields as a list
        {"point3", R"({"x":1,"y":2,"z":3})"},
        {"holder", R"({"o":null,"ps":[{"x":1,"y":2},{"x":3,"y":"bad"}],"who":"alice","tag":null})"},
        {"holder", R"({"o":{"x":1,"y":2},"ps":[],"who":"Alice","tag":"t"})"},
        {"fixed", R"({"id":[1,2],"pts":[{"x":1,"y":2}],"more":[["string","s"]]})"},
        {"fixed", R"({"id":[1,2,3],"pts":[{"x":1,"y":2}]})"},
        {"shape", R"(["point",{"x":1,"y":2}])"},
        {"shape", R"(["nothing",1])"},
        {"shape[]", R"([["uint8",1],["account","bob"],["uint8",300]])"},
        {"uint64", R"(18446744073709551615)"},
        {"uint64", R"(18446744073709551616)"},           // past 64 bits: read by the careful reader
        {"int128", R"(-170141183460469231731687303715884105728)"},
        {"float64", R"(1e400)"},
        {"uint8", R"(1 2)"},                             // not JSON
        {"string", R"("a\u00e9\n")"},
        {"bytes", R"("00ff")"},
        {"asset", R"("1.0000 EOS")"},
        {"extended_asset", R"({"quantity":"1.0000 EOS","contract":"eosio.token"})"},
        {"bitset[]", R"(["110001011",""])"},
        {"bitset", R"("1102")"},
        {"bitset", R"(1)"},
        {"nosuchtype", R"(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        Bytes from_text;
        auto by_text = tovi::encode_json_text(test_abi(), c.type, c.text, from_text);
        auto parsed = tovi::parse_json(c.text);
        // Text that does not parse as a whole must fail as ValueJsonError wrapping the parser's
        // own error, even when the bad part lies in a member no field reads.
        if (!parsed) {
            ASSERT_FALSE(by_text);
            EXPECT_EQ(by_text.error().kind, ABIError::Kind::ValueJsonError);
            EXPECT_EQ(tovi::full_error_message(*by_text.error().cause()), tovi::full_error_message(parsed.error()));
            continue;
        }
        Bytes from_tree;
        auto by_tree = tovi::encode_json(test_abi(), c.type, *parsed, from_tree);
        ASSERT_EQ(by_text.has_value(), by_tree.has_value());
        if (by_tree) {
            EXPECT_EQ(from_text.to_hex(), from_tree.to_hex());
        } else {
            EXPECT_EQ(tovi::full_error_message(by_text.error()), tovi::full_error_message(by_tree.error()));
            // The error path, not just the message, must agree between the text and tree encoders.
            EXPECT_EQ(by_text.error().path, by_tree.error().path);
        }
    }
}

}  // namespace

namespace {

// Binary data written straight to JSON text: the text of the decoded value, or its error.
TEST(SerializerJsonText, DecodesToTheTextOfTheDecodedValue) {
    // No struct here repeats a field name, so the text is written as the walk goes.
    const auto abi = ABI::from_str(R"({"version":"eosio::abi/1.2",
     "types":[{"new_type_name":"account","type":"name"}],
     "structs":[
      {"name":"point","base":"","fields":[{"name":"x","type":"int32"},{"name":"y","type":"float64"}]},
      {"name":"point3","base":"point","fields":[{"name":"z","type":"int32"}]},
      {"name":"holder","base":"","fields":[{"name":"o","type":"point?"},{"name":"ps","type":"point3[]"},
                                          {"name":"who","type":"account"},{"name":"s","type":"shape[2]"},
                                          {"name":"tail","type":"string$"}]}],
     "variants":[{"name":"shape","types":["uint8","string","point"]}]})");
    ASSERT_TRUE(abi);
    // A holder row lays out, in order, o's presence flag, ps's count and point3 values, who's
    // name, s's two tagged shapes, then the optional tail. The third row uses tag 9 and the fourth
    // ends inside ps.
    const struct {
        const char* type;
        const char* hex;
    } cases[] = {
        {"holder", "00" "01" "01000000" "000000000000f03f" "03000000" "0000000000000e85" "0007" "01" "0568656c6c6f" "02" "6869"},
        {"holder", "01" "ffffffff000000000000f87f" "00" "0000000000000e85" "0001" "0001" "00"},  // NaN, no tail
        {"holder", "00" "00" "0000000000000e85" "0009" "0001"},                                    // a bad tag
        {"holder", "00" "05"},                                                                     // ends early
        {"point", "01000000"},
        {"string", "03e282ac"},
        {"shape", "0203000000000000000000f0bf"},
        {"point3[]", "00"},
        {"bitset[]", "02098b0100"},
        {"bitset", "090102"},                                                                      // a bit past the count
        {"nosuchtype", "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.hex);
        const Bytes bytes = *Bytes::from_hex(c.hex);
        // Two streams over the same bytes, so both decoders start at offset 0 and their end
        // positions can be compared.
        ByteStream by_tree(bytes.span()), by_text(bytes.span());
        auto tree = tovi::decode_json(*abi, by_tree, c.type);
        // The "[" prefix shows that decode_json_text appends on success rather than overwriting,
        // and leaves text untouched on failure.
        std::string text = "[";
        auto written = tovi::decode_json_text(*abi, by_text, c.type, text);
        ASSERT_EQ(written.has_value(), tree.has_value());
        if (tree) {
            EXPECT_EQ(text, "[" + tovi::to_json_string(*tree));
            // The text path must consume exactly as many bytes as the tree path.
            EXPECT_EQ(by_text.position(), by_tree.position());
        } else {
            EXPECT_EQ(text, "[");
            EXPECT_EQ(tovi::full_error_message(written.error()), tovi::full_error_message(tree.error()));
        }
    }
    // A struct naming a field twice (test_abi's "over") is written from the tree.
    const Bytes over = *Bytes::from_hex("010000000200000003");
    ByteStream in(over.span());
    std::string text;
    // Bytes 01000000, 02000000 and 03 give the base x=1, y=2 and then over's x=3. The later x
    // replaces the earlier one but keeps its place first, so the text is {"x":3,"y":2}.
    ASSERT_TRUE(tovi::decode_json_text(test_abi(), in, "over", text));
    EXPECT_EQ(text, R"({"x":3,"y":2})");
}

}  // namespace

namespace {

// The fifth argument true turns on strict mode. A member that names no field of the struct or its
// bases is refused, and the message lists the known fields. A positional list is not checked, so
// S's extra third element is still ignored.
TEST(Serializer, StrictRefusesMembersThatNameNoField) {
    struct Case {
        const char* type;
        const char* in;
        const char* result;  // hex, or "error: " + the full message
    };
    const Case cases[] = {
        // The base's fields count as the struct's own; a list has no member names.
        {"point3", R"({"x":1,"y":2,"z":3})", "010000000200000003000000"},
        {"S", "[1,2,3]", "010200"},
        {"point3", R"({"x":1,"y":2,"z":3,"w":4})",
         "error: encode error: unknown field 'w' in input object for struct 'point3' (its fields: x, y, z)"},
        // Nested: the struct that does not know the member is named, and where it is.
        {"holder", R"({"o":{"x":1,"y":2,"q":0},"ps":[],"who":"bob","tag":null})",
         "error: encode error: unknown field 'q' in input object for struct 'point' (its fields: x, y)"},
        {"points", R"([{"x":1,"y":2},{"x":1,"y":2,"":0}])",
         "error: encode error: unknown field '' in input object for struct 'point' (its fields: x, y)"},
    };
    for (const Case& c : cases) {
        Bytes out;
        auto ok = tovi::encode_json(test_abi(), c.type, *tovi::parse_json(c.in), out, true);
        const std::string got = ok ? out.to_hex() : "error: " + tovi::full_error_message(ok.error());
        EXPECT_EQ(got, c.result) << c.type << " " << c.in;
        // Not strict: the same members are left alone.
        Bytes loose;
        // Only rows refused for an unknown member are re-run without strict mode, where they must
        // encode.
        if (std::string_view(c.result).find("unknown field") != std::string_view::npos) {
            EXPECT_TRUE(tovi::encode_json(test_abi(), c.type, *tovi::parse_json(c.in), loose).has_value()) << c.in;
        }
    }
    Bytes out;
    auto refused = tovi::encode_json(test_abi(), "holder", *tovi::parse_json(R"({"o":{"x":1,"y":2,"q":0},"ps":[],"who":"bob","tag":null})"), out, true);
    ASSERT_FALSE(refused.has_value());
    // The path is "o", the holder member whose point carries the unknown q.
    EXPECT_EQ(refused.error().path, "o");
}

}  // namespace
