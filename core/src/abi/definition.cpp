// Reading the ABI document. Two readers, one answer:
//
// - The checking reader goes through the text once, straight into the records (no
//   intermediate JSON tree), and knows every rule and every message. The messages and
//   positions follow the conventions of the library's JSON reader: the position is the
//   last byte consumed when the fault was found, or the byte looked at for faults found
//   by peeking.
// - The fast path lets simdjson validate the text and build its tape with SIMD, then
//   walks the tape into the records. It knows no messages: at the first thing it does
//   not plainly accept (a JSON fault, a wrong kind of value, a missing or repeated key,
//   an invalid name, a record written as an array, ...) it gives up and the checking
//   reader reads the text again and reports the fault. It accepts only documents that
//   the checking reader accepts too, with the same result (simdjson accepts exactly
//   RFC 8259 JSON in valid UTF-8, as the checking reader does), so the answer never
//   depends on which reader produced it.
#include "tovi/abi/definition.hpp"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "tovi/abi/type_name.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define TOVI_ALWAYS_INLINE __attribute__((always_inline))

namespace tovi {

void append_debug_string(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: {
                char buf[16];
                const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace abi {

void append_debug(const Field& field, std::string& out) {
    out += "Field { name: ";
    append_debug_string(field.name, out);
    out += ", type_: ";
    append_debug_string(field.type_, out);
    out += " }";
}

void append_debug(const Struct& record, std::string& out) {
    out += "Struct { name: ";
    append_debug_string(record.name, out);
    out += ", base: ";
    append_debug_string(record.base, out);
    out += ", fields: [";
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (i != 0) out += ", ";
        append_debug(record.fields[i], out);
    }
    out += "] }";
}

void append_debug(const Variant& variant, std::string& out) {
    out += "Variant { name: ";
    append_debug_string(variant.name, out);
    out += ", types: [";
    for (std::size_t i = 0; i < variant.types.size(); ++i) {
        if (i != 0) out += ", ";
        append_debug_string(variant.types[i], out);
    }
    out += "] }";
}

std::string debug_string(const Field& field) {
    std::string out;
    append_debug(field, out);
    return out;
}
std::string debug_string(const Struct& record) {
    std::string out;
    append_debug(record, out);
    return out;
}
std::string debug_string(const Variant& variant) {
    std::string out;
    append_debug(variant, out);
    return out;
}

}  // namespace abi

namespace {

// Shortest round-trip text of a double in the notation of the reader's messages:
// "1.5", "100.0", "-0.0", "1e20", "1.8446744073709552e19", "0.001".
std::string float_text(double d) {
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

void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at p (no overlongs, no surrogates, nothing
// above U+10FFFF), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char c = p[0];
    const std::size_t avail = static_cast<std::size_t>(end - p);
    auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 2) return 0;
        const unsigned char c1 = p[1];
        if (c == 0xE0 && c1 < 0xA0) return 0;
        if (c == 0xED && c1 >= 0xA0) return 0;
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 2) return 0;
        const unsigned char c1 = p[1];
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 >= 0x90) return 0;
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// First byte in [p, end) that ends a plain run of string content: '"', '\\', a
// control character or a non-ASCII byte.
TOVI_ALWAYS_INLINE inline const char* find_string_special(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed compare: bytes >= 0x80 are negative, so they count as "below space".
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return end;
}

inline bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader;

template <class R>
struct Member {
    std::string_view key;
    bool required;
    bool (*read)(Reader&, R&);
};

class Reader {
public:
    explicit Reader(std::string_view text) noexcept
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    JsonError error() const {
        const std::string_view before(begin_, err_at_);
        const std::size_t nl = before.rfind('\n');
        const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
        std::size_t line = 1;
        for (std::size_t i = 0; i < line_start; ++i) line += before[i] == '\n';
        return JsonError(err_, line, err_at_ - line_start);
    }

    TOVI_ALWAYS_INLINE void skip_ws() noexcept {
        if (p_ < end_ && !is_ws(*p_)) return;
        // Most runs are one space (after a colon) or a line break and an indent.
        if (p_ + 1 < end_ && !is_ws(p_[1])) {
            ++p_;
            return;
        }
        skip_ws_run();
    }

    void skip_ws_run() noexcept {
#if defined(__SSE2__)
        const __m128i sp = _mm_set1_epi8(' ');
        const __m128i nl = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i tab = _mm_set1_epi8('\t');
        while (end_ - p_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
            const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sp), _mm_cmpeq_epi8(v, nl)),
                                            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
            if (other != 0) {
                p_ += __builtin_ctz(other);
                return;
            }
            p_ += 16;
        }
#endif
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }

