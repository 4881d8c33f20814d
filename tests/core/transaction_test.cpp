/*
 * Tests Transaction and SignedTransaction: building them from JSON, the packed binary form and
 * reading it back, JSON output, signature digests, signing, and the node's packed-transaction JSON
 * body. JSON input goes through the testing helper parse, and errors are compared by their full
 * message text. Digests and signatures need a chain_id set on the transaction first; without one
 * both calls fail. A signed transaction is then round-tripped through its binary form and its JSON
 * body, and altered bodies are checked to be refused.
 */
#include "tovi/chain/transaction.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include "secp256k1_check.hpp"
#include "tovi/hash.hpp"

using tovi::testing::parse;

namespace {

// Shorthand for the whole error text, which includes nested causes such as "cannot parse
// date/time: premature end of input".
std::string full(const tovi::Error& e) { return tovi::full_error_message(e); }

}  // namespace

TEST(Transaction, DefaultPacksToSixteenZeroBytes) {
    auto tx = tovi::Transaction::from_json(parse("{}"));
    ASSERT_TRUE(tx.has_value());
    // Sixteen bytes: expiration 4, ref_block_num 2, ref_block_prefix 4, one byte each for
    // max_net_usage_words, max_cpu_usage_ms and delay_sec, and one zero count for each of the
    // three lists.
    EXPECT_EQ(tx->packed().to_hex(), std::string(32, '0'));
    EXPECT_EQ(tovi::to_json_string(tx->to_record()),
              R"({"expiration":"1970-01-01T00:00:00.000","ref_block_num":0,"ref_block_prefix":0,"max_net_usage_words":0,"max_cpu_usage_ms":0,"delay_sec":0,"context_free_actions":[],"actions":[],"transaction_extensions":[]})");
    EXPECT_EQ(tx->debug_string(),
              "Transaction { expiration: TimePointSec(0), ref_block_num: 0, ref_block_prefix: 0, max_net_usage_words: "
              "VarUint32(0), max_cpu_usage_ms: 0, delay_sec: VarUint32(0), context_free_actions: [], actions: [], "
              "transaction_extensions: [], chain_id: None, client: None }");
}

TEST(Transaction, FromJsonFieldsAndExtensions) {
    auto tx = tovi::Transaction::from_json(parse(
        R"({"expiration":"2024-01-01T00:00:00","ref_block_num":"1234","max_cpu_usage_ms":7,"transaction_extensions":[[1,"0a0b"]]})"));
    ASSERT_TRUE(tx.has_value()) << full(tx.error());
    EXPECT_EQ(tx->expiration.value(), 1704067200u);
    EXPECT_EQ(tx->ref_block_num, 1234);
    EXPECT_EQ(tx->max_cpu_usage_ms, 7);
    ASSERT_EQ(tx->transaction_extensions.size(), 1u);
    EXPECT_EQ(tx->transaction_extensions[0].data.to_hex(), "0a0b");
    EXPECT_NE(tx->debug_string().find("transaction_extensions: [(1, Bytes([10, 11]))]"), std::string::npos);
}

// Every field, actions of both kinds and an extension: the packed form reads back to an
// equal transaction; a cut-short one is an error.
TEST(Transaction, PackedFormReadsBack) {
    auto tx = tovi::Transaction::from_json(parse(
        R"({"expiration":"2024-01-01T00:00:00","ref_block_num":1234,"ref_block_prefix":99,"max_net_usage_words":300,
            "max_cpu_usage_ms":7,"delay_sec":200,
            "context_free_actions":[{"account":"a","name":"b","authorization":[],"data":"00"}],
            "actions":[{"account":"eosio.token","name":"transfer","authorization":[{"actor":"alice","permission":"active"}],
                        "data":"0102"}],
            "transaction_extensions":[[1,"0a0b"]]})"));
    ASSERT_TRUE(tx.has_value()) << full(tx.error());
    const tovi::Bytes packed = tx->packed();
    tovi::ByteStream in(packed.span());
    // The read must consume the whole packed form, and packing the result again must give the same
    // bytes.
    auto back = tovi::Transaction::from_bin(in);
    ASSERT_TRUE(back.has_value()) << full(back.error());
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(back->packed(), packed);
    EXPECT_EQ(tovi::to_json_string(back->to_record()), tovi::to_json_string(tx->to_record()));

    // Dropping only the last byte must already make the read fail.
    tovi::ByteStream short_in(packed.span().first(packed.size() - 1));
    EXPECT_FALSE(tovi::Transaction::from_bin(short_in).has_value());
}

