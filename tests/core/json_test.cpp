/*
 * Exercises the JSON reader and writers. Numbers keep their unsigned, signed, double or big-number
 * kind, and objects keep document order, taking the last value of a repeated key. Strings are
 * unescaped and checked as UTF-8, and errors report line and column. Deep or stack-hungry texts
 * are refused as error values. The compact, pretty and diagnostic writers give exact texts that
 * read back to equal values.
 */
#include "tovi/json.hpp"
#include "tovi/abi/abi.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using tovi::JsonArray;
using tovi::JsonObject;
using tovi::JsonValue;

namespace {

// Turns a failed read into a test failure that shows the reader's message. It then returns a
// default JsonValue, which prints as Null, so the caller can keep comparing.
JsonValue parse_ok(std::string_view text) {
    auto r = tovi::parse_json(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
    return r ? *r : JsonValue();
}

// Returns the error message. A text that is wrongly accepted comes back as "accepted: " plus its
// compact form, so the comparison fails and shows what was read.
std::string parse_error(std::string_view text) {
    auto r = tovi::parse_json(text);
    if (r) return "accepted: " + tovi::to_json_string(*r);
    return r.error().message();
}

// Builds an object from key-value pairs in the order given, for the expected values of the writer
// tests.
JsonObject object(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonObject o;
    for (auto& [k, v] : members) o.push_back_unchecked(k, v);
    return o;
}

// Lists the keys in their stored order; v must hold an object.
std::vector<std::string> keys(const JsonValue& v) {
    std::vector<std::string> out;
    for (auto& m : v.as_object()) out.push_back(m.first);
    return out;
}

}  // namespace

TEST(JsonRead, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        JsonValue expected;
    };
    const Case cases[] = {
        {"0", JsonValue(std::uint64_t{0})},
        {"-0", JsonValue(std::uint64_t{0})},
        {"18446744073709551615", JsonValue(std::numeric_limits<std::uint64_t>::max())},
        {"9223372036854775808", JsonValue(std::uint64_t{9223372036854775808u})},
        {"-9223372036854775808", JsonValue(std::numeric_limits<std::int64_t>::min())},
        {"-1", JsonValue(std::int64_t{-1})},
        // Integers beyond 64 bits, and numbers beyond the double range, are kept as written.
        {"18446744073709551616", JsonValue::big_number("18446744073709551616")},
        {"-9223372036854775809", JsonValue::big_number("-9223372036854775809")},
        {"123456789012345678901234567890", JsonValue::big_number("123456789012345678901234567890")},
        {"1e400", JsonValue::big_number("1e400")},
        {"-1.5E+999", JsonValue::big_number("-1.5E+999")},
        {"1.0", JsonValue(1.0)},
        {"0.1", JsonValue(0.1)},
        {"-2.5E-3", JsonValue(-0.0025)},
        {"1e2", JsonValue(100.0)},
        {"1.7976931348623157e308", JsonValue(1.7976931348623157e308)},
        {"5e-324", JsonValue(5e-324)},
        {"1e-400", JsonValue(0.0)},
        {" \t\r\n 7 \n", JsonValue(std::uint64_t{7})},
    };
    // The kind is checked as well as the value, so each case pins down how its text is stored; for
    // example "-0" must come back as an unsigned 0.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue v = parse_ok(c.text);
        EXPECT_EQ(v.type(), c.expected.type());
        EXPECT_EQ(v, c.expected);
    }
    // "-1e-400" underflows to zero. Equality cannot tell -0.0 from 0.0, so the sign bit is checked
    // to show the result is a negative zero.
    EXPECT_TRUE(std::signbit(parse_ok("-1e-400").as_double()));
}

