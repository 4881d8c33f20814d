/*
 * Converts transactions among their JSON input form, their packed binary form, a JSON record and a
 * debug string, and signs them. from_json reads members one by one in any order and tags each
 * error with a path to the failing member. to_bin and from_bin write and read the fields in one
 * fixed order; the transaction id and the signing digest hash those packed bytes. Signing needs
 * chain_id, because the digest hashes the chain id, the packed transaction and a 32-byte part for
 * context-free data. SignedTransaction adds signatures and packed context-free data, is sent to a
 * node as hex JSON, and can be read back from that JSON or from binary.
 */
#include "tovi/chain/transaction.hpp"

#include <charconv>

#include "json/json_record_reader.hpp"
#include "tovi/convert.hpp"
#include "tovi/hash.hpp"

namespace tovi {

// Each kind has a fixed text; only some kinds append the stored text, and Network also appends the
// details.
std::string TransactionError::message() const {
    switch (kind) {
        case Kind::UnknownField: return "unknown field: " + quote_input(text, "'", "'");
        case Kind::FieldConversion: return "cannot convert field to required target type";
        case Kind::DateTime: return "cannot parse date/time";
        case Kind::InvalidAction: return "invalid action";
        case Kind::Unlinked: return "unlinked transaction: " + text;
        case Kind::Network: return "network error: " + text + "\ndetails: " + details;
        case Kind::InvalidChainId: return "invalid chain id: " + text;
        case Kind::FromJson: return "could not match JSON object to transaction";
        case Kind::NodeosError: return "Nodeos error: " + text;
        case Kind::InvalidBlockId: return "invalid reference block id: " + text;
        case Kind::InvalidPacked: return "invalid packed transaction: " + text;
    }
    // Reached only for a value outside the enum, which gives an empty message.
    return {};
}

namespace {

constexpr const char* actions_not_a_list = "cannot create a list of actions from a JSON value that is not an array";

template <class T>
Result<T, TransactionError> read_uint(const JsonValue& value) {
    // Any failure of json_to_uint for the target width becomes a FieldConversion error.
    auto v = json_to_uint<T>(value);
    if (!v) return std::unexpected(TransactionError::wrap(TransactionError::Kind::FieldConversion, std::move(v.error())));
    return *v;
}

Result<std::vector<Action>, TransactionError> read_actions(const JsonValue& value) {
    const JsonArray* items = value.if_array();
    if (items == nullptr)
        return std::unexpected(TransactionError::wrap(TransactionError::Kind::InvalidAction,
                                                      ActionError::invalid_value(actions_not_a_list)));
    std::vector<Action> actions;
    actions.reserve(items->size());
    for (const JsonValue& item : *items) {
        auto action = Action::from_json(item);
        // The failing action is reported by its index in the list, with an empty list name;
        // from_json later puts the member key in front, so the third bad entry of "actions"
        // becomes "actions[2]".
        if (!action) return std::unexpected(TransactionError::in_action({}, actions.size(), std::move(action.error())));
        actions.push_back(std::move(*action));
    }
    return actions;
}

Result<std::vector<TransactionExtension>, TransactionError> read_extensions(const JsonValue& value) {
    // The extensions are written back to JSON text and read as a list of tuples by the record
    // reader; finish must also succeed, so leftover text counts as an error.
    const std::string text = to_json_string(value);
    records::Reader reader(text);
    std::vector<TransactionExtension> out;
    const bool ok = reader.read_list(out, [](records::Reader& r, TransactionExtension& e) {
        return r.read_tuple(e, records::hex_extension_elements<TransactionExtension>);
    });
    if (!ok || !reader.finish())
        return std::unexpected(TransactionError::wrap(TransactionError::Kind::FromJson, reader.error()));
    return out;
}

// One member of a transaction's JSON form into `tx`.
Result<void, TransactionError> read_member(Transaction& tx, const std::string& key, const JsonValue& member) {
    // The expiration must be a string: a non-string is a FieldConversion error, and text that
    // TimePointSec cannot parse is a DateTime error.
    if (key == "expiration") {
        auto text = json_to_str(member);
        if (!text)
            return std::unexpected(TransactionError::wrap(TransactionError::Kind::FieldConversion, std::move(text.error())));
        auto t = TimePointSec::from_str(*text);
        if (!t) return std::unexpected(TransactionError::wrap(TransactionError::Kind::DateTime, std::move(t.error())));
        tx.expiration = *t;
        return {};
    }
    // Generic lambda: it moves a successful value into the field or passes the error on unchanged,
    // so it serves read_uint, read_actions and read_extensions alike.
    const auto store = [](auto v, auto& into) -> Result<void, TransactionError> {
        if (!v) return std::unexpected(std::move(v.error()));
        into = std::move(*v);
        return {};
    };
    if (key == "ref_block_num") return store(read_uint<std::uint16_t>(member), tx.ref_block_num);
    if (key == "ref_block_prefix") return store(read_uint<std::uint32_t>(member), tx.ref_block_prefix);
    if (key == "max_net_usage_words") return store(read_uint<std::uint32_t>(member), tx.max_net_usage_words);
    // Read as one byte, matching the single byte to_bin writes for this field.
    if (key == "max_cpu_usage_ms") return store(read_uint<std::uint8_t>(member), tx.max_cpu_usage_ms);
    if (key == "delay_sec") return store(read_uint<std::uint32_t>(member), tx.delay_sec);
    if (key == "actions") return store(read_actions(member), tx.actions);
    if (key == "context_free_actions") return store(read_actions(member), tx.context_free_actions);
    if (key == "transaction_extensions") return store(read_extensions(member), tx.transaction_extensions);
    // Any other key is rejected, so JSON with extra members fails instead of being ignored.
    return std::unexpected(TransactionError::unknown_field(key));
}

}  // namespace

TransactionError TransactionError::in_action(std::string_view list, std::size_t index, ActionError source) {
    // Index 2 with a source path of "data.to" gives "[2].data.to"; with an empty source path it is
    // just "[2]".
    std::string path = std::string(list) + "[" + std::to_string(index) + "]";
    if (!source.path.empty()) path += "." + source.path;
    TransactionError e = wrap(Kind::InvalidAction, std::move(source));
    e.path = std::move(path);
    return e;
}

Result<Transaction, TransactionError> Transaction::from_json(const JsonValue& value) {
    auto object = json_to_object(value);
    if (!object)
        return std::unexpected(TransactionError::wrap(TransactionError::Kind::FieldConversion, std::move(object.error())));
    Transaction tx;
    // Members that are absent keep their Transaction defaults; a key given twice is stored twice,
    // and the later value wins.
    for (const auto& [key, member] : **object) {
        if (auto ok = read_member(tx, key, member); !ok) {
            // The path names the member, and the action and the place in its data below.
            ok.error().path = key + ok.error().path;
            return std::unexpected(std::move(ok.error()));
        }
    }
    return tx;
}

// The order and encodings here define the packed form that from_bin reads back and that id and
// sig_digest_for hash. Net usage, delay and the list counts are varuint32s; the other numbers are
// fixed-width little-endian. Context-free actions come before actions, and changing any step
// changes ids and signatures.
void Transaction::to_bin(Bytes& out) const {
    expiration.to_bin(out);
    out.write_le(ref_block_num);
    out.write_le(ref_block_prefix);
    out.write_var_u32(max_net_usage_words);
    out.write_le(max_cpu_usage_ms);
    out.write_var_u32(delay_sec);
    out.write_var_u32(static_cast<std::uint32_t>(context_free_actions.size()));
    for (const Action& a : context_free_actions) a.to_bin(out);
    out.write_var_u32(static_cast<std::uint32_t>(actions.size()));
    for (const Action& a : actions) a.to_bin(out);
    out.write_var_u32(static_cast<std::uint32_t>(transaction_extensions.size()));
    for (const auto& e : transaction_extensions) {
        out.write_le(e.type);
        e.data.to_bin(out);
    }
}

namespace {

Result<std::vector<Action>, SerializeError> actions_from_bin(ByteStream& in) {
    auto count = in.read_var_u32();
    if (!count) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(count.error())));
    std::vector<Action> actions;
    // The reservation is capped at 1024, so a large count read from the input does not allocate up
    // front; the loop stops at the first action that fails.
    actions.reserve(std::min<std::uint32_t>(*count, 1024));
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto action = Action::from_bin(in);
        if (!action) return std::unexpected(std::move(action.error()));
        actions.push_back(std::move(*action));
    }
    return actions;
}

}  // namespace