TEST(Transaction, FromJsonErrors) {
    struct Case {
        const char* json;
        const char* message;
    };
    for (auto c : {
             // Field names match exactly, so "Actions" is unknown, and chain_id is refused in JSON
             // even though the transaction has a chain_id member that code sets directly.
             Case{"5", "cannot convert field to required target type: cannot convert given variant 5 to type \"object\""},
             Case{R"({"chain_id":"00"})", "unknown field: 'chain_id'"},
             Case{R"({"Actions":[]})", "unknown field: 'Actions'"},
             Case{R"({"expiration":5})", "cannot convert field to required target type: cannot convert given variant 5 to type \"string\""},
             Case{R"({"expiration":"2024-01-01"})", "cannot parse date/time: premature end of input"},
             Case{R"({"max_cpu_usage_ms":256})",
                  "cannot convert field to required target type: integer out of range: cannot fit 256 in a `u8`: out of range integral type conversion attempted"},
             Case{R"({"actions":{}})",
                  "invalid action: Invalid value: cannot create a list of actions from a JSON value that is not an array"},
             Case{R"({"transaction_extensions":[[1]]})",
                  "could not match JSON object to transaction: invalid length 1, expected a tuple of size 2 at line 1 column 4"},
             Case{R"({"transaction_extensions":[[70000,""]]})",
                  "could not match JSON object to transaction: invalid value: integer `70000`, expected u16 at line 1 column 7"},
         }) {
        auto tx = tovi::Transaction::from_json(parse(c.json));
        ASSERT_FALSE(tx.has_value()) << c.json;
        EXPECT_EQ(full(tx.error()), c.message);
    }
}

TEST(Transaction, DigestAndSigning) {
    auto tx = tovi::Transaction::from_json(parse("{}"));
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(full(tx->sig_digest({}).error()), "unlinked transaction: you need a chain ID to be set to compute the tx digest");
    const auto key = tovi::PrivateKey::eosio_dev();
    EXPECT_EQ(full(tx->sign(key).error()), "unlinked transaction: cannot sign transaction");

    tx->chain_id = *tovi::Checksum256::from_hex("aca376f206b8fc25a6ed44dbdc66547c36c6c33e3a119ffbeaef943642f0e906");
    // Expected preimage: 32 bytes of chain ID, then the 16-byte packed transaction, which is all
    // zeros here, then 32 bytes that stay zero when there is no context-free data.
    std::vector<std::uint8_t> preimage(tx->chain_id->bytes().begin(), tx->chain_id->bytes().end());
    preimage.resize(32 + 16 + 32, 0);
    auto digest = tx->sig_digest({});
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->bytes(), tovi::sha256(preimage));

    const std::uint8_t cfd[] = {1, 2, 3};
    auto with_cfd = tx->sig_digest(cfd);
    const auto cfd_digest = tovi::sha256(cfd);
    // With context-free data, the last 32 bytes become its SHA-256, starting at offset 48 = 32 +
    // 16.
    std::copy(cfd_digest.begin(), cfd_digest.end(), preimage.begin() + 48);
    EXPECT_EQ(with_cfd->bytes(), tovi::sha256(preimage));

    auto signed_tx = tx->sign(key);
    ASSERT_TRUE(signed_tx.has_value());
    ASSERT_EQ(signed_tx->signatures.size(), 1u);
    // Recovering the public key from the 65-byte signature over the digest must give the eosio_dev
    // key, which shows the signature covers exactly that digest.
    auto recovered = tovi::testing::recover(std::span<const std::uint8_t, 65>(signed_tx->signatures[0].data()),
                                            std::span<const std::uint8_t, 32>(digest->bytes()));
    auto expected = tovi::PublicKey::make("EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV");
    ASSERT_TRUE(recovered.has_value());
    EXPECT_TRUE(std::equal(recovered->begin(), recovered->end(), expected->data().begin()));
    auto body = signed_tx->to_json();
    EXPECT_EQ(body.get("compression")->as_bool(), false);
    EXPECT_EQ(body.get("packed_content_free_data")->as_string(), "");
    EXPECT_EQ(body.get("packed_trx")->as_string(), std::string(32, '0'));
    // The body is expected to list signatures as its first member.
    EXPECT_EQ(body.as_object().members()[0].first, "signatures");
}