    bool at_end() const noexcept { return p_ == end_; }

    // Error at the last byte consumed.
    bool fail(std::string message) {
        err_ = std::move(message);
        err_at_ = static_cast<std::size_t>(p_ - begin_);
        return false;
    }
    // Error at the byte looked at (not consumed).
    bool fail_peek(std::string message) {
        err_ = std::move(message);
        const std::size_t at = static_cast<std::size_t>(p_ - begin_) + 1;
        const std::size_t size = static_cast<std::size_t>(end_ - begin_);
        err_at_ = at < size ? at : size;
        return false;
    }

    // After the whole document: only whitespace may follow.
    bool finish() {
        skip_ws();
        return at_end() || fail_peek("trailing characters");
    }

    // ---- strings

    // Reads the rest of a string whose opening quote is consumed, appending its
    // decoded content to out.
    bool scan_string(std::string& out) {
        const char* run = p_;  // start of the text not yet copied to out
        for (;;) {
            p_ = find_string_special(p_, end_);
            if (p_ == end_) {
                out.append(run, static_cast<std::size_t>(p_ - run));
                return fail("EOF while parsing a string");
            }
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, static_cast<std::size_t>(p_ - run));
                ++p_;
                return true;
            }
            if (c == '\\') {
                out.append(run, static_cast<std::size_t>(p_ - run));
                ++p_;
                if (!read_escape(out)) return false;
                run = p_;
                continue;
            }
            if (c < 0x20) {
                ++p_;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            // Non-ASCII text comes in runs (whole words of other scripts): check them here
            // rather than going back to the scan for every character.
            do {
                const std::size_t len = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                             reinterpret_cast<const unsigned char*>(end_));
                if (len == 0) {
                    ++p_;
                    return fail("invalid unicode code point");
                }
                p_ += len;
            } while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80);
        }
    }

    // An object key whose opening quote is consumed. Keys without escapes are viewed in
    // place; others are decoded into a scratch buffer.
    TOVI_ALWAYS_INLINE bool read_key(std::string_view& key) {
        const char* start = p_;
        const char* stop = find_string_special(p_, end_);
        if (stop < end_ && *stop == '"') {
            key = std::string_view(start, static_cast<std::size_t>(stop - start));
            p_ = stop + 1;
            return true;
        }
        key_scratch_.clear();
        if (!scan_string(key_scratch_)) return false;
        key = key_scratch_;
        return true;
    }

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

    bool read_u64(std::uint64_t& out) {
        skip_ws();
        if (p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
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
        if (p_ == end_) return fail_peek("EOF while parsing a value");
        if (*p_ == '{') {
            ++p_;
            std::uint32_t seen = 0;
            for (bool first = true;; first = false) {
                skip_ws();
                if (p_ == end_) return fail_peek("EOF while parsing an object");
                if (*p_ == '}') break;
                if (!first) {
                    if (*p_ != ',') return fail_peek("expected `,` or `}`");
                    ++p_;
                    skip_ws();
                    if (p_ == end_) return fail_peek("EOF while parsing a value");
                    if (*p_ == '}') return fail_peek("trailing comma");
                }
                if (*p_ != '"') return fail_peek("key must be a string");
                ++p_;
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
            std::size_t count = 0;
            for (; count < N; ++count) {
                if (!next_element(count == 0)) return false;
                if (*p_ == ']') break;
                if (!members[count].read(*this, out)) return false;
            }
            if (count < N) {
                ++p_;  // the closing bracket
                for (std::size_t i = count; i < N; ++i)
                    if (members[i].required)
                        return fail("invalid length " + std::to_string(count) + ", expected struct " +
                                    std::string(record) + " with " + std::to_string(N) + " elements");
                return true;
            }
            skip_ws();
            if (p_ == end_) return fail_peek("EOF while parsing a list");
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ == ',') {
                ++p_;
                skip_ws();
                if (p_ < end_ && *p_ == ']') return fail_peek("trailing comma");
            }
            return fail_peek("trailing characters");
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

    // Before each element of an array: leaves p_ on the element or on the closing ']'.
    TOVI_ALWAYS_INLINE bool next_element(bool first) {
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing a list");
        if (*p_ == ']') return true;
        if (first) return true;
        if (*p_ != ',') return fail_peek("expected `,` or `]`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing a value");
        if (*p_ == ']') return fail_peek("trailing comma");
        return true;
    }

    TOVI_ALWAYS_INLINE bool colon() {
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing an object");
        if (*p_ != ':') return fail_peek("expected `:`");
        ++p_;
        return true;
    }

    bool read_escape(std::string& out) {
        if (p_ == end_) return fail("EOF while parsing a string");
        const char c = *p_++;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return fail("invalid escape");
        }
        std::uint32_t n = 0;
        if (!hex4(n)) return false;
        if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (n < 0xD800 || n > 0xDBFF) {
            append_utf8(n, out);
            return true;
        }
        // A leading surrogate must be followed by an escaped trailing one.
        if (p_ == end_) return fail("EOF while parsing a string");
        if (*p_++ != '\\') return fail("unexpected end of hex escape");
        if (p_ == end_) return fail("EOF while parsing a string");
        if (*p_++ != 'u') return fail("unexpected end of hex escape");
        std::uint32_t n2 = 0;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
        append_utf8((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) {
            p_ = end_;
            return fail("EOF while parsing a string");
        }
        std::uint32_t v = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(p_[k]);
            ok = ok && h >= 0;
            v = (v << 4) | static_cast<std::uint32_t>(h & 0xF);
        }
        p_ += 4;
        if (!ok) return fail("invalid escape");
        out = v;
        return true;
    }

    // The literal's remaining letters after its first one.
    bool ident(std::string_view rest) {
        for (char expected : rest) {
            if (p_ == end_) return fail("EOF while parsing a value");
            if (*p_++ != expected) return fail("expected ident");
        }
        return true;
    }

    bool digits_follow() const noexcept { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

    // A JSON number at p_ ('-' or a digit); its value is worked out when `evaluate`.
    bool read_number(Number& n, bool evaluate = true) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail("EOF while parsing a value");
        const char first = *p_++;
        bool integral = true;
        bool overflow = false;
        std::uint64_t magnitude = 0;
        if (first == '0') {
            if (digits_follow()) return fail_peek("invalid number");
        } else if (first >= '1' && first <= '9') {
            magnitude = static_cast<std::uint64_t>(first - '0');
            while (digits_follow()) {
                const auto digit = static_cast<std::uint64_t>(*p_++ - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
                magnitude = magnitude * 10 + digit;
            }
        } else {
            return fail("invalid number");
        }
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (!digits_follow()) return p_ == end_ ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
            while (digits_follow()) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_) return fail("EOF while parsing a value");
            if (!(*p_ >= '0' && *p_ <= '9')) {
                ++p_;
                return fail("invalid number");
            }
            while (digits_follow()) ++p_;
        }
        if (!evaluate) return true;
        if (integral && !overflow) {
            if (!negative) {
                n.kind = Number::Unsigned;
                n.u = magnitude;
                return true;
            }
            // A negative zero reads as a float, like any negative integer beyond i64.
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                n.kind = Number::Signed;
                n.i = static_cast<std::int64_t>(0 - magnitude);
                return true;
            }
        }
        n.kind = Number::Float;
        const auto res = std::from_chars(start, p_, n.d);
        if (res.ec == std::errc::result_out_of_range) {
            // Too large is an error; too small reads as zero.
            if (decimal_magnitude(std::string_view(start, static_cast<std::size_t>(p_ - start))) > 0)
                return fail("number out of range");
            n.d = negative ? -0.0 : 0.0;
        }
        return true;
    }

    // Roughly the decimal exponent of a valid JSON number's value (its sign is all
    // that matters: positive for huge values, negative for tiny ones).
    static long long decimal_magnitude(std::string_view number) noexcept {
        if (number.front() == '-') number.remove_prefix(1);
        const std::size_t e = number.find_first_of("eE");
        long long exp10 = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = number.substr(e + 1);
            const bool neg = !digits.empty() && digits.front() == '-';
            if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
            for (char c : digits) {
                exp10 = exp10 * 10 + (c - '0');
                if (exp10 > 1'000'000'000) break;
            }
            if (neg) exp10 = -exp10;
            number = number.substr(0, e);
        }
        const std::size_t dot = number.find('.');
        const std::string_view whole = number.substr(0, dot);
        if (whole != "0") return exp10 + static_cast<long long>(whole.size()) - 1;
        const std::string_view frac = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
        const std::size_t nonzero = frac.find_first_not_of('0');
        if (nonzero == std::string_view::npos) return -1;
        return exp10 - static_cast<long long>(nonzero) - 1;
    }

    // The fault for a value of the wrong JSON kind; reads the value to name it.
    bool invalid_type(const std::string& expected) {
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing a value");
        std::string unexpected;
        switch (*p_) {
            case 'n':
                ++p_;
                if (!ident("ull")) return false;
                unexpected = "null";
                break;
            case 't':
                ++p_;
                if (!ident("rue")) return false;
                unexpected = "boolean `true`";
                break;
            case 'f':
                ++p_;
                if (!ident("alse")) return false;
                unexpected = "boolean `false`";
                break;
            case '"': {
                ++p_;
                std::string text;
                if (!scan_string(text)) return false;
                unexpected = "string ";
                append_debug_string(text, unexpected);
                break;
            }
            case '[': unexpected = "sequence"; break;
            case '{': unexpected = "map"; break;
            default: {
                if (*p_ != '-' && !(*p_ >= '0' && *p_ <= '9')) return fail_peek("expected value");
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
            if (p_ == end_) return fail_peek("EOF while parsing a value");
            switch (*p_) {
                case 'n': ++p_; if (!ident("ull")) return false; break;
                case 't': ++p_; if (!ident("rue")) return false; break;
                case 'f': ++p_; if (!ident("alse")) return false; break;
                case '"':
                    ++p_;
                    key_scratch_.clear();
                    if (!scan_string(key_scratch_)) return false;
                    break;
                case '[':
                    ++p_;
                    skip_ws();
                    if (p_ == end_) return fail_peek("EOF while parsing a list");
                    if (*p_ == ']') {
                        ++p_;
                        break;
                    }
                    open.push_back('[');
                    continue;
                case '{':
                    ++p_;
                    skip_ws();
                    if (p_ == end_) return fail_peek("EOF while parsing an object");
                    if (*p_ == '}') {
                        ++p_;
                        break;
                    }
                    if (!skip_member_key()) return false;
                    open.push_back('{');
                    continue;
                default: {
                    if (*p_ != '-' && !(*p_ >= '0' && *p_ <= '9')) return fail_peek("expected value");
                    Number n;
                    if (!read_number(n, false)) return false;
                }
            }
            // A value is complete: close what ends here, stop at the next value to read.
            for (;;) {
                if (open.empty()) return true;
                skip_ws();
                const bool array = open.back() == '[';
                if (p_ == end_) return fail_peek(array ? "EOF while parsing a list" : "EOF while parsing an object");
                if (*p_ == (array ? ']' : '}')) {
                    ++p_;
                    open.pop_back();
                    continue;
                }
                if (*p_ != ',') return fail_peek(array ? "expected `,` or `]`" : "expected `,` or `}`");
                ++p_;
                skip_ws();
                if (p_ == end_) return fail_peek("EOF while parsing a value");
                if (*p_ == (array ? ']' : '}')) return fail_peek("trailing comma");
                if (!array && !skip_member_key()) return false;
                break;
            }
        }
    }

    // At the key of an object member: reads it and the colon.
    bool skip_member_key() {
        if (*p_ != '"') return fail_peek("key must be a string");
        ++p_;
        std::string_view key;
        return read_key(key) && colon();
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::string err_;
    std::size_t err_at_ = 0;
    std::string key_scratch_;
    std::string name_scratch_;
};

// ---- the records and their members, in declaration order

using abi::ActionResult;
using abi::ClausePair;
using abi::ErrorMessage;
using abi::Field;
using abi::Struct;
using abi::Table;
using abi::TypeDef;
using abi::Variant;

bool read_string_list(Reader& r, std::vector<std::string>& out) {
    return r.read_list(out, [](Reader& rr, std::string& s) { return rr.read_text(s); });
}

constexpr std::array<Member<TypeDef>, 2> typedef_members{{
    {"new_type_name", true, [](Reader& r, TypeDef& t) { return r.read_text(t.new_type_name); }},
    {"type", true, [](Reader& r, TypeDef& t) { return r.read_text(t.type); }},
}};

constexpr std::array<Member<Field>, 2> field_members{{
    {"name", true, [](Reader& r, Field& f) { return r.read_text(f.name); }},
    {"type", true, [](Reader& r, Field& f) { return r.read_text(f.type_); }},
}};

constexpr std::array<Member<Struct>, 3> struct_members{{
    {"name", true, [](Reader& r, Struct& s) { return r.read_text(s.name); }},
    {"base", false, [](Reader& r, Struct& s) { return r.read_text(s.base); }},
    {"fields", true,
     [](Reader& r, Struct& s) {
         return r.read_list(s.fields, [](Reader& rr, Field& f) { return rr.read_record(f, field_members, "Field"); });
     }},
}};

constexpr std::array<Member<abi::Action>, 3> action_members{{
    {"name", true, [](Reader& r, abi::Action& a) { return r.read_name(a.name); }},
    {"type", true, [](Reader& r, abi::Action& a) { return r.read_text(a.type); }},
    {"ricardian_contract", false, [](Reader& r, abi::Action& a) { return r.read_text(a.ricardian_contract); }},
}};

constexpr std::array<Member<Table>, 5> table_members{{
    {"name", true, [](Reader& r, Table& t) { return r.read_name(t.name); }},
    {"type", true, [](Reader& r, Table& t) { return r.read_text(t.type); }},
    {"index_type", false, [](Reader& r, Table& t) { return r.read_text(t.index_type); }},
    {"key_names", true, [](Reader& r, Table& t) { return read_string_list(r, t.key_names); }},
    {"key_types", false, [](Reader& r, Table& t) { return read_string_list(r, t.key_types); }},
}};

constexpr std::array<Member<ClausePair>, 2> clause_members{{
    {"id", true, [](Reader& r, ClausePair& c) { return r.read_text(c.id); }},
    {"body", true, [](Reader& r, ClausePair& c) { return r.read_text(c.body); }},
}};

constexpr std::array<Member<ErrorMessage>, 2> error_message_members{{
    {"error_code", true, [](Reader& r, ErrorMessage& e) { return r.read_u64(e.error_code); }},
    {"error_msg", true, [](Reader& r, ErrorMessage& e) { return r.read_text(e.error_msg); }},
}};

constexpr std::array<Member<Variant>, 2> variant_members{{
    {"name", true, [](Reader& r, Variant& v) { return r.read_text(v.name); }},
    {"types", false, [](Reader& r, Variant& v) { return read_string_list(r, v.types); }},
}};

constexpr std::array<Member<ActionResult>, 2> action_result_members{{
    {"name", true, [](Reader& r, ActionResult& a) { return r.read_name(a.name); }},
    {"result_type", true, [](Reader& r, ActionResult& a) { return r.read_text(a.result_type); }},
}};

template <class R, std::size_t N>
bool read_records(Reader& r, std::vector<R>& out, const std::array<Member<R>, N>& members, std::string_view record) {
    return r.read_list(out, [&](Reader& rr, R& item) { return rr.read_record(item, members, record); });
}

constexpr std::array<Member<ABIDefinition>, 9> definition_members{{
    {"version", true, [](Reader& r, ABIDefinition& a) { return r.read_text(a.version); }},
    {"types", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.types, typedef_members, "TypeDef"); }},
    {"structs", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.structs, struct_members, "Struct"); }},
    {"actions", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.actions, action_members, "Action"); }},
    {"tables", false, [](Reader& r, ABIDefinition& a) { return read_records(r, a.tables, table_members, "Table"); }},
    {"ricardian_clauses", false,
     [](Reader& r, ABIDefinition& a) { return read_records(r, a.ricardian_clauses, clause_members, "ClausePair"); }},
    {"error_messages", false,
     [](Reader& r, ABIDefinition& a) {
         return read_records(r, a.error_messages, error_message_members, "ErrorMessage");
     }},
    {"variants", false,
     [](Reader& r, ABIDefinition& a) { return read_records(r, a.variants, variant_members, "Variant"); }},
    {"action_results", false,
     [](Reader& r, ABIDefinition& a) {
         return read_records(r, a.action_results, action_result_members, "ActionResult");
     }},
}};

