#include "log_bridge.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ref.hpp"
#include "tovi/log.hpp"

namespace tovi::py {
namespace {

using tovi::log::Level;

constexpr int python_level(Level level) {
    switch (level) {
        case Level::Trace: return 5;
        case Level::Debug: return 10;
        case Level::Info: return 20;
        case Level::Warn: return 30;
        case Level::Error: return 40;
        case Level::Off: break;
    }
    return 100;
}

constexpr std::array<Level, 5> levels = {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error};

// The targets the core logs to; others are added when they first appear.
constexpr std::array<std::string_view, 5> known_targets = {"tovi::bytestream", "tovi::types::antelopevalue",
                                                           "tovi::abi::serializer", "tovi::chain", "tovi::api"};

thread_local bool muted = false;
thread_local bool delivering = false;  // a handler that calls tovi does not log again
thread_local std::vector<std::string_view> open_spans;

// One target: its logger and the most verbose level that logger is enabled for.
struct Target {
    std::string name;            // "tovi::chain"
    PyObject* logger = nullptr;  // kept for the process
    // The logger's own level cache, when this version of `logging` has one: filled by
    // isEnabledFor, emptied by every configuration change. Only ever read here.
    PyObject* cache = nullptr;
    std::atomic<int> level{static_cast<int>(Level::Off)};
};

class Bridge final : public tovi::log::Listener {
public:
    // Builds the bridge: the loggers of the known targets. Null with an exception set.
    static Bridge* create();

    // Re-reads the levels when the logging configuration changed since the last look.
    void follow();

    // For the watcher of the loggers' level caches.
    void mark_stale() noexcept { stale_.store(true, std::memory_order_release); }

    bool wants(Level level, std::string_view target) override {
        if (muted || delivering) return false;
        Target* t = find(target);
        if (t == nullptr) t = add_from_core_thread(target);
        return t != nullptr && static_cast<int>(level) >= t->level.load(std::memory_order_relaxed);
    }

    void event(const tovi::log::Event& e) override {
        std::string text;
        PyObject* fields = nullptr;
        deliver(e.target, e.level, [&]() -> bool {
            Ref dict(PyDict_New());
            if (!dict) return false;
            std::string rest;
            for (const auto& f : e.fields) {
                Ref value(new_str(f.value));
                if (!value || PyDict_SetItemString(dict.get(), std::string(f.name).c_str(), value.get()) < 0) return false;
                if (f.name == "message") {
                    text = f.value;
                } else {
                    if (!rest.empty()) rest += ' ';
                    rest.append(f.name).append("=").append(f.value);
                }
            }
            if (!rest.empty()) text += text.empty() ? rest : " " + rest;
            fields = dict.release();
            return true;
        }, text, fields);
    }

    void enter(const tovi::log::SpanInfo& s) override {
        std::string text(s.name);
        PyObject* fields = nullptr;
        deliver(s.target, s.level, [&]() -> bool {
            Ref dict(PyDict_New());
            if (!dict) return false;
            for (const auto& f : s.fields) {
                Ref value(new_str(f.value));
                if (!value || PyDict_SetItemString(dict.get(), std::string(f.name).c_str(), value.get()) < 0) return false;
                text.append(" ").append(f.name).append("=").append(f.value);
            }
            fields = dict.release();
            return true;
        }, text, fields);
        open_spans.push_back(s.name);
    }

    void exit(const tovi::log::SpanInfo&) override {
        if (!open_spans.empty()) open_spans.pop_back();
    }

private:
    Target* find(std::string_view target) {
        const std::size_t n = count_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < n; ++i)
            if (targets_[i].name == target) return &targets_[i];
        return nullptr;
    }

    // A target met for the first time: its logger is made under the interpreter.
    Target* add_from_core_thread(std::string_view target);
    Target* add(std::string_view target);  // attached; null with an exception set
    bool refresh();                        // attached
    bool levels_cached() const noexcept;   // attached

    // Calls logger.log(level, text, extra=...) for the target, attached to the
    // interpreter, keeping whatever exception was being raised.
    template <class Build>
    void deliver(std::string_view target, Level level, Build&& build, std::string& text, PyObject*& fields);

