// A listener that refuses targets: nothing is built for them, at any level.
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "tovi/log.hpp"

namespace {

class OneTarget final : public tovi::testing::CaptureListener {
public:
    // Accepts only the target "tovi::wanted", at every level.
    bool wants(tovi::log::Level, std::string_view target) override { return target == "tovi::wanted"; }
};

}  // namespace

TEST(Logging, NothingIsBuiltForATargetTheListenerRefuses) {
    auto listener = std::make_shared<OneTarget>();
    tovi::log::install(listener, tovi::log::Level::Trace);
    // Counts every builder call; none may run for the refused target, whether for a message, an
    // event or a span.
    int built = 0;
    auto build = [&] {
        ++built;
        return std::string("x");
    };
    tovi::log::message(tovi::log::Level::Warn, "tovi::other", build);
    tovi::log::emit(tovi::log::Level::Debug, "tovi::other", [&] {
        ++built;
        return std::vector<tovi::log::Field>{};
    });
    {
        tovi::log::Span span(tovi::log::Level::Info, "tovi::other", "work", [&] {
            ++built;
            return std::vector<tovi::log::Field>{};
        });
    }
    EXPECT_FALSE(tovi::log::enabled(tovi::log::Level::Warn, "tovi::other"));
    EXPECT_EQ(built, 0);
    tovi::log::message(tovi::log::Level::Debug, "tovi::wanted", build);
    // The listener is removed before the checks, so nothing further is logged into it.
    tovi::log::install(nullptr, tovi::log::Level::Off);
    // Only the message for the wanted target ran its builder, and only it was recorded.
    EXPECT_EQ(built, 1);
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_EQ(listener->events[0].target, "tovi::wanted");
}
