/*
 * Tests the chain flow helpers. parse_trace and log_tx_trace read push answers, link fills a
 * transaction from get_info, send chooses between push_transaction and send_transaction2,
 * push_action is checked for its failures, and wait_for polls a transaction's status. The first
 * tests run with no node, against loopback port 1 or with failures that happen locally. The later
 * ones use a TestServer whose handler lambda scripts answers by path and reads test-local state
 * that the test changes between calls. Clients are made with a 5 s timeout and no retries, so each
 * failure surfaces on the first attempt.
 */
#include "tovi/chain/flow.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include "log_capture.hpp"
#include "test_server.hpp"

#include <chrono>
#include <mutex>

// Options are written with designated initializers that name only what a test changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using tovi::testing::parse;

TEST(Traces, ConsoleOutputOfActionsAndInlineActions) {
    // Console output of each action trace and of its inline traces is collected in order. Empty
    // outputs are skipped, and each line is JSON-quoted, so the newline in "in\nner" appears
    // escaped.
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
    // A missing action_traces, a non-string console or a missing inline_traces gives "malformed
    // trace". Error answers give "what" followed by each details message, or null when details is
    // absent. Any other shape gives "Unhandled case!!" with the answer pretty-printed.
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
    // The failure entries are joined with newlines after the "Nodeos error: " prefix.
    EXPECT_EQ(tovi::full_error_message(failed.error()), "Nodeos error: \"boom\"\n\"bad\"");
}

TEST(Traces, ConsoleLinesAreLogged) {
    tovi::testing::ScopedCapture capture(tovi::log::Level::Debug);
    auto answer = parse(R"({"transaction_id":"ab","processed":{"action_traces":[{"console":"hi","inline_traces":[]}]}})");
    ASSERT_TRUE(tovi::log_tx_trace(answer).has_value());
    const auto& events = capture.listener->events;
    // The first event is a header naming the transaction ID. Then comes one Debug event per
    // console line on target tovi::chain, carrying the line in a "line" field.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].field("message"), "Console output for tx: ab");
    EXPECT_EQ(events[1].field("line"), "\"hi\"");
    EXPECT_EQ(events[1].level, tovi::log::Level::Debug);
    EXPECT_EQ(events[1].target, "tovi::chain");

    capture.listener->events.clear();
    // An error answer has no transaction_id, so the only event is a Warn.
    ASSERT_FALSE(tovi::log_tx_trace(parse(R"({"error":{"what":"x"}})")).has_value());
    ASSERT_EQ(capture.listener->events.size(), 1u);
    EXPECT_EQ(capture.listener->events[0].field("message"), "no transaction ID in nodeos log");
    EXPECT_EQ(capture.listener->events[0].level, tovi::log::Level::Warn);
}

TEST(Link, UnreachableNodeLeavesTheTransactionAlone) {
    tovi::Transaction tx;
    tx.expiration = tovi::TimePointSec(77);
    // Loopback port 1 is used as an address where get_info fails.
    auto r = tovi::link(tx, tovi::APIClient::make("http://127.0.0.1:1"));
    ASSERT_FALSE(r.has_value());
    // rfind at position 0 tests for a prefix, since the details after it vary.
    EXPECT_EQ(tovi::full_error_message(r.error()).rfind("network error: cannot get chain info\ndetails: ", 0), 0u);
    // A failed link leaves both the expiration and the client untouched.
    EXPECT_EQ(tx.expiration.value(), 77u);
    EXPECT_EQ(tx.client, nullptr);
}

TEST(Send, UnlinkedTransactionFailsBeforeAnyRequest) {
    tovi::SignedTransaction tx;
    // A default SignedTransaction has no client, so send fails locally.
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

// ---- against a scripted node

namespace {

using tovi::testing::Request;
using tovi::testing::response;
using tovi::testing::TestServer;

constexpr const char* chain_id = "5ef3e6cfcd512c47a77ea95b85d8a0c992dfad3a2f45de8fe7012ce048717163";
constexpr const char* block_id = "0000006400000000785634120000000000000000000000000000000000000000";

// The chain ID and block ID are fixed, and only the head block time varies.
std::string info_with_head_time(std::string_view time) {
    return std::string(R"({"chain_id":")") + chain_id + R"(","last_irreversible_block_id":")" + block_id +
           R"(","head_block_time":")" + std::string(time) + R"("})";
}

std::shared_ptr<tovi::APIClient> quick_client(const TestServer& server) {
    return *tovi::APIClient::with_options(server.url(), tovi::ClientOptions{.timeout = 5.0, .retries = 0});
}