    static constexpr std::size_t capacity = 32;
    std::array<Target, capacity> targets_;
    std::atomic<std::size_t> count_{0};
    PyMutex mutex_{};
    // `logging` empties every logger's level cache on each configuration change (a
    // level set, logging.disable). Reading the levels asks isEnabledFor first for the
    // most verbose level, which leaves that key in the cache of each enabled logger: while
    // one cache still holds it, nothing changed. With a dict watcher on the caches,
    // follow() costs one load instead of that lookup.
    int watcher_ = -1;
    bool watched_ = false;
    std::atomic<bool> stale_{false};
    PyObject* first_level_ = nullptr;  // the key isEnabledFor is asked first
    bool no_cache_ = false;
    PyObject* log_name_ = nullptr;    // "log"
    PyObject* extra_name_ = nullptr;  // "extra"
};

std::atomic<Bridge*> bridge{nullptr};
std::atomic<bool> bridge_failed{false};  // logging could not be set up: events stay off
std::shared_ptr<Bridge> bridge_owner;  // the core holds it through install(); kept for the process
PyMutex bridge_mutex{};

// The watcher of our loggers' level caches: `logging` only adds to them between
// configuration changes, so anything else makes the levels stale.
int on_cache_event(PyDict_WatchEvent event, PyObject*, PyObject*, PyObject*) noexcept {
    Bridge* b = bridge.load(std::memory_order_acquire);
    if (b != nullptr && event != PyDict_EVENT_ADDED) b->mark_stale();
    return 0;
}

std::string logger_name(std::string_view target) {
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target.substr(i, 2) == "::") {
            out += '.';
            ++i;
        } else {
            out += target[i];
        }
    }
    return out;
}

Bridge* Bridge::create() {
    Ref logging(PyImport_ImportModule("logging"));
    if (!logging) return nullptr;
    auto b = std::make_shared<Bridge>();
    b->log_name_ = PyUnicode_InternFromString("log");
    b->extra_name_ = PyUnicode_InternFromString("extra");
    b->first_level_ = PyLong_FromLong(python_level(levels.front()));
    if (!b->log_name_ || !b->extra_name_ || !b->first_level_) return nullptr;
    // TRACE has no name in `logging`; give it one unless someone did.
    Ref trace_name(PyObject_CallMethod(logging.get(), "getLevelName", "i", 5));
    if (!trace_name) return nullptr;
    if (PyUnicode_Check(trace_name.get()) && PyUnicode_CompareWithASCIIString(trace_name.get(), "Level 5") == 0) {
        Ref r(PyObject_CallMethod(logging.get(), "addLevelName", "is", 5, "TRACE"));
        if (!r) return nullptr;
    }
    // As libraries do: records that no handler takes are dropped, not printed.
    Ref top(PyObject_CallMethod(logging.get(), "getLogger", "s", "tovi"));
    if (!top) return nullptr;
    Ref handlers(PyObject_GetAttrString(top.get(), "handlers"));
    if (!handlers) return nullptr;
    if (PyList_Check(handlers.get()) && PyList_GET_SIZE(handlers.get()) == 0) {
        Ref null_handler(PyObject_CallMethod(logging.get(), "NullHandler", nullptr));
        if (!null_handler) return nullptr;
        Ref r(PyObject_CallMethod(top.get(), "addHandler", "O", null_handler.get()));
        if (!r) return nullptr;
    }
    // Without a free watcher slot the caches are looked into on every call instead.
    b->watcher_ = PyDict_AddWatcher(&on_cache_event);
    b->watched_ = b->watcher_ >= 0;
    PyErr_Clear();
    for (std::string_view t : known_targets)
        if (b->add(t) == nullptr) return nullptr;
    bridge_owner = b;
    if (!b->refresh()) {
        tovi::log::install(nullptr, Level::Off);
        bridge_owner.reset();
        return nullptr;
    }
    return b.get();
}

Target* Bridge::add(std::string_view target) {
    if (Target* t = find(target)) return t;
    const std::size_t n = count_.load(std::memory_order_relaxed);
    if (n == capacity) return nullptr;
    Ref logging(PyImport_ImportModule("logging"));
    if (!logging) return nullptr;
    Ref logger(PyObject_CallMethod(logging.get(), "getLogger", "s", logger_name(target).c_str()));
    if (!logger) return nullptr;
    PyObject* cache = nullptr;
    if (PyObject_GetOptionalAttrString(logger.get(), "_cache", &cache) < 0) return nullptr;
    if (cache != nullptr && !PyDict_Check(cache)) Py_CLEAR(cache);
    if (cache == nullptr) {
        // A `logging` without the cache: nothing tells of changes, so levels are read on
        // every call.
        watched_ = false;
        no_cache_ = true;
    } else if (watched_ && PyDict_Watch(watcher_, cache) < 0) {
        PyErr_Clear();
        watched_ = false;
    }
    Target& t = targets_[n];
    t.name = std::string(target);
    t.logger = logger.release();
    t.cache = cache;
    count_.store(n + 1, std::memory_order_release);
    return &t;
}

Target* Bridge::add_from_core_thread(std::string_view target) {
    const PyGILState_STATE state = PyGILState_Ensure();
    PyObject* pending = PyErr_GetRaisedException();
    PyMutex_Lock(&mutex_);
    Target* t = add(target);
    if (t != nullptr && !refresh()) t = nullptr;
    PyMutex_Unlock(&mutex_);
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    PyGILState_Release(state);
    return t;
}