TEST(Transaction, IdSignersAndPackedFormsReadBack) {
    auto tx = tovi::Transaction::from_json(parse(
        R"({"expiration":"2024-01-01T00:00:00","ref_block_num":7,"actions":[{"account":"eosio.token","name":"open",)"
        R"("authorization":[["alice","active"]],"data":"00"}]})"));
    ASSERT_TRUE(tx.has_value());
    // The id is the SHA-256 of the packed form alone, with no chain ID in it.
    EXPECT_EQ(tx->id().bytes(), tovi::sha256(tx->packed().span()));
    tx->chain_id = *tovi::Checksum256::from_hex(std::string(64, 'a'));
    const auto dev = tovi::PrivateKey::eosio_dev();
    const tovi::PrivateKey* keys[] = {&dev, &dev};
    // A list of keys yields one signature per key, in order; the same key gives the same signature
    // over the same digest.
    auto signed_tx = tx->sign(keys);
    ASSERT_TRUE(signed_tx.has_value());
    ASSERT_EQ(signed_tx->signatures.size(), 2u);
    EXPECT_EQ(signed_tx->signatures[0], tx->sign(dev)->signatures[0]);  // one digest, each key in turn

    // The chain's binary form and the node's packed form, both ways.
    tovi::Bytes bin;
    signed_tx->to_bin(bin);
    tovi::ByteStream in(bin.span());
    auto back = tovi::SignedTransaction::from_bin(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(in.remaining(), 0u);
    tovi::Bytes again;
    back->to_bin(again);
    EXPECT_EQ(again.to_hex(), bin.to_hex());
    auto read = tovi::SignedTransaction::from_json(signed_tx->to_json());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(tovi::to_json_string(read->to_json()), tovi::to_json_string(signed_tx->to_json()));

    // Context-free data as its packed list; an empty list written as its count is none.
    auto body = signed_tx->to_json();
    // The packed list reads as a count of 1 and then one string of length 2 holding aabb, and
    // context_free_data keeps the whole packed hex.
    body.as_object().insert_or_assign("packed_content_free_data", tovi::JsonValue(std::string("0102aabb")));
    auto with_data = tovi::SignedTransaction::from_json(body);
    ASSERT_TRUE(with_data.has_value());
    EXPECT_EQ(with_data->context_free_data.to_hex(), "0102aabb");
    // A count of zero alone reads as an empty list.
    body.as_object().insert_or_assign("packed_content_free_data", tovi::JsonValue(std::string("00")));
    EXPECT_TRUE(tovi::SignedTransaction::from_json(body)->context_free_data.empty());

    const struct {
        const char* member;
        const char* value;
        const char* message;
    } refused[] = {
        {"compression", R"("zlib")", R"(invalid packed transaction: compression "zlib" is not read, only none)"},
        {"packed_content_free_data", R"("0102")", "invalid packed transaction: 'packed_content_free_data' is not a list of byte strings"},
        {"packed_trx", R"("00")", "invalid packed transaction: 'packed_trx' does not read: "},
        {"signatures", R"(["SIG_K1_x"])", "invalid packed transaction: invalid signature SIG_K1_x: "},
        {"extra", "1", "unknown field: 'extra'"},
    };
    // Messages are matched by prefix because some go on with the inner reader's cause.
    for (const auto& r : refused) {
        auto bad = signed_tx->to_json();
        bad.as_object().insert_or_assign(r.member, parse(r.value));
        auto result = tovi::SignedTransaction::from_json(bad);
        ASSERT_FALSE(result.has_value()) << r.member;
        EXPECT_TRUE(full(result.error()).starts_with(r.message)) << full(result.error());
    }
}
