/*
 * Tests TypeName, which takes apart ABI type names with the suffixes "[]", "?", "[N]" and "$",
 * reporting which kind the outer layer is. fundamental_type removes one layer and base_name
 * removes every layer; both return views into the original text. The file also checks
 * builtin_type_index against the builtin_type_names list. Finally it checks base_name against
 * repeated fundamental_type over every short name built from the characters that matter, and on
 * very long suffix chains.
 */
#include "tovi/abi/type_name.hpp"

#include <gtest/gtest.h>

#include "tovi/abi/builtin_types.hpp"

using tovi::TypeName;

TEST(TypeName, TakesNamesApart) {
    struct Case {
        const char* name;
        bool array, optional, extension, sized;
        const char* fundamental;
        const char* base;
    };
    for (auto c : {
             // Only the outermost suffix sets the flags: "int8[]?" is optional, "int8?[]" is an
             // array, and fundamental_type drops just that one suffix.
             Case{"int8", false, false, false, false, "int8", "int8"},
             Case{"int8[]", true, false, false, false, "int8", "int8"},
             Case{"int8[][]", true, false, false, false, "int8[]", "int8"},
             Case{"int8?", false, true, false, false, "int8", "int8"},
             Case{"int8??", false, true, false, false, "int8?", "int8"},
             Case{"int8[]?", false, true, false, false, "int8[]", "int8"},
             Case{"int8?[]", true, false, false, false, "int8?", "int8"},
             Case{"int8[4]", false, false, false, true, "int8", "int8"},
             // The whole name passes the sized-array test, so that rule wins over "?".
             Case{"int8[4]?", false, true, false, true, "int8", "int8"},
             Case{"int8$", false, false, true, false, "int8$", "int8$"},
             Case{"[]", true, false, false, false, "", ""},
             Case{"", false, false, false, false, "", ""},
             Case{"uint8[32]", false, false, false, true, "uint8", "uint8"},
             Case{"uint8[3x]", false, false, false, false, "uint8[3x]", "uint8[3x]"},
             Case{"a]3[", false, false, false, false, "a]3[", "a]3["},
             Case{"a[3]b", false, false, false, true, "a", "a"},
             Case{"?", false, true, false, false, "", ""},
             Case{"[", false, false, false, false, "[", "["},
             Case{"]", false, false, false, false, "]", "]"},
             Case{"name[123456789012345678901234567890]", false, false, false, true, "name", "name"},
             // Multi-byte last character; a non-ASCII digit (U+0663) is not a digit.
             Case{"caf\xc3\xa9", false, false, false, false, "caf\xc3\xa9", "caf\xc3\xa9"},
             Case{"a[\xd9\xa3]", false, false, false, false, "a[\xd9\xa3]", "a[\xd9\xa3]"},
         }) {
        SCOPED_TRACE(c.name);
        const TypeName t(c.name);
        EXPECT_EQ(t.is_array(), c.array);
        EXPECT_EQ(t.is_optional(), c.optional);
        EXPECT_EQ(t.is_binary_extension(), c.extension);
        EXPECT_EQ(t.is_sized_array(), c.sized);
        EXPECT_EQ(t.fundamental_type().str(), c.fundamental);
        EXPECT_EQ(t.base_name().str(), c.base);
        // Results are views into the same text, never copies.
        EXPECT_EQ(t.fundamental_type().str().data(), t.str().data());
    }
}

TEST(TypeName, RemovesOneBinaryExtension) {
    EXPECT_EQ(TypeName("int8$").remove_bin_extension().str(), "int8");
    // Only one trailing "$" is removed; a name without one, including the empty name, comes back
    // unchanged.
    EXPECT_EQ(TypeName("int8$$").remove_bin_extension().str(), "int8$");
    EXPECT_EQ(TypeName("int8").remove_bin_extension().str(), "int8");
    EXPECT_EQ(TypeName("").remove_bin_extension().str(), "");
}

TEST(TypeName, DebugAndJsonForms) {
    EXPECT_EQ(TypeName("a\"b\\c\n\x01").debug(), "\"a\\\"b\\\\c\\n\\u{1}\"");
    EXPECT_EQ(TypeName("uint8[]").to_json(), tovi::JsonValue("uint8[]"));
}

TEST(BuiltinTypes, IndexMatchesListAndIsExact) {
    for (std::size_t i = 0; i < tovi::builtin_type_names.size(); ++i)
        EXPECT_EQ(tovi::builtin_type_index(tovi::builtin_type_names[i]), static_cast<int>(i));
    EXPECT_EQ(tovi::builtin_type_index("bool"), 0);
    EXPECT_EQ(tovi::builtin_type_index("extended_asset"), 31);
    // Lookup is exact: a different case, a space, a suffix or a shorter or longer name all give
    // -1.
    for (const char* name : {"Bool", "uint", "int256", "", " name", "name ", "uint8[]", "name?", "checksum"})
        EXPECT_EQ(tovi::builtin_type_index(name), -1) << name;
}

// base_name takes a shortcut through the suffixes; it must agree with the one-layer
// rule repeated, for every short name made of the characters that matter.
TEST(TypeName, BaseNameAgreesWithRepeatedFundamentalType) {
    const std::string alphabet = "a[]?1$";
    std::string name;
    // A recursive lambda that receives itself as self. It checks the current name, then extends it
    // by each character in turn, covering every name of up to seven characters: 335923 names in
    // all.
    const auto check_all = [&](auto& self, std::size_t length) -> void {
        TypeName slow(name);
        while (slow.fundamental_type().size() != slow.size()) slow = slow.fundamental_type();
        ASSERT_EQ(TypeName(name).base_name().str(), slow.str()) << name;
        if (length == 0) return;
        for (char c : alphabet) {
            name.push_back(c);
            self(self, length - 1);
            name.pop_back();
        }
    };
    check_all(check_all, 7);
}

TEST(TypeName, LongSuffixChainsTakeLinearTime) {
    for (const char* suffix : {"?", "[]", "[1]", "[1]?"}) {
        std::string name = "int8";
        // With 200000 repeats, a walk that is quadratic in the name's length would be slow enough
        // to notice, and the result must still be the innermost name.
        for (int i = 0; i < 200000; ++i) name += suffix;
        EXPECT_EQ(TypeName(name).base_name().str(), "int8") << suffix;
    }
}
