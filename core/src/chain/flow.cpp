/*
 * Prepares, sends and follows chain transactions over an APIClient. link and link_with_info fill a
 * transaction's reference block, chain ID and expiration from the node's chain info and attach the
 * client, which push_request requires; push_action shows the order: build, link, sign, then post.
 * Answers pass through pushed, which turns transport failures and node refusals into
 * TransactionErrors carrying the transaction ID, and then through either checked_push_result or
 * the trace logging of log_tx_trace. The second half waits for a transaction to become final by
 * polling the transaction status endpoint: Watch keeps the deadline and the last answer, and both
 * the blocking wait_for and the step-by-step WaitPoll drive it.
 */
#include "tovi/chain/flow.hpp"

#include <limits>

#include "api/sliced_wait.hpp"
#include "chain/shown_answer.hpp"
#include "tovi/log.hpp"

namespace tovi {
namespace {

constexpr std::string_view chain_target = "tovi::chain";

const JsonValue* member(const JsonValue& v, std::string_view key) { return v.get(key); }

}  // namespace

Result<void, TransactionError> link(Transaction& tx, std::shared_ptr<const APIClient> client, AbortCheck abort,
                                    std::uint32_t expire_in) {
    // The chain info request uses the caller's abort check; if it fails, link_with_info reports
    // the failure like any other.
    auto info = client->get(info_path, abort);
    return link_with_info(tx, std::move(client), std::move(info), expire_in);
}

Result<void, TransactionError> link_with_info(Transaction& tx, std::shared_ptr<const APIClient> client,
                                              Result<JsonValue, HttpError> info, std::uint32_t expire_in) {
    // Checks run in order and each writes its fields as soon as it passes, so a failure after the
    // block ID leaves ref_block_num and ref_block_prefix already changed.
    if (!info) return std::unexpected(TransactionError::network("cannot get chain info", std::move(info.error())));

    const JsonValue* lib_id = member(*info, "last_irreversible_block_id");
    if (lib_id == nullptr || !lib_id->is_string())
        return std::unexpected(TransactionError::nodeos("chain info 'last_irreversible_block_id' is not a string"));
    auto block_id = Checksum256::from_hex(lib_id->as_string());
    if (!block_id)
        return std::unexpected(TransactionError::nodeos("chain info 'last_irreversible_block_id' is not an hex value"));
    const auto& b = block_id->bytes();
    // ref_block_num is bytes 2 and 3 of the block ID read big-endian; ref_block_prefix is bytes 8
    // to 11 read little-endian.
    tx.ref_block_num = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
    tx.ref_block_prefix = static_cast<std::uint32_t>(b[8]) | static_cast<std::uint32_t>(b[9]) << 8 |
                          static_cast<std::uint32_t>(b[10]) << 16 | static_cast<std::uint32_t>(b[11]) << 24;

    const JsonValue* chain_id_text = member(*info, "chain_id");
    if (chain_id_text == nullptr || !chain_id_text->is_string())
        return std::unexpected(TransactionError::nodeos("chain info 'chain_id' is not a string"));
    auto chain_id = Checksum256::from_hex(chain_id_text->as_string());
    if (!chain_id)
        return std::unexpected(TransactionError::invalid_chain_id(chain_id_text->as_string(), std::move(chain_id.error())));
    tx.chain_id = *chain_id;

    const JsonValue* head_time = member(*info, "head_block_time");
    if (head_time == nullptr || !head_time->is_string())
        return std::unexpected(TransactionError::nodeos("chain info 'head_block_time' is not a string"));
    auto head = TimePointSec::from_str(head_time->as_string());
    if (!head) return std::unexpected(TransactionError::wrap(TransactionError::Kind::DateTime, std::move(head.error())));

    // The chain counts seconds in 32 bits: an expiration past the last one would wrap to
    // 1970 and the transaction would be refused as expired.
    if (head->value() > std::numeric_limits<std::uint32_t>::max() - expire_in)
        return std::unexpected(TransactionError::nodeos("chain info 'head_block_time' leaves no room for an expiration " +
                                                        std::to_string(expire_in) +
                                                        " s later: " + head_time->as_string()));
    // A head time of second 1000 with expire_in 30 gives an expiration of 1030.
    tx.expiration = TimePointSec(head->value() + expire_in);
    // The client is stored last, so only a call that passes every check links the transaction.
    tx.client = std::move(client);
    return {};
}

Result<PushRequest, TransactionError> push_request(const SignedTransaction& tx, const SendOptions& options,
                                                   bool checked) {
    // The body is built before the client check. With retry_blocks set, a checked push goes to
    // send_transaction2, whose params wrap the transaction with the retry settings; that request
    // is always called checked.
    JsonValue body = tx.to_json();
    if (!tx.transaction.client) return std::unexpected(TransactionError::unlinked("cannot send transaction"));
    if (checked && options.retry_blocks) {
        JsonObject params;
        params.push_back_unchecked("return_failure_trace", options.return_failure_trace);
        params.push_back_unchecked("retry_trx", true);
        params.push_back_unchecked("retry_trx_num_blocks", std::uint64_t{*options.retry_blocks});
        params.push_back_unchecked("transaction", std::move(body));
        return PushRequest{"/v1/chain/send_transaction2", JsonValue(std::move(params)), true};
    }
    // Every other case posts the bare transaction, checked as asked.
    return PushRequest{"/v1/chain/push_transaction", std::move(body), checked};
}

namespace {

// The node's error object as the two lines of a refusal: what it is, then its first
// detail's message (the whole object is the error's chain_error).
std::string refusal_text(const JsonValue& error);

// A refusal: the node answered with its error object.
TransactionError refused(const JsonValue& error, const APIClient::AnswerSource& source) {
    TransactionError e = TransactionError::nodeos(refusal_text(error));
    // Keeps the whole error object together with the HTTP status and URL that produced it.
    e.chain_error = std::make_shared<const JsonValue>(error);
    e.status = source.status;
    e.url = source.url;
    return e;
}

// The outcome of a request that carried the transaction: a failure carries its ID.
Result<JsonValue, TransactionError> pushed(const SignedTransaction& tx, Result<JsonValue, HttpError> answer) {
    if (!answer) {
        // The node refused the transaction: its error, once. The request body (the whole
        // transaction, a contract's code with it) is the caller's own and stays out.
        const HttpError& e = answer.error();
        // A failure to exchange quotes the body as messages quote inputs: its start, and
        // its length when cut.
        const std::string text = to_json_string(tx.to_json());
        const InputExcerpt excerpt = input_excerpt(text);
        // Only an HTTP error that carries the node's error object counts as a refusal. Every other
        // failure becomes a network error quoting the start of the transaction's JSON text through
        // input_excerpt.
        TransactionError failed = e.kind == HttpError::Kind::HttpError && e.chain_error
                                      ? refused(*e.chain_error, {e.status, e.url})
                                      : TransactionError::network("Could not push transaction: " + excerpt.text() +
                                                                      excerpt.after(),
                                                                  std::move(answer.error()));
        // Both kinds of failure carry the transaction ID as hex.
        failed.transaction_id = tx.transaction.id().to_hex();
        return std::unexpected(std::move(failed));
    }
    return std::move(*answer);
}

Result<JsonValue, TransactionError> post(const SignedTransaction& tx, bool checked, const SendOptions& options,
                                         AbortCheck abort, APIClient::AnswerSource& source) {
    auto request = push_request(tx, options, checked);
    if (!request) return std::unexpected(std::move(request.error()));
    const APIClient& client = *tx.transaction.client;
    // request->checked picks call or call_unchecked, and `source` receives the answer's status and
    // URL for later errors.
    return pushed(tx, request->checked ? client.call(request->path, request->params, abort, &source)
                                       : client.call_unchecked(request->path, request->params, abort, &source));
}

using chain_detail::shown_answer;

// An fc log message's format with its ${name} placeholders filled from `data`.
std::string format_log_message(const std::string& format, const JsonValue* data) {
    std::string out;
    std::size_t pos = 0;
    // "x ${a} y" with data {"a":"b"} gives "x b y", and a number value is written as its JSON
    // text. A key missing from data, or no data at all, leaves "${a}" as written. An unclosed "${"
    // stops the loop, so the rest is copied verbatim.
    while (pos < format.size()) {
        const std::size_t open = format.find("${", pos);
        const std::size_t close = open == std::string::npos ? std::string::npos : format.find('}', open + 2);
        if (close == std::string::npos) break;
        out.append(format, pos, open - pos);
        const std::string_view key(format.data() + open + 2, close - open - 2);
        const JsonValue* value = data != nullptr ? data->get(key) : nullptr;
        if (value == nullptr) out.append(format, open, close + 1 - open);
        else if (value->is_string()) out += value->as_string();
        else out += to_json_string(*value);
        pos = close + 1;
    }
    out.append(format, pos);
    return out;
}

// Missing members read as the text null, and strings keep their JSON quotes.
std::string json_or_null(const JsonValue* v) { return v ? to_json_string(*v) : std::string("null"); }

std::string refusal_text(const JsonValue& error) {
    const JsonValue* message = nullptr;
    // Only the first entry of details is used; a missing or empty array, or no message in it,
    // leaves the second line null.
    if (const JsonValue* details = error.get("details"); details && details->is_array() && !details->as_array().empty())
        message = details->as_array().front().get("message");
    return json_or_null(error.get("what")) + "\n" + json_or_null(message);
}

// A failed trace's "except" as the two lines of a node error: its message, then the
// first entry of its stack.
TransactionError failed_trace(const JsonValue& except) {
    const JsonValue* message = except.get("message");
    std::string second = "null";
    if (const JsonValue* stack = except.get("stack"); stack && stack->is_array() && !stack->as_array().empty()) {
        const JsonValue& top = stack->as_array().front();
        // A top stack entry without a string format leaves the second line null. Otherwise the
        // filled format is written as a JSON string, quoted like the first line.
        if (const JsonValue* format = top.get("format"); format && format->is_string()) {
            second.clear();
            write_json_string(format_log_message(format->as_string(), top.get("data")), second);
        }
    }
    TransactionError e = TransactionError::nodeos(json_or_null(message) + "\n" + second);
    e.chain_error = std::make_shared<const JsonValue>(except);
    return e;
}

// A 2xx answer to a push must be the transaction's trace; a failed trace is the node's
// refusal.
Result<JsonValue, TransactionError> checked_push_result(JsonValue answer, const APIClient::AnswerSource& source) {
    const JsonValue* id = answer.get("transaction_id");
    const JsonValue* processed = answer.get("processed");
    // A 2xx answer without a string transaction_id and an object processed is reported with a
    // shown form of the answer.
    if (id == nullptr || !id->is_string() || processed == nullptr || !processed->is_object())
        return std::unexpected(TransactionError::nodeos("not a push result: " + shown_answer(answer)));
    // A null except means success. Any other value is a failed trace, reported with the status and
    // URL of the answer.
    if (const JsonValue* except = processed->get("except"); except && !except->is_null())
    {
        TransactionError e = failed_trace(*except);
        e.status = source.status;
        e.url = source.url;
        return std::unexpected(std::move(e));
    }
    return answer;
}

// Appends a non-empty console text as its JSON text; false when "console" is not a string.
bool collect_console(const JsonValue& trace, std::vector<std::string>& out) {
    const JsonValue* console = trace.get("console");
    // A missing console is fine, a non-string one makes the trace malformed, and empty text adds
    // no entry.
    if (console == nullptr) return true;
    if (!console->is_string()) return false;
    if (!console->as_string().empty()) {
        std::string text;
        write_json_string(console->as_string(), text);
        out.push_back(std::move(text));
    }
    return true;
}

TraceOutcome malformed() { return TraceOutcome{false, {"malformed trace"}}; }

// Emits the console header and one event per line of every entry.
void nodeos_log(const JsonValue& answer, const std::vector<std::string>& entries, bool success) {
    // Success logs at Debug and failure at Warn. The early return is taken only when both levels
    // are off, because the missing-ID warning below needs only Warn.
    const log::Level level = success ? log::Level::Debug : log::Level::Warn;
    if (!log::enabled(level) && !log::enabled(log::Level::Warn)) return;
    const JsonValue* id = answer.get("transaction_id");
    if (id == nullptr || !id->is_string()) {
        log::message(log::Level::Warn, chain_target, [] { return std::string("no transaction ID in nodeos log"); });
        return;
    }
    log::message(level, chain_target, [&] { return "Console output for tx: " + id->as_string(); });
    for (const std::string& entry : entries) {
        // Each entry is split into lines and a '\r' before '\n' is dropped. "a\r\nb\n" emits "a"
        // and "b": a final newline adds no empty event, but an empty line inside, as in "a\n\nb",
        // is emitted.
        std::string_view rest = entry;
        while (true) {
            const std::size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (nl == std::string_view::npos && line.empty()) break;
            log::emit(level, chain_target, [&] { return std::vector<log::Field>{{"line", std::string(line)}}; });
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
}

}  // namespace

Result<JsonValue, TransactionError> send(const SignedTransaction& tx, const SendOptions& options, AbortCheck abort) {
    APIClient::AnswerSource source;
    // A failure from post is returned as is. It has the ID when pushed built it, but not when
    // push_request refused an unlinked transaction.
    auto answer = post(tx, true, options, abort, source);
    if (!answer) return answer;
    // The ID is added here because checked_push_result does not know the transaction.
    auto checked = checked_push_result(std::move(*answer), source);
    if (!checked) checked.error().transaction_id = tx.transaction.id().to_hex();
    return checked;
}

Result<JsonValue, TransactionError> send_outcome(const SignedTransaction& tx, Result<JsonValue, HttpError> answer,
                                                 const APIClient::AnswerSource& source) {
    // Does the work of send for an answer the caller fetched itself, with the source of that
    // exchange.
    auto posted = pushed(tx, std::move(answer));
    if (!posted) return posted;
    auto checked = checked_push_result(std::move(*posted), source);
    if (!checked) checked.error().transaction_id = tx.transaction.id().to_hex();
    return checked;
}

Result<JsonValue, TransactionError> send_unchecked(const SignedTransaction& tx, AbortCheck abort,
                                                   APIClient::AnswerSource* source) {
    APIClient::AnswerSource unused;
    // Default options have no retry_blocks, so this always posts to push_transaction unchecked;
    // `unused` takes the source when the caller passes none.
    return post(tx, false, SendOptions{}, abort, source != nullptr ? *source : unused);
}

TraceOutcome parse_trace(const JsonValue& answer) {
    log::message(log::Level::Trace, chain_target, [&] { return "parse trace: " + to_json_pretty(answer); });
    // An answer with processed is a trace. Console texts of each action trace and of its direct
    // inline traces, one level deep, are collected; a missing or non-array action_traces or
    // inline_traces makes the trace malformed.
    if (const JsonValue* processed = answer.get("processed")) {
        const JsonValue* traces = processed->get("action_traces");
        if (traces == nullptr || !traces->is_array()) return malformed();
        TraceOutcome outcome{true, {}};
        for (const JsonValue& trace : traces->as_array()) {
            if (!collect_console(trace, outcome.entries)) return malformed();
            const JsonValue* inline_traces = trace.get("inline_traces");
            if (inline_traces == nullptr || !inline_traces->is_array()) return malformed();
            for (const JsonValue& inner : inline_traces->as_array())
                if (!collect_console(inner, outcome.entries)) return malformed();
        }
        return outcome;
    }
    // An answer with error gives two entries: its what and its first detail's message, each as
    // JSON text.
    if (const JsonValue* error = answer.get("error")) {
        const JsonValue* what = error->get("what");
        const JsonValue* message = nullptr;
        if (const JsonValue* details = error->get("details"); details && details->is_array() && !details->as_array().empty())
            message = details->as_array().front().get("message");
        return TraceOutcome{false, {json_or_null(what), json_or_null(message)}};
    }
    // Anything else is a failure whose one entry shows the whole answer.
    return TraceOutcome{false, {"Unhandled case!! " + to_json_pretty(answer)}};
}

Result<void, TransactionError> log_tx_trace(const JsonValue& answer) {
    TraceOutcome outcome = parse_trace(answer);
    // Entries are logged before the outcome is judged, so both success console output and failure
    // lines reach the log.
    if (!outcome.entries.empty()) nodeos_log(answer, outcome.entries, outcome.success);
    if (outcome.success) return {};
    std::string message;
    for (std::size_t i = 0; i < outcome.entries.size(); ++i) {
        if (i > 0) message += '\n';
        message += outcome.entries[i];
    }
    // A failure's message is its entries joined by newlines. The node's error object is attached
    // only for an error answer without processed.
    TransactionError e = TransactionError::nodeos(std::move(message));
    if (const JsonValue* error = answer.get("error"); error && !answer.get("processed"))
        e.chain_error = std::make_shared<const JsonValue>(*error);
    return std::unexpected(std::move(e));
}

Result<Transaction, TransactionError> push_action_transaction(Name actor, Name contract, Name action,
                                                              const JsonValue& args, const PushOptions& options) {
    log::message(log::Level::Debug, chain_target, [&] {
        return "PUSH ACTION: " + actor.to_string() + " " + contract.to_string() + " " + action.to_string() + " " +
               to_json_string(args);
    });
    Action unpacked{contract, action, options.authorization, Bytes()};
    // With no authorization in the options, the action is authorized by actor with
    // options.permission.
    if (unpacked.authorization.empty()) unpacked.authorization.push_back(PermissionLevel{actor, options.permission});
    // An explicit ABI packs without the registry; otherwise the contract's registered ABI is used.
    auto packed = options.abi ? Action::with_data_abi(std::move(unpacked), args, *options.abi, options.strict)
                              : Action::with_data(std::move(unpacked), args, options.strict);
    if (!packed) return std::unexpected(TransactionError::wrap(TransactionError::Kind::InvalidAction, std::move(packed.error())));
    Transaction tx;
    tx.actions.push_back(std::move(*packed));
    // The transaction is returned unlinked and unsigned; link must run before sign and push.
    return tx;
}

Result<JsonValue, TransactionError> push_action_outcome(const SignedTransaction& tx,
                                                        Result<JsonValue, HttpError> answer,
                                                        APIClient::AnswerSource source) {
    auto posted = pushed(tx, std::move(answer));
    if (!posted) return std::unexpected(std::move(posted.error()));
    if (auto logged = log_tx_trace(*posted); !logged) {
        // Status and URL are attached only to errors that carry the node's error object, where
        // they name that object's source.
        if (logged.error().chain_error) {
            logged.error().status = source.status;
            logged.error().url = std::move(source.url);
        }
        logged.error().transaction_id = tx.transaction.id().to_hex();
        return std::unexpected(std::move(logged.error()));
    }
    return std::move(*posted);
}

Result<JsonValue, TransactionError> push_action(std::shared_ptr<const APIClient> client, Name actor,
                                                std::span<const PrivateKey* const> keys, Name contract, Name action,
                                                const JsonValue& args, AbortCheck abort, const PushOptions& options) {
    auto tx = push_action_transaction(actor, contract, action, args, options);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto linked = link(*tx, std::move(client), abort); !linked) return std::unexpected(std::move(linked.error()));
    auto signed_tx = tx->sign(keys);
    if (!signed_tx) return std::unexpected(std::move(signed_tx.error()));
    // The request is built with default options and posted with call_unchecked;
    // push_action_outcome then judges the answer through log_tx_trace.
    auto request = push_request(*signed_tx, SendOptions{}, false);
    if (!request) return std::unexpected(std::move(request.error()));
    APIClient::AnswerSource source;
    auto answer = signed_tx->transaction.client->call_unchecked(request->path, request->params, abort, &source);
    return push_action_outcome(*signed_tx, std::move(answer), std::move(source));
}

Result<JsonValue, TransactionError> push_action(std::shared_ptr<const APIClient> client, Name actor,
                                                const PrivateKey& signing_key, Name contract, Name action,
                                                const JsonValue& args, AbortCheck abort, const ABI* abi) {
    // Passes the single key as a one-element span. The options keep their defaults apart from the
    // ABI, which may be null so that the registry is used.
    const PrivateKey* keys[] = {&signing_key};
    PushOptions options;
    options.abi = abi;
    return push_action(std::move(client), actor, keys, contract, action, args, std::move(abort), options);
}

// ---- following a transaction until it is final

namespace {

const char* final_state_text(FinalState state) {
    return state == FinalState::Executed ? "executed" : "irreversible";
}

// Converts ASCII letters only, so state names compare without regard to case.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

const std::string* string_member(const JsonValue& v, std::string_view key) {
    const JsonValue* m = v.get(key);
    return m != nullptr ? m->if_string() : nullptr;
}

// The instant a time text names, in milliseconds, or nothing.
std::optional<std::int64_t> time_ms(const std::string* text) {
    // Missing text and unparsable text both give nothing, which expired() treats as not expired.
    if (text == nullptr) return std::nullopt;
    auto t = TimePoint::from_str(*text);
    if (!t) return std::nullopt;
    // The parsed value is divided by 1000.
    return t->value() / 1000;
}

}  // namespace

std::string WaitError::message() const {
    switch (kind) {
        case Kind::Failed: return "transaction " + transaction_id + " failed";
        case Kind::Expired:
            return "transaction " + transaction_id + " is unknown to the node after its expiration " + expiration;
        case Kind::TimedOut: {
            // TimedOut names the state waited for, the timeout in seconds and the last state, or
            // "none" when no answer had a state.
            std::string seconds_text = format_float_plain(seconds);
            return "transaction " + transaction_id + " not " + final_state_text(until) + " within " + seconds_text +
                   " s (last state: " + (state.empty() ? std::string("none") : state) + ")";
        }
        case Kind::Network: return "cannot get the status of transaction " + transaction_id;
        case Kind::InvalidId: return "invalid transaction ID " + quote_input(transaction_id) + ": expected 64 hex digits";
    }
    return {};
}

namespace {

// One wait for a transaction: its deadline, what the node said last, and the errors
// that end the wait, each carrying the last state and status answer seen.
class Watch {
public:
    // A timeout in seconds becomes a deadline that many milliseconds from now; 2.5 gives 2500 ms.
    // Without a timeout there is no deadline, and only a final state, a dead end or the abort
    // check ends the wait.
    Watch(std::string_view id, const WaitOptions& options) : id_(id), options_(options) {
        if (options.timeout)
            deadline_ = SteadyClock::now() +
                        std::chrono::milliseconds(static_cast<std::int64_t>(*options.timeout * 1000));
    }

