// JsonValue: the JSON value that crosses every boundary of the library (Python data,
// action arguments, node answers). Objects keep their members in insertion order.
// Non-negative integers are always held as Uint and negative ones as Int, so two
// equal numbers compare equal whatever they were built from. Numbers that neither a
// 64-bit integer nor a double holds (integers beyond 64 bits, 1e999) are kept exactly
// as written (BigNumber), and written back the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovi/error.hpp"
#include "tovi/same_text.hpp"

namespace tovi {

class JsonValue;

// Insertion-ordered object. Lookups are linear: JSON objects handled here are small
// (struct fields, node answers), and order must be kept anyway.
class JsonObject {
public:
    using Member = std::pair<std::string, JsonValue>;

    JsonObject() = default;

    const JsonValue* find(std::string_view key) const noexcept;
    JsonValue* find(std::string_view key) noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // find() for readers that take members in an expected order: the member at `next` is
    // tried first, and `next` moves past the member found. Keys are distinct, so the
    // guess finds what a search from the start would.
    const JsonValue* find_from(std::string_view key, std::size_t& next) const noexcept;

    // Sets the member; an existing key keeps its position and takes the new value.
    JsonValue& insert_or_assign(std::string key, JsonValue value);
    // Appends without looking for an existing key; for builders that know keys are new.
    JsonValue& push_back_unchecked(std::string key, JsonValue value);

    // Defined below JsonValue: the members' size is needed (clang instantiates eagerly).
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    void reserve(std::size_t n);
    auto begin() const noexcept { return members_.begin(); }
    auto end() const noexcept { return members_.end(); }
    auto begin() noexcept { return members_.begin(); }
    auto end() noexcept { return members_.end(); }
    const std::vector<Member>& members() const noexcept { return members_; }

    friend bool operator==(const JsonObject&, const JsonObject&);

private:
    std::vector<Member> members_;
};

using JsonArray = std::vector<JsonValue>;

// The text of a JSON number kept as written: a valid JSON number, either an integer
// beyond 64 bits ("18446744073709551616", "-9223372036854775809") or a number whose
// magnitude exceeds the double range ("1e999").
struct JsonBigNumber {
    std::string text;
    friend bool operator==(const JsonBigNumber&, const JsonBigNumber&) = default;
};

class JsonValue {
public:
    enum class Type : std::uint8_t { Null, Bool, Uint, Int, Double, String, Array, Object, BigNumber };

