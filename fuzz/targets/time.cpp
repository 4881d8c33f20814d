// Time texts for the three time types: whatever is accepted prints as a text that reads
// back to the same instant (to the millisecond for TimePoint, whose text drops the rest).
#include <cstring>

#include "common.hpp"
#include "tovi/time.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const std::string_view text = fuzz::as_text(data, size);

    auto tp = TimePoint::from_str(text);
    fuzz::describe(tp);
    if (tp) {
        auto again = TimePoint::from_str(tp->to_string());
        const std::int64_t v = tp->value();
        const std::int64_t ms = v / 1000 - (v % 1000 < 0 ? 1 : 0);
        TOVI_FUZZ_CHECK(again && again->value() == ms * 1000);
    }
    auto sec = TimePointSec::from_str(text);
    fuzz::describe(sec);
    if (sec) {
        auto again = TimePointSec::from_str(sec->to_string());
        TOVI_FUZZ_CHECK(again && *again == *sec);
    }
    auto slot = BlockTimestamp::from_str(text);
    fuzz::describe(slot);
    if (slot) {
        auto again = BlockTimestamp::from_str(slot->to_string());
        TOVI_FUZZ_CHECK(again && *again == *slot);
    }
    if (size >= 8) {
        std::int64_t micros;
        std::memcpy(&micros, data, 8);
        (void)TimePoint(micros).to_string();
        std::uint32_t u;
        std::memcpy(&u, data, 4);
        (void)TimePointSec(u).to_string();
        (void)BlockTimestamp(u).to_string();
    }
}
