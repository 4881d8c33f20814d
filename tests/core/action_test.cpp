/*
 * Tests PermissionLevel and Action in their text, JSON and binary forms. It covers reading
 * permission lists from JSON and building an action whose data is either a hex string or an
 * argument object packed through an ABI. That ABI is looked up by the account's name, or given
 * directly with the _abi variants. Other checks pin the order of validation steps in
 * Action::from_json, the packing paths with_data and with_data_abi, and decoding back with
 * decode_data. Every error is compared by its full_error_message text.
 */
#include "tovi/chain/action.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using tovi::testing::parse;

namespace {

// Shorthand for the whole error chain, so each comparison sees every cause's text.
std::string full(const tovi::Error& e) { return tovi::full_error_message(e); }

// The decoded JSON text is compared with this string, so its member order and spacing must match
// what decoding writes out.
constexpr const char* transfer_args = R"({"from":"alice","to":"bob","quantity":"1.0000 SYS","memo":"hi"})";

}  // namespace

TEST(PermissionLevel, FormsAndBinary) {
    tovi::PermissionLevel p{*tovi::Name::make("eosio"), *tovi::Name::make("active")};
    EXPECT_EQ(p.to_string(), "eosio@active");
    EXPECT_EQ(tovi::to_json_string(p.to_json()), R"({"actor":"eosio","permission":"active"})");
    tovi::Bytes out;
    p.to_bin(out);
    // actor is written first, then permission, 8 bytes each, so one level is 16 bytes, or 32 hex
    // digits.
    EXPECT_EQ(out.to_hex(), "0000000000ea305500000000a8ed3232");
    EXPECT_EQ(tovi::permission_levels_debug({p, p}), "[eosio@active, eosio@active]");
    EXPECT_EQ(tovi::permission_levels_debug({}), "[]");
}

