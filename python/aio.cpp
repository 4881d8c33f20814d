// The submodule tovi.aio: AsyncAPIClient, the client of tovi.api whose requests are
// awaited. The core's RequestLoop runs them; this file lends it the running asyncio
// loop (add_reader, add_writer, call_later) and turns each result into the outcome of
// an asyncio future.
#include <unordered_map>
#include <variant>

#include "convert.hpp"
#include "module.hpp"
#include "support/stack.hpp"

namespace tovi::py {

struct AsyncState;

struct AsyncClient {
    ClientHandle client;
    // The requests of the loop the client last ran on. Shared with the callbacks the
    // loop holds (through weak references, so that a client that is gone is not kept).
    std::shared_ptr<AsyncState> state;
};

namespace {

// What a request's answer becomes.
struct AsJson {};
struct AsABI {
    ABIRequest request;
};
using Outcome = std::variant<AsJson, AsABI>;

struct Waiting {
    Ref future;
    Outcome outcome;
};

PyObject* on_socket_event(PyObject* holder, PyObject* const* args, Py_ssize_t n);
PyObject* on_timer_event(PyObject* holder, PyObject* const* args, Py_ssize_t n);
PyObject* on_future_done(PyObject* holder, PyObject* const* args, Py_ssize_t n);

PyMethodDef socket_def{"_on_socket", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&on_socket_event)),
                       METH_FASTCALL, nullptr};
PyMethodDef timer_def{"_on_timer", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&on_timer_event)),
                      METH_FASTCALL, nullptr};
PyMethodDef done_def{"_on_done", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&on_future_done)),
                     METH_FASTCALL, nullptr};

constexpr const char* holder_name = "tovi.aio.state";

}  // namespace

// The loop's side of a RequestLoop. Every call comes from the loop's thread.
struct AsyncState final : RequestLoop::Host {
    Ref loop;
    std::unique_ptr<RequestLoop> requests;
    std::unordered_map<std::uint64_t, Waiting> waiting;
    std::unordered_map<PyObject*, std::uint64_t> by_future;
    std::unordered_map<int, std::pair<bool, bool>> watched;  // fd: (read, write)
    Ref timer;  // the loop's TimerHandle
    // The callbacks the loop holds: each refers to this state weakly.
    Ref on_socket, on_timer, on_done;
    ClientHandle client;
    // A result handed over while a request was being started.
    std::optional<std::pair<std::uint64_t, Result<JsonValue, HttpError>>> early;

    ~AsyncState() override { release(); }

    // Stops every watch and the timer, and drops the requests (a different loop or the end).
    void release() {
        // Called from a deallocation too, where an exception may be on its way.
        Ref pending_exception(PyErr_GetRaisedException());
        requests.reset();
        if (loop) {
            for (auto& [fd, how] : watched) set_watch(fd, how, {false, false});
            if (timer) Ref(PyObject_CallMethod(timer.get(), "cancel", nullptr));
        }
        watched.clear();
        timer = Ref();
        for (auto& [id, w] : waiting) Ref(PyObject_CallMethod(w.future.get(), "cancel", nullptr));
        waiting.clear();
        by_future.clear();
        loop = Ref();
        PyErr_Clear();  // a loop already closed refuses the removals: nothing is left to remove
        PyErr_SetRaisedException(pending_exception.release());
    }

    void set_watch(int fd, std::pair<bool, bool> from, std::pair<bool, bool> to) {
        Ref fd_obj(PyLong_FromLong(fd));
        if (!fd_obj) return report();
        auto change = [&](bool was, bool now, const char* add, const char* remove, long flag) {
            if (was == now) return;
            Ref done(now ? PyObject_CallMethod(loop.get(), add, "OOOl", fd_obj.get(), on_socket.get(), fd_obj.get(), flag)
                         : PyObject_CallMethod(loop.get(), remove, "O", fd_obj.get()));
            if (!done) report();
        };
        change(from.first, to.first, "add_reader", "remove_reader", 1);
        change(from.second, to.second, "add_writer", "remove_writer", 2);
    }

    void watch(int fd, bool read, bool write) override {
        auto it = watched.find(fd);
        const std::pair<bool, bool> from = it == watched.end() ? std::pair{false, false} : it->second;
        set_watch(fd, from, {read, write});
        if (!read && !write) {
            if (it != watched.end()) watched.erase(it);
        } else {
            watched[fd] = {read, write};
        }
    }

    void schedule(std::optional<long> ms) override {
        if (timer) {
            Ref(PyObject_CallMethod(timer.get(), "cancel", nullptr));
            timer = Ref();
        }
        if (!ms) return;
        timer = Ref(PyObject_CallMethod(loop.get(), "call_later", "dO", static_cast<double>(*ms) / 1000.0,
                                        on_timer.get()));
        if (!timer) report();
    }

