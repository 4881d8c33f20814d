// The JSON tokenizer under the library's position-aware readers: the reader of JSON
// values (the path simdjson hands a document to when it refuses it) and the reader of
// records straight from text (ABI documents, permission levels, transaction
// extensions). It knows the grammar, the messages and where each fault is; the readers
// above it decide what the tokens become. Internal to the core.
//
// The two readers word a few faults their own way, and both ways are relied on, so the
// tokenizer takes the reader's style:
//
// - Style::Value counts columns in characters, and a faulty character is reported on its
//   own line even when it is a line break. A bad \u escape is reported at its faulty
//   digit, or at its backslash for surrogate faults ("invalid unicode code point" for a
//   trailing surrogate, "lone leading surrogate in hex escape" when no second escape
//   follows); malformed UTF-8 is "invalid UTF-8 in string"; the end of the text after a
//   member's comma is "EOF while parsing an object".
// - Style::Record counts columns in bytes; a fault found at a line break is reported at
//   the start of the next line. A \u escape is checked once its four digits are read
//   (an escape cut short by the end of the text is "EOF while parsing a string"), and
//   its surrogate faults are "lone leading surrogate in hex escape" and "unexpected end
//   of hex escape", reported where they were found; malformed UTF-8 is "invalid unicode
//   code point"; the end of the text after a member's comma is "EOF while parsing a
//   value".
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/text_codec.hpp"
#include "tovi/json.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifndef TOVI_ALWAYS_INLINE
#define TOVI_ALWAYS_INLINE __attribute__((always_inline))
#endif

namespace tovi::json_text {

enum class Style { Value, Record };

inline bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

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

// A number as written: its text, sign, whether it has no fraction or exponent, and for
// integers its magnitude (valid unless `overflow`, when it needs more than 64 bits).
struct NumberToken {
    const char* start = nullptr;
    const char* end = nullptr;
    bool negative = false;
    bool integral = true;
    bool overflow = false;
    std::uint64_t magnitude = 0;