bool Bridge::refresh() {
    // Cleared first: a change while the levels are read marks them stale again.
    stale_.store(false, std::memory_order_release);
    int most_verbose = static_cast<int>(Level::Off);
    const std::size_t n = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
        int level = static_cast<int>(Level::Off);
        for (Level l : levels) {
            Ref enabled(PyObject_CallMethod(targets_[i].logger, "isEnabledFor", "i", python_level(l)));
            if (!enabled) return false;
            const int truth = PyObject_IsTrue(enabled.get());
            if (truth < 0) return false;
            if (truth) {
                level = static_cast<int>(l);
                break;
            }
        }
        targets_[i].level.store(level, std::memory_order_relaxed);
        if (level < most_verbose) most_verbose = level;
    }
    tovi::log::install(bridge_owner ? bridge_owner : nullptr, static_cast<Level>(most_verbose));
    // A change is seen only through a cache that holds something to lose; with none
    // (every logger of ours disabled), the levels are read again on the next call.
    if (!levels_cached()) stale_.store(true, std::memory_order_release);
    return true;
}

bool Bridge::levels_cached() const noexcept {
    if (no_cache_) return false;
    const std::size_t n = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
        const int held = PyDict_Contains(targets_[i].cache, first_level_);
        if (held < 0) PyErr_Clear();
        if (held == 1) return true;
    }
    return false;
}

void Bridge::follow() {
    if (watched_) {
        if (!stale_.load(std::memory_order_acquire)) return;
    } else if (levels_cached()) {
        return;
    }
    PyObject* pending = PyErr_GetRaisedException();
    PyMutex_Lock(&mutex_);
    if (!refresh()) PyErr_WriteUnraisable(nullptr);
    PyMutex_Unlock(&mutex_);
    PyErr_SetRaisedException(pending);
}

template <class Build>
void Bridge::deliver(std::string_view target, Level level, Build&& build, std::string& text, PyObject*& fields) {
    Target* t = find(target);
    if (t == nullptr || delivering) return;
    const PyGILState_STATE state = PyGILState_Ensure();
    delivering = true;
    PyObject* pending = PyErr_GetRaisedException();
    // Every reference goes before the thread lets go of the interpreter again: events
    // also come from network calls, which run detached.
    {
        bool ok = build();
        Ref fields_ref(fields);
        if (ok) {
            Ref spans(PyList_New(static_cast<Py_ssize_t>(open_spans.size())));
            ok = static_cast<bool>(spans);
            for (std::size_t i = 0; ok && i < open_spans.size(); ++i) {
                PyObject* name = new_str(open_spans[i]);
                if (name == nullptr) ok = false;
                else PyList_SET_ITEM(spans.get(), static_cast<Py_ssize_t>(i), name);
            }
            Ref extra(ok ? Py_BuildValue("{s:O,s:O,s:s#}", "tovi_fields", fields_ref.get(), "tovi_spans", spans.get(),
                                         "tovi_target", target.data(), static_cast<Py_ssize_t>(target.size()))
                         : nullptr);
            Ref level_obj(ok && extra ? PyLong_FromLong(python_level(level)) : nullptr);
            Ref message(level_obj ? new_str(text) : nullptr);
            if (message) {
                PyObject* args[] = {t->logger, level_obj.get(), message.get(), extra.get()};
                Ref kwnames(PyTuple_Pack(1, extra_name_));
                Ref r(kwnames ? PyObject_VectorcallMethod(log_name_, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                          kwnames.get())
                              : nullptr);
                ok = static_cast<bool>(r);
            } else {
                ok = false;
            }
        }
        if (!ok) PyErr_WriteUnraisable(t->logger);
    }
    PyErr_SetRaisedException(pending);
    delivering = false;
    PyGILState_Release(state);
}

Bridge* get_bridge() {
    if (Bridge* b = bridge.load(std::memory_order_acquire)) return b;
    if (bridge_failed.load(std::memory_order_relaxed)) return nullptr;
    PyMutex_Lock(&bridge_mutex);
    Bridge* b = bridge.load(std::memory_order_relaxed);
    if (b == nullptr && !bridge_failed.load(std::memory_order_relaxed)) {
        PyObject* pending = PyErr_GetRaisedException();
        b = Bridge::create();
        if (b == nullptr) {
            PyErr_WriteUnraisable(nullptr);
            bridge_failed.store(true, std::memory_order_relaxed);
        } else {
            bridge.store(b, std::memory_order_release);
        }
        PyErr_SetRaisedException(pending);
    }
    PyMutex_Unlock(&bridge_mutex);
    return b;
}

}  // namespace

void follow_log_config() {
    if (Bridge* b = get_bridge()) b->follow();
}

LogMute::LogMute() noexcept : previous_(muted) { muted = true; }
LogMute::~LogMute() { muted = previous_; }

}  // namespace tovi::py