    const std::string& id() const noexcept { return id_; }
    // Valid only after a first note(), since last_ is empty before it.
    const JsonValue& last() const noexcept { return *last_; }
    bool past_deadline() const { return deadline_ && SteadyClock::now() >= *deadline_; }

    // Each answer replaces the last one. A missing state clears state_, but a missing expiration
    // keeps the one seen before.
    void note(JsonValue answer) {
        last_ = std::make_shared<const JsonValue>(std::move(answer));
        const std::string* state_text = string_member(*last_, "state");
        state_ = state_text != nullptr ? *state_text : std::string();
        if (const std::string* exp = string_member(*last_, "expiration")) expiration_ = *exp;
    }

    // The state asked for, or one beyond it, is reached.
    bool reached() const {
        const std::string s = upper(state_);
        // IRREVERSIBLE always counts; for FinalState::Executed, IN_BLOCK and EXECUTED count too.
        return s == "IRREVERSIBLE" || (options_.until == FinalState::Executed && (s == "IN_BLOCK" || s == "EXECUTED"));
    }

    // The error of a transaction that will never reach the state, if the node says so.
    std::optional<WaitError> dead_end() const {
        const std::string s = upper(state_);
        if (s == "FAILED") return error(WaitError::Kind::Failed);
        // UNKNOWN alone does not end the wait; it does so only once the node's head time has
        // passed the transaction's expiration.
        if (s == "UNKNOWN" && expired()) {
            WaitError e = error(WaitError::Kind::Expired);
            e.expiration = expiration_;
            return e;
        }
        return std::nullopt;
    }

