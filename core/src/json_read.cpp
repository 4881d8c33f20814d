// The JSON reader. simdjson reads every well-formed document; when it refuses one, a
// small reader of our own goes over the text again. That second reader is the one
// that knows positions, so it gives the error its line and column; it also accepts
// the few documents simdjson refuses although they are valid (integers beyond 64 bits,
// numbers that underflow), and then its value is the result. Well-formed input is
// therefore read once, by simdjson alone.
#include <simdjson.h>

#include <charconv>
#include <memory>
#include <string>
#include <unordered_map>

#include "tovi/json.hpp"
#include "utf8.hpp"

namespace tovi {
namespace {

// Deeper nesting is refused by both readers, so that building, writing and destroying
// a value never exhausts the stack. simdjson's own default is the same.
constexpr std::size_t kMaxDepth = 1024;

// Documents up to this size are read with a parser kept per thread, whose buffers are
// then reused; a larger document gets a parser of its own, so that its memory is
// released afterwards.
constexpr std::size_t kReusedParserLimit = std::size_t{1} << 20;

// Adds members to an object: a repeated key keeps its first position and takes the
// last value. Small objects (struct fields, node answers) look keys up linearly; past
// a few dozen members an index keeps large objects linear in time.
class ObjectBuilder {
public:
    explicit ObjectBuilder(std::size_t expected) { object_.reserve(expected); }

    void add(std::string_view key, JsonValue value) {
        if (object_.size() < kLinearLimit) {
            if (JsonValue* existing = object_.find(key)) {
                *existing = std::move(value);
                return;
            }
        } else {
            if (!index_) {
                index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                std::size_t i = 0;
                for (auto& m : object_) index_->emplace(m.first, i++);
            }
            auto [it, inserted] = index_->try_emplace(std::string(key), object_.size());
            if (!inserted) {
                (object_.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
                return;
            }
        }
        object_.push_back_unchecked(std::string(key), std::move(value));
    }

    JsonObject take() { return std::move(object_); }

private:
    static constexpr std::size_t kLinearLimit = 32;
    JsonObject object_;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;  // for large objects only
};

// ---- The fast path: simdjson's DOM, converted to JsonValue -------------------------

JsonValue from_dom(simdjson::dom::element e) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::ARRAY: {
            simdjson::dom::array a = e.get_array().value_unsafe();
            JsonArray out;
            out.reserve(a.size());
            for (simdjson::dom::element child : a) out.push_back(from_dom(child));
            return JsonValue(std::move(out));
        }
        case element_type::OBJECT: {
            simdjson::dom::object o = e.get_object().value_unsafe();
            ObjectBuilder b(o.size());
            for (simdjson::dom::key_value_pair m : o) b.add(m.key, from_dom(m.value));
            return JsonValue(b.take());
        }
        case element_type::INT64: return JsonValue(e.get_int64().value_unsafe());
        case element_type::UINT64: return JsonValue(e.get_uint64().value_unsafe());
        case element_type::DOUBLE: return JsonValue(e.get_double().value_unsafe());
        case element_type::STRING: return JsonValue(e.get_string().value_unsafe());
        case element_type::BOOL: return JsonValue(e.get_bool().value_unsafe());
        case element_type::NULL_VALUE: return JsonValue();
    }
    return JsonValue();
}

// ---- The careful path: a reader that knows where it is ------------------------------

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether a decimal number that std::from_chars found out of range is too small
// (rather than too large) for a double: only the position of its first non-zero
// digit and its exponent matter, as such numbers lie below 1e-300 or above 1e300.
bool underflows(std::string_view number) {
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-') ++i;
    long long magnitude = 0;  // decimal exponent of the first non-zero digit, before the exponent part
    long long int_digits = 0, first_non_zero = -1;
    for (; i < number.size() && is_digit(number[i]); ++i, ++int_digits)
        if (first_non_zero < 0 && number[i] != '0') first_non_zero = int_digits;
    if (first_non_zero >= 0) magnitude = int_digits - first_non_zero - 1;
    bool found = first_non_zero >= 0;
    if (i < number.size() && number[i] == '.') {
        ++i;
        for (long long j = 1; i < number.size() && is_digit(number[i]); ++i, ++j)
            if (!found && number[i] != '0') {
                found = true;
                magnitude = -j;
            }
    }
    if (!found) return true;  // all zeros: never out of range, but certainly no overflow
    long long exponent = 0;
    bool exponent_negative = false;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) exponent_negative = number[i++] == '-';
        for (; i < number.size() && is_digit(number[i]); ++i)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
    }
    return magnitude + (exponent_negative ? -exponent : exponent) < 0;
}