    void finished(std::uint64_t id, Result<JsonValue, HttpError> result) override {
        auto it = waiting.find(id);
        if (it == waiting.end()) {
            early.emplace(id, std::move(result));
            return;
        }
        Waiting w = std::move(it->second);
        waiting.erase(it);
        by_future.erase(w.future.get());
        settle(w, std::move(result));
    }

    // Hands the result to the future, unless it is already done.
    void settle(Waiting& w, Result<JsonValue, HttpError> result) {
        Ref is_done(PyObject_CallMethod(w.future.get(), "done", nullptr));
        if (!is_done) return report();
        if (is_done.get() == Py_True) return;
        Ref value(std::visit([&](auto& how) { return convert(how, std::move(result)); }, w.outcome));
        Ref done;
        if (value) {
            done = Ref(PyObject_CallMethod(w.future.get(), "set_result", "O", value.get()));
        } else {
            Ref exc(PyErr_GetRaisedException());
            done = Ref(PyObject_CallMethod(w.future.get(), "set_exception", "O", exc.get()));
        }
        if (!done) report();
    }

    PyObject* convert(AsJson, Result<JsonValue, HttpError> result) {
        if (!ensure_stack_for_json()) return nullptr;
        return wrap_for_python(result);
    }

    PyObject* convert(AsABI& how, Result<JsonValue, HttpError> result) {
        auto abi = abi_from_answer(client->abi_cache(), how.request, std::move(result));
        if (!abi) return raise_fetch_abi(abi.error());
        return make<ABI>(**abi);
    }

    // A failure of the loop's own calls inside a callback: nobody to raise it to.
    static void report() { PyErr_WriteUnraisable(nullptr); }
};

