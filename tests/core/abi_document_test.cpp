// The ABI document's binary form and JSON text, both ways.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/registry.hpp"

namespace {

using tovi::ABI;
using tovi::ABIError;
using tovi::Bytes;
using tovi::testing::error_text;
using tovi::testing::read_file;

std::string text_hex(const std::string& s) {
    Bytes out;
    tovi::string_to_bin(s, out);
    return out.to_hex();
}
std::string name_hex(const char* name) {
    Bytes out;
    tovi::Name::make(name)->to_bin(out);
    return out.to_hex();
}

// One entry of every kind, and the binary form written out by hand.
const char* small_json = R"({"version":"eosio::abi/1.2","types":[{"new_type_name":"a","type":"name"}],)"
                         R"("structs":[{"name":"s","base":"","fields":[{"name":"f","type":"a"}]}],)"
                         R"("actions":[{"name":"hi","type":"s","ricardian_contract":"r"}],)"
                         R"("tables":[{"name":"t","index_type":"i64","key_names":["k"],"key_types":["uint64"],"type":"s"}],)"
                         R"("ricardian_clauses":[{"id":"c","body":"b"}],"error_messages":[{"error_code":5,"error_msg":"e"}],)"
                         R"("abi_extensions":[],"variants":[{"name":"v","types":["s","a"]}],)"
                         R"("action_results":[{"name":"hi","result_type":"uint8"}]})";

std::string small_hex() {
    return text_hex("eosio::abi/1.2") + "01" + text_hex("a") + text_hex("name") +                  // types
           "01" + text_hex("s") + text_hex("") + "01" + text_hex("f") + text_hex("a") +           // structs
           "01" + name_hex("hi") + text_hex("s") + text_hex("r") +                                // actions
           "01" + name_hex("t") + text_hex("i64") + "01" + text_hex("k") + "01" + text_hex("uint64") +
           text_hex("s") +                                                                        // tables
           "01" + text_hex("c") + text_hex("b") +                                                 // clauses
           "01" + "0500000000000000" + text_hex("e") +                                            // errors
           "00" +                                                                                 // extensions
           "01" + text_hex("v") + "02" + text_hex("s") + text_hex("a") +                          // variants
           "01" + name_hex("hi") + text_hex("uint8");                                             // results
}

ABI from_hex(const std::string& hex) {
    auto abi = ABI::from_bin(Bytes::from_hex(hex)->span());
    EXPECT_TRUE(abi) << error_text(abi);
    return abi ? std::move(*abi) : *ABI::from_str(R"({"version":"eosio::abi/1.0"})");
}

std::string bin_hex(const ABI& abi) {
    Bytes out;
    if (!abi.to_bin(out)) return "error";
    return out.to_hex();
}

}  // namespace

TEST(ABIDocument, BinaryLayoutAndJsonText) {
    auto abi = ABI::from_str(small_json);
    ASSERT_TRUE(abi) << error_text(abi);
    EXPECT_EQ(bin_hex(*abi), small_hex());
    EXPECT_EQ(abi->to_json(), small_json);
    const ABI back = from_hex(small_hex());
    EXPECT_EQ(back.to_json(), small_json);
    EXPECT_EQ(back.to_definition(), abi->to_definition());
    ASSERT_NE(back.action_type(*tovi::Name::make("hi")), nullptr);
    EXPECT_EQ(*back.action_type(*tovi::Name::make("hi")), "s");
}

TEST(ABIDocument, ShippedABIsRoundTrip) {
    for (const char* name : {"eosio", "eosio.token", "core.vaulta", "transaction"}) {
        SCOPED_TRACE(name);
        auto abi = tovi::get_abi(name);
        ASSERT_TRUE(abi);
        Bytes bin;
        ASSERT_TRUE((*abi)->to_bin(bin));
        auto from_bin = ABI::from_bin(bin.span());
        ASSERT_TRUE(from_bin) << error_text(from_bin);
        EXPECT_EQ(bin_hex(*from_bin), bin.to_hex());
        EXPECT_EQ(from_bin->to_definition(), (*abi)->to_definition());
        const std::string json = (*abi)->to_json();
        auto from_json = ABI::from_str(json);
        ASSERT_TRUE(from_json) << error_text(from_json);
        EXPECT_EQ(from_json->to_json(), json);
        EXPECT_EQ(from_json->to_definition(), (*abi)->to_definition());
    }
}

