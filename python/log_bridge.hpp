// The core's log events in Python's `logging`. Each target is a logger: "tovi::chain"
// logs to "tovi.chain", "tovi::abi::serializer" to "tovi.abi.serializer". The core
// builds an event only when the logger of its target is enabled for its level; which
// ones are is read from `logging` at the start of each call into the module (one load
// while the configuration stays as it was), never per event.
//
// Records carry the event's fields as `record.tovi_fields` (a dict), the open spans of
// the thread as `record.tovi_spans` (outermost first) and the core's target as
// `record.tovi_target`. A span's start is a record of its own, its fields in the
// message. TRACE, below DEBUG, is level 5.
#pragma once

namespace tovi::py {

// At the start of every entry point (support/classes.hpp): follows changes of the
// logging configuration. Cheap when nothing changed. Raises nothing.
void follow_log_config();

// While one lives, the calling thread's core events are dropped (the error-path
// diagnostics that re-run an encoding, whose events would only repeat).
class LogMute {
public:
    LogMute() noexcept;
    ~LogMute();
    LogMute(const LogMute&) = delete;
    LogMute& operator=(const LogMute&) = delete;

private:
    bool previous_;
};

}  // namespace tovi::py
