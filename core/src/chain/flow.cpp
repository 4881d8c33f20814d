#include "tovi/chain/flow.hpp"

#include "tovi/log.hpp"

namespace tovi {
namespace {

constexpr std::string_view chain_target = "tovi::chain";
constexpr std::uint32_t expiration_margin_sec = 120;

const JsonValue* member(const JsonValue& v, std::string_view key) { return v.get(key); }

}  // namespace

Result<void, TransactionError> link(Transaction& tx, std::shared_ptr<const APIClient> client) {
    auto info = client->get("/v1/chain/get_info");
    if (!info) return std::unexpected(TransactionError::network("cannot get chain info", std::move(info.error())));

    const JsonValue* lib_id = member(*info, "last_irreversible_block_id");
    if (lib_id == nullptr || !lib_id->is_string())
        return std::unexpected(TransactionError::nodeos("chain info 'last_irreversible_block_id' is not a string"));
    auto block_id = Checksum256::from_hex(lib_id->as_string());
    if (!block_id)
        return std::unexpected(TransactionError::nodeos("chain info 'last_irreversible_block_id' is not an hex value"));
    const auto& b = block_id->bytes();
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

    tx.expiration = TimePointSec(head->value() + expiration_margin_sec);  // wraps like the chain's u32 addition
    tx.client = std::move(client);
    return {};
}

namespace {

Result<JsonValue, TransactionError> post(const SignedTransaction& tx, bool checked) {
    JsonValue body = tx.to_json();
    if (!tx.transaction.client) return std::unexpected(TransactionError::unlinked("cannot send transaction"));
    auto answer = checked ? tx.transaction.client->call("/v1/chain/push_transaction", body)
                          : tx.transaction.client->call_unchecked("/v1/chain/push_transaction", body);
    if (!answer)
        return std::unexpected(
            TransactionError::network("Could not push transaction: " + to_json_string(body), std::move(answer.error())));
    return std::move(*answer);
}

// Appends a non-empty console text as its JSON text; false when "console" is not a string.
bool collect_console(const JsonValue& trace, std::vector<std::string>& out) {
    const JsonValue* console = trace.get("console");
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

std::string json_or_null(const JsonValue* v) { return v ? to_json_string(*v) : std::string("null"); }

// Emits the console header and one event per line of every entry.
void nodeos_log(const JsonValue& answer, const std::vector<std::string>& entries, bool success) {
    const log::Level level = success ? log::Level::Debug : log::Level::Warn;
    if (!log::enabled(level) && !log::enabled(log::Level::Warn)) return;
    const JsonValue* id = answer.get("transaction_id");
    if (id == nullptr || !id->is_string()) {
        log::message(log::Level::Warn, chain_target, [] { return std::string("no transaction ID in nodeos log"); });
        return;
    }
    log::message(level, chain_target, [&] { return "Console output for tx: " + id->as_string(); });
    for (const std::string& entry : entries) {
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

Result<JsonValue, TransactionError> send(const SignedTransaction& tx) { return post(tx, true); }

Result<JsonValue, TransactionError> send_unchecked(const SignedTransaction& tx) { return post(tx, false); }

TraceOutcome parse_trace(const JsonValue& answer) {
    log::message(log::Level::Trace, chain_target, [&] { return "parse trace: " + to_json_pretty(answer); });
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
    if (const JsonValue* error = answer.get("error")) {
        const JsonValue* what = error->get("what");
        const JsonValue* message = nullptr;
        if (const JsonValue* details = error->get("details"); details && details->is_array() && !details->as_array().empty())
            message = details->as_array().front().get("message");
        return TraceOutcome{false, {json_or_null(what), json_or_null(message)}};
    }
    return TraceOutcome{false, {"Unhandled case!! " + to_json_pretty(answer)}};
}

Result<void, TransactionError> log_tx_trace(const JsonValue& answer) {
    TraceOutcome outcome = parse_trace(answer);
    if (!outcome.entries.empty()) nodeos_log(answer, outcome.entries, outcome.success);
    if (outcome.success) return {};
    std::string message;
    for (std::size_t i = 0; i < outcome.entries.size(); ++i) {
        if (i > 0) message += '\n';
        message += outcome.entries[i];
    }
    return std::unexpected(TransactionError::nodeos(std::move(message)));
}

Result<void, TransactionError> push_action(std::shared_ptr<const APIClient> client, Name actor,
                                           const PrivateKey& signing_key, Name contract, Name action,
                                           const JsonValue& args) {
    log::message(log::Level::Debug, chain_target, [&] {
        return "PUSH ACTION: " + actor.to_string() + " " + contract.to_string() + " " + action.to_string() + " " +
               to_json_string(args);
    });
    static const Name active = *Name::make("active");
    Action unpacked{contract, action, {PermissionLevel{actor, active}}, Bytes()};
    auto packed = Action::with_data(std::move(unpacked), args);
    if (!packed) return std::unexpected(TransactionError::wrap(TransactionError::Kind::InvalidAction, std::move(packed.error())));
    Transaction tx;
    tx.actions.push_back(std::move(*packed));
    if (auto linked = link(tx, std::move(client)); !linked) return std::unexpected(std::move(linked.error()));
    auto signed_tx = tx.sign(signing_key);
    if (!signed_tx) return std::unexpected(std::move(signed_tx.error()));
    auto answer = send_unchecked(*signed_tx);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return log_tx_trace(*answer);
}

}  // namespace tovi
