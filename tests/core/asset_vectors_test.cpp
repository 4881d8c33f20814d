// Runs every case of tests/data/vectors/assets.json: text -> canonical text, value and
// binary form, and back from the binary form.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include <simdjson.h>

#include <string>
#include <vector>

#include "tovi/asset.hpp"
#include "tovi/symbol.hpp"

using tovi::testing::error_text;

namespace {

// One row of the vector file. Every member is kept as text, so numbers such as the amount and the
// symbol value are compared as decimal strings.
struct VectorCase {
    std::string group, kind, text, canonical, amount, symbol, value, hex;
};

std::vector<VectorCase> load_cases() {
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parser.load(std::string(TOVI_TEST_DATA) + "/vectors/assets.json");
    std::vector<VectorCase> cases;
    for (simdjson::dom::object c : doc["cases"].get_array()) {
        // Reads one member as a string. A member that is missing or not a string gives an empty
        // string instead of an error, so a case of one kind can leave out the members that belong
        // to another.
        auto field = [&](const char* key) {
            std::string_view v;
            return c[key].get(v) == simdjson::SUCCESS ? std::string(v) : std::string();
        };
        cases.push_back({field("group"), field("kind"), field("text"), field("canonical"), field("amount"),
                         field("symbol"), field("value"), field("hex")});
    }
    return cases;
}

// Decodes T from hex text and reports in `left` how many bytes were not consumed, so callers can
// check that the binary form is read exactly to its end.
template <class T>
tovi::Result<T, tovi::SerializeError> decode(const std::string& hex, std::size_t& left) {
    auto bytes = *tovi::Bytes::from_hex(hex);
    tovi::ByteStream in(bytes.span());
    auto r = T::from_bin(in);
    left = in.remaining();
    return r;
}

}  // namespace

TEST(AssetVectors, EveryCase) {
    const auto cases = load_cases();
    // With an empty list the loop would check nothing and the test would still pass.
    ASSERT_FALSE(cases.empty());
    std::size_t assets = 0, symbols = 0, codes = 0;
    for (const auto& c : cases) {
        // Every failure below is labelled with the case's group, kind and input text.
        SCOPED_TRACE(c.group + " " + c.kind + " \"" + c.text + "\"");
        std::size_t left = 0;
        tovi::Bytes out;
        if (c.kind == "asset") {
            ++assets;
            auto a = tovi::Asset::from_string(c.text);
            ASSERT_TRUE(a.has_value()) << error_text(a);
            EXPECT_EQ(a->to_string(), c.canonical);
            // amount() is printed with std::to_string and compared as text with the case's amount
            // member.
            EXPECT_EQ(std::to_string(a->amount()), c.amount);
            EXPECT_EQ(a->symbol().to_string(), c.symbol);
            a->to_bin(out);
            EXPECT_EQ(out.to_hex(), c.hex);
            // Decoding starts from the case's hex, not from `out`, so the stored binary form is
            // checked on its own.
            auto back = decode<tovi::Asset>(c.hex, left);
            ASSERT_TRUE(back.has_value()) << error_text(back);
            EXPECT_EQ(*back, *a);
            EXPECT_EQ(left, 0u);
            // Parsing the canonical text again must give the same asset, so printing then parsing
            // changes nothing.
            auto again = tovi::Asset::from_string(c.canonical);
            ASSERT_TRUE(again.has_value()) << error_text(again);
            EXPECT_EQ(*again, *a);
        } else if (c.kind == "symbol") {
            ++symbols;
            auto s = tovi::Symbol::make(c.text);
            ASSERT_TRUE(s.has_value()) << error_text(s);
            EXPECT_EQ(s->to_string(), c.canonical);
            EXPECT_EQ(std::to_string(s->value()), c.value);
            s->to_bin(out);
            EXPECT_EQ(out.to_hex(), c.hex);
            auto back = decode<tovi::Symbol>(c.hex, left);
            ASSERT_TRUE(back.has_value()) << error_text(back);
            EXPECT_EQ(*back, *s);
            EXPECT_EQ(left, 0u);
        } else if (c.kind == "symbol_code") {
            ++codes;
            auto s = tovi::SymbolCode::make(c.text);
            ASSERT_TRUE(s.has_value()) << error_text(s);
            EXPECT_EQ(s->to_string(), c.canonical);
            EXPECT_EQ(std::to_string(s->value()), c.value);
            s->to_bin(out);
            EXPECT_EQ(out.to_hex(), c.hex);
            auto back = decode<tovi::SymbolCode>(c.hex, left);
            ASSERT_TRUE(back.has_value()) << error_text(back);
            EXPECT_EQ(*back, *s);
            EXPECT_EQ(left, 0u);
        } else {
            // A kind outside the three known ones fails that case but lets the loop go on to the
            // rest.
            ADD_FAILURE() << "unknown kind " << c.kind;
        }
    }
    // Each kind must appear at least once, so a vector file that lost a whole kind fails here
    // rather than passing with nothing checked.
    EXPECT_GT(assets, 0u);
    EXPECT_GT(symbols, 0u);
    EXPECT_GT(codes, 0u);
}
