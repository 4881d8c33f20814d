#include "tovi/chain/flow.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include "log_capture.hpp"

using tovi::testing::parse;

TEST(Traces, ConsoleOutputOfActionsAndInlineActions) {
    auto outcome = tovi::parse_trace(parse(R"({"transaction_id":"ab","processed":{"action_traces":[
        {"console":"hi","inline_traces":[{"console":"in\nner"},{"console":""}]},
        {"console":"","inline_traces":[]}]}})"));
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.entries, (std::vector<std::string>{"\"hi\"", "\"in\\nner\""}));
}

TEST(Traces, MalformedAndErrorAnswers) {
    struct Case {
        const char* answer;
        std::vector<std::string> entries;
    };
    for (const auto& c : {
             Case{R"({"processed":{}})", {"malformed trace"}},
             Case{R"({"processed":{"action_traces":[{"console":5,"inline_traces":[]}]}})", {"malformed trace"}},
             Case{R"({"processed":{"action_traces":[{"console":"x"}]}})", {"malformed trace"}},
             Case{R"({"error":{"what":"boom"}})", {"\"boom\"", "null"}},
             Case{R"({"error":{"what":"boom","details":[{"message":"bad"}]}})", {"\"boom\"", "\"bad\""}},
             Case{R"({"x":1})", {"Unhandled case!! {\n  \"x\": 1\n}"}},
         }) {
        auto outcome = tovi::parse_trace(parse(c.answer));
        EXPECT_FALSE(outcome.success) << c.answer;
        EXPECT_EQ(outcome.entries, c.entries) << c.answer;
    }
}

TEST(Traces, LogTxTraceTurnsFailuresIntoNodeosErrors) {
    EXPECT_TRUE(tovi::log_tx_trace(parse(R"({"processed":{"action_traces":[]}})")).has_value());
    auto failed = tovi::log_tx_trace(parse(R"({"error":{"what":"boom","details":[{"message":"bad"}]}})"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(tovi::full_error_message(failed.error()), "Nodeos error: \"boom\"\n\"bad\"");
}

TEST(Traces, ConsoleLinesAreLogged) {
    tovi::testing::ScopedCapture capture(tovi::log::Level::Debug);
    auto answer = parse(R"({"transaction_id":"ab","processed":{"action_traces":[{"console":"hi","inline_traces":[]}]}})");
    ASSERT_TRUE(tovi::log_tx_trace(answer).has_value());
    const auto& events = capture.listener->events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].field("message"), "Console output for tx: ab");
    EXPECT_EQ(events[1].field("line"), "\"hi\"");
    EXPECT_EQ(events[1].level, tovi::log::Level::Debug);
    EXPECT_EQ(events[1].target, "tovi::chain");

    capture.listener->events.clear();
    ASSERT_FALSE(tovi::log_tx_trace(parse(R"({"error":{"what":"x"}})")).has_value());
    ASSERT_EQ(capture.listener->events.size(), 1u);
    EXPECT_EQ(capture.listener->events[0].field("message"), "no transaction ID in nodeos log");
    EXPECT_EQ(capture.listener->events[0].level, tovi::log::Level::Warn);
}

TEST(Link, UnreachableNodeLeavesTheTransactionAlone) {
    tovi::Transaction tx;
    tx.expiration = tovi::TimePointSec(77);
    auto r = tovi::link(tx, tovi::APIClient::make("http://127.0.0.1:1"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tovi::full_error_message(r.error()).rfind("network error: cannot get chain info\ndetails: ", 0), 0u);
    EXPECT_EQ(tx.expiration.value(), 77u);
    EXPECT_EQ(tx.client, nullptr);
}

TEST(Send, UnlinkedTransactionFailsBeforeAnyRequest) {
    tovi::SignedTransaction tx;
    auto r = tovi::send(tx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tovi::full_error_message(r.error()), "unlinked transaction: cannot send transaction");
}

TEST(PushAction, UnregisteredContractFailsBeforeAnyRequest) {
    auto r = tovi::push_action(tovi::APIClient::make("http://127.0.0.1:1"), *tovi::Name::make("alice"),
                               tovi::PrivateKey::eosio_dev(), *tovi::Name::make("nobody"), *tovi::Name::make("x"),
                               tovi::JsonValue(tovi::JsonObject()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tovi::full_error_message(r.error()), "invalid action: ABI error: unknown ABI with name: 'nobody'");
}
