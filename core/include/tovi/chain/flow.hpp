// The road of a transaction to a node and back: linking it to the node's current
// block, sending it, reading the node's answer (its trace, or its error), and following
// it until it is final. Every operation that talks to the node takes the caller's
// AbortCheck (see APIClient).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/api/client.hpp"
#include "tovi/chain/transaction.hpp"

namespace tovi {

// Sets the reference block, chain ID and expiration (head block time + `expire_in` s) from the
// node's chain information, and stores the client. On failure the fields changed so
// far stay changed; expiration and client keep their old values.
Result<void, TransactionError> link(Transaction& tx, std::shared_ptr<const APIClient> client, AbortCheck abort = {},
                                    std::uint32_t expire_in = 120);

// The path of link's request.
inline constexpr std::string_view info_path = "/v1/chain/get_info";

// link's second half, for a caller that made the request itself: the node's chain
// information (or the request's failure) applied to the transaction, as link does.
Result<void, TransactionError> link_with_info(Transaction& tx, std::shared_ptr<const APIClient> client,
                                              Result<JsonValue, HttpError> info, std::uint32_t expire_in = 120);

struct SendOptions {
    // Set: the node is asked to retry the transaction for that many blocks (0: until it
    // is irreversible), through /v1/chain/send_transaction2. Unset: push_transaction.
    std::optional<std::uint16_t> retry_blocks;
    // send_transaction2 only: a failed transaction comes back as a trace with its
    // "except" rather than as an error answer.
    bool return_failure_trace = true;
};

// Posts the signed transaction's body to the node: `send` checks the HTTP status and
// that the answer is a push result (a failed trace is a NodeosError), `send_unchecked`
// posts to /v1/chain/push_transaction and returns the node's answer whatever the status.
Result<JsonValue, TransactionError> send(const SignedTransaction& tx, const SendOptions& options = {},
                                         AbortCheck abort = {});
Result<JsonValue, TransactionError> send_unchecked(const SignedTransaction& tx, AbortCheck abort = {},
                                                   APIClient::AnswerSource* source = nullptr);

// The request that sends a signed transaction: checked, as send makes it; unchecked, to
// /v1/chain/push_transaction, as send_unchecked and push_action make it. Refused for a
// transaction that is not linked.
struct PushRequest {
    std::string path;
    JsonValue params;
    bool checked = true;
};
Result<PushRequest, TransactionError> push_request(const SignedTransaction& tx, const SendOptions& options = {},
                                                   bool checked = true);
// send's outcome of the answer to its (checked) request, from `source`.
Result<JsonValue, TransactionError> send_outcome(const SignedTransaction& tx, Result<JsonValue, HttpError> answer,
                                                 const APIClient::AnswerSource& source);

struct PushOptions {
    // The arguments are packed with `abi` when given, else with the registry's ABI.
    const ABI* abi = nullptr;
    // The action's authorization; empty: actor@permission.
    std::vector<PermissionLevel> authorization;
    Name permission{0x3232eda800000000ULL};  // active
    // Members of the arguments that name no field are refused.
    bool strict = false;
};

// One action linked, signed with each key, sent, and its trace read; the node's answer.
// A failure once the transaction was sent carries its ID (TransactionError::transaction_id).
Result<JsonValue, TransactionError> push_action(std::shared_ptr<const APIClient> client, Name actor,
                                                std::span<const PrivateKey* const> keys, Name contract, Name action,
                                                const JsonValue& args, AbortCheck abort, const PushOptions& options);
// One action, authorized by actor@active and signed with `signing_key`.
Result<JsonValue, TransactionError> push_action(std::shared_ptr<const APIClient> client, Name actor,
                                                const PrivateKey& signing_key, Name contract, Name action,
                                                const JsonValue& args, AbortCheck abort = {}, const ABI* abi = nullptr);

// push_action in steps, for a caller that makes the requests itself: the transaction of
// the one action (not linked yet), and the outcome of the answer to its unchecked push.
Result<Transaction, TransactionError> push_action_transaction(Name actor, Name contract, Name action,
                                                              const JsonValue& args, const PushOptions& options);
Result<JsonValue, TransactionError> push_action_outcome(const SignedTransaction& tx,
                                                        Result<JsonValue, HttpError> answer,
                                                        APIClient::AnswerSource source);

// The outcome of a node's answer: console outputs on success, error lines on failure.
struct TraceOutcome {
    bool success = false;
    std::vector<std::string> entries;
};

TraceOutcome parse_trace(const JsonValue& answer);

// Logs the console output (or the error lines) and turns a failure into NodeosError.
Result<void, TransactionError> log_tx_trace(const JsonValue& answer);

// ---- following a transaction until it is final

enum class FinalState {
    Executed,      // in a block
    Irreversible,  // in an irreversible block
};

struct WaitOptions {
    FinalState until = FinalState::Irreversible;
    std::optional<double> timeout = 120.0;  // seconds; nullopt: no limit
    std::chrono::milliseconds poll_interval{250};
};

class WaitError final : public Error {
public:
    enum class Kind {
        Failed,    // the node reports the transaction failed
        Expired,   // the node does not know it, and its expiration has passed
        TimedOut,  // the state was not reached in time
        Network,   // a status request failed (the HTTP error is the source)
        InvalidId,  // the transaction ID is not 64 hex digits: nothing is asked
    };
    WaitError(Kind k, std::string transaction_id) : kind(k), transaction_id(std::move(transaction_id)) {}
    // Failed: "transaction {id} failed"; Expired: "transaction {id} is unknown to the node
    // after its expiration {expiration}"; TimedOut: "transaction {id} not {until} within
    // {seconds} s (last state: {state})"; Network: "cannot get the status of transaction {id}";
    // InvalidId: "invalid transaction ID {id quoted as inputs are}: expected 64 hex digits".
    std::string message() const override;

