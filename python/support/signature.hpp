// Call signatures read at compile time from the docstring text that Python shows
// (CPython's text-signature convention: "sign($self, key)\n--\n\n..."). The signature
// is the one source of a callable's name, parameter names, keyword-only markers and
// default values: the binder takes them from here, so what `help()` shows and what a
// call accepts cannot differ.
//
//   "APIClient(endpoint, *, timeout=None, connect_timeout=10.0, fallbacks=(), retries=2)"
//
// Defaults may be None, True, False, an int, a float, a str in double quotes or ().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovi::py {

// A string literal usable as a template argument: method<"sign($self, key)", &fn>.
template <std::size_t N>
struct FixedString {
    char data[N]{};
    consteval FixedString(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) data[i] = text[i];
    }
    constexpr std::string_view view() const { return {data, N - 1}; }
    static constexpr std::size_t size = N - 1;
};

struct DefaultValue {
    enum class Kind : std::uint8_t { Required, None, True, False, Int, Float, Str, EmptyTuple };
    Kind kind = Kind::Required;
    long long int_value = 0;
    double float_value = 0;
    const char* text = nullptr;  // Str: NUL-terminated (set once the signature is in place)
    std::size_t text_size = 0;
    std::size_t text_offset = 0;  // while parsing: where the text sits in the pool
};

namespace sig_detail {

constexpr bool is_space(char c) { return c == ' '; }

// Searches by index, never through char_traits: its find() compares a pointer into the
// text with null, which GCC cannot decide at compile time when -fsanitize=null keeps
// null-pointer checks (the sanitizer build).
constexpr std::size_t find(std::string_view s, char c, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] == c) return i;
    return std::string_view::npos;
}
constexpr bool contains(std::string_view s, std::string_view part) {
    for (std::size_t i = 0; i + part.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < part.size() && s[i + k] == part[k]) ++k;
        if (k == part.size()) return true;
    }
    return false;
}

// The text between the parentheses of the first line, and the name before them.
struct Outline {
    std::size_t name_end = 0;
    std::size_t open = 0;
    std::size_t close = 0;
};

constexpr Outline outline(std::string_view s) {
    Outline o;
    o.open = find(s, '(');
    if (o.open == std::string_view::npos) throw "signature without '('";
    o.name_end = o.open;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = o.open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) {
            o.close = i;
            return o;
        }
    }
    throw "signature without ')'";
}

// The comma-separated items between the parentheses, spaces trimmed.
struct Items {
    std::size_t begin[64]{};
    std::size_t end[64]{};
    std::size_t count = 0;
};

constexpr Items items_of(std::string_view s, Outline o) {
    Items out;
    std::size_t begin = o.open + 1;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = o.open + 1; i <= o.close; ++i) {
        char c = s[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')' && i != o.close) --depth;
        if ((c == ',' && depth == 0) || i == o.close) {
            std::size_t b = begin, e = i;
            while (b < e && is_space(s[b])) ++b;
            while (e > b && is_space(s[e - 1])) --e;
            if (e > b) {
                if (out.count == 64) throw "too many parameters";
                out.begin[out.count] = b;
                out.end[out.count] = e;
                ++out.count;
            }
            begin = i + 1;
        }
    }
    return out;
}

constexpr std::size_t count_params(std::string_view s) {
    Items items = items_of(s, outline(s));
    std::size_t n = 0;
    for (std::size_t k = 0; k < items.count; ++k) {
        std::string_view item = s.substr(items.begin[k], items.end[k] - items.begin[k]);
        if (item != "*" && item[0] != '$') ++n;
    }
    return n;
}

constexpr double parse_float(std::string_view t) {
    double whole = 0, scale = 1;
    bool fraction = false, negative = false;
    std::size_t i = 0;
    if (!t.empty() && t[0] == '-') negative = true, i = 1;
    long long digits = 0;
    for (; i < t.size(); ++i) {
        if (t[i] == '.') {
            fraction = true;
            continue;
        }
        if (t[i] < '0' || t[i] > '9') throw "bad float default";
        digits = digits * 10 + (t[i] - '0');
        if (fraction) scale *= 10;
    }
    whole = static_cast<double>(digits) / scale;  // exact for the short literals used here
    return negative ? -whole : whole;
}

constexpr long long parse_int(std::string_view t) {
    long long v = 0;
    std::size_t i = t[0] == '-' ? 1 : 0;
    if (i == t.size()) throw "bad int default";
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') throw "bad int default";
        v = v * 10 + (t[i] - '0');
    }
    return t[0] == '-' ? -v : v;
}

}  // namespace sig_detail

struct ParamSpec {
    std::size_t name = 0;  // offset of the NUL-terminated name in the pool
    DefaultValue fallback;  // Kind::Required when the parameter has no default
    bool keyword_only = false;
};

// The parsed signature of one callable with N parameters (self excluded).
template <std::size_t N, std::size_t PoolSize>
struct Signature {
    char pool[PoolSize]{};       // NUL-terminated copies of the name, parameter names, str defaults
    std::size_t name = 0;        // offset of "sign", "Name", "push_action" in the pool
    bool has_self = false;       // the first item was $self (or $cls, $type, $module)
    std::size_t positional = 0;  // parameters that may be given by position (those before '*')
    // The last of those is `*name`: it takes the positional arguments left over, as a tuple.
    bool varargs = false;
    std::array<ParamSpec, N> params{};
};

