/*
 * Checks the base58 codec in three ways. It compares fixed byte strings with known text in both
 * directions, round-trips pseudo-random and patterned bytes of many lengths, and checks the exact
 * error text for characters outside the alphabet or outside ASCII. Encoding and decoding are each
 * compared with the expected value on their own, so a mistake in either direction shows up by
 * itself.
 */
#include "tovi/base58.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tovi/bytes.hpp"

namespace {

TEST(Base58, KnownEncodings) {
    struct Case {
        const char* hex;
        const char* text;
    };
    // Each leading zero byte becomes one leading '1': "00" gives "1", and five zero bytes give
    // "11111". Empty bytes give empty text.
    for (auto c : {Case{"", ""}, Case{"00", "1"}, Case{"0000000000", "11111"}, Case{"61", "2g"},
                   Case{"626262", "a3gV"}, Case{"636363", "aPEr"}, Case{"39", "z"}, Case{"3a", "21"},
                   Case{"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
                   Case{"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
                   Case{"516b6fcd0f", "ABnLTmg"}, Case{"bf4f89001e670274dd", "3SEo3LWLoPntC"},
                   Case{"572e4794", "3EFU7m"}, Case{"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
                   Case{"10c8511e", "Rt5zm"}, Case{"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
                                                   "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"}}) {
        SCOPED_TRACE(c.text);
        auto bytes = tovi::Bytes::from_hex(c.hex);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(tovi::base58_encode(bytes->span()), c.text);
        auto back = tovi::base58_decode(c.text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(tovi::to_hex(*back), c.hex);
    }
}

// Lengths across several limbs, with and without leading zero bytes, and values whose
// limbs are all-zero or all-ones inside.
TEST(Base58, RoundTripsArbitraryBytes) {
    // A fixed seed makes the pseudo-random bytes the same on every run, so a failing length and
    // variant can be reproduced.
    std::mt19937 rng(58);
    for (std::size_t len = 0; len < 80; ++len) {
        for (int variant = 0; variant < 4; ++variant) {
            std::vector<std::uint8_t> bytes(len);
            // Variant 0 is random bytes, 1 is random bytes with the first len/3 set to zero, 2 is
            // all 0xff, and 3 is all zero.
            for (auto& b : bytes) b = static_cast<std::uint8_t>(variant == 2 ? 0xff : variant == 3 ? 0 : rng());
            if (variant == 1)
                for (std::size_t i = 0; i < len / 3; ++i) bytes[i] = 0;
            // Setting the last byte to 1 makes the all-zero variant a nonzero value whose inner
            // bytes are zero, so it is more than a run of leading zeros.
            if (variant == 3 && len > 0) bytes.back() = 1;
            auto text = tovi::base58_encode(bytes);
            auto back = tovi::base58_decode(text);
            ASSERT_TRUE(back.has_value()) << text;
            ASSERT_EQ(*back, bytes) << text;
        }
    }
}

TEST(Base58, RejectsCharactersOutsideTheAlphabet) {
    struct Case {
        std::string text;
        const char* message;
    };
    // '0', 'O', 'I', 'l' and the space are outside the alphabet, and positions are byte offsets
    // into the text. A byte at or above 0x80 is reported as non-ASCII at its own offset. The first
    // bad byte decides the message: in "\xffO" the byte at 0 is reported, not the 'O' after it.
    for (const auto& c : {Case{"0", "provided string contained invalid character '0' at byte 0"},
                          Case{"abcO", "provided string contained invalid character 'O' at byte 3"},
                          Case{"1I", "provided string contained invalid character 'I' at byte 1"},
                          Case{"zl", "provided string contained invalid character 'l' at byte 1"},
                          Case{"ab c", "provided string contained invalid character ' ' at byte 2"},
                          Case{"ab\xc3\xa9", "provided string contained non-ascii character starting at byte 2"},
                          Case{"\xffO", "provided string contained non-ascii character starting at byte 0"}}) {
        SCOPED_TRACE(c.text);
        auto r = tovi::base58_decode(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

}  // namespace
