// A listener that records events, for tests that check what the core logs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tovi/log.hpp"

namespace tovi::testing {

// One recorded event or span, with its level, target and fields copied into owned strings so it
// outlives the logging call.
struct CapturedEvent {
    log::Level level;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;

    // Returns the value of the first field with that name, or an empty string when there is none.
    std::string field(std::string_view name) const {
        for (auto& [k, v] : fields)
            if (k == name) return v;
        return {};
    }
};

class CaptureListener : public log::Listener {
public:
    // Copies the event under the mutex, so events from several threads are appended one at a time.
    void event(const log::Event& e) override {
        std::lock_guard lock(mutex_);
        CapturedEvent c{e.level, std::string(e.target), {}};
        for (auto& f : e.fields) c.fields.emplace_back(std::string(f.name), f.value);
        events.push_back(std::move(c));
    }
    void enter(const log::SpanInfo& s) override {
        std::lock_guard lock(mutex_);
        // A span is stored with a leading "span" field holding its name, followed by its own
        // fields.
        CapturedEvent c{s.level, std::string(s.target), {{"span", std::string(s.name)}}};
        for (auto& f : s.fields) c.fields.emplace_back(std::string(f.name), f.value);
        spans.push_back(std::move(c));
    }
    std::vector<CapturedEvent> events;
    std::vector<CapturedEvent> spans;

private:
    std::mutex mutex_;
};

// Installs a capturing listener for the lifetime of the guard.
class ScopedCapture {
public:
    // Installs the listener for every level up to most_verbose. The destructor installs no
    // listener at Off, so capture stops when the guard ends.
    explicit ScopedCapture(log::Level most_verbose = log::Level::Trace)
        : listener(std::make_shared<CaptureListener>()) {
        log::install(listener, most_verbose);
    }
    ~ScopedCapture() { log::install(nullptr, log::Level::Off); }
    std::shared_ptr<CaptureListener> listener;
};

}  // namespace tovi::testing