    // A status request that failed; cut short by the wait's own deadline, it is the
    // wait's time limit.
    WaitError request_failed(HttpError failure) const {
        // Only an abort while past the deadline counts as a timeout; any other failure, an abort
        // by the caller included, is a network error.
        if (failure.aborted() && past_deadline()) return timed_out();
        return network(std::move(failure));
    }

    // The pause between polls, in slices that keep the caller's check lively; the error
    // that ends the wait during it, if any.
    std::optional<WaitError> pause(AbortCheck abort) const {
        // PastDeadline and the check after the pause both report a timeout. A caller abort during
        // the pause becomes a network error with an aborted transfer.
        switch (pause_in_slices(SteadyClock::now() + options_.poll_interval, deadline_, abort)) {
            case PauseEnd::PastDeadline: return timed_out();
            case PauseEnd::Aborted: return network(HttpError::connection(TransferError::aborted()));
            case PauseEnd::Elapsed: break;
        }
        if (past_deadline()) return timed_out();
        return std::nullopt;
    }

    WaitError timed_out() const {
        WaitError e = error(WaitError::Kind::TimedOut);
        e.until = options_.until;
        // Without a timeout the reported seconds are 0.
        e.seconds = options_.timeout.value_or(0);
        return e;
    }

    std::optional<SteadyClock::time_point> deadline() const noexcept { return deadline_; }

private:
    WaitError error(WaitError::Kind kind) const {
        WaitError e(kind, id_);
        // Every error carries the last state and the last answer, so callers can see where the
        // wait stopped.
        e.state = state_;
        e.status = last_;
        return e;
    }

