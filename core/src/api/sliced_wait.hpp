// Waiting in slices. A thread that must wait (a back-off between rounds of requests, a
// pause between polls) sleeps at most one slice at a time: the caller's AbortCheck and
// the deadline of the whole call are then noticed within a slice, not once the wait is
// over. The requests themselves wait on their transfers in slices of the same length.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "tovi/api/client.hpp"

namespace tovi {

using SteadyClock = std::chrono::steady_clock;

// The longest a wait goes on without asking its AbortCheck.
inline constexpr std::chrono::milliseconds wait_slice{50};

enum class PauseEnd {
    Elapsed,       // the whole pause went by
    PastDeadline,  // the deadline came first
    Aborted,       // the AbortCheck said so
};

// Sleeps until `until`, never past `deadline`, asking `abort` before each slice.
inline PauseEnd pause_in_slices(SteadyClock::time_point until, std::optional<SteadyClock::time_point> deadline,
                                AbortCheck abort) {
    for (SteadyClock::time_point now = SteadyClock::now(); now < until; now = SteadyClock::now()) {
        if (deadline && now >= *deadline) return PauseEnd::PastDeadline;
        if (abort()) return PauseEnd::Aborted;
        auto step = std::min<SteadyClock::duration>(until - now, wait_slice);
        if (deadline) step = std::min<SteadyClock::duration>(step, *deadline - now);
        std::this_thread::sleep_for(step);
    }
    return PauseEnd::Elapsed;
}

}  // namespace tovi
