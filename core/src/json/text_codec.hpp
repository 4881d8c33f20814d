// The small text codecs every reader and writer of the core shares: hex digits, UTF-8
// sequences and the two escaped-string notations (JSON and debug). Internal to the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovi::text {

// ---- hex

inline constexpr char hex_digits[] = "0123456789abcdef";

// The value of a hex digit (either case), or -1.
constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to n (at most 4) hex digits at p into out, most significant first; returns
// how many leading characters were hex digits (n when all were).
inline std::size_t hex4(const char* p, std::size_t n, std::uint32_t& out) noexcept {
    std::uint32_t v = 0;
    std::size_t i = 0;
    for (; i < n && i < 4; ++i) {
        const int h = hex_value(p[i]);
        if (h < 0) break;
        v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    out = v;
    return i;
}

// ---- UTF-8

namespace utf8 {

// What the bytes at p hold: `length` is the size of the well-formed sequence there (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0. When it is 0, `valid` is
// the number of bytes that could still begin a sequence (1 for a byte that starts none)
// and `cut_short` tells that the text ended inside the sequence.
struct Sequence {
    std::size_t length = 0;
    std::size_t valid = 0;
    bool cut_short = false;
};

inline Sequence inspect(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char c = p[0];
    std::size_t width;
    unsigned char lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
    if (c < 0x80) return {1, 1, false};
    if (c >= 0xC2 && c <= 0xDF) {
        width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        width = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        width = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {0, 1, false};
    }
    const std::size_t avail = static_cast<std::size_t>(end - p);
    for (std::size_t i = 1; i < width; ++i) {
        if (i >= avail) return {0, i, true};
        const unsigned char b = p[i];
        if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return {0, i, false};
    }
    return {width, width, false};
}

// Length of the well-formed sequence at p, or 0.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    return inspect(p, end).length;
}

// Whether the bytes are well-formed UTF-8 (simdjson's SIMD check).
bool valid(std::span<const std::uint8_t> bytes) noexcept;

// Appends the UTF-8 form of the code point cp (at most U+10FFFF).
inline void append(std::uint32_t cp, std::string& out) {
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

}  // namespace utf8

// ---- escaped strings

// A JSON string literal: quotes, the two-letter escapes, \u00XX for other control
// characters; everything else, non-ASCII text included, as it is.
inline void append_json_quoted(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t run = 0;  // start of the current run of characters that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(hex_digits[c >> 4]);
                out.push_back(hex_digits[c & 0xf]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// The debug notation of a text: quotes, \" \\ \n \r \t \0, and \u{X} (lower-case hex,
// no leading zeros) for the other control characters and DEL.
inline void append_debug_quoted(std::string_view text, std::string& out) {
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
            default:
                out += "\\u{";
                if (c >= 0x10) out.push_back(hex_digits[c >> 4]);
                out.push_back(hex_digits[c & 0xf]);
                out.push_back('}');
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

}  // namespace tovi::text
