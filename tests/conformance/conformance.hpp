// Shared pieces of the conformance runner: one checker per vector category.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi::conformance {

// Counts the passed and failed cases of one vector file and prints each failure as it is recorded.
// main adds the counts of every file together.
class Report {
public:
    explicit Report(std::string file) : file_(std::move(file)) {}

    void pass() { ++passed_; }
    // The label is the case's "group" string, or empty when there is none. The %.*s format is
    // given the size because a string_view need not end in a null byte.
    void fail(std::size_t index, const JsonValue& c, std::string_view why) {
        ++failed_;
        std::string label;
        if (auto* group = c.get("group"); group && group->is_string()) label = group->as_string();
        std::printf("FAIL %s case %zu [%s]: %.*s\n", file_.c_str(), index, label.c_str(), static_cast<int>(why.size()),
                    why.data());
    }
    int passed() const { return passed_; }
    int failed() const { return failed_; }

private:
    std::string file_;
    int passed_ = 0;
    int failed_ = 0;
};

// Text member of a case, or "" when missing.
inline std::string_view text(const JsonValue& c, std::string_view key) {
    auto* v = c.get(key);
    // A non-string value also gives "", so a number given where text is expected compares as empty
    // text.
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

// Checks presence only: unlike text, the kind of the value is not looked at.
inline bool has(const JsonValue& c, std::string_view key) { return c.get(key) != nullptr; }

// Hex of a value's binary form.
template <class T>
std::string hex_of(const T& value) {
    Bytes out;
    value.to_bin(out);
    return out.to_hex();
}

// Decodes hex and reads one T from it, requiring every byte to be used.
template <class T>
auto from_hex(std::string_view hex) -> decltype(T::from_bin(std::declval<ByteStream&>())) {
    auto bytes = Bytes::from_hex(hex);
    if (!bytes) return std::unexpected(SerializeError(SerializeError::Kind::InvalidData));
    ByteStream in(bytes->span());
    auto value = T::from_bin(in);
    // When from_bin itself fails, its own error is passed through unchanged.
    if (value && in.remaining() != 0) return std::unexpected(SerializeError(SerializeError::Kind::InvalidData));
    return value;
}

// Collects what is wrong with one case.
class Problems {
public:
    template <class A, class B>
    void expect_eq(const A& actual, const B& expected, std::string_view what) {
        // Only operator== is needed, negated, so A and B need no != operator.
        if (!(actual == expected)) add(std::string(what) + " mismatch");
    }
    void expect_text(std::string_view actual, std::string_view expected, std::string_view what) {
        if (actual != expected)
            add(std::string(what) + ": got \"" + std::string(actual) + "\", expected \"" + std::string(expected) + "\"");
    }
    template <class R>
    bool expect_ok(const R& result, std::string_view what) {
        if (result) return true;
        // The result's own error text is kept, so a report line shows why the call failed and not
        // only which step failed.
        add(std::string(what) + " failed: " + full_error_message(result.error()));
        return false;
    }
    void add(std::string problem) {
        // Problems are joined with "; ", so add("a") then add("b") gives "a; b". Empty text means
        // the case passed.
        if (!text_.empty()) text_ += "; ";
        text_ += problem;
    }
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Runs `check(case, problems)` over every case of the document.
template <class Check>
void run_cases(const JsonValue& doc, Report& report, Check&& check) {
    // A missing or non-array "cases" counts as one failure for the whole file, at index 0.
    auto* cases = doc.get("cases");
    if (!cases || !cases->is_array()) {
        report.fail(0, doc, "no \"cases\" array");
        return;
    }
    std::size_t index = 0;
    for (const JsonValue& c : cases->as_array()) {
        Problems problems;
        // A Fatal thrown by a check becomes a problem of that case, so later cases still run.
        // Other exception types are not caught here.
        try {
            check(c, problems);
        } catch (const Fatal& f) {
            problems.add("fatal error: " + f.message());
        }
        if (problems.empty())
            report.pass();
        else
            report.fail(index, c, problems.text());
        // The index goes up for every case, passed or failed, so it matches the case's position in
        // the array.
        ++index;
    }
}

void check_names(const JsonValue& doc, Report& report);
void check_assets(const JsonValue& doc, Report& report);
void check_time(const JsonValue& doc, Report& report);
void check_keys(const JsonValue& doc, Report& report);
void check_signatures(const JsonValue& doc, Report& report);
void check_transactions(const JsonValue& doc, Report& report);
void check_abi_types(const JsonValue& doc, Report& report);

}  // namespace tovi::conformance