class CarefulReader {
public:
    explicit CarefulReader(std::string_view text)
        : begin_(reinterpret_cast<const unsigned char*>(text.data())), end_(begin_ + text.size()), p_(begin_) {}

    Result<JsonValue, JsonError> read() {
        JsonValue v;
        if (!value(v, 0)) return std::unexpected(error());
        skip_whitespace();
        if (p_ != end_) {
            fail_here("trailing characters");
            return std::unexpected(error());
        }
        return v;
    }

private:
    const unsigned char* begin_;
    const unsigned char* end_;
    const unsigned char* p_;
    const char* message_ = nullptr;
    const unsigned char* error_at_ = nullptr;  // null: at the end of the text

    bool fail_at(const char* message, const unsigned char* at) {
        message_ = message;
        error_at_ = at;
        return false;
    }
    // An error at the current character, or at the end of the text when there is none.
    bool fail_here(const char* message) { return fail_at(message, p_ != end_ ? p_ : nullptr); }
    bool fail_eof(const char* message) { return fail_at(message, nullptr); }

    // Line and column of the error: the column of a character is its 1-based place in
    // its line, counted in characters; at the end of the text it is the number of
    // characters of the last line.
    JsonError error() const {
        const unsigned char* stop = error_at_ ? error_at_ + 1 : end_;
        std::size_t line = 1, column = 0;
        for (const unsigned char* q = begin_; q != stop; ++q) {
            if (*q == '\n' && q != error_at_) {
                ++line;
                column = 0;
            } else if ((*q & 0xC0) != 0x80 || q == error_at_) {
                ++column;
            }
        }
        return JsonError(message_, line, column);
    }

    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool value(JsonValue& out, std::size_t depth) {
        skip_whitespace();
        if (p_ == end_) return fail_eof("EOF while parsing a value");
        switch (*p_) {
            case 'n': return literal("null", JsonValue(), out);
            case 't': return literal("true", JsonValue(true), out);
            case 'f': return literal("false", JsonValue(false), out);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = JsonValue(std::move(s));
                return true;
            }
            case '[': return array(out, depth + 1);
            case '{': return object(out, depth + 1);
            default:
                if (*p_ == '-' || is_digit(*p_)) return number(out);
                return fail_here("expected value");
        }
    }

    bool literal(std::string_view word, JsonValue v, JsonValue& out) {
        for (char c : word) {
            if (p_ == end_) return fail_eof("EOF while parsing a value");
            if (*p_ != static_cast<unsigned char>(c)) return fail_here("expected ident");
            ++p_;
        }
        out = std::move(v);
        return true;
    }

    bool number(JsonValue& out) {
        const unsigned char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail_eof("EOF while parsing a value");
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && is_digit(*p_)) return fail_here("invalid number");
        } else if (is_digit(*p_)) {
            while (p_ != end_ && is_digit(*p_)) ++p_;
        } else {
            return fail_here("invalid number");
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            integer = false;
            if (!digits()) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            integer = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(p_);
        if (integer) {
            if (negative) {
                std::int64_t i = 0;
                if (std::from_chars(first, last, i).ec == std::errc{}) {
                    out = JsonValue(i);
                    return true;
                }
            } else {
                std::uint64_t u = 0;
                if (std::from_chars(first, last, u).ec == std::errc{}) {
                    out = JsonValue(u);
                    return true;
                }
            }
            // Beyond 64 bits: read as a double below.
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            if (!underflows(std::string_view(first, static_cast<std::size_t>(last - first))))
                return fail_at("number out of range", start);
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc{}) {
            return fail_at("invalid number", start);  // not reached: the grammar was checked
        }
        out = JsonValue(d);
        return true;
    }

    // One or more digits of a fraction or an exponent.
    bool digits() {
        if (p_ == end_) return fail_eof("EOF while parsing a value");
        if (!is_digit(*p_)) return fail_here("invalid number");
        while (p_ != end_ && is_digit(*p_)) ++p_;
        return true;
    }

    // Four hex digits after "\u".
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            const int h = hex_digit(*p_);
            if (h < 0) return fail_here("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(h);
            ++p_;
        }
        return true;
    }

    bool string(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            const unsigned char* run = p_;
            while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                const std::size_t n = utf8::sequence_length(p_, end_);
                if (n == 0) return fail_here("invalid UTF-8 in string");
                out.append(reinterpret_cast<const char*>(p_), n);
                p_ += n;
                continue;
            }
            // A backslash.
            ++p_;
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            switch (*p_++) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    const unsigned char* escape = p_ - 2;
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("invalid unicode code point", escape);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (p_ == end_) return fail_eof("EOF while parsing a string");
                        if (*p_ != '\\') return fail_at("lone leading surrogate in hex escape", escape);
                        if (end_ - p_ < 2) return fail_eof("EOF while parsing a string");
                        if (p_[1] != 'u') return fail_at("lone leading surrogate in hex escape", escape);
                        p_ += 2;
                        std::uint32_t low;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail_at("invalid unicode code point", p_ - 6);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8::append(cp, out);
                    break;
                }
                default: --p_; return fail_here("invalid escape");
            }
        }
    }

    bool array(JsonValue& out, std::size_t depth) {
        if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
        ++p_;  // '['
        JsonArray items;
        skip_whitespace();
        if (p_ == end_) return fail_eof("EOF while parsing a list");
        if (*p_ != ']') {
            for (;;) {
                JsonValue item;
                if (!value(item, depth)) return false;
                items.push_back(std::move(item));
                skip_whitespace();
                if (p_ == end_) return fail_eof("EOF while parsing a list");
                if (*p_ == ']') break;
                if (*p_ != ',') return fail_here("expected `,` or `]`");
                ++p_;
                skip_whitespace();
                if (p_ != end_ && *p_ == ']') return fail_here("trailing comma");
            }
        }
        ++p_;  // ']'
        out = JsonValue(std::move(items));
        return true;
    }

    bool object(JsonValue& out, std::size_t depth) {
        if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
        ++p_;  // '{'
        ObjectBuilder members(0);
        skip_whitespace();
        if (p_ == end_) return fail_eof("EOF while parsing an object");
        if (*p_ != '}') {
            for (;;) {
                if (*p_ != '"') return fail_here("key must be a string");
                std::string key;
                if (!string(key)) return false;
                skip_whitespace();
                if (p_ == end_) return fail_eof("EOF while parsing an object");
                if (*p_ != ':') return fail_here("expected `:`");
                ++p_;
                JsonValue item;
                if (!value(item, depth)) return false;
                members.add(key, std::move(item));
                skip_whitespace();
                if (p_ == end_) return fail_eof("EOF while parsing an object");
                if (*p_ == '}') break;
                if (*p_ != ',') return fail_here("expected `,` or `}`");
                ++p_;
                skip_whitespace();
                if (p_ == end_) return fail_eof("EOF while parsing an object");
                if (*p_ == '}') return fail_here("trailing comma");
            }
        }
        ++p_;  // '}'
        out = JsonValue(members.take());
        return true;
    }
};

Result<JsonValue, JsonError> parse_with(simdjson::dom::parser& parser, std::string_view text) {
    // parse() copies the text into the parser's own padded buffer, reused across calls.
    auto doc = parser.parse(text.data(), text.size(), true);
    if (!doc.error()) return from_dom(doc.value_unsafe());
    return CarefulReader(text).read();
}

}  // namespace

Result<JsonValue, JsonError> parse_json(std::string_view text) {
    // An empty view may have no data pointer, which the readers must never be handed.
    if (text.data() == nullptr) text = std::string_view("", 0);
    if (text.size() > kReusedParserLimit) {
        simdjson::dom::parser parser;
        return parse_with(parser, text);
    }
    thread_local simdjson::dom::parser parser;
    return parse_with(parser, text);
}

}  // namespace tovi
