// The JSON reader. simdjson reads every well-formed document; when it refuses one, a
// small reader of our own (on the tokenizer it shares with the record reader) goes over
// the text again. That second reader is the one that knows positions, so it gives the
// error its line and column; it also accepts the few documents simdjson refuses although
// they are valid (integers beyond 64 bits, numbers beyond the double range), and then
// its value is the result. Well-formed input is therefore read once, by simdjson alone.
#include <simdjson.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "tovi/json.hpp"
#include "json/json_dom.hpp"
#include "json/json_tokenizer.hpp"
#include "json/simdjson_input.hpp"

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

// ---- The careful path: a reader that knows where it is ------------------------------

class CarefulReader : json_text::Tokenizer<json_text::Style::Value> {
public:
    explicit CarefulReader(std::string_view text) : Tokenizer(text) {}

    Result<JsonValue, JsonError> read() {
        JsonValue v;
        if (!value(v, 0) || !finish()) return std::unexpected(error());
        return v;
    }

private:
    bool value(JsonValue& out, std::size_t depth) {
        skip_ws();
        if (p_ == end_) return fail_end("EOF while parsing a value");
        switch (*p_) {
            case 'n': ++p_; out = JsonValue(); return literal_rest("ull");
            case 't': ++p_; out = JsonValue(true); return literal_rest("rue");
            case 'f': ++p_; out = JsonValue(false); return literal_rest("alse");
            case '"': {
                ++p_;
                std::string s;
                if (!scan_string(s)) return false;
                out = JsonValue(std::move(s));
                return true;
            }
            case '[': return array(out, depth + 1);
            case '{': return object(out, depth + 1);
            default:
                if (*p_ == '-' || json_text::is_digit(*p_)) return number(out);
                return fail_here("expected value");
        }
    }

    bool number(JsonValue& out) {
        json_text::NumberToken n;
        if (!scan_number(n)) return false;
        if (n.integral) {
            if (!n.overflow && !n.negative) {
                out = JsonValue(n.magnitude);
            } else if (!n.overflow && n.magnitude <= std::uint64_t{1} << 63) {
                out = JsonValue(static_cast<std::int64_t>(0 - n.magnitude));
            } else {
                out = JsonValue::big_number(std::string(n.text()));
            }
            return true;
        }
        double d = 0;
        if (json_text::to_double(n, d)) {
            out = JsonValue(d);
        } else {
            out = JsonValue::big_number(std::string(n.text()));
        }
        return true;
    }

    bool array(JsonValue& out, std::size_t depth) {
        if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
        ++p_;  // '['
        JsonArray items;
        for (bool first = true;; first = false) {
            if (!next_element(first)) return false;
            if (*p_ == ']') break;
            JsonValue item;
            if (!value(item, depth)) return false;
            items.push_back(std::move(item));
        }
        ++p_;  // ']'
        out = JsonValue(std::move(items));
        return true;
    }

    bool object(JsonValue& out, std::size_t depth) {
        if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
        ++p_;  // '{'
        ObjectBuilder members(0);
        for (bool first = true;; first = false) {
            if (!next_member(first)) return false;
            if (*p_ == '}') break;
            ++p_;  // the key's opening quote
            std::string_view key_view;
            if (!read_key(key_view)) return false;
            // The key may sit in the scratch buffer, which the value's own keys reuse.
            std::string key(key_view);
            if (!colon()) return false;
            JsonValue item;
            if (!value(item, depth)) return false;
            members.add(key, std::move(item));
        }
        ++p_;  // '}'
        out = JsonValue(members.take());
        return true;
    }
};

}  // namespace

// ---- The fast path: simdjson's DOM, converted to JsonValue -------------------------

JsonValue json_dom::to_value(simdjson::dom::element e) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::ARRAY: {
            simdjson::dom::array a = e.get_array().value_unsafe();
            JsonArray out;
            out.reserve(a.size());
            for (simdjson::dom::element child : a) out.push_back(to_value(child));
            return JsonValue(std::move(out));
        }
        case element_type::OBJECT: {
            simdjson::dom::object o = e.get_object().value_unsafe();
            ObjectBuilder b(o.size());
            for (simdjson::dom::key_value_pair m : o) b.add(m.key, to_value(m.value));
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

json_dom::Parsed::Parsed(std::string_view text) {
    if (text.data() == nullptr) text = std::string_view("", 0);
    struct Kept {
        simdjson::dom::parser parser;
        bool busy = false;
    };
    thread_local Kept kept;
    simdjson::dom::parser* parser = nullptr;
    if (text.size() <= kReusedParserLimit && !kept.busy) {
        kept.busy = true;
        busy_ = &kept.busy;
        parser = &kept.parser;
    } else {
        own_ = std::make_unique<simdjson::dom::parser>();
        parser = own_.get();
    }
    root_ = parser->parse(text.data(), text.size(), text::needs_padded_copy(text));
}

json_dom::Parsed::~Parsed() {
    if (busy_ != nullptr) *busy_ = false;
}

Result<JsonValue, JsonError> parse_json(std::string_view text) {
    // An empty view may have no data pointer, which the readers must never be handed.
    if (text.data() == nullptr) text = std::string_view("", 0);
    if (!stack_room_for_json(text)) return std::unexpected(JsonError::stack_exhausted());
    {
        const json_dom::Parsed parsed(text);
        if (const auto root = parsed.root(); !root.error()) return json_dom::to_value(root.value_unsafe());
    }
    return CarefulReader(text).read();
}

}  // namespace tovi