tovi::SignedTransaction signed_via(const std::shared_ptr<tovi::APIClient>& client) {
    tovi::Transaction tx;
    EXPECT_TRUE(tovi::link(tx, client).has_value());
    auto s = tx.sign(tovi::PrivateKey::eosio_dev());
    EXPECT_TRUE(s.has_value());
    return *s;
}

}  // namespace

TEST(Link, ExpirationNeverWrapsPastTheLastSecond) {
    std::string head_time;
    // The handler reads head_time at request time, so changing it between link calls changes the
    // node's answer.
    TestServer node([&](const Request&) { return response(200, info_with_head_time(head_time)); });
    auto client = quick_client(node);
    // The last second the chain can count is 2106-02-07T06:28:15.
    head_time = "2106-02-07T06:26:15";
    tovi::Transaction tx;
    ASSERT_TRUE(tovi::link(tx, client).has_value());
    // 06:26:15 + 120 s = 06:28:15, the last second the chain can count, which is stored as
    // 0xFFFFFFFF.
    EXPECT_EQ(tx.expiration.value(), 0xFFFFFFFFu);

    // One second later the expiration would be 06:28:16, beyond the range, so link refuses instead
    // of wrapping.
    head_time = "2106-02-07T06:26:16";
    tovi::Transaction late;
    late.expiration = tovi::TimePointSec(77);
    auto r = tovi::link(late, client);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tovi::full_error_message(r.error()),
              "Nodeos error: chain info 'head_block_time' leaves no room for an expiration 120 s later: "
              "2106-02-07T06:26:16");
    EXPECT_EQ(late.expiration.value(), 77u);
    EXPECT_EQ(late.client, nullptr);
}

TEST(Send, AnswersThatAreNotPushResultsAreErrors) {
    std::string answer;
    TestServer node([&](const Request& req) {
        // get_info is answered normally, and every other path gets the scripted answer with status
        // 202.
        if (req.path() == "/v1/chain/get_info") return response(200, info_with_head_time("2024-01-01T00:00:00"));
        return response(202, answer);
    });
    auto signed_tx = signed_via(quick_client(node));
    struct Case {
        std::string answer;
        std::string error;  // empty: success
    };
    const std::string big(3000, 'x');
    // A success needs a string transaction_id and a processed object. Anything else is refused,
    // and the raw answer is echoed in the error.
    const Case cases[] = {
        {R"({"transaction_id":"ab","processed":{"action_traces":[],"except":null}})", ""},
        {R"({"ok":true})", R"(Nodeos error: not a push result: {"ok":true})"},
        {R"({"transaction_id":"ab"})", R"(Nodeos error: not a push result: {"transaction_id":"ab"})"},
        {R"({"transaction_id":5,"processed":{}})", R"(Nodeos error: not a push result: {"transaction_id":5,"processed":{}})"},
        {"[]", "Nodeos error: not a push result: []"},
        // A long answer is shown cut.
        {R"({"x":")" + big + R"("})", "Nodeos error: not a push result: {\"x\":\"" + big.substr(0, 1994) + "..."},
    };
    for (const auto& c : cases) {
        answer = c.answer;
        auto r = tovi::send(signed_tx);
        EXPECT_EQ(tovi::testing::error_text(r), c.error.empty() ? "<no error>" : c.error) << c.answer;
    }
}