Result<Transaction, SerializeError> Transaction::from_bin(ByteStream& in) {
    // Raw stream read failures are wrapped as StreamError; errors from nested from_bin calls are
    // passed on as they are.
    auto stream_error = [](StreamError e) {
        return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(e)));
    };
    Transaction tx;
    auto expiration = TimePointSec::from_bin(in);
    if (!expiration) return std::unexpected(std::move(expiration.error()));
    tx.expiration = *expiration;
    auto ref_block_num = in.read_le<std::uint16_t>();
    if (!ref_block_num) return stream_error(std::move(ref_block_num.error()));
    tx.ref_block_num = *ref_block_num;
    auto ref_block_prefix = in.read_le<std::uint32_t>();
    if (!ref_block_prefix) return stream_error(std::move(ref_block_prefix.error()));
    tx.ref_block_prefix = *ref_block_prefix;
    auto net = in.read_var_u32();
    if (!net) return stream_error(std::move(net.error()));
    tx.max_net_usage_words = *net;
    auto cpu = in.read_le<std::uint8_t>();
    if (!cpu) return stream_error(std::move(cpu.error()));
    tx.max_cpu_usage_ms = *cpu;
    auto delay = in.read_var_u32();
    if (!delay) return stream_error(std::move(delay.error()));
    tx.delay_sec = *delay;
    auto context_free = actions_from_bin(in);
    if (!context_free) return std::unexpected(std::move(context_free.error()));
    tx.context_free_actions = std::move(*context_free);
    auto actions = actions_from_bin(in);
    if (!actions) return std::unexpected(std::move(actions.error()));
    tx.actions = std::move(*actions);
    auto count = in.read_var_u32();
    if (!count) return stream_error(std::move(count.error()));
    // Each extension is a little-endian 16-bit type followed by its bytes with their length, the
    // reverse of to_bin.
    for (std::uint32_t i = 0; i < *count; ++i) {
        TransactionExtension e;
        auto type = in.read_le<std::uint16_t>();
        if (!type) return stream_error(std::move(type.error()));
        e.type = *type;
        auto data = Bytes::from_bin(in);
        if (!data) return std::unexpected(std::move(data.error()));
        e.data = std::move(*data);
        tx.transaction_extensions.push_back(std::move(e));
    }
    return tx;
}

