// The cases of the ABI vectors whose type is a built-in one, run leaf by leaf: JSON to
// bytes and bytes back to JSON, through both the two-step and the fused conversions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tovi/abi/value.hpp"

using tovi::AntelopeValue;
using tovi::Bytes;
using tovi::ByteStream;
using tovi::JsonValue;

TEST(AntelopeValueVectors, BuiltInTypesEncodeAndDecode) {
    std::ifstream file(TOVI_TEST_DATA "/vectors/abi_types.json", std::ios::binary);
    ASSERT_TRUE(file) << "cannot open abi_types.json";
    std::stringstream text;
    text << file.rdbuf();
    auto doc = tovi::parse_json(text.str());
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const JsonValue* cases = doc->get("cases");
    ASSERT_TRUE(cases && cases->is_array());

    std::size_t run = 0;
    for (const JsonValue& c : cases->as_array()) {
        const JsonValue* abi = c.get("abi");
        const JsonValue* type_name = c.get("type");
        if (!abi || *abi != JsonValue("test") || !type_name || !type_name->is_string()) continue;
        const auto type = tovi::antelope_type_from_name(type_name->as_string());
        if (!type) continue;
        ++run;

        const JsonValue& in = *c.get("json");
        const std::string& hex = c.get("hex")->as_string();
        const JsonValue& out = *c.get("json_out");
        SCOPED_TRACE(type_name->as_string() + " " + tovi::to_json_string(in));

        auto value = AntelopeValue::from_variant(*type, in);
        ASSERT_TRUE(value.has_value()) << tovi::full_error_message(value.error());
        Bytes packed;
        value->to_bin(packed);
        EXPECT_EQ(packed.to_hex(), hex);
        Bytes fused;
        auto encoded = tovi::encode_leaf(*type, in, fused);
        ASSERT_TRUE(encoded.has_value()) << tovi::full_error_message(encoded.error());
        EXPECT_EQ(fused.to_hex(), hex);

        const Bytes data = *Bytes::from_hex(hex);
        ByteStream s1(data.span());
        auto back = AntelopeValue::from_bin(*type, s1);
        ASSERT_TRUE(back.has_value()) << tovi::full_error_message(back.error());
        EXPECT_EQ(back->to_variant(), out) << tovi::to_json_string(back->to_variant());
        EXPECT_EQ(s1.remaining(), 0u);
        ByteStream s2(data.span());
        auto decoded = tovi::decode_leaf(*type, s2);
        ASSERT_TRUE(decoded.has_value()) << tovi::full_error_message(decoded.error());
        EXPECT_EQ(*decoded, out) << tovi::to_json_string(*decoded);
        EXPECT_EQ(s2.remaining(), 0u);
    }
    EXPECT_GT(run, 0u);
    RecordProperty("cases", static_cast<int>(run));
}
