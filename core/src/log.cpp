/*
 * Holds one process-wide listener behind a mutex and sends log checks, events and span entries and
 * exits to it. install swaps the listener under the lock and stores the matching threshold. Each
 * dispatch copies the shared pointer under the lock and calls the listener outside it, so a
 * listener replaced during a call stays alive until that call returns.
 */
#include "tovi/log.hpp"

#include <mutex>

namespace tovi::log {
namespace {

std::mutex listener_mutex;
std::shared_ptr<Listener> current_listener;

std::shared_ptr<Listener> current() {
    std::lock_guard lock(listener_mutex);
    return current_listener;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
        case Level::Off: break;
    }
    // Off, and any value outside the enumerators, is named OFF.
    return "OFF";
}

std::shared_ptr<Listener> install(std::shared_ptr<Listener> listener, Level most_verbose) {
    std::lock_guard lock(listener_mutex);
    std::shared_ptr<Listener> previous = std::move(current_listener);
    current_listener = std::move(listener);
    // An empty listener stores Off, whatever most_verbose was given.
    detail::threshold.store(static_cast<int>(current_listener ? most_verbose : Level::Off),
                            std::memory_order_relaxed);
    return previous;
}

namespace detail {

bool wants(Level level, std::string_view target) {
    auto listener = current();
    return listener && listener->wants(level, target);
}

void dispatch(Event&& event) {
    if (auto listener = current()) listener->event(event);
}

void dispatch_enter(const SpanInfo& span) {
    if (auto listener = current()) listener->enter(span);
}

void dispatch_exit(const SpanInfo& span) {
    if (auto listener = current()) listener->exit(span);
}

}  // namespace detail
}  // namespace tovi::log