namespace {

JsonValue actions_record(const std::vector<Action>& actions) {
    JsonArray out;
    out.reserve(actions.size());
    for (const Action& a : actions) out.push_back(a.to_record());
    return out;
}


// Prints any byte container as decimals: {1, 255} gives "[1, 255]".
template <class Bytes_>
std::string decimal_list(const Bytes_& bytes) {
    std::string out = "[";
    bool first = true;
    for (std::uint8_t b : bytes) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
    }
    out += ']';
    return out;
}

}  // namespace

// Joins each action's debug string inside brackets, separated by commas.
std::string actions_debug(const std::vector<Action>& actions) {
    std::string out = "[";
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (i > 0) out += ", ";
        out += actions[i].debug_string();
    }
    out += ']';
    return out;
}

JsonValue Transaction::to_record() const {
    JsonObject o;
    // Members follow the binary order; the numbers are widened to 64-bit, the actions become their
    // records, and each extension becomes a [type, hex] pair.
    o.reserve(9);
    o.push_back_unchecked("expiration", expiration.to_string());
    o.push_back_unchecked("ref_block_num", std::uint64_t{ref_block_num});
    o.push_back_unchecked("ref_block_prefix", std::uint64_t{ref_block_prefix});
    o.push_back_unchecked("max_net_usage_words", std::uint64_t{max_net_usage_words});
    o.push_back_unchecked("max_cpu_usage_ms", std::uint64_t{max_cpu_usage_ms});
    o.push_back_unchecked("delay_sec", std::uint64_t{delay_sec});
    o.push_back_unchecked("context_free_actions", actions_record(context_free_actions));
    o.push_back_unchecked("actions", actions_record(actions));
    JsonArray extensions;
    extensions.reserve(transaction_extensions.size());
    for (const auto& e : transaction_extensions)
        extensions.push_back(JsonArray{JsonValue(std::uint64_t{e.type}), JsonValue(e.data.to_hex())});
    o.push_back_unchecked("transaction_extensions", std::move(extensions));
    return o;
}

