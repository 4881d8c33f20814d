// A reader of JSON text straight into records, on the JSON tokenizer, with the messages
// and positions of the library's JSON reader ("missing field `x` at line 1 column 9").
// The ABI document, the permission levels of actions and transaction extensions are
// read with it. Internal to the core.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_tokenizer.hpp"
#include "tovi/bytes.hpp"
#include "tovi/json.hpp"
#include "tovi/name.hpp"

namespace tovi::records {

// Shortest round-trip text of a double in the notation of the reader's messages:
// "1.5", "100.0", "-0.0", "1e20", "1.8446744073709552e19", "0.001".
inline std::string float_text(double d) {
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1);  // value = digits * 10^k
    const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

class Reader;

template <class R>
struct Member {
    std::string_view key;
    bool required;
    bool (*read)(Reader&, R&);
    // Read from an object only: an array form of the record ends before the first such
    // member (a member added after the array form was fixed).
    bool keyed_only = false;
};

class Reader : public json_text::Tokenizer<json_text::Style::Record> {
public:
    explicit Reader(std::string_view text) noexcept : Tokenizer(text) {}

    // A fault at the last character read, for the checks of the callers' own members.
    bool fail(std::string message) { return fail_last(std::move(message)); }

    // ---- typed values

    bool read_text(std::string& out) {
        skip_ws();
        if (p_ < end_ && *p_ == '"') {
            ++p_;
            out.clear();
            return scan_string(out);
        }
        return invalid_type("a string");
    }

    bool read_name(Name& out) {
        if (!read_text(name_scratch_)) return false;
        auto name = Name::make(name_scratch_);
        if (!name) return fail(name.error().message());
        out = *name;
        return true;
    }

    // A table's name: a chain name, or else the text as written (abi::Table).
    bool read_table_name(Name& out, std::string& text) {
        if (!read_text(name_scratch_)) return false;
        if (auto name = Name::make(name_scratch_)) out = *name;
        else text = name_scratch_;
        return true;
    }

    bool read_u64(std::uint64_t& out) {
        skip_ws();
        if (p_ < end_ && (*p_ == '-' || json_text::is_digit(*p_))) {
            Number n;
            if (!read_number(n)) return false;
            if (n.kind == Number::Unsigned) {
                out = n.u;
                return true;
            }
            if (n.kind == Number::Signed)
                return fail("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
            return fail("invalid type: floating point `" + float_text(n.d) + "`, expected u64");
        }
        return invalid_type("u64");
    }

    bool read_u16(std::uint16_t& out) {
        std::uint64_t v;
        if (!read_u64(v)) return false;
        if (v > 0xffff) return fail("invalid value: integer `" + std::to_string(v) + "`, expected u16");
        out = static_cast<std::uint16_t>(v);
        return true;
    }

    // A tuple: a JSON array of exactly N elements, each read by its own function.
    template <class R, std::size_t N>
    bool read_tuple(R& out, const std::array<bool (*)(Reader&, R&), N>& elements) {
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing a value");
        if (*p_ != '[') return invalid_type("a tuple of size " + std::to_string(N));
        ++p_;
        for (std::size_t i = 0; i < N; ++i) {
            if (!next_element(i == 0)) return false;
            if (*p_ == ']') {
                ++p_;
                return fail("invalid length " + std::to_string(i) + ", expected a tuple of size " + std::to_string(N));
            }
            if (!elements[i](*this, out)) return false;
        }
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing a list");
        if (*p_ == ']') {
            ++p_;
            return true;
        }
        return fail_here("trailing characters");
    }

    template <class T, class ReadElement>
    bool read_list(std::vector<T>& out, ReadElement&& read_element) {
        skip_ws();
        if (p_ == end_ || *p_ != '[') return invalid_type("a sequence");
        ++p_;
        out.clear();
        for (bool first = true;; first = false) {
            if (!next_element(first)) return false;
            if (*p_ == ']') break;
            T item{};
            if (!read_element(*this, item)) return false;
            out.push_back(std::move(item));
        }
        ++p_;
        return true;
    }

    // A record given as an object (members by key) or as an array (members in
    // declaration order). `record` names it in messages, as in "TypeDef".
    template <class R, std::size_t N>
    bool read_record(R& out, const std::array<Member<R>, N>& members, std::string_view record) {
        static_assert(N <= 32);
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing a value");
        if (*p_ == '{') {
            ++p_;
            std::uint32_t seen = 0;
            for (bool first = true;; first = false) {
                if (!next_member(first)) return false;
                if (*p_ == '}') break;
                ++p_;  // the key's opening quote
                std::string_view key;
                if (!read_key(key)) return false;
                std::size_t index = N;
                for (std::size_t i = 0; i < N; ++i)
                    if (members[i].key == key) {
                        index = i;
                        break;
                    }
                if (index < N) {
                    if (seen & (1u << index)) return fail("duplicate field `" + std::string(key) + "`");
                    seen |= 1u << index;
                }
                if (!colon()) return false;
                if (index < N ? !members[index].read(*this, out) : !skip_value()) return false;
            }
            ++p_;
            for (std::size_t i = 0; i < N; ++i)
                if (members[i].required && !(seen & (1u << i)))
                    return fail("missing field `" + std::string(members[i].key) + "`");
            return true;
        }
        if (*p_ == '[') {
            ++p_;
            std::size_t positional = 0;
            while (positional < N && !members[positional].keyed_only) ++positional;
            std::size_t count = 0;
            for (; count < positional; ++count) {
                if (!next_element(count == 0)) return false;
                if (*p_ == ']') break;
                if (!members[count].read(*this, out)) return false;
            }
            if (count < positional) {
                ++p_;  // the closing bracket
                for (std::size_t i = count; i < positional; ++i)
                    if (members[i].required)
                        return fail("invalid length " + std::to_string(count) + ", expected struct " +
                                    std::string(record) + " with " + std::to_string(positional) + " elements");
                return true;
            }
            skip_ws();
            if (p_ == end_) return fail_end("EOF while parsing a list");
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ == ',') {
                ++p_;
                skip_ws();
                if (p_ < end_ && *p_ == ']') return fail_here("trailing comma");
            }
            return fail_here("trailing characters");
        }
        return invalid_type("struct " + std::string(record));
    }

private:
    struct Number {
        enum Kind { Unsigned, Signed, Float } kind = Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double d = 0;
    };

