// Network calls run detached from the interpreter: other Python threads run while a
// request waits (and a server in this very process can answer it). Nothing may touch a
// Python object while detached: arguments are converted before, results after.
//
// On the main thread the wait looks for pending signals every slice (about 50 ms): a
// signal whose handler raises (KeyboardInterrupt for Ctrl-C) abandons the request, and
// that exception is what the call raises (the error table's Interrupted row).
#pragma once

#include <Python.h>

#include <utility>

#include "tovi/api/client.hpp"

namespace tovi::py {

// Whether this is the thread Python runs signal handlers on.
bool on_main_thread() noexcept;

// Notes the main thread (called during the module's execution).
int remember_main_thread();

// Runs `work(AbortCheck)` detached and returns its result once attached again.
template <class F>
auto detached(F&& work) {
    struct Attach {
        PyThreadState* state;
        ~Attach() { PyEval_RestoreThread(state); }
    };
    const bool main = on_main_thread();
    Attach attach{PyEval_SaveThread()};
    auto signals_pending = [&attach]() -> bool {
        PyEval_RestoreThread(attach.state);
        const bool raised = PyErr_CheckSignals() != 0;
        attach.state = PyEval_SaveThread();
        return raised;
    };
    return std::forward<F>(work)(main ? AbortCheck(signals_pending) : AbortCheck());
}

}  // namespace tovi::py