    Kind kind;
    std::string transaction_id;
    FinalState until = FinalState::Irreversible;  // TimedOut
    double seconds = 0;                           // TimedOut: the limit
    std::string state;                            // the last state reported ("" if none)
    std::string expiration;                       // Expired
    std::shared_ptr<const JsonValue> status;      // the last status answer, if any
};

// Polls /v1/chain/get_transaction_status until the transaction reaches `until`, and
// returns that status answer. States are the node's ("LOCALLY_APPLIED", "IN_BLOCK",
// "IRREVERSIBLE", "FORKED_OUT", "FAILED", "UNKNOWN"; "EXECUTED" counts as in a block).
Result<JsonValue, WaitError> wait_for(const APIClient& client, std::string_view transaction_id,
                                      const WaitOptions& options = {}, AbortCheck abort = {});

// The error of a text that is no transaction ID (not 64 hex digits), which wait_for
// refuses before asking the node; nothing for an ID.
std::optional<WaitError> invalid_transaction_id(std::string_view transaction_id);

// wait_for in steps, for a caller that makes the requests and the pauses itself (and
// has refused an invalid ID first): post
// `request()` to status_path; give each answer to `answered`, which ends the wait or
// asks for a pause of options.poll_interval before the next request; past `deadline()`
// (a request in flight is then abandoned) the wait ends with `timed_out()`.
inline constexpr std::string_view status_path = "/v1/chain/get_transaction_status";
class WaitPoll {
public:
    WaitPoll(std::string_view transaction_id, const WaitOptions& options);
    ~WaitPoll();
    WaitPoll(const WaitPoll&) = delete;
    WaitPoll& operator=(const WaitPoll&) = delete;

    const JsonValue& request() const noexcept;
    const WaitOptions& options() const noexcept;
    std::optional<std::chrono::steady_clock::time_point> deadline() const noexcept;
    // The end of the wait, or nothing: poll again after the pause.
    std::optional<Result<JsonValue, WaitError>> answered(Result<JsonValue, HttpError> answer);
    WaitError timed_out() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tovi