TEST(Send, RetriedPushesGoThroughSendTransaction2) {
    std::string answer = R"({"transaction_id":"ab","processed":{"action_traces":[]}})";
    TestServer node([&](const Request& req) {
        if (req.path() == "/v1/chain/get_info") return response(200, info_with_head_time("2024-01-01T00:00:00"));
        return response(202, answer);
    });
    auto signed_tx = signed_via(quick_client(node));
    // The plain push sends this JSON of the signed transaction unchanged as its body.
    const std::string body = tovi::to_json_string(signed_tx.to_json());

    ASSERT_TRUE(tovi::send(signed_tx).has_value());
    EXPECT_EQ(node.requests().back().path(), "/v1/chain/push_transaction");
    EXPECT_EQ(node.requests().back().body, body);

    // Setting retry_blocks switches to send_transaction2, which wraps the transaction with
    // return_failure_trace (true by default), retry_trx and the block count.
    ASSERT_TRUE(tovi::send(signed_tx, tovi::SendOptions{.retry_blocks = 3}).has_value());
    EXPECT_EQ(node.requests().back().path(), "/v1/chain/send_transaction2");
    EXPECT_EQ(node.requests().back().body,
              R"({"return_failure_trace":true,"retry_trx":true,"retry_trx_num_blocks":3,"transaction":)" + body + "}");
    // An explicit retry_blocks of 0 still produces the wrapper body.
    ASSERT_TRUE(tovi::send(signed_tx, {.retry_blocks = 0, .return_failure_trace = false}).has_value());
    EXPECT_EQ(node.requests().back().body,
              R"({"return_failure_trace":false,"retry_trx":true,"retry_trx_num_blocks":0,"transaction":)" + body + "}");

    // A failed trace is the node's refusal, with its error object.
    answer = R"({"transaction_id":"ab","processed":{"action_traces":[],"except":{"code":3050003,
        "name":"eosio_assert_message_exception","message":"eosio_assert_message assertion failure",
        "stack":[{"context":{"level":"error"},"format":"assertion failure with message: ${s}","data":{"s":"no"}}]}}})";
    auto failed = tovi::send(signed_tx, {.retry_blocks = 3});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(tovi::full_error_message(failed.error()),
              "Nodeos error: \"eosio_assert_message assertion failure\"\n\"assertion failure with message: no\"");
    // chain_error keeps the except object, so callers can read its fields.
    ASSERT_NE(failed.error().chain_error, nullptr);
    EXPECT_EQ(failed.error().chain_error->get("name")->as_string(), "eosio_assert_message_exception");
}

TEST(PushAction, NodeErrorsCarryTheErrorObject) {
    TestServer node([&](const Request& req) {
        if (req.path() == "/v1/chain/get_info") return response(200, info_with_head_time("2024-01-01T00:00:00"));
        // An HTTP 500 answer with an error object is reported through its "what" and details, and
        // the object is kept in chain_error.
        return response(500, R"({"code":500,"error":{"code":3040005,"name":"expired_tx_exception","what":"Expired",
            "details":[{"message":"expired"}]}})");
    });
    auto r = tovi::push_action(quick_client(node), *tovi::Name::make("alice"), tovi::PrivateKey::eosio_dev(),
                               *tovi::Name::make("eosio.token"), *tovi::Name::make("transfer"),
                               tovi::testing::parse(R"({"from":"alice","to":"bob","quantity":"1.0000 SYS","memo":""})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tovi::full_error_message(r.error()), "Nodeos error: \"Expired\"\n\"expired\"");
    ASSERT_NE(r.error().chain_error, nullptr);
    EXPECT_EQ(r.error().chain_error->get("code")->as_uint(), 3040005u);
}

// A transaction ID to wait for: 64 hex digits.
const std::string wait_id = std::string(64, 'a');

TEST(WaitFor, FollowsTheStatesUntilFinal) {
    std::vector<std::string> states;
    std::size_t next = 0;
    std::mutex mutex;
    TestServer node([&](const Request& req) {
        std::lock_guard guard(mutex);
        EXPECT_EQ(req.body, R"({"id":")" + wait_id + R"("})");
        // The states are served in order, and once they run out the last one repeats. next still
        // counts every poll, so the number of polls is exact.
        const std::string& s = states[std::min(next++, states.size() - 1)];
        return response(200, s);
    });
    auto client = quick_client(node);
    auto status = [](std::string state, std::string extra = "") {
        return R"({"state":")" + state + "\"" + extra + "}";
    };
    constexpr auto fast = std::chrono::milliseconds(5);
    struct Case {
        std::vector<std::string> states;
        tovi::FinalState until;
        std::string error;        // empty: reached, with the last state given
        std::size_t polls;
    };
    const std::string exp = R"(,"expiration":"2024-01-01T00:02:00","head_timestamp":"2024-01-01T00:01:00.000")";
    const std::string past = R"(,"head_timestamp":"2024-01-01T00:02:00.500")";
    // For Irreversible, three polls are made. Executed stops at IN_BLOCK after two. FORKED_OUT is
    // not final, and a lowercase "irreversible" still ends an Executed wait. FAILED ends the wait
    // with an error. In the UNKNOWN case, the first UNKNOWN comes before any expiration is known,
    // and the second is before the 00:02:00 expiration. The fourth poll's head time of
    // 00:02:00.500 is past it, which ends the wait.
    const Case cases[] = {
        {{status("LOCALLY_APPLIED"), status("IN_BLOCK"), status("IRREVERSIBLE")}, tovi::FinalState::Irreversible, "", 3},
        {{status("LOCALLY_APPLIED"), status("IN_BLOCK"), status("IRREVERSIBLE")}, tovi::FinalState::Executed, "", 2},
        {{status("FORKED_OUT"), status("irreversible")}, tovi::FinalState::Executed, "", 2},
        {{status("LOCALLY_APPLIED"), status("FAILED")}, tovi::FinalState::Irreversible, "transaction " + wait_id + " failed", 2},
        // Unknown is only final once the expiration seen earlier has passed.
        {{status("UNKNOWN", past), status("LOCALLY_APPLIED", exp), status("UNKNOWN", exp), status("UNKNOWN", past)},
         tovi::FinalState::Irreversible,
         "transaction " + wait_id + " is unknown to the node after its expiration 2024-01-01T00:02:00", 4},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard guard(mutex);
            states = c.states;
            next = 0;
        }
        auto r = tovi::wait_for(*client, wait_id, {.until = c.until, .poll_interval = fast});
        EXPECT_EQ(tovi::testing::error_text(r), c.error.empty() ? "<no error>" : c.error) << c.states.back();
        EXPECT_EQ(next, c.polls) << c.states.back();
        // On success the result is the status from the last poll. On failure that status is
        // attached to the error.
        if (r) EXPECT_EQ(*r, tovi::testing::parse(c.states[c.polls - 1]));
        else ASSERT_NE(r.error().status, nullptr);
    }

    // The time limit, with the last state seen.
    states = {status("IN_BLOCK")};
    const auto start = std::chrono::steady_clock::now();
    // IN_BLOCK never becomes final, so only the 0.3 s limit ends this wait, polling every 50 ms.
    auto slow = tovi::wait_for(*client, wait_id, {.timeout = 0.3, .poll_interval = std::chrono::milliseconds(50)});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind, tovi::WaitError::Kind::TimedOut);
    // The message names the limit and the last state seen.
    EXPECT_EQ(slow.error().message(), "transaction " + wait_id + " not irreversible within 0.3 s (last state: IN_BLOCK)");
}

