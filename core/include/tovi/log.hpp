// Logging facade: levels, targets, named fields and spans. No sink is installed by
// default, so every event is dropped after one relaxed atomic load; message texts and
// fields are built only inside that check (pass them as callables). A listener may
// also refuse targets (`wants`): then nothing is built for a target it does not want,
// even when another target is listened to at that level.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovi::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

std::string_view level_name(Level level) noexcept;

struct Field {
    std::string_view name;
    std::string value;
};

struct Event {
    Level level;
    std::string_view target;
    std::vector<Field> fields;
};

struct SpanInfo {
    Level level;
    std::string_view target;
    std::string_view name;
    std::vector<Field> fields;
};

// A sink for events and spans. Called on the emitting thread.
class Listener {
public:
    virtual ~Listener() = default;
    // Whether events of `target` at `level` are wanted; asked before anything is built,
    // only for levels at or above the installed threshold.
    virtual bool wants(Level /*level*/, std::string_view /*target*/) { return true; }
    virtual void event(const Event& event) = 0;
    virtual void enter(const SpanInfo& /*span*/) {}
    virtual void exit(const SpanInfo& /*span*/) {}
};

namespace detail {
inline std::atomic<int> threshold{static_cast<int>(Level::Off)};
bool wants(Level level, std::string_view target);
void dispatch(Event&& event);
void dispatch_enter(const SpanInfo& span);
void dispatch_exit(const SpanInfo& span);
}  // namespace detail

// Installs a listener that receives everything at `most_verbose` and above; a null
// listener removes the current one. Returns the listener it replaced.
std::shared_ptr<Listener> install(std::shared_ptr<Listener> listener, Level most_verbose);

inline bool enabled(Level level) noexcept {
    return static_cast<int>(level) >= detail::threshold.load(std::memory_order_relaxed);
}

// `enabled(level)` and the listener wants the target: the check before building
// anything for an event of that target.
inline bool enabled(Level level, std::string_view target) {
    return enabled(level) && detail::wants(level, target);
}

// emit(Level::Debug, "tovi::x", [&] { return std::vector<Field>{{"message", ...}}; })
template <class BuildFields>
inline void emit(Level level, std::string_view target, BuildFields&& build) {
    if (enabled(level, target)) detail::dispatch(Event{level, target, std::forward<BuildFields>(build)()});
}

// Shorthand for the common event with one "message" field.
template <class BuildMessage>
inline void message(Level level, std::string_view target, BuildMessage&& build) {
    if (enabled(level, target)) {
        std::vector<Field> fields;
        fields.push_back(Field{"message", std::forward<BuildMessage>(build)()});
        detail::dispatch(Event{level, target, std::move(fields)});
    }
}

// A span around a scope; its fields are built only when its level is enabled.
class Span {
public:
    template <class BuildFields>
    Span(Level level, std::string_view target, std::string_view name, BuildFields&& build) {
        if (enabled(level, target)) {
            info_ = std::make_unique<SpanInfo>(SpanInfo{level, target, name, std::forward<BuildFields>(build)()});
            detail::dispatch_enter(*info_);
        }
    }
    ~Span() {
        if (info_) detail::dispatch_exit(*info_);
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    std::unique_ptr<SpanInfo> info_;
};

}  // namespace tovi::log
