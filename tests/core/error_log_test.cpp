/*
 * Tests error text and logging. full_error_message walks an error's chain of sources and joins
 * their messages with ": ". quote_input keeps at most 100 characters of an input, then adds an
 * ellipsis and the full count, and the errors of several parsers and encoders are checked to quote
 * input this way. Log messages and span fields are built lazily by callables, and they are built
 * only when a listener captured through ScopedCapture accepts their level.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "test_support.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/asset.hpp"
#include "tovi/convert.hpp"
#include "tovi/error.hpp"
#include "tovi/log.hpp"
#include "tovi/name.hpp"
#include "tovi/symbol.hpp"

namespace {

// Minimal Error with fixed text, used to build chains of sources.
class Layer final : public tovi::Error {
public:
    explicit Layer(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }

private:
    std::string text_;
};

}  // namespace

TEST(FullErrorMessage, JoinsTheChainInOrder) {
    Layer inner("inner");
    Layer middle("middle");
    // The chain is followed from the outer error through each source in turn.
    middle.set_source(inner);
    Layer outer("outer");
    outer.set_source(middle);
    EXPECT_EQ(tovi::full_error_message(outer), "outer: middle: inner");
    // An error with no source gives only its own message.
    EXPECT_EQ(tovi::full_error_message(inner), "inner");
}

TEST(QuotedInput, LongInputsShowTheirStartAndLength) {
    const std::string ellipsis = "\u2026";
    EXPECT_EQ(tovi::quote_input("abc"), "\"abc\"");
    EXPECT_EQ(tovi::quote_input(std::string(100, 'x'), "`", "`"), "`" + std::string(100, 'x') + "`");
    // 101 characters exceed the limit, so the first 100 are kept, then the ellipsis, and the full
    // count goes outside the quotes.
    EXPECT_EQ(tovi::quote_input(std::string(101, 'x')), "\"" + std::string(100, 'x') + ellipsis + "\" (101 characters)");
    // With empty quote marks the cut text appears bare, and the count is 1 << 20 = 1048576.
    EXPECT_EQ(tovi::quote_input(std::string(1 << 20, 'x'), "", ""),
              std::string(100, 'x') + ellipsis + " (1048576 characters)");
    // Characters, not bytes: 100 two-byte characters are shown whole, and a cut never
    // splits one.
    std::string e100;
    for (int i = 0; i < 100; ++i) e100 += "\u00e9";
    EXPECT_EQ(tovi::quote_input(e100), "\"" + e100 + "\"");
    EXPECT_EQ(tovi::quote_input(e100 + "\u00e9"), "\"" + e100 + ellipsis + "\" (101 characters)");
}

// Every error that quotes a user's input goes through quote_input.
TEST(QuotedInput, ErrorsQuoteLongInputsCut) {
    using tovi::testing::error_text;
    const std::string big(1 << 20, 'a');
    const std::string cut = std::string(100, 'a') + "\u2026";
    const std::string length = " (1048576 characters)";
    EXPECT_EQ(error_text(tovi::Name::make(big)), "Name is longer than 13 characters: \"" + cut + "\"" + length);
    EXPECT_EQ(error_text(tovi::SymbolCode::make(big)), "symbol name longer than 7 characters: \"" + cut + "\"" + length);
    EXPECT_EQ(error_text(tovi::json_to_int<std::int8_t>(tovi::JsonValue(big))),
              "invalid integer: " + cut + length + " - target type: i8: invalid digit found in string");
    // The value is printed as JSON text ["aaa…a"], which is 1048576 + 4 = 1048580 characters long.
    // The cut keeps its first 100: the opening [" and 98 a's.
    EXPECT_EQ(error_text(tovi::json_to_int<std::int8_t>(tovi::JsonValue(tovi::JsonArray{tovi::JsonValue(big)}))),
              "cannot convert given variant [\"" + std::string(98, 'a') + "\u2026 (1048580 characters) to type \"i8\"");
    // An ABI with only a version declares no types, so any type name is unknown.
    auto abi = tovi::ABI::from_str(R"({"version":"eosio::abi/1.1"})");
    ASSERT_TRUE(abi);
    tovi::Bytes out;
    EXPECT_EQ(error_text(tovi::encode_json(*abi, big, tovi::JsonValue(), out)),
              "encode error: unknown ABI type: `" + cut + "`" + length);
    EXPECT_EQ(error_text(tovi::ABI::from_str(R"({"version":")" + big + "\"}")),
              "unsupported ABI version: \"" + cut + "\"" + length);
}

TEST(Logging, NothingIsBuiltWithoutAListener) {
    int built = 0;
    // With no listener installed, the callable is never invoked.
    tovi::log::message(tovi::log::Level::Warn, "tovi::test", [&] {
        ++built;
        return std::string("x");
    });
    EXPECT_EQ(built, 0);
}

TEST(Logging, ListenerGetsEventsAtItsLevelAndAbove) {
    tovi::testing::ScopedCapture capture(tovi::log::Level::Debug);
    int built = 0;
    // Trace is below the capture's Debug level, so this callable is not run either.
    tovi::log::message(tovi::log::Level::Trace, "tovi::test", [&] {
        ++built;
        return std::string("hidden");
    });
    tovi::log::message(tovi::log::Level::Debug, "tovi::test", [] { return std::string("shown"); });
    {
        // The span's fields are built lazily too, and the span is recorded when the block ends. It
        // goes to spans, not events.
        tovi::log::Span span(tovi::log::Level::Info, "tovi::test", "work", [] {
            return std::vector<tovi::log::Field>{{"typename", "uint8"}};
        });
    }
    EXPECT_EQ(built, 0);
    // Only the Debug message reaches events.
    ASSERT_EQ(capture.listener->events.size(), 1u);
    EXPECT_EQ(capture.listener->events[0].target, "tovi::test");
    EXPECT_EQ(capture.listener->events[0].field("message"), "shown");
    ASSERT_EQ(capture.listener->spans.size(), 1u);
    EXPECT_EQ(capture.listener->spans[0].field("span"), "work");
    EXPECT_EQ(capture.listener->spans[0].field("typename"), "uint8");
}
