/*
 * Keeps JSON object members as an ordered list, builds error text that carries a position, and
 * writes values as compact JSON. Lookup is linear and by position, so member order is both the
 * write order and part of equality. Strings are escaped only where JSON requires it. Integers go
 * through to_chars, and doubles use their shortest round-trip form marked so they read back as
 * doubles. Arrays and objects are written recursively with no whitespace.
 */
#include "tovi/json.hpp"

#include <charconv>
#include <cmath>

namespace tovi {

// Returns the first member with the key. If push_back_unchecked has added a duplicate, the later
// entry is never found here.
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

// An existing key keeps its position and gets the new value; a new key is appended at the end.
JsonValue& JsonObject::insert_or_assign(std::string key, JsonValue value) {
    if (JsonValue* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    return members_.emplace_back(std::move(key), std::move(value)).second;
}

// Appends without checking for an existing key. A duplicate stays hidden behind the first match in
// find.
JsonValue& JsonObject::push_back_unchecked(std::string key, JsonValue value) {
    return members_.emplace_back(std::move(key), std::move(value)).second;
}

// Comparison depends on order: the same members in a different order are not equal.
bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

JsonError::JsonError(std::string text, std::size_t line, std::size_t column)
    : text_(std::move(text) + " at line " + std::to_string(line) + " column " + std::to_string(column)) {}

// Runs of bytes that need no escape are copied with one append each. Bytes at or above 0x80 pass
// through unchanged, so UTF-8 text is written as it is.
void write_json_string(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the current run of characters that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Only control bytes below 0x20, the quote and the backslash are escaped.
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
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xf]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void write_json_double(double d, std::string& out) {
    // JSON has no token for NaN or infinity, so these are written as null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    // to_chars with no format gives the shortest text that reads back to the same double. 64 bytes
    // holds any such text.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    (void)ec;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    // A whole value such as 3.0 comes out as "3" and gets ".0" added, so it reads back as a
    // double. "0.5" and "1e+21" are left unchanged.
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

void write_json(const JsonValue& value, std::string& out) {
    switch (value.type()) {
        case JsonValue::Type::Null: out += "null"; break;
        case JsonValue::Type::Bool: out += value.as_bool() ? "true" : "false"; break;
        case JsonValue::Type::Uint: {
            // 24 bytes holds the 20 digits of the largest uint64 or a sign plus 19 digits of
            // int64.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.as_uint());
            out.append(buf, r.ptr);
            break;
        }
        case JsonValue::Type::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.as_int());
            out.append(buf, r.ptr);
            break;
        }
        case JsonValue::Type::Double: write_json_double(value.as_double(), out); break;
        case JsonValue::Type::String: write_json_string(value.as_string(), out); break;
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
            // Members are written in stored order, each key escaped like any string.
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

}  // namespace tovi
