// Transactions: the header that ties them to a recent block, the actions to run, and
// the local context (chain ID, node client) that signing and sending need.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tovi/api/client.hpp"
#include "tovi/bytes.hpp"
#include "tovi/chain/action.hpp"
#include "tovi/checksum.hpp"
#include "tovi/crypto.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"
#include "tovi/time.hpp"

namespace tovi {

class TransactionError final : public Error {
public:
    enum class Kind {
        UnknownField, FieldConversion, DateTime, InvalidAction, Unlinked, Network, InvalidChainId, FromJson,
        NodeosError,
        InvalidBlockId,   // text: the ID given for a reference block; source: the hex error
        InvalidPacked,    // text: what of a node's packed form does not read
    };
    static TransactionError invalid_packed(std::string why) { return with_text(Kind::InvalidPacked, std::move(why)); }
    template <class E>
    static TransactionError invalid_block_id(std::string_view id, E source) {
        TransactionError e = with_text(Kind::InvalidBlockId, std::string(id));
        e.set_source(std::move(source));
        return e;
    }
    static TransactionError unknown_field(std::string_view field) { return with_text(Kind::UnknownField, std::string(field)); }
    static TransactionError unlinked(std::string message) { return with_text(Kind::Unlinked, std::move(message)); }
    static TransactionError nodeos(std::string message) { return with_text(Kind::NodeosError, std::move(message)); }
    template <class E>
    static TransactionError wrap(Kind kind, E source) {
        TransactionError e(kind);
        e.set_source(std::move(source));
        return e;
    }
    // The refusal of the action at `index` of the list `list` ("actions"), its path put
    // under "actions[index]".
    static TransactionError in_action(std::string_view list, std::size_t index, ActionError source);
    // "network error: {message}\ndetails: {the HTTP error}", the HTTP error also its source.
    static TransactionError network(std::string message, HttpError source) {
        TransactionError e = with_text(Kind::Network, std::move(message));
        e.details = source.message();
        e.set_source(std::move(source));
        return e;
    }
    template <class E>
    static TransactionError invalid_chain_id(std::string_view chain_id, E source) {
        TransactionError e = with_text(Kind::InvalidChainId, std::string(chain_id));
        e.set_source(std::move(source));
        return e;
    }
    std::string message() const override;

    Kind kind;
    std::string text;     // UnknownField: field; Unlinked, Network, NodeosError: message; InvalidChainId: chain_id
    std::string details;  // Network: the HTTP error's text
    // Where in the JSON form from_json refused the failure is: a member ("delay_sec"), an
    // action ("actions[2]") or a place in its data ("actions[2].data.memo").
    std::string path;
    // NodeosError from a node's answer: the node's error object ("error" member of its
    // error answer, or the failed trace's "except"), when it gave one.
    std::shared_ptr<const JsonValue> chain_error;
    // NodeosError from a node's answer: that answer's HTTP status and URL (0 and empty
    // when unknown), which a refusal keeps without its HTTP error as a cause (whose text
    // would repeat the node's error).
    std::uint16_t status = 0;
    std::string url;
    // Set on every failure after the transaction was sent: its ID (hex), so that its
    // outcome can still be looked up.
    std::string transaction_id;

private:
    explicit TransactionError(Kind k) : kind(k) {}
    static TransactionError with_text(Kind k, std::string text) {
        TransactionError e(k);
        e.text = std::move(text);
        return e;
    }
};

struct SignedTransaction;

// "[Action(...), Action(...)]": a list of actions in their diagnostic form.
std::string actions_debug(const std::vector<Action>& actions);

struct TransactionExtension {
    std::uint16_t type = 0;
    Bytes data;
    friend bool operator==(const TransactionExtension&, const TransactionExtension&) = default;
};

class Transaction {
public:
    TimePointSec expiration;
    std::uint16_t ref_block_num = 0;
    std::uint32_t ref_block_prefix = 0;
    std::uint32_t max_net_usage_words = 0;  // varuint32
    std::uint8_t max_cpu_usage_ms = 0;
    std::uint32_t delay_sec = 0;  // varuint32
    std::vector<Action> context_free_actions;
    std::vector<Action> actions;
    std::vector<TransactionExtension> transaction_extensions;
    // Local context, never packed.
    std::optional<Checksum256> chain_id;
    std::shared_ptr<const APIClient> client;

    // Reads the chain fields from a JSON object, key by key; starts unlinked.
    static Result<Transaction, TransactionError> from_json(const JsonValue& value);

    // The packed transaction.
    void to_bin(Bytes& out) const;
    // A packed transaction read back (unlinked: no chain ID, no client).
    static Result<Transaction, SerializeError> from_bin(ByteStream& in);
    Bytes packed() const {
        Bytes out;
        to_bin(out);
        return out;
    }

    // The nine chain fields as a JSON object (expiration as text, data as hex).
    JsonValue to_record() const;
    // "Transaction { expiration: TimePointSec(...), ..., client: None }"
    std::string debug_string() const;

    // SHA-256 over the chain ID, the packed transaction and the context-free data's
    // digest (32 zero bytes when there is none).
    Result<Checksum256, TransactionError> sig_digest(std::span<const std::uint8_t> context_free_data) const;
    // The same for the chain `id`, whatever the transaction is linked to (offline signing).
    Checksum256 sig_digest_for(const Checksum256& id, std::span<const std::uint8_t> context_free_data) const;
    Result<SignedTransaction, TransactionError> sign(const PrivateKey& key) const;
    // One signature for each key, in order.
    Result<SignedTransaction, TransactionError> sign(std::span<const PrivateKey* const> keys) const;

    // The transaction's ID: SHA-256 of the packed transaction, which is how nodes name it.
    Checksum256 id() const;
};

struct SignedTransaction {
    Transaction transaction;
    std::vector<Signature> signatures;
    Bytes context_free_data;
    bool compression = false;

    // The body posted to a node: signatures, compression, packed_content_free_data,
    // packed_trx.
    JsonValue to_json() const;
    // That body read back (compression "none" only; the transaction starts unlinked).
    static Result<SignedTransaction, TransactionError> from_json(const JsonValue& body);

    // The chain's signed transaction: the packed transaction, the signatures, then the
    // context-free data (its count and items, as packed_content_free_data holds them).
    void to_bin(Bytes& out) const;
    static Result<SignedTransaction, SerializeError> from_bin(ByteStream& in);
};

}  // namespace tovi