TEST(WaitFor, PausesBetweenPollsEndWithTheWait) {
    TestServer node([](const Request&) { return response(200, R"({"state":"LOCALLY_APPLIED"})"); });
    auto client = quick_client(node);
    auto always = [] { return true; };
    struct Case {
        const char* name;
        std::optional<double> timeout;
        bool abort;
        std::string message;
    };
    // The pause is far longer than any test: only the pause itself can end the wait.
    const Case cases[] = {
        {"the caller's check", std::nullopt, true, "cannot get the status of transaction " + wait_id + ": request abandoned"},
        {"the wait's limit", 0.2, false, "transaction " + wait_id + " not irreversible within 0.2 s (last state: LOCALLY_APPLIED)"},
    };
    for (const auto& c : cases) {
        // Recorded requests are reset, so the count of requests is per case.
        node.clear();
        // The ten-minute pause comes after the first poll. Either the abort check, which always
        // returns true, or the 0.2 s limit must end it, so exactly one request is made.
        auto r = tovi::wait_for(*client, wait_id, {.timeout = c.timeout, .poll_interval = std::chrono::minutes(10)},
                                c.abort ? tovi::AbortCheck(always) : tovi::AbortCheck());
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(tovi::full_error_message(r.error()), c.message) << c.name;
        // The state and the status from that single poll are kept in the error.
        EXPECT_EQ(r.error().state, "LOCALLY_APPLIED") << c.name;
        ASSERT_NE(r.error().status, nullptr) << c.name;
        EXPECT_EQ(node.requests().size(), 1u) << c.name;
    }
}

TEST(WaitFor, StatusRequestsThatFail) {
    // The server never answers. The 5 s stall timeout is longer than the wait's 0.3 s limit, so
    // the limit is what ends the hanging request. No status is ever seen, so the last state is
    // "none".
    TestServer node([&](const Request&) { return tovi::testing::hang; });
    auto client = *tovi::APIClient::with_options(node.url(), {.stall_timeout = 5.0, .retries = 0});
    // The wait's own limit cuts a status request that hangs.
    const auto start = std::chrono::steady_clock::now();
    auto r = tovi::wait_for(*client, wait_id, {.timeout = 0.3});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "transaction " + wait_id + " not irreversible within 0.3 s (last state: none)");

    auto down = *tovi::APIClient::with_options("http://127.0.0.1:" + std::to_string(tovi::testing::closed_port()),
                                               {.retries = 0});
    // A refused connection ends the wait at once as a Network error, not as a timeout.
    auto failed = tovi::wait_for(*down, wait_id);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, tovi::WaitError::Kind::Network);
    EXPECT_TRUE(tovi::full_error_message(failed.error()).starts_with("cannot get the status of transaction " + wait_id + ": "));
}