// Documents of older tools end after the ABI extensions (or after the variants); they
// read, and are written back exactly as they came.
TEST(ABIDocument, OlderDocumentsWithoutTheLaterSections) {
    const std::string head = text_hex("eosio::abi/1.0") + "00000000000000";
    for (const std::string& hex : {head, head + "00", head + "0000", head + "01" + text_hex("v") + "01" + text_hex("uint8")}) {
        SCOPED_TRACE(hex);
        EXPECT_EQ(bin_hex(from_hex(hex)), hex);
    }
    auto json = ABI::from_str(R"({"version":"eosio::abi/1.0"})");
    EXPECT_EQ(bin_hex(*json), head + "0000");  // from JSON, both sections are written
    // Extensions are kept as read and shown as [type, hex] pairs.
    const ABI ext = from_hex(text_hex("eosio::abi/1.2") + "000000000000" + "01" + "0300" + "02abcd" + "0000");
    EXPECT_EQ(ext.to_json(), R"({"version":"eosio::abi/1.2","types":[],"structs":[],"actions":[],"tables":[],)"
                             R"("ricardian_clauses":[],"error_messages":[],"abi_extensions":[[3,"abcd"]],"variants":[],)"
                             R"("action_results":[]})");    // ... and read back from that JSON: nothing of the document is lost on the way.
    auto again = ABI::from_str(ext.to_json());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(bin_hex(*again), bin_hex(ext));
}

TEST(ABIDocument, MalformedBinaryIsAnError) {
    const std::string good = small_hex();
    // Every cut short of the end fails, except the two places where older documents end.
    const std::size_t after_extensions = good.find(text_hex("v")) / 2 - 1;
    const std::size_t after_variants = good.size() / 2 - 1 - name_hex("hi").size() / 2 - text_hex("uint8").size() / 2;
    for (std::size_t n = 0; n < good.size() / 2; ++n) {
        auto abi = ABI::from_bin(Bytes::from_hex(good.substr(0, 2 * n))->span());
        if (n == after_extensions || n == after_variants) {
            EXPECT_TRUE(abi) << n;
            continue;
        }
        ASSERT_FALSE(abi) << n;
        EXPECT_EQ(abi.error().kind, ABIError::Kind::DeserializeError) << n;
    }
    struct Case {
        std::string hex;
        const char* message;
    };
    const Case cases[] = {
        {"", "cannot deserialize version of the ABI definition from stream: stream error: "},
        {text_hex("eosio::abi/1.2") + "ffffffff0f", "cannot deserialize types[0] of the ABI definition from stream: "},
        {text_hex("eosio::abi/1.2") + "0001" + "01ff", "cannot deserialize structs[0] of the ABI definition from stream: "
                                                       "cannot decode bytes as utf-8"},
        {good + "0000", "decode error: 2 bytes left over after the ABI definition"},
        {text_hex("eosio::abi/2.0") + "00000000000000", "unsupported ABI version: \"eosio::abi/2.0\""},
        // Read, then validated like any document.
        {text_hex("eosio::abi/1.2") + "00" + "01" + text_hex("s") + text_hex("") + "01" + text_hex("f") +
             text_hex("nothing") + "0000000000",
         "integrity error: invalid type used in field 's::f': `nothing`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        auto abi = ABI::from_bin(Bytes::from_hex(c.hex)->span());
        const std::string message = error_text(abi);
        EXPECT_TRUE(message.starts_with(c.message)) << message;
    }
}

TEST(ABIDocument, LoadsAreBoundedByTheBinarySize) {
    // Documents of many tiny entries take more memory per byte than the bound allows:
    // refused (TooLarge) from their bytes, as the entries are read, and from their JSON
    // text alike; real ABIs load whichever form they come in.
    auto varuint = [](std::size_t n, std::string& out) {
        for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7f) | 0x80);
        out += static_cast<char>(n);
    };
    auto text = [&](std::string_view s, std::string& out) {
        varuint(s.size(), out);
        out += s;
    };
    constexpr std::size_t count = 100000;  // about 1 MB of empty structs
    std::string bin, json = R"({"version":"eosio::abi/1.1","structs":[)";
    text("eosio::abi/1.1", bin);
    bin += '\0';
    varuint(count, bin);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "s" + std::to_string(i);
        text(name, bin);
        bin += std::string(2, '\0');
        json += (i ? "," : "") + std::string(R"({"name":")") + name + R"(","base":"","fields":[]})";
    }
    bin += std::string(7, '\0');
    json += "]}";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size());
    auto from_bin = ABI::from_bin(bytes);
    auto from_json = ABI::from_str(json);
    ASSERT_FALSE(from_bin);
    ASSERT_FALSE(from_json);
    EXPECT_EQ(from_bin.error().kind, ABIError::Kind::TooLarge);
    const std::string expected = "ABI too large: loading its " + std::to_string(bin.size()) +
                                 " bytes would take more than the " +
                                 std::to_string(tovi::abi::load_memory_limit(bin.size())) +
                                 " bytes of memory an ABI of that size may take (16 MiB and 24 bytes per byte of its "
                                 "binary form)";
    EXPECT_EQ(from_bin.error().message(), expected);
    EXPECT_EQ(from_json.error().message(), expected);
    auto few = ABI::from_bin(Bytes::from_hex(small_hex())->span());
    EXPECT_TRUE(few);
    for (const char* name : {"eosio", "eosio.token", "core.vaulta"}) {
        auto shipped = tovi::get_abi(name);
        ASSERT_TRUE(shipped) << name;
        Bytes out;
        ASSERT_TRUE((*shipped)->to_bin(out)) << name;
        EXPECT_TRUE(ABI::from_bin(out.span())) << name;
    }
}

