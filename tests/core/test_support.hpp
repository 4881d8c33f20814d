// Small helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>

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

// JSON text that the test itself writes: a failure to read it fails the test.
inline tovi::JsonValue parse(std::string_view text) {
    auto v = tovi::parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : tovi::JsonValue();
}

}  // namespace tovi::testing