    std::string_view text() const noexcept { return {start, static_cast<std::size_t>(end - start)}; }
};

// Whether a valid JSON number that a double cannot hold is too large (rather than too
// small): such numbers lie above 1e300 or below 1e-300, so the decimal exponent of the
// first non-zero digit decides.
inline bool too_large_for_double(std::string_view number) noexcept {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    const std::size_t e = number.find_first_of("eE");
    long long exp10 = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        for (char c : digits) {
            exp10 = exp10 * 10 + (c - '0');
            if (exp10 > 1'000'000'000) break;
        }
        if (negative) exp10 = -exp10;
        number = number.substr(0, e);
    }
    const std::size_t dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    if (whole != "0") return exp10 + static_cast<long long>(whole.size()) - 1 > 0;
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    const std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return false;  // zero: never out of range
    return exp10 - static_cast<long long>(first) - 1 > 0;
}

// The number's value as a double; too small reads as zero. False when it is too large
// for a double.
inline bool to_double(const NumberToken& n, double& out) noexcept {
    const auto r = std::from_chars(n.start, n.end, out);
    if (r.ec == std::errc::result_out_of_range) {
        if (too_large_for_double(n.text())) return false;
        out = n.negative ? -0.0 : 0.0;
    }
    return true;
}

template <Style S>
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) noexcept
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // ---- faults

    // The fault with its line and column.
    JsonError error() const {
        std::size_t line = 1, column = 0;
        if constexpr (S == Style::Value) {
            // The faulty character counts in its line even when it is a line break;
            // continuation bytes of UTF-8 sequences do not count.
            const char* fault = at_char_ ? begin_ + stop_ - 1 : nullptr;
            for (const char* q = begin_; q != begin_ + stop_; ++q) {
                if (*q == '\n' && q != fault) {
                    ++line;
                    column = 0;
                } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80 || q == fault) {
                    ++column;
                }
            }
        } else {
            const std::string_view before(begin_, stop_);
            const std::size_t nl = before.rfind('\n');
            const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
            for (std::size_t i = 0; i < line_start; ++i) line += before[i] == '\n';
            column = stop_ - line_start;
        }
        return JsonError(message_, line, column);
    }

    // A fault at the character at `at`.
    bool fail_at(const char* at, std::string message) {
        message_ = std::move(message);
        stop_ = static_cast<std::size_t>(at - begin_) + 1;
        at_char_ = true;
        return false;
    }
    // A fault at the end of the text.
    bool fail_end(std::string message) {
        message_ = std::move(message);
        stop_ = static_cast<std::size_t>(end_ - begin_);
        at_char_ = false;
        return false;
    }
    // A fault at the character looked at, or at the end when there is none.
    bool fail_here(std::string message) {
        return p_ != end_ ? fail_at(p_, std::move(message)) : fail_end(std::move(message));
    }
    // A fault at the last character read.
    bool fail_last(std::string message) {
        if (p_ == begin_) {
            message_ = std::move(message);
            stop_ = 0;
            at_char_ = false;
            return false;
        }
        return fail_at(p_ - 1, std::move(message));
    }

    // ---- whitespace and structure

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

    // After the whole document: only whitespace may follow.
    bool finish() {
        skip_ws();
        return at_end() || fail_here("trailing characters");
    }

    // Before each element of an array whose '[' is read: leaves p_ on the element or
    // on the closing ']'.
    TOVI_ALWAYS_INLINE bool next_element(bool first) {
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing a list");
        if (*p_ == ']') return true;
        if (first) return true;
        if (*p_ != ',') return fail_here("expected `,` or `]`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing a value");
        if (*p_ == ']') return fail_here("trailing comma");
        return true;
    }

    // Before each member of an object whose '{' is read: leaves p_ on the closing '}'
    // or on the opening quote of the member's key.
    TOVI_ALWAYS_INLINE bool next_member(bool first) {
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing an object");
        if (*p_ == '}') return true;
        if (!first) {
            if (*p_ != ',') return fail_here("expected `,` or `}`");
            ++p_;
            skip_ws();
            if (p_ == end_)
                return fail_end(S == Style::Value ? "EOF while parsing an object" : "EOF while parsing a value");
            if (*p_ == '}') return fail_here("trailing comma");
        }
        if (*p_ != '"') return fail_here("key must be a string");
        return true;
    }

    // The colon after a member's key.
    TOVI_ALWAYS_INLINE bool colon() {
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing an object");
        if (*p_ != ':') return fail_here("expected `:`");
        ++p_;
        return true;
    }

    // ---- scalars

    // The rest of a literal whose first letter is read ("ull" of null).
    bool literal_rest(std::string_view rest) {
        for (char expected : rest) {
            if (p_ == end_) return fail_end("EOF while parsing a value");
            if (*p_ != expected) return fail_here("expected ident");
            ++p_;
        }
        return true;
    }

    // Reads the rest of a string whose opening quote is read, appending its decoded
    // content to out.
    bool scan_string(std::string& out) {
        const char* run = p_;  // start of the text not yet copied to out
        for (;;) {
            p_ = find_string_special(p_, end_);
            if (p_ == end_) {
                out.append(run, static_cast<std::size_t>(p_ - run));
                return fail_end("EOF while parsing a string");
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
                if (!escape(out)) return false;
                run = p_;
                continue;
            }
            if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            // Non-ASCII text comes in runs (whole words of other scripts): check them here
            // rather than going back to the scan for every character.
            do {
                const std::size_t len = text::utf8::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                                    reinterpret_cast<const unsigned char*>(end_));
                if (len == 0)
                    return fail_here(S == Style::Value ? "invalid UTF-8 in string" : "invalid unicode code point");
                p_ += len;
            } while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80);
        }
    }

    // An object key whose opening quote is read. Keys without escapes are viewed in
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

    // A string whose opening quote is read, checked and thrown away.
    bool skip_string() {
        key_scratch_.clear();
        return scan_string(key_scratch_);
    }

    // A JSON number at p_ ('-' or a digit): checks its grammar and reads its integer
    // magnitude on the way.
    bool scan_number(NumberToken& n) {
        n.start = p_;
        n.negative = *p_ == '-';
        if (n.negative) ++p_;
        if (p_ == end_) return fail_end("EOF while parsing a value");
        const char first = *p_;
        if (first == '0') {
            ++p_;
            if (p_ != end_ && is_digit(*p_)) return fail_here("invalid number");
        } else if (first >= '1' && first <= '9') {
            std::uint64_t magnitude = static_cast<std::uint64_t>(first - '0');
            bool overflow = false;
            ++p_;
            while (p_ != end_ && is_digit(*p_)) {
                const auto digit = static_cast<std::uint64_t>(*p_++ - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
                magnitude = magnitude * 10 + digit;
            }
            n.magnitude = magnitude;
            n.overflow = overflow;
        } else {
            return fail_here("invalid number");
        }
        if (p_ != end_ && *p_ == '.') {
            n.integral = false;
            ++p_;
            if (!digits()) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            n.integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        n.end = p_;
        return true;
    }


protected:
    const char* begin_;
    const char* p_;
    const char* end_;
    std::string key_scratch_;

private:
    std::string message_;
    std::size_t stop_ = 0;  // bytes up to and including the faulty one (all of them at the end)
    bool at_char_ = false;  // the fault is at byte stop_ - 1, not at the end of the text

    // One or more digits of a fraction or an exponent.
    bool digits() {
        if (p_ == end_) return fail_end("EOF while parsing a value");
        if (!is_digit(*p_)) return fail_here("invalid number");
        while (p_ != end_ && is_digit(*p_)) ++p_;
        return true;
    }

    // Four hex digits after "\u".
    bool hex4(std::uint32_t& out) {
        const std::size_t avail = static_cast<std::size_t>(end_ - p_);
        const std::size_t n = avail < 4 ? avail : 4;
        const std::size_t good = text::hex4(p_, n, out);
        if constexpr (S == Style::Value) {
            if (good < n) return fail_at(p_ + good, "invalid escape");
            if (n < 4) return fail_end("EOF while parsing a string");
            p_ += 4;
        } else {
            if (n < 4) {
                p_ = end_;
                return fail_end("EOF while parsing a string");
            }
            p_ += 4;
            if (good < 4) return fail_last("invalid escape");
        }
        return true;
    }

    // An escape whose backslash is read.
    bool escape(std::string& out) {
        if (p_ == end_) return fail_end("EOF while parsing a string");
        switch (*p_) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': ++p_; return unicode_escape(out);
            default: return fail_here("invalid escape");
        }
        ++p_;
        return true;
    }

    // A \u escape whose "\u" is read; a leading surrogate must be followed by an escaped
    // trailing one.
    bool unicode_escape(std::string& out) {
        constexpr bool value_style = S == Style::Value;
        const char* backslash = p_ - 2;
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return value_style ? fail_at(backslash, "invalid unicode code point")
                               : fail_last("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p_ == end_) return fail_end("EOF while parsing a string");
            if (*p_ != '\\')
                return value_style ? fail_at(backslash, "lone leading surrogate in hex escape")
                                   : fail_at(p_, "unexpected end of hex escape");
            if (end_ - p_ < 2) return fail_end("EOF while parsing a string");
            if (p_[1] != 'u')
                return value_style ? fail_at(backslash, "lone leading surrogate in hex escape")
                                   : fail_at(p_ + 1, "unexpected end of hex escape");
            p_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return value_style ? fail_at(p_ - 6, "invalid unicode code point")
                                   : fail_last("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::utf8::append(cp, out);
        return true;
    }
};

}  // namespace tovi::json_text
