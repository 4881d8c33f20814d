// A reader of JSON text straight into records, with the messages and positions of the
// library's JSON reader ("missing field `x` at line 1 column 9"). The ABI document and
// the permission levels of actions are read with it. Internal to the core.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/json.hpp"
#include "tovi/name.hpp"
#include "utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifndef TOVI_ALWAYS_INLINE
// Defined only when the including build has not already supplied it; the attribute is the
// GCC/Clang spelling, applied below to the small helpers on the per-token path.
#define TOVI_ALWAYS_INLINE __attribute__((always_inline))
#endif

namespace tovi {

// Appends text as a double-quoted string with escapes (debug notation).
void append_debug_string(std::string_view text, std::string& out);

namespace records {

// Shortest round-trip text of a double in the notation of the reader's messages:
// "1.5", "100.0", "-0.0", "1e20", "1.8446744073709552e19", "0.001".
inline std::string float_text(double d) {
    // Zero is handled before to_chars because it has no significant digits to place; the sign bit
    // keeps negative zero distinct, giving "-0.0".
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    // The shortest scientific form: 1.5 gives "1.5e+00" and 0.001 gives "1e-03". The code below
    // only moves its digits and exponent around, so the round-trip property comes from to_chars.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    // Dropping the dot from the mantissa leaves the significant digits as one integer string:
    // "1.5e+00" gives digits "15".
    const std::size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // from_chars does not accept a leading '+', so it is skipped; "e-03" keeps its minus and
    // parses to -3.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1);  // value = digits * 10^k
    const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
    // Integers of up to 16 digits are written in full with ".0" appended: 100.0 has digits "1" and
    // exp10 2, so k=2 and kk=3, giving "1" + "00" + ".0".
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

// First byte in [p, end) that ends a plain run of string content: '"', '\\', a
// control character or a non-ASCII byte.
TOVI_ALWAYS_INLINE inline const char* find_string_special(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    // The SSE2 path tests 16 bytes per step against all the stop conditions at once; the scalar
    // loop below finishes a tail shorter than 16 bytes, or the whole range without SSE2.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed compare: bytes >= 0x80 are negative, so they count as "below space".
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
        // Each set bit of the mask marks a stop byte in that lane, so the lowest set bit is the
        // first stop in text order.
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    // The same test as the vector path: a quote, a backslash, a byte below 0x20, or any byte of a
    // multibyte UTF-8 sequence.
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return end;
}

// The four whitespace bytes JSON allows between tokens; other bytes, such as a form feed, are not
// skipped.
inline bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The value of one hex digit in either case, or -1 for anything else; hex4 relies on the negative
// result to reject the escape.
inline int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader;

// One field of a record for read_record: its JSON key, whether its absence is an error, and the
// function that reads the value into the record. The order of the member array is also the
// position order when the record is written as a JSON array.
template <class R>
struct Member {
    std::string_view key;
    bool required;
    bool (*read)(Reader&, R&);
};

// A forward-only cursor over borrowed text. Each read method returns false on its first fault,
// after fail or fail_peek has recorded a message and a byte offset; callers stop there and turn it
// into a JsonError with error(). The text must outlive the reader and any key views it hands out.
class Reader {
public:
    // Keeps pointers into the text without copying it.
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

    // Fast exits for the common shapes: no whitespace at all, or a single whitespace byte followed
    // by a token. Only longer runs go to skip_ws_run.
    TOVI_ALWAYS_INLINE void skip_ws() noexcept {
        if (p_ < end_ && !is_ws(*p_)) return;
        // Most runs are one space (after a colon) or a line break and an indent.
        if (p_ + 1 < end_ && !is_ws(p_[1])) {
            ++p_;
            return;
        }
        skip_ws_run();
    }

    // Leaves p_ on the first non-whitespace byte, or at end_.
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
            // Inverting the mask marks the non-whitespace lanes; the & 0xFFFF drops the upper bits
            // that ~ sets beyond the 16 lanes, so an all-whitespace block gives zero and the loop
            // moves on.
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
        // err_ and err_at_ hold only the most recent fault; a later fail overwrites them.
        err_ = std::move(message);
        // The offset just past the consumed byte, which error() reads as that byte's 1-based
        // column.
        err_at_ = static_cast<std::size_t>(p_ - begin_);
        return false;
    }
    // Error at the byte looked at (not consumed).
    bool fail_peek(std::string message) {
        err_ = std::move(message);
        // One past the byte at p_, so the column names the byte being looked at. It is clamped to
        // the text size, so a fault at end_ points at the column of the last byte.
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
        // run marks where the uncopied plain bytes begin, so each plain run goes to out in one
        // append rather than byte by byte.
        const char* run = p_;  // start of the text not yet copied to out
        for (;;) {
            p_ = find_string_special(p_, end_);
            if (p_ == end_) {
                // The partial content is still appended before failing, so out holds what was read
                // up to the end of the text.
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
                // Plain copying restarts after the escape sequence.
                run = p_;
                continue;
            }
            if (c < 0x20) {
                // The control byte is consumed first so that the fault's column names that byte.
                ++p_;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            // Non-ASCII text comes in runs (whole words of other scripts): check them here
            // rather than going back to the scan for every character.
            do {
                // A length of 0 means the bytes at p_ do not form a valid UTF-8 sequence. Valid
                // bytes stay in the uncopied run and are appended later as they are.
                const std::size_t len = utf8::sequence_length(reinterpret_cast<const unsigned char*>(p_),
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
        // p_ is left at the start of the key so the slow path can rescan it from there; the scan
        // result goes into stop instead.
        const char* start = p_;
        const char* stop = find_string_special(p_, end_);
        // A closing quote with nothing special before it: the key is the raw bytes, valid as long
        // as the text.
        if (stop < end_ && *stop == '"') {
            key = std::string_view(start, static_cast<std::size_t>(stop - start));
            p_ = stop + 1;
            return true;
        }
        // A key with an escape or a non-ASCII byte is decoded into key_scratch_. That view lasts
        // only until the next slow-path key or the next skip_value, since both reuse the buffer.
        key_scratch_.clear();
        if (!scan_string(key_scratch_)) return false;
        key = key_scratch_;
        return true;
    }

    // ---- typed values

    bool read_text(std::string& out) {
        // Only a string is accepted. out is cleared first so its old content never mixes into the
        // result; any other value is consumed and named by invalid_type.
        skip_ws();
        if (p_ < end_ && *p_ == '"') {
            ++p_;
            out.clear();
            return scan_string(out);
        }
        return invalid_type("a string");
    }

    bool read_name(Name& out) {
        // name_scratch_ is reused across calls, so its storage is kept between reads.
        if (!read_text(name_scratch_)) return false;
        auto name = Name::make(name_scratch_);
        // A string that Name::make refuses fails with that result's message, positioned after the
        // closing quote.
        if (!name) return fail(name.error().message());
        out = *name;
        return true;
    }

    bool read_u64(std::uint64_t& out) {
        skip_ws();
        // Only the number's first byte is checked here; read_number validates the rest and
        // classifies it.
        if (p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
            Number n;
            if (!read_number(n)) return false;
            if (n.kind == Number::Unsigned) {
                out = n.u;
                return true;
            }
            // Negative integers are a value fault: "-3" gives "invalid value: integer `-3`,
            // expected u64".
            if (n.kind == Number::Signed)
                return fail("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
            // Fractions, exponents and integers beyond u64 are type faults. "1.0" gives "floating
            // point `1.0`", and 18446744073709551616 overflows, reads as a float and gives
            // "floating point `1.8446744073709552e19`".
            return fail("invalid type: floating point `" + float_text(n.d) + "`, expected u64");
        }
        return invalid_type("u64");
    }

    bool read_u16(std::uint16_t& out) {
        std::uint64_t v;
        if (!read_u64(v)) return false;
        // The range is checked after the full u64 read, so 70000 fails as "invalid value: integer
        // `70000`, expected u16" with the number already consumed.
        if (v > 0xffff) return fail("invalid value: integer `" + std::to_string(v) + "`, expected u16");
        out = static_cast<std::uint16_t>(v);
        return true;
    }

    // A tuple: a JSON array of exactly N elements, each read by its own function.
    template <class R, std::size_t N>
    bool read_tuple(R& out, const std::array<bool (*)(Reader&, R&), N>& elements) {
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing a value");
        // Any non-array value is read and named by invalid_type, as in "expected a tuple of size
        // 2".
        if (*p_ != '[') return invalid_type("a tuple of size " + std::to_string(N));
        ++p_;
        for (std::size_t i = 0; i < N; ++i) {
            if (!next_element(i == 0)) return false;
            // next_element has left p_ on ']' or on an element. A ']' before N elements is
            // consumed and the count read so far is reported: "[1]" with N=2 gives "invalid length
            // 1".
            if (*p_ == ']') {
                ++p_;
                return fail("invalid length " + std::to_string(i) + ", expected a tuple of size " + std::to_string(N));
            }
            // Each element function reads into the same out, so the elements fill different parts
            // of one record.
            if (!elements[i](*this, out)) return false;
        }
        // After N elements only ']' may follow: "[1,2,3]" with N=2 fails at the comma with
        // "trailing characters".
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing a list");
        if (*p_ == ']') {
            ++p_;
            return true;
        }
        return fail_peek("trailing characters");
    }

    template <class T, class ReadElement>
    bool read_list(std::vector<T>& out, ReadElement&& read_element) {
        skip_ws();
        if (p_ == end_ || *p_ != '[') return invalid_type("a sequence");
        ++p_;
        // out is cleared only after the opening bracket is seen, so a non-array value leaves out
        // untouched.
        out.clear();
        for (bool first = true;; first = false) {
            if (!next_element(first)) return false;
            if (*p_ == ']') break;
            // Each element starts value-initialised and is moved in only after a successful read,
            // so a failed element is never appended, while earlier elements stay in out.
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
        // The seen set below is a 32-bit mask with one bit per member.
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
                // Every member after the first needs a comma; a comma followed by '}' is refused
                // as a trailing comma.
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
                // A linear search by exact comparison of the decoded key; index N marks an unknown
                // key.
                std::size_t index = N;
                for (std::size_t i = 0; i < N; ++i)
                    if (members[i].key == key) {
                        index = i;
                        break;
                    }
                if (index < N) {
                    // This is reported after the key's closing quote, before its value. Only known
                    // keys are tracked, so an unknown key may repeat, and each copy is skipped.
                    if (seen & (1u << index)) return fail("duplicate field `" + std::string(key) + "`");
                    seen |= 1u << index;
                }
                if (!colon()) return false;
                // Unknown keys have their value validated and thrown away; known ones are read
                // straight into out. key may view key_scratch_, which skip_value overwrites, so
                // key is not used after this.
                if (index < N ? !members[index].read(*this, out) : !skip_value()) return false;
            }
            ++p_;
            // Required members are checked only after the closing brace is consumed; the first
            // missing one in declaration order is named.
            for (std::size_t i = 0; i < N; ++i)
                if (members[i].required && !(seen & (1u << i)))
                    return fail("missing field `" + std::string(members[i].key) + "`");
            return true;
        }
        // Array form: element i goes to members[i].
        if (*p_ == '[') {
            ++p_;
            std::size_t count = 0;
            for (; count < N; ++count) {
                if (!next_element(count == 0)) return false;
                if (*p_ == ']') break;
                if (!members[count].read(*this, out)) return false;
            }
            // Fewer than N elements is allowed only if every member not given is optional. With
            // three members, the last two optional, "[x]" is complete; with all three required,
            // "[x, y]" fails as "invalid length 2, expected struct TypeDef with 3 elements".
            if (count < N) {
                ++p_;  // the closing bracket
                for (std::size_t i = count; i < N; ++i)
                    if (members[i].required)
                        return fail("invalid length " + std::to_string(count) + ", expected struct " +
                                    std::string(record) + " with " + std::to_string(N) + " elements");
                return true;
            }
            // All N members were read; any further element is refused.
            skip_ws();
            if (p_ == end_) return fail_peek("EOF while parsing a list");
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            // ", ]" gets the trailing-comma message. Any other extra content reports trailing
            // characters at the first byte after the comma and the whitespace.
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
    // kind says which one of u, i or d holds the value; the other two keep their defaults.
    struct Number {
        enum Kind { Unsigned, Signed, Float } kind = Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double d = 0;
    };

    // Before each element of an array: leaves p_ on the element or on the closing ']'.
    TOVI_ALWAYS_INLINE bool next_element(bool first) {
        // On success p_ is always left on a byte, never at end_, so callers may read *p_ without a
        // bounds check. The first element needs no comma; later ones need exactly one.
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

    // Whitespace before the colon is skipped here; whitespace after it is skipped by the value
    // reader.
    TOVI_ALWAYS_INLINE bool colon() {
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing an object");
        if (*p_ != ':') return fail_peek("expected `:`");
        ++p_;
        return true;
    }

    bool read_escape(std::string& out) {
        if (p_ == end_) return fail("EOF while parsing a string");
        // The escape letter is consumed before the switch, so a fault for it points at the letter.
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
        // A trailing surrogate with no leading one before it is refused with the same message as
        // an unpaired leading surrogate below.
        if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (n < 0xD800 || n > 0xDBFF) {
            utf8::append(n, out);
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
        utf8::append((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
        return true;
    }

    bool hex4(std::uint32_t& out) {
        // With fewer than four bytes left, the cursor jumps to end_ so the fault sits at the end
        // of the text.
        if (end_ - p_ < 4) {
            p_ = end_;
            return fail("EOF while parsing a string");
        }
        std::uint32_t v = 0;
        bool ok = true;
        // All four digits are combined even when one is bad (the & 0xF masks the -1). ok records
        // the fault, which is reported only after p_ moves past all four, so the column names the
        // last of them.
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
        // Each letter is consumed before it is compared, so "nul" at the end of the text fails as
        // EOF and "nulx" fails at the x.
        for (char expected : rest) {
            if (p_ == end_) return fail("EOF while parsing a value");
            if (*p_++ != expected) return fail("expected ident");
        }
        return true;
    }

    bool digits_follow() const noexcept { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

    // A JSON number at p_ ('-' or a digit); its value is worked out when `evaluate`.
    bool read_number(Number& n, bool evaluate = true) {
        // start includes the sign, so from_chars below sees the whole literal.
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail("EOF while parsing a value");
        const char first = *p_++;
        bool integral = true;
        bool overflow = false;
        std::uint64_t magnitude = 0;
        // JSON forbids leading zeros, so "01" fails at the second digit; a '-' followed by no
        // digit fails as an invalid number.
        if (first == '0') {
            if (digits_follow()) return fail_peek("invalid number");
        } else if (first >= '1' && first <= '9') {
            magnitude = static_cast<std::uint64_t>(first - '0');
            while (digits_follow()) {
                const auto digit = static_cast<std::uint64_t>(*p_++ - '0');
                // The test comes before the multiply: magnitude * 10 + digit exceeds UINT64_MAX
                // exactly when magnitude > (UINT64_MAX - digit) / 10. Once set, overflow stays set
                // and the wrapped magnitude is ignored, because the value then goes through
                // from_chars.
                if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
                magnitude = magnitude * 10 + digit;
            }
        } else {
            return fail("invalid number");
        }
        // A fraction needs at least one digit: "1." fails as EOF at the end of the text, or as an
        // invalid number at the next byte.
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (!digits_follow()) return p_ == end_ ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
            while (digits_follow()) ++p_;
        }
        // An exponent needs a digit after its optional sign; a bad byte is consumed so the fault
        // names it.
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
        // skip_value passes false: the text is validated but never converted, so values beyond the
        // range of a double pass there.
        if (!evaluate) return true;
        // Integers without a fraction or an exponent stay exact; non-negative ones up to
        // UINT64_MAX are Unsigned.
        if (integral && !overflow) {
            if (!negative) {
                n.kind = Number::Unsigned;
                n.u = magnitude;
                return true;
            }
            // A negative zero reads as a float, like any negative integer beyond i64.
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                // The subtraction wraps in unsigned arithmetic and the conversion is modular, as
                // in C++20, so magnitude 2^63 becomes INT64_MIN exactly.
                n.kind = Number::Signed;
                n.i = static_cast<std::int64_t>(0 - magnitude);
                return true;
            }
        }
        n.kind = Number::Float;
        // The whole literal, sign included, is parsed as a general-format double.
        const auto res = std::from_chars(start, p_, n.d);
        // On out-of-range, from_chars leaves n.d unchanged, so the result is decided here.
        if (res.ec == std::errc::result_out_of_range) {
            // Too large is an error; too small reads as zero.
            if (decimal_magnitude(std::string_view(start, static_cast<std::size_t>(p_ - start))) > 0)
                return fail("number out of range");
            // "1e-400" reads as 0.0 and "-1e-400" as -0.0, while "1e400" fails because its decimal
            // magnitude is 400.
            n.d = negative ? -0.0 : 0.0;
        }
        return true;
    }

    // Roughly the decimal exponent of a valid JSON number's value (its sign is all
    // that matters: positive for huge values, negative for tiny ones).
    static long long decimal_magnitude(std::string_view number) noexcept {
        // The input is a literal that read_number has already validated, so its digits and
        // exponent are well formed.
        if (number.front() == '-') number.remove_prefix(1);
        const std::size_t e = number.find_first_of("eE");
        long long exp10 = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = number.substr(e + 1);
            const bool neg = !digits.empty() && digits.front() == '-';
            if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
            for (char c : digits) {
                exp10 = exp10 * 10 + (c - '0');
                // Accumulation stops once past 1e9, which keeps exp10 in range for an exponent of
                // any length; only the sign of the result is used.
                if (exp10 > 1'000'000'000) break;
            }
            if (neg) exp10 = -exp10;
            number = number.substr(0, e);
        }
        const std::size_t dot = number.find('.');
        const std::string_view whole = number.substr(0, dot);
        // JSON has no leading zeros, so a whole part other than "0" gives the power of ten by its
        // length: "123.4e5" gives 5 + 3 - 1 = 7.
        if (whole != "0") return exp10 + static_cast<long long>(whole.size()) - 1;
        const std::string_view frac = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
        const std::size_t nonzero = frac.find_first_not_of('0');
        // A zero-valued literal returns -1, so it is never counted as too large. Otherwise the
        // fraction's leading zeros set the magnitude: "0.00012e-3" has its first nonzero at 3,
        // giving -3 - 3 - 1 = -7, that is 1.2e-7.
        if (nonzero == std::string_view::npos) return -1;
        return exp10 - static_cast<long long>(nonzero) - 1;
    }

    // The fault for a value of the wrong JSON kind; reads the value to name it.
    bool invalid_type(const std::string& expected) {
        // Scalars are consumed so the message can quote them, as in "invalid type: boolean `true`,
        // expected a string"; a misspelled literal or a malformed number fails with its own fault
        // instead.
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
            // Arrays and objects are named by their bracket alone and are not consumed.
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
        // Serves as the stack, with one byte per container entered, so nesting depth costs heap
        // bytes rather than stack frames.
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
                    // String values are decoded into key_scratch_ only to validate escapes and
                    // UTF-8; this overwrites any key view that read_key made there.
                    key_scratch_.clear();
                    if (!scan_string(key_scratch_)) return false;
                    break;
                // An empty container completes as a value at once; otherwise it is entered, and
                // the next pass reads its first element.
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
                    // An object's first key and colon are read on entry, so the next pass lands on
                    // a value.
                    if (!skip_member_key()) return false;
                    open.push_back('{');
                    continue;
                default: {
                    if (*p_ != '-' && !(*p_ >= '0' && *p_ <= '9')) return fail_peek("expected value");
                    Number n;
                    // evaluate false: the syntax is checked but not converted, so no range fault
                    // can occur.
                    if (!read_number(n, false)) return false;
                }
            }
            // A value is complete: close what ends here, stop at the next value to read.
            for (;;) {
                // With the stack empty the outermost value is done, and p_ sits just after it.
                if (open.empty()) return true;
                skip_ws();
                const bool array = open.back() == '[';
                if (p_ == end_) return fail_peek(array ? "EOF while parsing a list" : "EOF while parsing an object");
                if (*p_ == (array ? ']' : '}')) {
                    ++p_;
                    open.pop_back();
                    continue;
                }
                // A comma moves on to the next element; for objects, its key and colon are read
                // here too, and the outer loop then reads the value.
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
        // Callers have already checked that p_ < end_. The key itself is discarded; only its
        // syntax matters.
        if (*p_ != '"') return fail_peek("key must be a string");
        ++p_;
        std::string_view key;
        return read_key(key) && colon();
    }

    // The start of the text; error offsets are measured from it.
    const char* begin_;
    // The next byte to read; it only moves forward.
    const char* p_;
    const char* end_;
    std::string err_;
    // One past the faulting byte; with begin_, error() turns it into a line and a column.
    std::size_t err_at_ = 0;
    // Holds keys decoded on read_key's slow path and the string values that skip_value throws
    // away.
    std::string key_scratch_;
    // Decoded text for read_name, kept between calls.
    std::string name_scratch_;
};


}  // namespace records
}  // namespace tovi