    WaitError network(HttpError failure) const {
        WaitError e = error(WaitError::Kind::Network);
        e.set_source(std::move(failure));
        return e;
    }

    // Once the node's head has passed the expiration, the transaction can no longer
    // make it into a block.
    bool expired() const {
        if (expiration_.empty()) return false;
        auto head = time_ms(string_member(*last_, "head_timestamp"));
        auto exp = time_ms(&expiration_);
        // Both times must parse and the head must be strictly later; an equal time does not count
        // as expired.
        return head && exp && *head > *exp;
    }

    const std::string id_;
    // Refers to the caller's WaitOptions, which must outlive the Watch.
    const WaitOptions& options_;
    std::optional<SteadyClock::time_point> deadline_;
    std::shared_ptr<const JsonValue> last_;
    std::string state_, expiration_;
};

JsonValue status_request(const std::string& id) {
    JsonObject params;
    params.push_back_unchecked("id", id);
    return JsonValue(std::move(params));
}

}  // namespace

std::optional<WaitError> invalid_transaction_id(std::string_view transaction_id) {
    // A transaction ID is a SHA-256 digest: anything else is no transaction to ask about.
    if (transaction_id.size() != 64 || !std::all_of(transaction_id.begin(), transaction_id.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }))
        return WaitError(WaitError::Kind::InvalidId, std::string(transaction_id));
    return std::nullopt;
}

struct WaitPoll::State {
    // Members are built in declaration order, so the copied options exist before watch takes a
    // reference to them; watch must stay declared after options.
    State(std::string_view id, const WaitOptions& o) : options(o), watch(id, options), request(status_request(watch.id())) {}
    const WaitOptions options;
    Watch watch;  // refers to options
    const JsonValue request;
};

// The State, and with it the options the Watch refers to, keeps its address for the WaitPoll's
// whole life.
WaitPoll::WaitPoll(std::string_view transaction_id, const WaitOptions& options)
    : state_(std::make_unique<State>(transaction_id, options)) {}

WaitPoll::~WaitPoll() = default;

const JsonValue& WaitPoll::request() const noexcept { return state_->request; }

const WaitOptions& WaitPoll::options() const noexcept { return state_->options; }

std::optional<std::chrono::steady_clock::time_point> WaitPoll::deadline() const noexcept {
    return state_->watch.deadline();
}

// One step of the wait loop for callers that send the status request themselves. A value or error
// ends the wait; nullopt means pause and poll again, and the pause is left to the caller.
std::optional<Result<JsonValue, WaitError>> WaitPoll::answered(Result<JsonValue, HttpError> answer) {
    Watch& watch = state_->watch;
    if (!answer) return std::unexpected(watch.request_failed(std::move(answer.error())));
    watch.note(std::move(*answer));
    if (watch.reached()) return watch.last();
    if (auto end = watch.dead_end()) return std::unexpected(std::move(*end));
    if (watch.past_deadline()) return std::unexpected(watch.timed_out());
    return std::nullopt;
}

// Gives the caller the same timeout error, with the last state and answer, that a poll would
// produce.
WaitError WaitPoll::timed_out() const { return state_->watch.timed_out(); }

Result<JsonValue, WaitError> wait_for(const APIClient& client, std::string_view transaction_id,
                                      const WaitOptions& options, AbortCheck abort) {
    if (auto invalid = invalid_transaction_id(transaction_id)) return std::unexpected(std::move(*invalid));
    Watch watch(transaction_id, options);
    // A status request is cut short by the deadline as well as by the caller.
    auto check = [&] { return watch.past_deadline() || abort(); };
    const JsonValue request = status_request(watch.id());
    for (;;) {
        // Each round posts the same request. A failure ends the wait, and is reported as a timeout
        // when the deadline aborted it.
        auto answer = client.call("/v1/chain/get_transaction_status", request, AbortCheck(check));
        if (!answer) return std::unexpected(watch.request_failed(std::move(answer.error())));
        watch.note(std::move(*answer));
        if (watch.reached()) return watch.last();
        if (auto end = watch.dead_end()) return std::unexpected(std::move(*end));
        // Between polls the pause also ends the wait once the deadline has passed, so no request
        // starts after it.
        if (auto end = watch.pause(abort)) return std::unexpected(std::move(*end));
    }
}

}  // namespace tovi
