/*
 * Tests Name on worked text-to-value pairs and their eight-byte form, and on the exact messages
 * for texts that do not print back unchanged. It also checks the four-bit limit on the thirteenth
 * character, exact text comparison and short binary input. A randomised run compares make against
 * a reference encoder.
 */
#include "tovi/name.hpp"

#include <gtest/gtest.h>

#include "tovi/error.hpp"

using tovi::Name;

TEST(Name, WorkedValues) {
    struct Case {
        const char* text;
        std::uint64_t value;
        const char* hex;
    };
    // "a" is symbol 6 in the top five bits: 6 << 59 = 0x3000000000000000. The hex lists the eight
    // bytes lowest first, so this value ends in 30.
    for (auto c : {Case{"", 0x0, "0000000000000000"}, Case{"a", 0x3000000000000000, "0000000000000030"},
                   Case{"eosio", 0x5530EA0000000000, "0000000000ea3055"},
                   Case{"eosio.token", 0x5530EA033482A600, "00a6823403ea3055"},
                   Case{"zzzzzzzzzzzzj", 0xFFFFFFFFFFFFFFFF, "ffffffffffffffff"},
                   Case{".a", 0x0180000000000000, "0000000000008001"}, Case{"12345", 0x0886428000000000, nullptr}}) {
        SCOPED_TRACE(c.text);
        auto n = Name::make(c.text);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->value(), c.value);
        EXPECT_EQ(n->to_string(), c.text);
        if (c.hex) {
            tovi::Bytes out;
            n->to_bin(out);
            EXPECT_EQ(out.to_hex(), c.hex);
            tovi::ByteStream in(out.span());
            auto back = Name::from_bin(in);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, *n);
        }
    }
}

TEST(Name, RejectsWithExactMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (auto c : {
             // The normalized text in each message is what the encoded value prints as. Characters
             // outside a-z and 1-5 become '.' and trailing dots drop, so "Eosio" gives ".osio",
             // "eosio6" gives "eosio", and the two bytes of é give "". A thirteenth 'z' keeps only
             // four bits and prints as 'j'.
             Case{"abcdefghijklmn", "Name is longer than 13 characters: \"abcdefghijklmn\""},
             Case{"a.", "Name not properly normalized (given name: \"a.\", normalized: \"a\")"},
             Case{"Eosio", "Name not properly normalized (given name: \"Eosio\", normalized: \".osio\")"},
             Case{"zzzzzzzzzzzzz",
                  "Name not properly normalized (given name: \"zzzzzzzzzzzzz\", normalized: \"zzzzzzzzzzzzj\")"},
             Case{"eosio6", "Name not properly normalized (given name: \"eosio6\", normalized: \"eosio\")"},
             Case{"0", "Name not properly normalized (given name: \"0\", normalized: \"\")"},
             // Seven two-byte characters: 14 bytes, so too long although only 7 characters.
             Case{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                  "Name is longer than 13 characters: \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\""},
             Case{"\xc3\xa9", "Name not properly normalized (given name: \"\xc3\xa9\", normalized: \"\")"},
         }) {
        SCOPED_TRACE(c.text);
        auto n = Name::make(c.text);
        ASSERT_FALSE(n.has_value());
        EXPECT_EQ(tovi::full_error_message(n.error()), c.message);
    }
}

TEST(Name, ThirteenthCharacterKeepsOnlyFourBits) {
    // 'j' is symbol 15, the most four bits hold. 'k' is 16, whose low four bits are 0, so it does
    // not print back.
    EXPECT_TRUE(Name::make("aaaaaaaaaaaaj").has_value());
    EXPECT_FALSE(Name::make("aaaaaaaaaaaak").has_value());
    // All 64 bits set print as twelve 'z' and a final 'j'.
    EXPECT_EQ(Name(0xFFFFFFFFFFFFFFFF).to_string(), "zzzzzzzzzzzzj");
}

TEST(Name, EqualityWithTextIsExact) {
    auto n = *Name::make("eosio");
    // equals_text matches only the exact printed text, not a text that differs by a trailing dot
    // or a capital.
    EXPECT_TRUE(n.equals_text("eosio"));
    EXPECT_FALSE(n.equals_text("eosio."));
    EXPECT_FALSE(n.equals_text("Eosio"));
}

TEST(Name, FromBinNeedsEightBytes) {
    const std::uint8_t bytes[] = {1, 2, 3};
    tovi::ByteStream in(bytes);
    auto n = Name::from_bin(in);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(tovi::full_error_message(n.error()),
              "stream error: stream ended, tried to read 8 byte(s) but only 3 available");
    // A failed read consumes nothing and leaves the stream at position 0.
    EXPECT_EQ(in.position(), 0u);
}

TEST(Name, AcceptsExactlyTheTextsItPrints) {
    // Reference: a text is valid when the name it encodes prints back as the same text.
    auto encode = [](std::string_view t) {
        // Maps a-z to 6-31 and 1-5 to 1-5. Every other byte, '.' included, maps to 0.
        auto sym = [](unsigned char c) -> std::uint64_t {
            if (c >= 'a' && c <= 'z') return c - 'a' + 6;
            if (c >= '1' && c <= '5') return c - '1' + 1;
            return 0;
        };
        std::uint64_t v = 0;
        // Each of the first twelve characters takes five bits from the top, the i-th at shift 59 -
        // 5i.
        for (std::size_t i = 0; i < t.size() && i < 12; ++i) v |= sym(static_cast<unsigned char>(t[i])) << (59 - 5 * i);
        // The thirteenth character keeps only its low four bits, in bits 0-3.
        if (t.size() == 13) v |= sym(static_cast<unsigned char>(t[12])) & 0x0f;
        return Name(v);
    };
    // Valid symbols are mixed with '0', a capital and a lone UTF-8 lead byte, so many texts are
    // invalid.
    const std::string chars = ".15az0kjA\xc3";
    std::uint32_t seed = 12345;
    for (int n = 0; n < 20000; ++n) {
        // A fixed-seed linear congruential generator makes the 20000 texts, each 1 to 13
        // characters long, the same on every run.
        seed = seed * 1103515245 + 12345;
        std::string t(1 + (seed >> 16) % 13, ' ');
        for (char& c : t) {
            seed = seed * 1103515245 + 12345;
            c = chars[(seed >> 16) % chars.size()];
        }
        auto made = Name::make(t);
        const bool valid = encode(t).to_string() == t;
        // make must accept a text exactly when the reference value prints back as that same text.
        ASSERT_EQ(made.has_value(), valid) << t;
        if (made) EXPECT_EQ(*made, encode(t)) << t;
        else EXPECT_EQ(made.error().normalized, encode(t).to_string()) << t;
    }
}