TEST(JsonRead, BigNumbersInsideADocument) {
    // The whole document is read, not only the number simdjson refuses; big numbers are
    // written back as they were read.
    JsonValue v = parse_ok(R"({"a":[1,18446744073709551616,"x"],"b":{"c":-1,"c":true},"d":1e999})");
    // Only the last value of the repeated "c" (true) is written back, and the big integer and
    // 1e999 keep their original digits.
    EXPECT_EQ(tovi::to_json_string(v), R"({"a":[1,18446744073709551616,"x"],"b":{"c":true},"d":1e999})");
    EXPECT_EQ(tovi::to_json_pretty(*v.get("d")), "1e999");
    EXPECT_EQ(tovi::to_diagnostic(v.get("a")->as_array()[1]), "Number(18446744073709551616)");
    // Of the two big numbers, only the one without an exponent reports is_big_integer.
    EXPECT_TRUE(v.get("a")->as_array()[1].is_big_integer());
    EXPECT_FALSE(v.get("d")->is_big_integer());
    // A negative integer 5000 digits long must come back unchanged.
    const std::string digits(5000, '7');
    EXPECT_EQ(tovi::to_json_string(parse_ok("[-" + digits + "]")), "[-" + digits + "]");
    // Keys that begin like the end of an object or a list.
    v = parse_ok(R"({"}":1,"]":{"}]":[18446744073709551616]}})");
    EXPECT_EQ(tovi::to_json_string(v), R"({"}":1,"]":{"}]":[18446744073709551616]}})");
}

TEST(JsonRead, ObjectsKeepDocumentOrderAndLastValueOfRepeatedKey) {
    JsonValue v = parse_ok(R"({"z":1,"a":2,"m":{"y":[],"b":{}},"z":3})");
    // The repeated "z" stays at its first position while taking the later value, 3.
    EXPECT_EQ(keys(v), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(*v.get("z"), JsonValue(3));
    EXPECT_EQ(keys(*v.get("m")), (std::vector<std::string>{"y", "b"}));

    // Large objects switch to an index for key look-ups; same rule. Both readers.
    for (const char* extra : {"", R"(,"big":18446744073709551616)"}) {
        std::string text = "{";
        for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += R"("k5":"again","k70":"again")";
        text += extra;
        text += "}";
        JsonValue big = parse_ok(text);
        // "k5" and "k70" repeat earlier keys, so the count stays 100 (101 with the extra big
        // member). Entries 5 and 70 keep their places but hold the new value.
        ASSERT_EQ(big.as_object().size(), std::string(extra).empty() ? 100u : 101u);
        EXPECT_EQ(big.as_object().members()[5].first, "k5");
        EXPECT_EQ(big.as_object().members()[5].second, JsonValue("again"));
        EXPECT_EQ(big.as_object().members()[70].second, JsonValue("again"));
        EXPECT_EQ(big.as_object().members()[99].first, "k99");
    }
}

TEST(JsonRead, StringEscapesAndUtf8) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u0000\u001f\u00e9\u20ac")", std::string("\0\x1f", 2) + "é€"},
        {R"("\ud83d\ude00")", "😀"},
        {"\"déjà 語 😀\"", "déjà 語 😀"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ok(c.text), JsonValue(c.expected));
        // The same string inside a document that only the second reader accepts.
        std::string wrapped = std::string("[") + c.text + ",18446744073709551616]";
        EXPECT_EQ(parse_ok(wrapped).as_array()[0], JsonValue(c.expected));
    }
}

