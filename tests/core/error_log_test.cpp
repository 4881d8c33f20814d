#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "tovi/error.hpp"
#include "tovi/log.hpp"

namespace {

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
    middle.set_source(inner);
    Layer outer("outer");
    outer.set_source(middle);
    EXPECT_EQ(tovi::full_error_message(outer), "outer: middle: inner");
    EXPECT_EQ(tovi::full_error_message(inner), "inner");
}

TEST(Logging, NothingIsBuiltWithoutAListener) {
    int built = 0;
    tovi::log::message(tovi::log::Level::Warn, "tovi::test", [&] {
        ++built;
        return std::string("x");
    });
    EXPECT_EQ(built, 0);
}

TEST(Logging, ListenerGetsEventsAtItsLevelAndAbove) {
    tovi::testing::ScopedCapture capture(tovi::log::Level::Debug);
    int built = 0;
    tovi::log::message(tovi::log::Level::Trace, "tovi::test", [&] {
        ++built;
        return std::string("hidden");
    });
    tovi::log::message(tovi::log::Level::Debug, "tovi::test", [] { return std::string("shown"); });
    {
        tovi::log::Span span(tovi::log::Level::Info, "tovi::test", "work", [] {
            return std::vector<tovi::log::Field>{{"typename", "uint8"}};
        });
    }
    EXPECT_EQ(built, 0);
    ASSERT_EQ(capture.listener->events.size(), 1u);
    EXPECT_EQ(capture.listener->events[0].target, "tovi::test");
    EXPECT_EQ(capture.listener->events[0].field("message"), "shown");
    ASSERT_EQ(capture.listener->spans.size(), 1u);
    EXPECT_EQ(capture.listener->spans[0].field("span"), "work");
    EXPECT_EQ(capture.listener->spans[0].field("typename"), "uint8");
}