TEST(PermissionLevel, ReaderAcceptsObjectsAndPairs) {
    // An entry may be an object, in which an extra member such as weight is ignored, or a
    // two-element [actor, permission] array.
    auto levels = tovi::read_permission_levels(
        R"([{"actor":"a","permission":"active","weight":1},["b","owner"]])");
    ASSERT_TRUE(levels.has_value()) << levels.error().message();
    ASSERT_EQ(levels->size(), 2u);
    EXPECT_EQ((*levels)[0].to_string(), "a@active");
    EXPECT_EQ((*levels)[1].to_string(), "b@owner");

    struct Case {
        const char* text;
        const char* message_prefix;
    };
    for (auto c : {
             Case{"null", "invalid type: null, expected a sequence"},
             Case{R"([{"actor":"a"}])", "missing field `permission`"},
             Case{R"([{"actor":"a","actor":"b","permission":"x"}])", "duplicate field `actor`"},
             Case{R"([["a"]])", "invalid length 1, expected struct PermissionLevel with 2 elements"},
             Case{R"([["a","b","c"]])", "trailing characters"},
             Case{R"([{"actor":"A","permission":"x"}])", "Name not properly normalized"},
         }) {
        auto r = tovi::read_permission_levels(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        // rfind with position 0 succeeds only at index 0, which makes it a starts-with test.
        EXPECT_EQ(r.error().message().rfind(c.message_prefix, 0), 0u) << r.error().message();
        EXPECT_NE(r.error().message().find(" at line 1 column "), std::string::npos) << r.error().message();
    }
}

TEST(Action, FromJsonWithHexAndWithArguments) {
    // String data is read as hex regardless of case and printed back in lower case.
    auto a = tovi::Action::from_json(parse(R"({"account":"eosio","name":"noop","authorization":[],"data":"0A0b"})"));
    ASSERT_TRUE(a.has_value()) << full(a.error());
    EXPECT_EQ(a->data.to_hex(), "0a0b");
    EXPECT_EQ(a->debug_string(), "Action(eosio::noop [] data=0a0b)");

    auto empty = tovi::Action::from_json(parse(R"({"account":"eosio","name":"noop","authorization":[],"data":""})"));
    ASSERT_TRUE(empty.has_value());
    tovi::Bytes out;
    empty->to_bin(out);
    // An empty hex string gives empty data. The two 8-byte names account for 16 of the 18 bytes,
    // leaving two for the empty authorization list and the empty data.
    EXPECT_EQ(out.size(), 18u);

    // Object data is packed through the ABI found for eosio.token. to_json writes authorization in
    // object form even though it was read as a pair, and it writes data as the decoded arguments.
    auto transfer = tovi::Action::from_json(parse(std::string(R"({"account":"eosio.token","name":"transfer",)") +
                                                  R"("authorization":[["alice","active"]],"data":)" + transfer_args +
                                                  "}"));
    ASSERT_TRUE(transfer.has_value()) << full(transfer.error());
    auto decoded = transfer->decode_data();
    ASSERT_TRUE(decoded.has_value()) << full(decoded.error());
    EXPECT_EQ(tovi::to_json_string(*decoded), transfer_args);
    auto record = transfer->to_json();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(tovi::to_json_string(*record),
              std::string(R"({"account":"eosio.token","name":"transfer","authorization":[{"actor":"alice","permission":"active"}],"data":)") +
                  transfer_args + "}");
}

TEST(Action, FromJsonErrorsInStepOrder) {
    // Each case supplies just enough to pass the steps before the failing one: account, name,
    // authorization, data. An account that is not a valid name fails at the ABI lookup when data
    // is an object. With hex data it reaches name validation instead.
    struct Case {
        const char* json;
        const char* message;
    };
    for (auto c : {
             Case{R"({"account":5})", "Cannot convert action['account'] to str, actual type: Number(5)"},
             Case{R"({"account":"a"})", "Cannot convert action['name'] to str, actual type: Null"},
             Case{R"({"account":"a","name":"b"})",
                  "could not match JSON object to action: invalid type: null, expected a sequence at line 1 column 4"},
             Case{R"({"account":"a","name":"b","authorization":[],"data":"abc"})",
                  "invalid hex representation: Odd number of digits"},
             Case{R"({"account":"Not A Name","name":"b","authorization":[],"data":{}})",
                  "ABI error: unknown ABI with name: 'Not A Name'"},
             Case{R"({"account":"A","name":"b","authorization":[],"data":""})",
                  "Invalid name: Name not properly normalized (given name: \"A\", normalized: \"\")"},
         }) {
        auto a = tovi::Action::from_json(parse(c.json));
        ASSERT_FALSE(a.has_value()) << c.json;
        EXPECT_EQ(full(a.error()), c.message);
    }
}

TEST(Action, WithDataKeepsTheActionOnFailure) {
    tovi::Action a{*tovi::Name::make("eosio.token"), *tovi::Name::make("transfer"), {}, {}};
    // with_data returns a new action and leaves `a` reusable after a failure. Arguments are packed
    // in member order, so the first absent member after from is reported: `to`.
    auto packed = tovi::Action::with_data(a, parse(transfer_args));
    ASSERT_TRUE(packed.has_value()) << full(packed.error());
    EXPECT_FALSE(packed->data.empty());
    auto bad = tovi::Action::with_data(a, parse(R"({"from":"alice"})"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(full(bad.error()).rfind("ABI error: encode error: missing field 'to'", 0), 0u) << full(bad.error());
    tovi::Action unknown{*tovi::Name::make("nobody"), *tovi::Name::make("x"), {}, {}};
    EXPECT_EQ(full(tovi::Action::with_data(unknown, parse("{}")).error()), "ABI error: unknown ABI with name: 'nobody'");
}

TEST(Action, DecodeIgnoresTrailingBytes) {
    auto a = tovi::Action::from_json(parse(std::string(R"({"account":"eosio.token","name":"transfer","authorization":[],"data":)") +
                                           transfer_args + "}"));
    ASSERT_TRUE(a.has_value());
    // One extra byte after the packed arguments still decodes successfully.
    a->data.push_back(0xff);
    EXPECT_TRUE(a->decode_data().has_value());
}

TEST(Action, ArgumentsAreTheTypeTheActionsTableDeclares) {
    // Action `act` has type `args`; no action declares `other`, which packs as its name's type.
    auto abi = tovi::ABI::from_str(R"({"version":"eosio::abi/1.1","structs":[
        {"name":"args","base":"","fields":[{"name":"x","type":"uint8"}]},
        {"name":"act","base":"","fields":[{"name":"x","type":"uint64"}]},
        {"name":"other","base":"","fields":[{"name":"x","type":"uint16"}]}],
        "actions":[{"name":"act","type":"args","ricardian_contract":""}]})");
    ASSERT_TRUE(abi.has_value()) << full(abi.error());
    // `act` packs its arguments with `args`, the type its action entry declares: x=1 as uint8
    // gives 01, not eight bytes for the struct named act. `other` has no action entry, so its own
    // struct is used: x as uint16 gives 0100.
    for (auto [name, hex] : {std::pair{"act", "01"}, std::pair{"other", "0100"}}) {
        tovi::Action a{*tovi::Name::make("someone"), *tovi::Name::make(name), {}, {}};
        auto packed = tovi::Action::with_data_abi(a, parse(R"({"x":1})"), *abi);
        ASSERT_TRUE(packed.has_value()) << full(packed.error());
        EXPECT_EQ(packed->data.to_hex(), hex) << name;
        auto decoded = packed->decode_data_with_abi(*abi);
        ASSERT_TRUE(decoded.has_value()) << full(decoded.error());
        EXPECT_EQ(tovi::to_json_string(*decoded), R"({"x":1})") << name;
    }
}