std::string Transaction::debug_string() const {
    // Varuint fields are marked VarUint32(...), and byte lists print as decimals. chain_id and
    // client, which the binary form does not carry, appear as Some(...) or None.
    std::string out = "Transaction { expiration: TimePointSec(" + std::to_string(expiration.value()) + ")";
    out += ", ref_block_num: " + std::to_string(ref_block_num);
    out += ", ref_block_prefix: " + std::to_string(ref_block_prefix);
    out += ", max_net_usage_words: VarUint32(" + std::to_string(max_net_usage_words) + ")";
    out += ", max_cpu_usage_ms: " + std::to_string(max_cpu_usage_ms);
    out += ", delay_sec: VarUint32(" + std::to_string(delay_sec) + ")";
    out += ", context_free_actions: " + actions_debug(context_free_actions);
    out += ", actions: " + actions_debug(actions);
    out += ", transaction_extensions: [";
    for (std::size_t i = 0; i < transaction_extensions.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + std::to_string(transaction_extensions[i].type) + ", Bytes(" +
               decimal_list(transaction_extensions[i].data.vec()) + "))";
    }
    out += "], chain_id: ";
    out += chain_id ? "Some(Checksum256(" + decimal_list(chain_id->bytes()) + "))" : std::string("None");
    out += ", client: ";
    out += client ? "Some(" + client->debug_string() + ")" : std::string("None");
    out += " }";
    return out;
}

Result<Checksum256, TransactionError> Transaction::sig_digest(std::span<const std::uint8_t> context_free_data) const {
    // Without a chain id there is nothing to bind the digest to, so an Unlinked error is returned.
    if (!chain_id) return std::unexpected(TransactionError::unlinked("you need a chain ID to be set to compute the tx digest"));
    return sig_digest_for(*chain_id, context_free_data);
}

// The digest is SHA-256 over the chain id, the packed transaction, then either 32 zero bytes (no
// context-free data) or the SHA-256 of that data. Empty data gives zeros, not the hash of an empty
// input.
Checksum256 Transaction::sig_digest_for(const Checksum256& id, std::span<const std::uint8_t> context_free_data) const {
    Bytes packed_trx = packed();
    Sha256 hasher;
    hasher.update(id.bytes());
    hasher.update(packed_trx.span());
    if (context_free_data.empty()) {
        const std::uint8_t zeros[32] = {};
        hasher.update(zeros, sizeof zeros);
    } else {
        hasher.update(sha256(context_free_data));
    }
    Checksum256 digest;
    const auto result = hasher.finish();
    std::copy(result.begin(), result.end(), digest.bytes().begin());
    return digest;
}

Checksum256 Transaction::id() const {
    Checksum256 out;
    // The id hashes only the packed transaction, so the chain id, signatures and context-free data
    // do not change it.
    const auto digest = sha256(packed().span());
    std::copy(digest.begin(), digest.end(), out.bytes().begin());
    return out;
}

Result<SignedTransaction, TransactionError> Transaction::sign(const PrivateKey& key) const {
    // The one-key form wraps the key in a one-element array and signs through the span overload.
    const PrivateKey* keys[] = {&key};
    return sign(keys);
}

Result<SignedTransaction, TransactionError> Transaction::sign(std::span<const PrivateKey* const> keys) const {
    if (!chain_id) return std::unexpected(TransactionError::unlinked("cannot sign transaction"));
    // Signing always digests with no context-free data, and the result carries empty context-free
    // data, so the two match.
    const Checksum256 digest = sig_digest_for(*chain_id, {});
    SignedTransaction signed_tx{*this, {}, Bytes(), false};
    signed_tx.signatures.reserve(keys.size());
    // Signatures come out in key order, one per key.
    for (const PrivateKey* key : keys)
        signed_tx.signatures.push_back(key->sign_digest(std::span<const std::uint8_t, 32>(digest.bytes())));
    return signed_tx;
}

// Compression is written as the stored bool, and the context-free data as the hex of bytes that
// already hold their count.
JsonValue SignedTransaction::to_json() const {
    JsonObject o;
    o.reserve(4);
    JsonArray signature_texts;
    signature_texts.reserve(signatures.size());
    for (const Signature& s : signatures) signature_texts.push_back(s.to_string());
    o.push_back_unchecked("signatures", std::move(signature_texts));
    o.push_back_unchecked("compression", compression);
    o.push_back_unchecked("packed_content_free_data", context_free_data.to_hex());
    o.push_back_unchecked("packed_trx", transaction.packed().to_hex());
    return o;
}

namespace {

// The context-free data as packed_content_free_data holds it: the count of its items,
// then each item with its length; empty when there are none.
Result<Bytes, SerializeError> read_context_free_data(ByteStream& in) {
    // The start is kept so that the returned bytes are the count and every item exactly as packed.
    // For example, one two-byte item gives 01 02 followed by the two bytes, while a count of 0
    // gives empty Bytes.
    const std::size_t start = in.position();
    auto count = in.read_var_u32();
    if (!count) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(count.error())));
    for (std::uint32_t i = 0; i < *count; ++i)
        if (auto item = Bytes::from_bin(in); !item) return std::unexpected(std::move(item.error()));
    if (*count == 0) return Bytes();
    return Bytes(in.data().subspan(start, in.position() - start));
}

}  // namespace

