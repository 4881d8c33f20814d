/*
 * Keeps JSON object members as an ordered list and writes JSON values in three forms: compact,
 * pretty with two-space indents, and a tagged diagnostic form. Doubles are reduced to their
 * shortest round-trip digits and decimal point position. Those digits are then laid out in
 * JavaScript's plain or exponent style for JSON, or always in plain decimal by format_float_plain.
 * write_scalar handles every non-container value for all three writers. BigNumber values are
 * written as their stored text, so integers and numbers beyond the native range come out exactly
 * as read.
 */
#include "tovi/json.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "json/text_codec.hpp"

namespace tovi {

const JsonValue* JsonObject::find(std::string_view key) const noexcept {
    for (auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) noexcept {
    for (auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

JsonValue& JsonObject::insert_or_assign(std::string key, JsonValue value) {
    if (JsonValue* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    return members_.emplace_back(std::move(key), std::move(value)).second;
}

JsonValue& JsonObject::push_back_unchecked(std::string key, JsonValue value) {
    return members_.emplace_back(std::move(key), std::move(value)).second;
}

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

// The line and column are kept as fields as well as inside the message text.
JsonError::JsonError(std::string text, std::size_t line, std::size_t column)
    : text_(std::move(text) + " at line " + std::to_string(line) + " column " + std::to_string(column)),
      line_(line),
      column_(column) {}

// Escaping is delegated to text::append_json_quoted.
void write_json_string(std::string_view text, std::string& out) { text::append_json_quoted(text, out); }

namespace {

// A finite, non-zero double as its shortest round-trip digits: |d| = 0.DIGITS x 10^point.
struct ShortestDecimal {
    char digits[20];  // at most 17 significant digits
    // The number of digits used in the digits array.
    int count = 0;
    // The position of the decimal point counted from the first digit; it can be zero, negative, or
    // past the last digit.
    int point = 0;
    bool negative = false;
};

// The mantissa digits are copied without the '.', and point is the exponent plus one. For example,
// 1234.5 gives "1.2345e+03", digits "12345", count 5 and point 4. 5e-324 gives digits "5" and
// point -323.
ShortestDecimal shortest_decimal(double d) {
    // The scientific form of to_chars is the shortest round trip: "-1.2345e+20", "5e-324".
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    (void)ec;  // cannot fail: the buffer holds any double
    ShortestDecimal r;
    const char* p = buf;
    if (*p == '-') {
        r.negative = true;
        ++p;
    }
    for (; p != end && *p != 'e'; ++p)
        if (*p != '.') r.digits[r.count++] = *p;
    int exponent = 0;
    if (p != end) {
        ++p;  // 'e'
        // from_chars accepts a leading '-' but not '+', so the '+' is stepped over here.
        if (*p == '+') ++p;
        std::from_chars(p, end, exponent);
    }
    r.point = exponent + 1;
    return r;
}

void append_zeros(std::string& out, int n) { out.append(static_cast<std::size_t>(n), '0'); }

}  // namespace

// Doubles are laid out like JavaScript's number-to-string conversion, the form that the
// JavaScript tools around the chain write and that decoded float values are compared
// with: plain decimals for 1e-6 <= |d| < 1e21 (1.2345678901234568e20 is written
// 123456789012345680000.0), exponent form with an explicit sign outside ("1e+21",
// "1.5e-7", "5e-324"). Unlike JavaScript, a whole number in plain form keeps ".0", so
// that it reads back as a double and never as an integer, and -0.0 keeps its sign.
void write_json_double(double d, std::string& out) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Zero is handled first because shortest_decimal is used only for non-zero values. The sign of
    // -0.0 is kept.
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    const ShortestDecimal s = shortest_decimal(d);
    const int k = s.count, n = s.point;
    if (s.negative) out.push_back('-');
    // This is the whole-number case. 1.2345678901234568e20 has 17 digits with point 21, so it is
    // written as the 17 digits, four zeros and ".0".
    if (k <= n && n <= 21) {
        out.append(s.digits, static_cast<std::size_t>(k));
        append_zeros(out, n - k);
        out += ".0";
    } else if (0 < n && n <= 21) {
        out.append(s.digits, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(s.digits + n, static_cast<std::size_t>(k - n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        append_zeros(out, -n);
        out.append(s.digits, static_cast<std::size_t>(k));
    } else {
        // The exponent is n - 1. 1e21 (digits "1", n 22) becomes "1e+21", and 1.5e-7 becomes
        // "1.5e-7".
        out.push_back(s.digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(s.digits + 1, static_cast<std::size_t>(k - 1));
        }
        const int e = n - 1;
        out += e < 0 ? "e-" : "e+";
        // Eight bytes is more than enough for a double's exponent, which has at most three digits.
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
        out.append(buf, r.ptr);
    }
}

// This form never uses an exponent and adds no ".0". NaN is written "NaN", infinities "inf" or
// "-inf", and zero "0" or "-0". 1e21 becomes a 1 followed by 21 zeros, and 5e-324 becomes "0."
// followed by 323 zeros and "5".
std::string format_float_plain(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    const ShortestDecimal s = shortest_decimal(d);
    const int k = s.count, n = s.point;
    std::string out;
    if (s.negative) out.push_back('-');
    if (n >= k) {
        out.append(s.digits, static_cast<std::size_t>(k));
        append_zeros(out, n - k);
    } else if (n > 0) {
        out.append(s.digits, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(s.digits + n, static_cast<std::size_t>(k - n));
    } else {
        out += "0.";
        append_zeros(out, -n);
        out.append(s.digits, static_cast<std::size_t>(k));
    }
    return out;
}

namespace {

// The JSON text of a number or a scalar; false for arrays and objects.
bool write_scalar(const JsonValue& value, std::string& out) {
    switch (value.type()) {
        case JsonValue::Type::Null: out += "null"; return true;
        case JsonValue::Type::Bool: out += value.as_bool() ? "true" : "false"; return true;
        case JsonValue::Type::Uint: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.as_uint());
            out.append(buf, r.ptr);
            return true;
        }
        case JsonValue::Type::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.as_int());
            out.append(buf, r.ptr);
            return true;
        }
        case JsonValue::Type::Double: write_json_double(value.as_double(), out); return true;
        case JsonValue::Type::String: write_json_string(value.as_string(), out); return true;
        case JsonValue::Type::BigNumber: out += value.as_big_number(); return true;
        case JsonValue::Type::Array:
        case JsonValue::Type::Object: return false;
    }
    return false;
}

// indent is the column of the value's closing bracket, and children go two spaces further in. The
// caller writes the indent before the value, so none is written here for the value's first line.
// For example, {"a":[1]} becomes "{\n  \"a\": [\n    1\n  ]\n}". Empty containers stay on one line
// as "[]" and "{}".
void write_pretty(const JsonValue& value, std::string& out, std::size_t indent) {
    if (write_scalar(value, out)) return;
    if (value.is_array()) {
        const JsonArray& a = value.as_array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (auto& e : a) {
            if (!first) out += ",\n";
            first = false;
            out.append(indent + 2, ' ');
            write_pretty(e, out, indent + 2);
        }
        out.push_back('\n');
        out.append(indent, ' ');
        out.push_back(']');
        return;
    }
    const JsonObject& o = value.as_object();
    if (o.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    bool first = true;
    for (auto& [k, v] : o) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        write_json_string(k, out);
        out += ": ";
        write_pretty(v, out, indent + 2);
    }
    out.push_back('\n');
    out.append(indent, ' ');
    out.push_back('}');
}

}  // namespace

void write_json(const JsonValue& value, std::string& out) {
    switch (value.type()) {
        case JsonValue::Type::Null:
        case JsonValue::Type::Bool:
        case JsonValue::Type::Uint:
        case JsonValue::Type::Int:
        case JsonValue::Type::Double:
        case JsonValue::Type::String:
        // The result of write_scalar is not needed here, since it returns true for every one of
        // these types.
        case JsonValue::Type::BigNumber: write_scalar(value, out); break;
        case JsonValue::Type::Array: {
            out.push_back('[');
            bool first = true;
            for (auto& e : value.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_json(e, out);
            }
            out.push_back(']');
            break;
        }
        case JsonValue::Type::Object: {
            out.push_back('{');
            bool first = true;
            for (auto& [k, v] : value.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                write_json_string(k, out);
                out.push_back(':');
                write_json(v, out);
            }
            out.push_back('}');
            break;
        }
    }
}

std::string to_json_string(const JsonValue& value) {
    std::string out;
    write_json(value, out);
    return out;
}

// Pretty output ends at the closing bracket, with no trailing newline.
void write_json_pretty(const JsonValue& value, std::string& out) { write_pretty(value, out, 0); }

std::string to_json_pretty(const JsonValue& value) {
    std::string out;
    write_pretty(value, out, 0);
    return out;
}

// Every value is tagged with its kind. For example, {"a":1,"b":[true]} is written Object {"a":
// Number(1), "b": Array [Bool(true)]}. Uint, Int, Double and BigNumber all appear as Number(...),
// with a Double still showing its ".0". Strings and keys stay JSON-escaped inside quotes.
void write_diagnostic(const JsonValue& value, std::string& out) {
    switch (value.type()) {
        case JsonValue::Type::Null: out += "Null"; break;
        case JsonValue::Type::Bool: out += value.as_bool() ? "Bool(true)" : "Bool(false)"; break;
        case JsonValue::Type::Uint:
        case JsonValue::Type::Int:
        case JsonValue::Type::Double:
        case JsonValue::Type::BigNumber:
            out += "Number(";
            write_scalar(value, out);
            out.push_back(')');
            break;
        case JsonValue::Type::String:
            out += "String(";
            write_json_string(value.as_string(), out);
            out.push_back(')');
            break;
        case JsonValue::Type::Array: {
            out += "Array [";
            bool first = true;
            for (auto& e : value.as_array()) {
                if (!first) out += ", ";
                first = false;
                write_diagnostic(e, out);
            }
            out.push_back(']');
            break;
        }
        case JsonValue::Type::Object: {
            out += "Object {";
            bool first = true;
            for (auto& [k, v] : value.as_object()) {
                if (!first) out += ", ";
                first = false;
                write_json_string(k, out);
                out += ": ";
                write_diagnostic(v, out);
            }
            out.push_back('}');
            break;
        }
    }
}

std::string to_diagnostic(const JsonValue& value) {
    std::string out;
    write_diagnostic(value, out);
    return out;
}

}  // namespace tovi
