// TypeName: a view of an ABI type name such as "uint64", "asset[]", "name?" or
// "checksum256$". Pure string rules that take a name apart; nothing here consults an
// ABI. Every operation returns a view into the same string, so taking a name apart
// never copies or allocates (the encoder does this for every value it writes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tovi/json.hpp"

namespace tovi {

// Appends text in double quotes with the escapes of debug output: \" \\ \n \r \t \0
// and \u{..} for the other control characters; everything else is kept as is.
void append_debug_string(std::string_view text, std::string& out);

class TypeName {
public:
    constexpr TypeName() noexcept = default;
    constexpr TypeName(std::string_view name) noexcept : name_(name) {}  // NOLINT: implicit on purpose
    constexpr TypeName(const char* name) noexcept : name_(name) {}       // NOLINT
    TypeName(const std::string& name) noexcept : name_(name) {}          // NOLINT

    constexpr std::string_view str() const noexcept { return name_; }
    constexpr operator std::string_view() const noexcept { return name_; }  // NOLINT
    constexpr bool empty() const noexcept { return name_.empty(); }
    constexpr std::size_t size() const noexcept { return name_.size(); }

    // "T[]": at least two bytes and the last two are "[" and "]".
    constexpr bool is_array() const noexcept {
        return name_.size() >= 2 && name_[name_.size() - 2] == '[' && name_.back() == ']';
    }
    constexpr bool is_optional() const noexcept { return !name_.empty() && name_.back() == '?'; }
    constexpr bool is_binary_extension() const noexcept { return !name_.empty() && name_.back() == '$'; }

    // Without one trailing "$" (a name ending in "$$" keeps one).
    constexpr TypeName remove_bin_extension() const noexcept {
        return is_binary_extension() ? TypeName(name_.substr(0, name_.size() - 1)) : *this;
    }

    // Digits, and nothing else, between the last "[" and the last "]" of the whole name,
    // with the "[" first. The "]" need not be the last byte ("a[3]b" passes).
    constexpr bool is_sized_array() const noexcept {
        return count_between(name_, name_.rfind('['), name_.rfind(']'));
    }

    // The element type, one layer removed: "T[]" -> "T"; else (not a sized array)
    // "T?" -> "T"; else (a sized array) the text before the last "[". Never removes "$".
    constexpr TypeName fundamental_type() const noexcept {
        if (is_array()) return TypeName(name_.substr(0, name_.size() - 2));
        if (!is_sized_array()) return is_optional() ? TypeName(name_.substr(0, name_.size() - 1)) : *this;
        return TypeName(name_.substr(0, name_.rfind('[')));
    }

    // fundamental_type repeated until it no longer changes: "int8[]?" -> "int8".
    //
    // In linear time: the last "[" and "]" that the sized-array rule looks at stay where
    // they are while "?" suffixes come off, so they are found again only after a cut has
    // removed one of them, scanning down from the cut. No byte is scanned twice, and a
    // name with 200,000 "?" costs what one with 200,000 "[]" does.
    constexpr TypeName base_name() const noexcept {
        std::string_view s = name_;
        bool known = false;  // whether `sized` holds for s as it is now
        bool sized = false;
        std::size_t open = 0;
        for (;;) {
            const std::size_t n = s.size();
            if (n >= 2 && s[n - 2] == '[' && s[n - 1] == ']') {
                s.remove_suffix(2);
                known = false;
                continue;
            }
            if (!known) {
                open = s.rfind('[');
                sized = count_between(s, open, s.rfind(']'));
                known = true;
            }
            if (sized) {
                s = s.substr(0, open);
                known = false;
            } else if (n > 0 && s[n - 1] == '?') {
                s.remove_suffix(1);
            } else {
                return TypeName(s);
            }
        }
    }

    // Debug form: the name in double quotes with escapes.
    std::string debug() const {
        std::string out;
        append_debug_string(name_, out);
        return out;
    }
    JsonValue to_json() const { return JsonValue(name_); }

    friend constexpr bool operator==(TypeName a, TypeName b) noexcept { return a.name_ == b.name_; }

private:
    // Whether `open` and `close` (positions of "[" and "]", npos when missing) enclose at
    // least one byte, all of them ASCII digits.
    static constexpr bool count_between(std::string_view s, std::size_t open, std::size_t close) noexcept {
        if (open == std::string_view::npos || close == std::string_view::npos) return false;
        if (close < open + 2) return false;
        for (std::size_t i = open + 1; i < close; ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    }

    std::string_view name_;
};

}  // namespace tovi