    JsonValue() noexcept : v_(std::monostate{}) {}
    JsonValue(std::nullptr_t) noexcept : v_(std::monostate{}) {}
    JsonValue(bool b) noexcept : v_(b) {}
    JsonValue(std::uint64_t u) noexcept : v_(u) {}
    JsonValue(std::uint32_t u) noexcept : v_(std::uint64_t{u}) {}
    JsonValue(std::int64_t i) noexcept {
        if (i >= 0) v_ = static_cast<std::uint64_t>(i); else v_ = i;
    }
    JsonValue(int i) noexcept : JsonValue(static_cast<std::int64_t>(i)) {}
    JsonValue(double d) noexcept : v_(d) {}
    JsonValue(std::string s) noexcept : v_(std::move(s)) {}
    JsonValue(std::string_view s) : v_(std::string(s)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(JsonArray a) noexcept : v_(std::move(a)) {}
    JsonValue(JsonObject o) noexcept : v_(std::move(o)) {}
    // The caller vouches that `text` is a JSON number neither an integer kind nor a
    // double holds (see JsonBigNumber).
    static JsonValue big_number(std::string text) {
        JsonValue v;
        v.v_ = JsonBigNumber{std::move(text)};
        return v;
    }

    Type type() const noexcept { return static_cast<Type>(v_.index()); }
    bool is_null() const noexcept { return type() == Type::Null; }
    bool is_bool() const noexcept { return type() == Type::Bool; }
    bool is_number() const noexcept {
        auto t = type();
        return t == Type::Uint || t == Type::Int || t == Type::Double || t == Type::BigNumber;
    }
    bool is_big_number() const noexcept { return type() == Type::BigNumber; }
    bool is_string() const noexcept { return type() == Type::String; }
    bool is_array() const noexcept { return type() == Type::Array; }
    bool is_object() const noexcept { return type() == Type::Object; }

    // Typed access; the caller has checked the type.
    bool as_bool() const noexcept { return std::get<bool>(v_); }
    std::uint64_t as_uint() const noexcept { return std::get<std::uint64_t>(v_); }
    std::int64_t as_int() const noexcept { return std::get<std::int64_t>(v_); }
    double as_double() const noexcept { return std::get<double>(v_); }
    const std::string& as_string() const noexcept { return std::get<std::string>(v_); }
    std::string& as_string() noexcept { return std::get<std::string>(v_); }
    const JsonArray& as_array() const noexcept { return std::get<JsonArray>(v_); }
    JsonArray& as_array() noexcept { return std::get<JsonArray>(v_); }
    const JsonObject& as_object() const noexcept { return std::get<JsonObject>(v_); }
    JsonObject& as_object() noexcept { return std::get<JsonObject>(v_); }
    // The number's text, as written.
    const std::string& as_big_number() const noexcept { return std::get<JsonBigNumber>(v_).text; }
    // Whether a BigNumber is an integer (no fraction, no exponent).
    bool is_big_integer() const noexcept {
        const auto* b = std::get_if<JsonBigNumber>(&v_);
        return b != nullptr && b->text.find_first_of(".eE") == std::string::npos;
    }

    // Checked access; null when the type differs.
    const std::string* if_string() const noexcept { return std::get_if<std::string>(&v_); }
    const JsonArray* if_array() const noexcept { return std::get_if<JsonArray>(&v_); }
    const JsonObject* if_object() const noexcept { return std::get_if<JsonObject>(&v_); }

    // Member of an object, or null when this is not an object or has no such key.
    const JsonValue* get(std::string_view key) const noexcept {
        auto* o = if_object();
        return o ? o->find(key) : nullptr;
    }

    friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
                 JsonObject, JsonBigNumber>
        v_;
};

inline std::size_t JsonObject::size() const noexcept { return members_.size(); }
inline const JsonValue* JsonObject::find_from(std::string_view key, std::size_t& next) const noexcept {
    if (next < members_.size() && same_text(members_[next].first, key)) return &members_[next++].second;
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (same_text(members_[i].first, key)) {
            next = i + 1;
            return &members_[i].second;
        }
    return nullptr;
}
inline bool JsonObject::empty() const noexcept { return members_.empty(); }
inline void JsonObject::reserve(std::size_t n) { members_.reserve(n); }

// The JSON reader's error: its message already names line and column where known,
// for example "expected value at line 1 column 1".
class JsonError final : public Error {
public:
    JsonError(std::string text, std::size_t line, std::size_t column);
    // An error of a reader that has no position to give.
    explicit JsonError(std::string text) : text_(std::move(text)) {}
    // A text refused before it was read: its nesting needs more stack than the calling
    // thread has left (stack_room_for_json).
    static JsonError stack_exhausted();
    static constexpr std::string_view stack_exhausted_text =
        "not enough stack left on this thread to read a JSON document";
    bool out_of_stack() const noexcept { return out_of_stack_; }
    std::string message() const override { return text_; }
    // Where the reader stopped: 1-based line, column in characters (0 at the start of
    // an empty line). Both are 0 when the error has no position.
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::string text_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    bool out_of_stack_ = false;
};

// Whether the calling thread has the stack to read `text` and build its value: always
// on a thread with the usual stack; on a small one, when the text's own nesting fits
// in what is left. The readers ask before they read (parse_json gives
// JsonError::stack_exhausted otherwise), so that a small stack reads what is shallow
// and refuses only what is deep.
bool stack_room_for_json(std::string_view text) noexcept;
// The deepest nesting of arrays and objects in a JSON text (strings skipped), counted
// up to `cap`.
std::size_t json_nesting(std::string_view text, std::size_t cap) noexcept;

// Reads one JSON document (surrounding whitespace allowed, nothing else after it).
// Integers without fraction or exponent read as Uint (non-negative) or Int (negative),
// integers beyond 64 bits as BigNumber; every other number reads as a double, except
// one too large for a double, which is a BigNumber too ("1e999"); one too small reads
// as zero. Strings must be valid UTF-8 without raw control characters. A key repeated
// in one object keeps its first position and takes its last value.
Result<JsonValue, JsonError> parse_json(std::string_view text);

// Compact text: no spaces or line breaks, members in stored order.
std::string to_json_string(const JsonValue& value);
void write_json(const JsonValue& value, std::string& out);
// Pretty text: line breaks and two-space indentation; empty containers stay [] and {}.
std::string to_json_pretty(const JsonValue& value);
void write_json_pretty(const JsonValue& value, std::string& out);
// A JSON string literal (quotes and escapes) for the given text.
void write_json_string(std::string_view text, std::string& out);
// Shortest text that reads back to the same double; whole numbers keep ".0" so they
// read back as doubles; NaN and infinities are written as null. The layout (plain
// decimals from 1e-6 up to below 1e21, exponent form outside, "1e+21", "5e-324") is
// described where it is implemented.
void write_json_double(double d, std::string& out);
// Plain decimal notation without exponent, shortest digits that read back to the same
// double, no ".0" for whole numbers: 3.5e38 gives "350000000000000000000000000000000000000",
// 0.1 gives "0.1", 1.0 gives "1". NaN and infinities give "NaN", "inf", "-inf".
std::string format_float_plain(double d);
// Diagnostic form: Null, Bool(true), Number(5), String("x"), Array [..], Object {..};
// a BigNumber is Number( its text ).
std::string to_diagnostic(const JsonValue& value);
void write_diagnostic(const JsonValue& value, std::string& out);

}  // namespace tovi