// ---- the fast path

namespace fast {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Every member is read at most once (a repeated key gives up), so `out` is still empty.
bool text(element e, std::string& out) {
    std::string_view s;
    if (e.get_string().get(s)) return false;
    out.append(s.data(), s.size());
    return true;
}

bool name(element e, Name& out) {
    std::string_view s;
    if (e.get_string().get(s)) return false;
    auto n = Name::make(s);
    if (!n) return false;
    out = *n;
    return true;
}

bool texts(element e, std::vector<std::string>& out) {
    array a;
    if (e.get_array().get(a)) return false;
    out.reserve(a.size());
    for (element item : a) {
        std::string_view s;
        if (item.get_string().get(s)) return false;
        out.emplace_back(s);
    }
    return true;
}

bool error_code(element e, std::uint64_t& out) {
    // A zero may have been written "-0", which the checking reader refuses as a float.
    return !e.get_uint64().get(out) && out != 0;
}

template <class R>
struct FastMember {
    std::string_view key;
    bool required;
    bool (*read)(element, R&);
};

template <class R, std::size_t N>
bool record(element e, R& out, const std::array<FastMember<R>, N>& members) {
    object o;
    if (e.get_object().get(o)) return false;
    std::uint32_t seen = 0;
    for (simdjson::dom::key_value_pair member : o) {
        const std::string_view key = member.key;
        for (std::size_t i = 0; i < N; ++i) {
            if (key.size() != members[i].key.size() || std::memcmp(key.data(), members[i].key.data(), key.size()) != 0)
                continue;
            if (seen & (1u << i)) return false;
            seen |= 1u << i;
            if (!members[i].read(member.value, out)) return false;
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        if (members[i].required && !(seen & (1u << i))) return false;
    return true;
}

template <class R, std::size_t N>
bool records(element e, std::vector<R>& out, const std::array<FastMember<R>, N>& members) {
    array a;
    if (e.get_array().get(a)) return false;
    out.reserve(a.size());
    for (element item : a)
        if (!record(item, out.emplace_back(), members)) return false;
    return true;
}

constexpr std::array<FastMember<TypeDef>, 2> typedef_members{{
    {"new_type_name", true, [](element e, TypeDef& t) { return text(e, t.new_type_name); }},
    {"type", true, [](element e, TypeDef& t) { return text(e, t.type); }},
}};

// Fields are most of a document's records: their two texts are built in place.
bool fields(element e, std::vector<Field>& out) {
    array a;
    if (e.get_array().get(a)) return false;
    out.reserve(a.size());
    for (element item : a) {
        object o;
        if (item.get_object().get(o)) return false;
        std::string_view name;
        std::string_view type;
        bool has_name = false;
        bool has_type = false;
        for (simdjson::dom::key_value_pair member : o) {
            const std::string_view key = member.key;
            if (key.size() != 4) continue;
            if (std::memcmp(key.data(), "name", 4) == 0) {
                if (has_name || member.value.get_string().get(name)) return false;
                has_name = true;
            } else if (std::memcmp(key.data(), "type", 4) == 0) {
                if (has_type || member.value.get_string().get(type)) return false;
                has_type = true;
            }
        }
        if (!has_name || !has_type) return false;
        out.push_back(Field{std::string(name), std::string(type)});
    }
    return true;
}

constexpr std::array<FastMember<Struct>, 3> struct_members{{
    {"name", true, [](element e, Struct& s) { return text(e, s.name); }},
    {"base", false, [](element e, Struct& s) { return text(e, s.base); }},
    {"fields", true, [](element e, Struct& s) { return fields(e, s.fields); }},
}};

constexpr std::array<FastMember<abi::Action>, 3> action_members{{
    {"name", true, [](element e, abi::Action& a) { return name(e, a.name); }},
    {"type", true, [](element e, abi::Action& a) { return text(e, a.type); }},
    {"ricardian_contract", false, [](element e, abi::Action& a) { return text(e, a.ricardian_contract); }},
}};

constexpr std::array<FastMember<Table>, 5> table_members{{
    {"name", true, [](element e, Table& t) { return name(e, t.name); }},
    {"type", true, [](element e, Table& t) { return text(e, t.type); }},
    {"index_type", false, [](element e, Table& t) { return text(e, t.index_type); }},
    {"key_names", true, [](element e, Table& t) { return texts(e, t.key_names); }},
    {"key_types", false, [](element e, Table& t) { return texts(e, t.key_types); }},
}};

constexpr std::array<FastMember<ClausePair>, 2> clause_members{{
    {"id", true, [](element e, ClausePair& c) { return text(e, c.id); }},
    {"body", true, [](element e, ClausePair& c) { return text(e, c.body); }},
}};

constexpr std::array<FastMember<ErrorMessage>, 2> error_message_members{{
    {"error_code", true, [](element e, ErrorMessage& m) { return error_code(e, m.error_code); }},
    {"error_msg", true, [](element e, ErrorMessage& m) { return text(e, m.error_msg); }},
}};

constexpr std::array<FastMember<Variant>, 2> variant_members{{
    {"name", true, [](element e, Variant& v) { return text(e, v.name); }},
    {"types", false, [](element e, Variant& v) { return texts(e, v.types); }},
}};

constexpr std::array<FastMember<ActionResult>, 2> action_result_members{{
    {"name", true, [](element e, ActionResult& a) { return name(e, a.name); }},
    {"result_type", true, [](element e, ActionResult& a) { return text(e, a.result_type); }},
}};

constexpr std::array<FastMember<ABIDefinition>, 9> definition_members{{
    {"version", true, [](element e, ABIDefinition& a) { return text(e, a.version); }},
    {"types", false, [](element e, ABIDefinition& a) { return records(e, a.types, typedef_members); }},
    {"structs", false, [](element e, ABIDefinition& a) { return records(e, a.structs, struct_members); }},
    {"actions", false, [](element e, ABIDefinition& a) { return records(e, a.actions, action_members); }},
    {"tables", false, [](element e, ABIDefinition& a) { return records(e, a.tables, table_members); }},
    {"ricardian_clauses", false,
     [](element e, ABIDefinition& a) { return records(e, a.ricardian_clauses, clause_members); }},
    {"error_messages", false,
     [](element e, ABIDefinition& a) { return records(e, a.error_messages, error_message_members); }},
    {"variants", false, [](element e, ABIDefinition& a) { return records(e, a.variants, variant_members); }},
    {"action_results", false,
     [](element e, ABIDefinition& a) { return records(e, a.action_results, action_result_members); }},
}};

// Documents up to this size reuse the calling thread's parser (and its buffers, about
// ten times the document); larger ones get a parser of their own, freed afterwards.
constexpr std::size_t reuse_limit = std::size_t{1} << 20;

std::optional<ABIDefinition> read(std::string_view text) {
    thread_local simdjson::dom::parser shared_parser;
    std::unique_ptr<simdjson::dom::parser> own_parser;
    simdjson::dom::parser* parser = &shared_parser;
    if (text.size() > reuse_limit) {
        own_parser = std::make_unique<simdjson::dom::parser>();
        parser = own_parser.get();
    }
    element root;
    if (parser->parse(text.data(), text.size(), true).get(root)) return std::nullopt;
    ABIDefinition definition;
    if (!record(root, definition, definition_members)) return std::nullopt;
    return definition;
}

}  // namespace fast

}  // namespace

namespace detail {

Result<ABIDefinition, JsonError> read_abi_definition_checked(std::string_view json_text) {
    Reader reader(json_text);
    ABIDefinition definition;
    if (!reader.read_record(definition, definition_members, "ABIDefinition") || !reader.finish())
        return std::unexpected(reader.error());
    return definition;
}

}  // namespace detail

Result<ABIDefinition, JsonError> read_abi_definition(std::string_view json_text) {
    if (auto definition = fast::read(json_text)) return std::move(*definition);
    return detail::read_abi_definition_checked(json_text);
}

}  // namespace tovi