// The node's state-history ABI (its first websocket message, recorded) names tables by
// texts that are no chain names: they are kept as written, in document order, beside
// the chain-named ones; the JSON text gives them back, and the binary form, which holds
// a table name in 8 bytes, refuses the document instead of writing something else.
TEST(ABIDocument, TableNamesThatAreNoChainNames) {
    const std::string text = read_file(std::string(TOVI_TEST_DATA) + "/ship_abi.json");
    ASSERT_FALSE(text.empty());
    for (auto read : {&tovi::read_abi_definition, &tovi::detail::read_abi_definition_checked}) {
        auto def = read(text);
        ASSERT_TRUE(def) << def.error().message();
        ASSERT_GE(def->tables.size(), 2u);
        EXPECT_EQ(def->tables[0].name.to_string(), "account");
        EXPECT_EQ(def->tables[0].text_name, "");
        EXPECT_EQ(def->tables[1].text_name, "account_metadata");
        EXPECT_EQ(def->tables[1].name_text(), "account_metadata");
    }
    auto abi = ABI::from_str(text);
    ASSERT_TRUE(abi) << error_text(abi);
    ASSERT_NE(abi->text_table_type("contract_row"), nullptr);
    EXPECT_EQ(*abi->text_table_type("contract_row"), "contract_row");
    EXPECT_EQ(*abi->table_type(*tovi::Name::make("account")), "account");
    EXPECT_EQ(abi->text_table_type("account"), nullptr);

    auto again = ABI::from_str(abi->to_json());
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->to_definition(), abi->to_definition());
    std::vector<std::string> order;
    for (const auto& t : abi->to_definition().tables) order.push_back(t.name_text());
    EXPECT_EQ(order.at(0), "account");
    EXPECT_EQ(order.at(1), "account_metadata");
    EXPECT_EQ(order.at(2), "code");

    Bytes bin;
    auto written = abi->to_bin(bin);
    ASSERT_FALSE(written);
    EXPECT_EQ(error_text(written),
              "encode error: table name `account_metadata` is not a chain name: the binary form of the document cannot hold it");

    // Two tables of the same text name are as much a duplicate as two of one chain name;
    // a text-named table's type must resolve like any other.
    auto twice = ABI::from_str(R"({"version":"eosio::abi/1.1","structs":[{"name":"s","fields":[]}],
        "tables":[{"name":"t_1","type":"s","key_names":[]},{"name":"t_1","type":"s","key_names":[]}]})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(error_text(twice), "integrity error: duplicate table definition detected");
    auto unknown = ABI::from_str(R"({"version":"eosio::abi/1.1","tables":[{"name":"t_1","type":"nope","key_names":[]}]})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(error_text(unknown).find("invalid type `nope` used in table 't_1'"), std::string::npos);
}
