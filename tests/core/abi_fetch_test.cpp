// Reading get_raw_abi answers and the ABI cache (the requests themselves run against
// the local node in the Python tests).
#include "tovi/abi/fetch.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using tovi::ABICache;
using tovi::FetchABIError;
using tovi::testing::error_text;
using tovi::testing::parse;

// Each answer below is read for this account, and every error message is expected to name it.
const tovi::Name account = *tovi::Name::make("mycontract");

// The binary form of a small valid document, as base64.
std::string document_base64() {
    // The document is built from JSON and written with to_bin. It is then base64-encoded by hand
    // below, so decode_base64 is not used to make its own input.
    auto abi = tovi::ABI::from_str(R"({"version":"eosio::abi/1.2","structs":[{"name":"hi","base":"","fields":[{"name":"user","type":"name"}]}],"actions":[{"name":"hi","type":"hi"}]})");
    tovi::Bytes bin;
    if (!abi->to_bin(bin)) return {};
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const auto& b = bin.vec();
    // Every 3 input bytes pack into the 24-bit n and come out as 4 alphabet characters. Missing
    // bytes at the end count as zero. For example, the single byte 00 gives n=0 and then "AA==".
    for (std::size_t i = 0; i < b.size(); i += 3) {
        const std::uint32_t n = (b[i] << 16) | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        // The third and fourth characters become '=' when the second or third byte of the group is
        // absent.
        out += i + 1 < b.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < b.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace

TEST(FetchABI, Base64) {
    EXPECT_EQ(tovi::decode_base64("")->to_hex(), "");
    EXPECT_EQ(tovi::decode_base64("AA==")->to_hex(), "00");
    EXPECT_EQ(tovi::decode_base64("AAE")->to_hex(), "0001");  // padding optional
    EXPECT_EQ(tovi::decode_base64("+/+/")->to_hex(), "fbffbf");
    // The rejected inputs are: a lone character, which cannot make a byte; data after padding; an
    // inner space; the URL-safe characters '-' and '_'; and non-ASCII bytes.
    for (const char* bad : {"A", "AA=A", "A A=", "AB-_", "\xc3\xa9\xc3\xa9"}) EXPECT_FALSE(tovi::decode_base64(bad)) << bad;
}

TEST(FetchABI, ReadsAnswers) {
    const std::string doc = document_base64();
    // A good answer yields the parsed document, and its hash is the sha256 of the decoded binary.
    auto ok = tovi::read_raw_abi_answer(parse(R"({"account_name":"mycontract","abi":")" + doc + "\"}"), account);
    ASSERT_TRUE(ok) << error_text(ok);
    ASSERT_TRUE(*ok);
    EXPECT_NE((*ok)->abi->find_struct("hi"), nullptr);
    EXPECT_EQ((*ok)->hash, tovi::sha256(tovi::decode_base64(doc)->span()));

    // An answer with abi_hash and no abi is a success with no document, read as unchanged, not an
    // error.
    auto unchanged = tovi::read_raw_abi_answer(parse(R"({"account_name":"mycontract","abi_hash":"00"})"), account);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(*unchanged);

    struct Case {
        std::string answer;
        FetchABIError::Kind kind;
        const char* message;
    };
    // "AAAA" decodes to three zero bytes: an empty version, no types and no structs. The stream
    // then ends where the actions should start. Dropping 8 base64 characters removes 6 bytes from
    // the end of a valid document.
    const Case cases[] = {
        {R"({"abi":""})", FetchABIError::Kind::NoABI, "account 'mycontract' has no ABI"},
        {R"({"abi":"!!"})", FetchABIError::Kind::Base64, "the ABI of account 'mycontract' is not valid base64"},
        {R"({"abi":"AAAA"})", FetchABIError::Kind::Document,
         "cannot read the ABI of account 'mycontract': cannot deserialize actions of the ABI definition from stream"},
        {R"({"abi":")" + doc.substr(0, doc.size() - 8) + "\"}", FetchABIError::Kind::Document,
         "cannot read the ABI of account 'mycontract': cannot deserialize"},
        {R"({"abi":5})", FetchABIError::Kind::Answer, R"(unexpected get_raw_abi answer for account 'mycontract': {"abi":5})"},
        {"[1]", FetchABIError::Kind::Answer, "unexpected get_raw_abi answer for account 'mycontract': [1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto r = tovi::read_raw_abi_answer(parse(c.answer), account);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        // starts_with is used because the messages go on with detail past the shown prefix.
        EXPECT_TRUE(error_text(r).starts_with(c.message)) << error_text(r);
    }
}

TEST(FetchABI, CacheKeepsTheMostRecentlyUsed) {
    // A cache of capacity 2 keeps the most recently stored or found entries. find also refreshes
    // an entry, so the lookup of a makes b the one evicted when c arrives.
    ABICache cache(2);
    const auto a = *tovi::Name::make("a"), b = *tovi::Name::make("b"), c = *tovi::Name::make("c");
    auto abi = std::make_shared<const tovi::ABI>(*tovi::ABI::from_str(R"({"version":"eosio::abi/1.0"})"));
    cache.store(a, {{1}, abi});
    cache.store(b, {{2}, abi});
    ASSERT_TRUE(cache.find(a));  // a is now more recent than b
    cache.store(c, {{3}, abi});
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.find(a));
    EXPECT_FALSE(cache.find(b));
    EXPECT_EQ(cache.find(c)->hash[0], 3);
    // Storing under a key already present replaces its entry, so the size stays at 2.
    cache.store(c, {{4}, abi});  // replaced in place
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find(c)->hash[0], 4);
}