void SignedTransaction::to_bin(Bytes& out) const {
    transaction.to_bin(out);
    out.write_var_u32(static_cast<std::uint32_t>(signatures.size()));
    for (const Signature& s : signatures) s.to_bin(out);
    // Empty data becomes a single zero count byte. Otherwise the stored bytes already begin with
    // their count and are appended verbatim, which matches what read_context_free_data returns.
    if (context_free_data.empty()) out.push_back(0);
    else out.append(context_free_data.span());
}

Result<SignedTransaction, SerializeError> SignedTransaction::from_bin(ByteStream& in) {
    auto tx = Transaction::from_bin(in);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // Compression is set to false because the binary form carries no compression flag.
    SignedTransaction out{std::move(*tx), {}, Bytes(), false};
    auto count = in.read_var_u32();
    if (!count) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(count.error())));
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto signature = Signature::from_bin(in);
        if (!signature) return std::unexpected(std::move(signature.error()));
        out.signatures.push_back(std::move(*signature));
    }
    auto context_free = read_context_free_data(in);
    if (!context_free) return std::unexpected(std::move(context_free.error()));
    out.context_free_data = std::move(*context_free);
    return out;
}

Result<SignedTransaction, TransactionError> SignedTransaction::from_json(const JsonValue& body) {
    // Each malformed member fails as InvalidPacked with a reason; a key that is not recognised
    // fails as UnknownField.
    auto fail = [](std::string why) { return std::unexpected(TransactionError::invalid_packed(std::move(why))); };
    const JsonObject* o = body.if_object();
    if (o == nullptr) return fail("not an object");
    SignedTransaction out;
    for (const auto& [key, value] : *o) {
        if (key == "signatures") {
            const JsonArray* list = value.if_array();
            if (list == nullptr) return fail("'signatures' is not a list");
            for (const JsonValue& item : *list) {
                const std::string* text = item.if_string();
                if (text == nullptr) return fail("a signature is not a string");
                auto signature = Signature::make(*text);
                if (!signature) return fail("invalid signature " + *text + ": " + full_error_message(signature.error()));
                out.signatures.push_back(std::move(*signature));
            }
        } else if (key == "compression") {
            // Nodes write it as a bool or as "none"/"zlib"; only the uncompressed form is read.
            const std::string* text = value.if_string();
            // Only false, "none" or a numeric 0 count as uncompressed; true or "zlib" are
            // rejected.
            const bool none = (value.is_bool() && !value.as_bool()) || (text != nullptr && *text == "none") ||
                              (value.is_number() && to_json_string(value) == "0");
            if (!none) return fail("compression " + to_json_string(value) + " is not read, only none");
        } else if (key == "packed_context_free_data" || key == "packed_content_free_data") {
            const std::string* text = value.if_string();
            if (text == nullptr) return fail("'" + key + "' is not a string");
            auto data = Bytes::from_hex(*text);
            if (!data) return fail("'" + key + "' is not hex");
            // An empty list may come as "" or as its count, "00": the same data.
            ByteStream in(data->span());
            // Empty hex is taken as empty data. Any other hex must read as one whole list with
            // nothing left over: "00" reads a count of 0 and also gives empty Bytes.
            auto items = data->empty() ? Result<Bytes, SerializeError>(Bytes()) : read_context_free_data(in);
            if (!items || in.remaining() != 0) return fail("'" + key + "' is not a list of byte strings");
            out.context_free_data = std::move(*items);
        } else if (key == "packed_trx") {
            const std::string* text = value.if_string();
            if (text == nullptr) return fail("'packed_trx' is not a string");
            auto data = Bytes::from_hex(*text);
            if (!data) return fail("'packed_trx' is not hex");
            ByteStream in(data->span());
            auto tx = Transaction::from_bin(in);
            if (!tx) return fail("'packed_trx' does not read: " + full_error_message(tx.error()));
            // Trailing bytes are rejected, so the hex must hold exactly one transaction.
            if (in.remaining() != 0) return fail("'packed_trx' has bytes after the transaction");
            out.transaction = std::move(*tx);
        } else {
            return std::unexpected(TransactionError::unknown_field(key));
        }
    }
    // packed_trx is the only required member; the others may be absent, and signatures given under
    // two keys accumulate.
    if (o->find("packed_trx") == nullptr) return fail("no 'packed_trx'");
    return out;
}

}  // namespace tovi