namespace sig_detail {

// Copies `text` into the pool with a NUL after it; returns where it starts.
template <std::size_t N, std::size_t PoolSize>
constexpr std::size_t intern(Signature<N, PoolSize>& sig, std::size_t& used, std::string_view text) {
    std::size_t at = used;
    for (char c : text) sig.pool[used++] = c;
    sig.pool[used++] = '\0';
    return at;
}

}  // namespace sig_detail

// Parses the first line of a docstring. Malformed text fails the build.
template <std::size_t N, std::size_t PoolSize>
constexpr void parse_signature(std::string_view s, Signature<N, PoolSize>& sig) {
    using namespace sig_detail;
    Outline o = outline(s);
    std::size_t used = 0;
    sig.name = intern(sig, used, s.substr(0, o.name_end));
    std::size_t index = 0;
    bool keyword_only = false;
    Items items = items_of(s, o);
    for (std::size_t k = 0; k < items.count; ++k) {
        std::string_view item = s.substr(items.begin[k], items.end[k] - items.begin[k]);
        if (item[0] == '$') {
            if (k != 0) throw "$self must come first";
            sig.has_self = true;
            continue;
        }
        if (item == "*") {
            keyword_only = true;
            continue;
        }
        if (item == "/") throw "positional-only parameters are not supported";
        if (item[0] == '*') {
            if (item[1] == '*' || keyword_only) throw "only one *name and no **name are supported";
            ParamSpec& rest = sig.params[index++];
            rest.name = intern(sig, used, item.substr(1));
            rest.fallback.kind = DefaultValue::Kind::EmptyTuple;
            sig.positional = index;
            sig.varargs = true;
            keyword_only = true;
            continue;
        }
        ParamSpec& p = sig.params[index++];
        std::size_t eq = find(item, '=');
        p.name = intern(sig, used, item.substr(0, eq));
        p.keyword_only = keyword_only;
        if (!keyword_only) sig.positional = index;
        if (eq == std::string_view::npos) {
            if (!keyword_only && index > 1 && sig.params[index - 2].fallback.kind != DefaultValue::Kind::Required)
                throw "a required parameter follows one with a default";
            continue;
        }
        std::string_view d = item.substr(eq + 1);
        DefaultValue& v = p.fallback;
        if (d == "None") {
            v.kind = DefaultValue::Kind::None;
        } else if (d == "True") {
            v.kind = DefaultValue::Kind::True;
        } else if (d == "False") {
            v.kind = DefaultValue::Kind::False;
        } else if (d == "()") {
            v.kind = DefaultValue::Kind::EmptyTuple;
        } else if (d.size() >= 2 && d.front() == '"' && d.back() == '"') {
            v.kind = DefaultValue::Kind::Str;
            v.text_offset = intern(sig, used, d.substr(1, d.size() - 2));
            v.text_size = d.size() - 2;
        } else if (find(d, '.') != std::string_view::npos) {
            v.kind = DefaultValue::Kind::Float;
            v.float_value = parse_float(d);
        } else {
            v.kind = DefaultValue::Kind::Int;
            v.int_value = parse_int(d);
        }
    }
    if (index != N) throw "parameter count mismatch";
}

// Everything a callable's binder needs, computed once per docstring.
template <FixedString Doc>
struct SignatureOf {
    static constexpr std::string_view text = Doc.view();
    static constexpr std::size_t count = sig_detail::count_params(text);
    static constexpr Signature<count, Doc.size + 2> value = [] {
        Signature<count, Doc.size + 2> sig;
        parse_signature(text, sig);
        return sig;
    }();
    static constexpr const char* name = value.pool + value.name;
    static constexpr std::array<const char*, count> names = [] {
        std::array<const char*, count> out{};
        for (std::size_t i = 0; i < count; ++i) out[i] = value.pool + value.params[i].name;
        return out;
    }();
    static constexpr std::array<DefaultValue, count> defaults = [] {
        std::array<DefaultValue, count> out{};
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = value.params[i].fallback;
            if (out[i].kind == DefaultValue::Kind::Str) out[i].text = value.pool + out[i].text_offset;
        }
        return out;
    }();
    static constexpr std::array<bool, count> required = [] {
        std::array<bool, count> out{};
        for (std::size_t i = 0; i < count; ++i) out[i] = value.params[i].fallback.kind == DefaultValue::Kind::Required;
        return out;
    }();

    // The docstring as Python shows it: the signature line, then "--" and the body.
    // A docstring that already carries the separator is used as it is.
    static constexpr auto doc = [] {
        constexpr std::string_view sep = "\n--\n\n";
        constexpr bool has_sep = sig_detail::contains(text, sep);
        std::array<char, Doc.size + (has_sep ? 0 : sep.size()) + 1> out{};
        std::size_t n = 0;
        for (char c : text) out[n++] = c;
        if (!has_sep)
            for (char c : sep) out[n++] = c;
        out[n] = '\0';
        return out;
    }();
};

}  // namespace tovi::py