    // A JSON number at p_ ('-' or a digit) and its value.
    bool read_number(Number& n) {
        json_text::NumberToken t;
        if (!scan_number(t)) return false;
        if (t.integral && !t.overflow) {
            if (!t.negative) {
                n.kind = Number::Unsigned;
                n.u = t.magnitude;
                return true;
            }
            // A negative zero reads as a float, like any negative integer beyond i64.
            if (t.magnitude != 0 && t.magnitude <= (std::uint64_t{1} << 63)) {
                n.kind = Number::Signed;
                n.i = static_cast<std::int64_t>(0 - t.magnitude);
                return true;
            }
        }
        n.kind = Number::Float;
        return json_text::to_double(t, n.d) || fail("number out of range");
    }

    // The fault for a value of the wrong JSON kind; reads the value to name it.
    bool invalid_type(const std::string& expected) {
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing a value");
        std::string unexpected;
        switch (*p_) {
            case 'n':
                ++p_;
                if (!literal_rest("ull")) return false;
                unexpected = "null";
                break;
            case 't':
                ++p_;
                if (!literal_rest("rue")) return false;
                unexpected = "boolean `true`";
                break;
            case 'f':
                ++p_;
                if (!literal_rest("alse")) return false;
                unexpected = "boolean `false`";
                break;
            case '"': {
                ++p_;
                std::string given;
                if (!scan_string(given)) return false;
                unexpected = "string ";
                const InputExcerpt e = input_excerpt(given);
                text::append_debug_quoted(e.text(), unexpected);
                unexpected += e.after();
                break;
            }
            case '[': unexpected = "sequence"; break;
            case '{': unexpected = "map"; break;
            default: {
                if (*p_ != '-' && !json_text::is_digit(*p_)) return fail_here("expected value");
                Number n;
                if (!read_number(n)) return false;
                if (n.kind == Number::Unsigned) unexpected = "integer `" + std::to_string(n.u) + "`";
                else if (n.kind == Number::Signed) unexpected = "integer `" + std::to_string(n.i) + "`";
                else unexpected = "floating point `" + float_text(n.d) + "`";
            }
        }
        return fail("invalid type: " + unexpected + ", expected " + expected);
    }

    // Any JSON value, checked and thrown away (values of unknown keys). Iterative, so
    // that no nesting depth can exhaust the stack.
    bool skip_value() {
        std::string open;  // the brackets entered and not yet closed
        for (;;) {
            skip_ws();
            if (p_ == end_) return fail_end("EOF while parsing a value");
            switch (*p_) {
                case 'n': ++p_; if (!literal_rest("ull")) return false; break;
                case 't': ++p_; if (!literal_rest("rue")) return false; break;
                case 'f': ++p_; if (!literal_rest("alse")) return false; break;
                case '"':
                    ++p_;
                    if (!skip_string()) return false;
                    break;
                case '[':
                    ++p_;
                    if (!next_element(true)) return false;
                    if (*p_ == ']') {
                        ++p_;
                        break;
                    }
                    open.push_back('[');
                    continue;
                case '{':
                    ++p_;
                    if (!next_member(true)) return false;
                    if (*p_ == '}') {
                        ++p_;
                        break;
                    }
                    if (!skip_key()) return false;
                    open.push_back('{');
                    continue;
                default: {
                    if (*p_ != '-' && !json_text::is_digit(*p_)) return fail_here("expected value");
                    json_text::NumberToken t;
                    if (!scan_number(t)) return false;
                }
            }
            // A value is complete: close what ends here, stop at the next value to read.
            for (;;) {
                if (open.empty()) return true;
                const bool array = open.back() == '[';
                if (!(array ? next_element(false) : next_member(false))) return false;
                if (*p_ == (array ? ']' : '}')) {
                    ++p_;
                    open.pop_back();
                    continue;
                }
                if (!array && !skip_key()) return false;
                break;
            }
        }
    }

    // The key of an object member, and the colon.
    bool skip_key() {
        ++p_;  // the opening quote
        std::string_view key;
        return read_key(key) && colon();
    }

    std::string name_scratch_;
};

// An extension (of a transaction or of an ABI document) as the binary form's writers
// give it in JSON: [type, "hex data"], read into a record with `type` and `data`.
template <class E>
constexpr std::array<bool (*)(Reader&, E&), 2> hex_extension_elements{{
    [](Reader& r, E& e) { return r.read_u16(e.type); },
    [](Reader& r, E& e) {
        std::string hex;
        if (!r.read_text(hex)) return false;
        auto bytes = Bytes::from_hex(hex);
        if (!bytes) return r.fail(bytes.error().message());
        e.data = std::move(*bytes);
        return true;
    },
}};

}  // namespace tovi::records
