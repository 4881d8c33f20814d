// Small helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi::testing {

// The full message of a failed result, or "<no error>".
template <class T, class E>
std::string error_text(const tovi::Result<T, E>& r) {
    return r.has_value() ? std::string("<no error>") : tovi::full_error_message(r.error());
}

// The message of the Fatal that `f` throws, or "<no fatal>".
template <class F>
std::string fatal_message(F&& f) {
    try {
        f();
    } catch (const tovi::Fatal& e) {
        return e.message();
    }
    return "<no fatal>";
}

// A file's bytes, or an empty text when it cannot be read (the test then fails on it).
inline std::string read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string out;
    if (f == nullptr) return out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

// JSON text that the test itself writes: a failure to read it fails the test.
inline tovi::JsonValue parse(std::string_view text) {
    auto v = tovi::parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : tovi::JsonValue();
}

}  // namespace tovi::testing