namespace {

std::shared_ptr<AsyncState> state_of(PyObject* holder) {
    auto* weak = static_cast<std::weak_ptr<AsyncState>*>(PyCapsule_GetPointer(holder, holder_name));
    return weak != nullptr ? weak->lock() : nullptr;
}

PyObject* on_socket_event(PyObject* holder, PyObject* const* args, Py_ssize_t n) {
    return guard(
        [&]() -> PyObject* {
            auto state = state_of(holder);
            if (state && state->requests && n == 2) {
                const long fd = PyLong_AsLong(args[0]);
                const long flag = PyLong_AsLong(args[1]);
                if (PyErr_Occurred()) return nullptr;
                state->requests->on_socket(static_cast<int>(fd), flag == 1, flag == 2);
            }
            Py_RETURN_NONE;
        },
        nullptr);
}

PyObject* on_timer_event(PyObject* holder, PyObject* const*, Py_ssize_t) {
    return guard(
        [&]() -> PyObject* {
            auto state = state_of(holder);
            if (state && state->requests) {
                state->timer = Ref();
                state->requests->on_timer();
            }
            Py_RETURN_NONE;
        },
        nullptr);
}

// A future done before its request ended was cancelled (by its task, asyncio.timeout,
// or directly): the request ends at once.
PyObject* on_future_done(PyObject* holder, PyObject* const* args, Py_ssize_t n) {
    return guard(
        [&]() -> PyObject* {
            auto state = state_of(holder);
            if (!state || n != 1) Py_RETURN_NONE;
            auto it = state->by_future.find(args[0]);
            if (it == state->by_future.end()) Py_RETURN_NONE;
            const std::uint64_t id = it->second;
            state->by_future.erase(it);
            state->waiting.erase(id);
            if (state->requests) state->requests->cancel(id);
            Py_RETURN_NONE;
        },
        nullptr);
}

void drop_holder(PyObject* holder) {
    delete static_cast<std::weak_ptr<AsyncState>*>(PyCapsule_GetPointer(holder, holder_name));
}

PyObject* running_loop() {
    static PyObject* get_running_loop = nullptr;
    if (get_running_loop == nullptr) {
        Ref asyncio(PyImport_ImportModule("asyncio"));
        if (!asyncio) return nullptr;
        get_running_loop = PyObject_GetAttrString(asyncio.get(), "get_running_loop");
        if (get_running_loop == nullptr) return nullptr;
    }
    return PyObject_CallNoArgs(get_running_loop);
}

// The state bound to the running loop: made on the first request, made anew when the
// client is used from another loop while none of its requests runs on the old one.
AsyncState* bind_loop(const AsyncClient& self) {
    Ref loop(running_loop());
    if (!loop) return nullptr;
    AsyncState& state = *self.state;
    if (state.loop.get() == loop.get() && state.requests) return &state;
    if (state.loop && !state.waiting.empty()) {
        raise_own(Op::Any, Failure::AsyncClientOtherLoop);
        return nullptr;
    }
    state.release();
    if (!state.on_socket) {
        Ref holder(PyCapsule_New(new std::weak_ptr<AsyncState>(self.state), holder_name, &drop_holder));
        if (!holder) return nullptr;
        state.on_socket = Ref(PyCFunction_New(&socket_def, holder.get()));
        state.on_timer = Ref(PyCFunction_New(&timer_def, holder.get()));
        state.on_done = Ref(PyCFunction_New(&done_def, holder.get()));
        if (!state.on_socket || !state.on_timer || !state.on_done) return nullptr;
    }
    state.loop = std::move(loop);
    state.requests = std::make_unique<RequestLoop>(state);
    return &state;
}

// Starts a request and returns the future of its outcome.
PyObject* start(const AsyncClient& self, std::string_view path, const JsonValue* params, Outcome outcome) {
    AsyncState* state = bind_loop(self);
    if (state == nullptr) return nullptr;
    Ref future(PyObject_CallMethod(state->loop.get(), "create_future", nullptr));
    if (!future) return nullptr;
    const std::uint64_t id = state->requests->start(self.client, path, params);
    Waiting w{Ref(Py_NewRef(future.get())), std::move(outcome)};
    if (state->early && state->early->first == id) {
        auto result = std::move(state->early->second);
        state->early.reset();
        state->settle(w, std::move(result));
        return future.release();
    }
    Ref added(PyObject_CallMethod(future.get(), "add_done_callback", "O", state->on_done.get()));
    if (!added) {
        state->requests->cancel(id);
        return nullptr;
    }
    state->by_future.emplace(future.get(), id);
    state->waiting.emplace(id, std::move(w));
    return future.release();
}

PyObject* make_async_client(std::string_view endpoint, std::optional<double> timeout,
                            std::optional<double> connect_timeout, std::optional<double> stall_timeout,
                            PyObject* fallbacks, int retries) {
    auto client = new_client(endpoint, timeout, connect_timeout, stall_timeout, fallbacks, retries);
    if (!client) return nullptr;
    auto state = std::make_shared<AsyncState>();
    state->client = *client;
    return make<AsyncClient>(AsyncClient{std::move(*client), std::move(state)});
}

PyObject* async_get(const AsyncClient& self, std::string_view path) {
    return start(self, path, nullptr, AsJson{});
}

PyObject* async_call(const AsyncClient& self, std::string_view path, PyObject* params) {
    JsonValue json;
    ConvertFailure failure;
    if (!py_to_json(params, json, failure)) return raise_conversion(Op::APIClientCall, failure);
    return start(self, path, &json, AsJson{});
}

PyObject* async_get_abi(const AsyncClient& self, std::string_view account_text, bool refresh) {
    auto account = Name::make(account_text);
    if (!account) return raise_error(Op::Any, account.error());
    ABIRequest request = abi_request(self.client->abi_cache(), *account, refresh);
    JsonValue params = request.params;
    return start(self, abi_path, &params, AsABI{std::move(request)});
}

std::string async_endpoint(const AsyncClient& self) { return self.client->endpoint(); }

PyObject* async_fallbacks(const AsyncClient& self) { return client_fallbacks(self.client); }

std::string async_text(const AsyncClient& self) {
    return "<tovi.aio.AsyncAPIClient: " + mask_password(self.client->endpoint()) + ">";
}

// Requests of this client still running (for tests: a cancelled request is gone).
std::int64_t async_running(const AsyncClient& self) {
    return self.state->requests ? static_cast<std::int64_t>(self.state->requests->size()) : 0;
}

const ClassDef<AsyncClient,
               constructor<"tovi.aio.AsyncAPIClient", &make_async_client>,
               method<"tovi.aio.AsyncAPIClient.get", &async_get>,
               method<"tovi.aio.AsyncAPIClient.call", &async_call>,
               method<"tovi.aio.AsyncAPIClient.get_abi", &async_get_abi>,
               method<"_running($self)", &async_running>,
               getter<"tovi.aio.AsyncAPIClient.endpoint", &async_endpoint>,
               getter<"tovi.aio.AsyncAPIClient.fallbacks", &async_fallbacks>,
               str_slot<&async_text>,
               repr_slot<&async_text>>
    async_client_class{"tovi.aio.AsyncAPIClient"};

}  // namespace

TypeSlot& Class<AsyncClient>::slot() {
    static TypeSlot slot(async_client_class.spec());
    return slot;
}

int exec_aio(PyObject* module) { return add_class<AsyncClient>(module); }

}  // namespace tovi::py
