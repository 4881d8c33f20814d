/*
 * Checks SHA-256 and RIPEMD-160 against fixed digests. It also checks that an incremental Sha256
 * fed in pieces gives the one-shot result, starts a new message after finish, and keeps working
 * after a move.
 */
#include "tovi/hash.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "tovi/bytes.hpp"

namespace {

// Views the string's characters as bytes without copying, so the span is valid only while the
// string's storage lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Hash, KnownDigests) {
    EXPECT_EQ(tovi::to_hex(tovi::sha256(bytes_of(""))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(tovi::to_hex(tovi::sha256(bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(tovi::to_hex(tovi::ripemd160(bytes_of(""))), "9c1185a5c5e9fc54612808977ee8f548b2258d31");
    EXPECT_EQ(tovi::to_hex(tovi::ripemd160(bytes_of("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

TEST(Hash, IncrementalMatchesOneShotAndStartsOverAfterFinish) {
    const std::string_view text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    tovi::Sha256 h;
    // The text is split at byte 5, with an empty update in between, and the rest is passed as a
    // pointer and a length. Both update overloads, and the empty case, must feed the same running
    // state.
    h.update(bytes_of(text.substr(0, 5))).update(bytes_of("")).update(text.data() + 5, text.size() - 5);
    const auto first = h.finish();
    EXPECT_EQ(tovi::to_hex(first), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(first, tovi::sha256(bytes_of(text)));

    // After finish the object starts over, so feeding only "abc" must give the one-shot digest of
    // "abc", not of the earlier text plus "abc".
    h.update(bytes_of("abc"));
    EXPECT_EQ(h.finish(), tovi::sha256(bytes_of("abc")));

    tovi::Sha256 moved(std::move(h));
    moved.update(bytes_of("abc"));
    EXPECT_EQ(moved.finish(), tovi::sha256(bytes_of("abc")));
}

}  // namespace