TEST(JsonRead, ErrorsNameLineAndColumn) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{  ", "EOF while parsing an object at line 1 column 3"},
        {"[1,\n  2", "EOF while parsing a list at line 2 column 3"},
        {"[1,\n", "EOF while parsing a value at line 2 column 0"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"[-]", "invalid number at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
        {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 8"},
        {"\"\\udc00\"", "invalid unicode code point at line 1 column 2"},
        // Malformed UTF-8: bad byte, encoded surrogate, overlong form, cut short.
        {"\"a\xff\"", "invalid UTF-8 in string at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},
        // Columns count characters, not bytes.
        {"[\"é語\", x]", "expected value at line 1 column 8"},
        {"{\"a\":\n\n  [1,\n   2}", "expected `,` or `]` at line 4 column 5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error(c.text), c.message);
    }
    auto r = tovi::parse_json("[1,\n  x]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().line(), 2u);
    EXPECT_EQ(r.error().column(), 3u);
}

// An empty view without data (a default std::string_view) is read like "", without
// handing a null pointer to the readers.
TEST(JsonRead, EmptyViewWithoutData) {
    auto r = tovi::parse_json(std::string_view{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "EOF while parsing a value at line 1 column 0");
}

// The readers may parse a text in place, reading a little past its end, only while that
// stays on the text's last page: a text that ends where the next page is unmapped still
// reads (and one further from the edge reads the same).
TEST(JsonRead, TextEndingAtAnUnmappedPage) {
    // Two pages are mapped and the second is made inaccessible, so any read past the end of the
    // first page faults.
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    const std::string json = R"({"version":"eosio::abi/1.1","structs":[{"name":"s","base":"","fields":[]}]})";
    for (long gap : {0L, 1L, 63L, 64L, 200L}) {
        SCOPED_TRACE(gap);
        // Places the text so that it ends gap bytes before the guard page. With gap 0, the last
        // byte of the text is the last readable byte.
        char* text = static_cast<char*>(pages) + page - gap - static_cast<long>(json.size());
        std::memcpy(text, json.data(), json.size());
        const std::string_view view(text, json.size());
        auto value = tovi::parse_json(view);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(tovi::to_json_string(*value), json);
        // ABI::from_str reads the same view, so its JSON reading must also stay within the text's
        // page.
        auto abi = tovi::ABI::from_str(view);
        ASSERT_TRUE(abi.has_value());
        EXPECT_NE(abi->find_struct("s"), nullptr);
    }
    munmap(pages, 2 * page);
}

TEST(JsonRead, DeepNestingIsRefusedNotACrash) {
    // The refusal comes at column 1025, the first bracket past a depth of 1024, rather than as a
    // crash from 100000 levels.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 1025");
    // 500 levels, well within the limit, must read.
    std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(tovi::parse_json(ok).has_value());
}

TEST(JsonRead, SmallStackReadsShallowTextsAndRefusesDeepOnes) {
    // On a 256 KiB stack a text is measured before it is read: a few levels are read,
    // 1000 are refused as out of stack (not as the reader's limit, which is 1024), and
    // the refusal is a value, not an overflow. On the usual stack both are read.
    struct Case {
        std::string text;
        bool read;
    };
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const std::vector<Case> cases = {{R"({"a":[1,{"b":"[[[["}],"c":null})", true}, {deep, false}};
    std::vector<std::string> outcomes;
    // Records "read" on success and the bare message for an out-of-stack refusal. Any other error
    // gets an "other: " prefix, so a refusal for a different reason shows up in the comparison.
    auto read_all = [&] {
        for (const Case& c : cases) {
            auto r = tovi::parse_json(c.text);
            outcomes.push_back(r ? "read" : (r.error().out_of_stack() ? "" : "other: ") + r.error().message());
        }
    };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    // pthread_create needs a plain function, so a lambda with no captures receives read_all's
    // address through the void* argument and calls it. The thread runs on the 256 KiB stack set
    // above.
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* f) -> void* { (*static_cast<decltype(read_all)*>(f))(); return nullptr; },
                             &read_all), 0);
    // The thread is joined before outcomes is read, so all of its pushes are complete.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"read", "not enough stack left on this thread to read a JSON document"}));
    outcomes.clear();
    // On the test's own thread the same two texts, including the 1000-level one, both read.
    read_all();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"read", "read"}));
    // json_nesting returns the greatest depth, capped at its second argument: 1000 with a limit of
    // 2000, but 10 with a limit of 10.
    EXPECT_EQ(tovi::json_nesting(deep, 2000), 1000u);
    EXPECT_EQ(tovi::json_nesting(deep, 10), 10u);
    // Brackets inside strings, including after an escaped quote, are not counted. The depth is the
    // outer list, the object and the two nested lists: 4.
    EXPECT_EQ(tovi::json_nesting(R"(["[[[", {"\"[": [[]]}])", 100), 4u);
}

TEST(JsonWrite, DoublesUseShortestTextAndStayDoubles) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation runs from 1e-6 up to the 1e20 range, with exponent form outside it; large
    // exponents carry a "+". Whole values keep ".0", so they read back as doubles rather than
    // integers.
    const Case cases[] = {
        {1.0, "1.0"},
        {-1.5, "-1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-123.456, "-123.456"},
        {0.0025, "0.0025"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {9007199254740992.0, "9007199254740992.0"},
        {1.2345678901234568e20, "123456789012345680000.0"},
        {1e21, "1e+21"},
        {1e300, "1e+300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {static_cast<double>(1.1f), "1.100000023841858"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        tovi::write_json_double(c.value, out);
        EXPECT_EQ(out, c.text);
        // NaN and the infinities are written as null, so only finite values are read back. Each
        // must return as a Double with the same sign and value.
        if (std::isfinite(c.value)) {
            JsonValue back = parse_ok(out);
            ASSERT_TRUE(back.type() == JsonValue::Type::Double);
            EXPECT_EQ(std::signbit(back.as_double()), std::signbit(c.value));
            EXPECT_EQ(back.as_double(), c.value);
        }
    }
}

TEST(JsonWrite, FloatPlain) {
    struct Case {
        double value;
        const char* text;
    };
    // format_float_plain never uses an exponent and drops the ".0" of whole values. So 3.5e38 is
    // written with all its digits and 1.0 as "1".
    const Case cases[] = {
        {3.5e38, "350000000000000000000000000000000000000"},
        {1e39, "1000000000000000000000000000000000000000"},
        {-1.5e20, "-150000000000000000000"},
        {0.1, "0.1"},
        {1.0, "1"},
        {123.25, "123.25"},
        {1.5e-7, "0.00000015"},
        {0.0, "0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tovi::format_float_plain(c.value), c.text);
    }
}

TEST(JsonWrite, CompactRoundTrip) {
    const char* text =
        R"({"s":"q\"b\\n\n\t\u0001\u001f é😀","u":18446744073709551615,"i":-9223372036854775808,)"
        R"("d":1.0,"e":[],"o":{},"n":null,"b":[true,false],"nested":{"z":[{"a":0.5}]}})";
    JsonValue v = parse_ok(text);
    EXPECT_EQ(tovi::to_json_string(v), text);
    EXPECT_EQ(parse_ok(tovi::to_json_string(v)), v);
}

TEST(JsonWrite, PrettyForm) {
    JsonValue v(object({{"a", 1}, {"b", JsonArray{1, 2}}, {"c", JsonArray{}}, {"d", JsonObject{}},
                        {"e", object({{"x", "y\n"}})}}));
    // Each level is indented two spaces and keys are followed by ": ". Empty lists and objects
    // stay on one line as [] and {}.
    EXPECT_EQ(tovi::to_json_pretty(v),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"c\": [],\n"
              "  \"d\": {},\n"
              "  \"e\": {\n"
              "    \"x\": \"y\\n\"\n"
              "  }\n"
              "}");
    // A lone double keeps its ".0" in pretty form as well.
    EXPECT_EQ(tovi::to_json_pretty(JsonValue(1.0)), "1.0");
    EXPECT_EQ(parse_ok(tovi::to_json_pretty(v)), v);
}

TEST(JsonWrite, DiagnosticForm) {
    struct Case {
        JsonValue value;
        const char* text;
    };
    // Integers show bare, while doubles always have a fractional part, as in 2.0. Strings are
    // escaped as in JSON, and members are separated by ", ".
    const Case cases[] = {
        {JsonValue(), "Null"},
        {JsonValue(true), "Bool(true)"},
        {JsonValue(false), "Bool(false)"},
        {JsonValue(5), "Number(5)"},
        {JsonValue(-2), "Number(-2)"},
        {JsonValue(1.5), "Number(1.5)"},
        {JsonValue(2.0), "Number(2.0)"},
        {JsonValue("x\"\n"), "String(\"x\\\"\\n\")"},
        {JsonValue(JsonArray{}), "Array []"},
        {JsonValue(JsonArray{1, nullptr}), "Array [Number(1), Null]"},
        {JsonValue(JsonObject{}), "Object {}"},
        {JsonValue(object({{"a", 1}, {"b\"", JsonArray{JsonObject{}}}})),
         "Object {\"a\": Number(1), \"b\\\"\": Array [Object {}]}"},
    };
    for (auto& c : cases) EXPECT_EQ(tovi::to_diagnostic(c.value), c.text);
}
