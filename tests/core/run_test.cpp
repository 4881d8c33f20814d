/*
 * Checks that read_run turns a node's transaction answer into a run holding usage figures, a
 * failure object and one flat list of traces. It also checks that decode_return_values fills one
 * return value per trace, using an ABI lookup keyed by account. return_values_wanted gives the
 * accounts whose ABIs that lookup will be asked for, so a caller can fetch them before decoding.
 * Decode errors carry the trace index and the contract::action that failed to read.
 */
#include "tovi/chain/run.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using tovi::testing::parse;

namespace {

// Unwraps without a check, so only texts known to be valid names may be passed.
tovi::Name name(const char* text) { return *tovi::Name::make(text); }

// Built once on first call and shared by every lookup here. `get` returns uint16, so "0700" reads
// little-endian as 7, and `list` returns a string list, so "01026869" reads as a one-element list.
const tovi::ABI& result_abi() {
    static const tovi::ABI abi = *tovi::ABI::from_str(R"({"version":"eosio::abi/1.2",
        "action_results":[{"name":"get","result_type":"uint16"},{"name":"list","result_type":"string[]"}]})");
    return abi;
}

}  // namespace

// A node that nests inline traces runs each right after its parent; one that lists them
// flat is taken in its order. Every trace's value is decoded, inline ones included.
TEST(Runs, EveryTraceInOrderWithItsReturnValue) {
    // Ordinal 1 carries 3 and 4 inline, and 2 comes after it, so the flat order is 1, 3, 4, 2 and
    // traces[1] is ordinal 3.
    auto run = tovi::read_run(parse(R"({"transaction_id":"ab","processed":{"id":"ab","elapsed":30,"net_usage":96,
        "receipt":{"status":"executed","cpu_usage_us":120,"net_usage_words":12},"except":null,
        "action_traces":[
          {"action_ordinal":1,"act":{"account":"c","name":"get"},"return_value_hex_data":"0700",
           "inline_traces":[{"action_ordinal":3,"act":{"account":"d","name":"list"},"return_value_hex_data":"01026869"},
                            {"action_ordinal":4,"act":{"account":"e","name":"get"},"return_value_hex_data":"0100"}]},
          {"action_ordinal":2,"act":{"account":"c","name":"none"},"return_value_hex_data":""}]}})"));
    ASSERT_TRUE(run) << tovi::full_error_message(run.error());
    EXPECT_EQ(run->transaction_id, "ab");
    EXPECT_EQ(run->cpu_usage_us, 120);
    EXPECT_EQ(run->net_usage, 96);
    EXPECT_EQ(run->elapsed_us, 30);
    EXPECT_TRUE(run->failure.is_null());
    ASSERT_EQ(run->traces.size(), 4u);
    EXPECT_EQ(*run->traces[1].get("action_ordinal"), tovi::JsonValue(std::uint64_t{3}));
    // c owns two traces but is listed once, and the accounts come in the order they first appear
    // in the flattened list.
    EXPECT_EQ(tovi::return_values_wanted(*run), (std::vector<tovi::Name>{name("c"), name("d"), name("e")}));
    // `e` has no ABI known: its value stays null.
    auto ok = tovi::decode_return_values(*run, [](tovi::Name account) -> const tovi::ABI* {
        return account == name("e") ? nullptr : &result_abi();
    });
    ASSERT_TRUE(ok);
    // Decoding still succeeds when the lookup gives no ABI for an account (e at index 2); only
    // that trace's value is left null.
    EXPECT_EQ(run->return_values[0], tovi::JsonValue(std::uint64_t{7}));
    EXPECT_EQ(run->return_values[1], parse(R"(["hi"])"));
    EXPECT_TRUE(run->return_values[2].is_null());
    EXPECT_TRUE(run->return_values[3].is_null());  // returned nothing
}

// A failed transaction still reads: with receipt null no CPU figure is set, and the except object
// becomes failure. An answer shaped like table rows is refused, with its JSON quoted in the
// message.
TEST(Runs, FailuresAndAnswersThatAreNoTrace) {
    auto failed = tovi::read_run(parse(R"({"processed":{"id":"cd","receipt":null,"action_traces":[],
        "except":{"code":3040003,"name":"tx_no_auths"}}})"));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->cpu_usage_us.has_value());
    EXPECT_EQ(*failed->failure.get("name"), tovi::JsonValue("tx_no_auths"));

    auto none = tovi::read_run(parse(R"({"rows":[]})"));
    ASSERT_FALSE(none);
    EXPECT_EQ(tovi::full_error_message(none.error()), R"(Nodeos error: not a transaction trace: {"rows":[]})");

    // A value that does not read as its type names the trace and the action.
    auto garbled = tovi::read_run(parse(R"({"processed":{"action_traces":[
        {"act":{"account":"c","name":"get"},"return_value_hex_data":"07"}]}})"));
    ASSERT_TRUE(garbled);
    // One byte "07" where uint16 needs two, so the read fails on trace 0 and the error names
    // c::get.
    auto bad = tovi::decode_return_values(*garbled, [](tovi::Name) { return &result_abi(); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().trace, 0u);
    EXPECT_EQ(bad.error().where, "c::get");
}
