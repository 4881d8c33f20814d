// The submodule tovi.aio: AsyncAPIClient, the client of tovi.api whose requests and
// flows are awaited, and OutcomeUnknown. The core's RequestLoop runs the requests; this
// file lends it the running asyncio loop (add_reader, add_writer, call_later), turns
// each result into the outcome of an asyncio future, and goes from one step of a flow
// (link, send, push_action, wait_for) to the next with the core's functions for each.
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "convert.hpp"
#include "module.hpp"

namespace tovi::py {

struct AsyncState;

struct AsyncClient {
    ClientHandle client;
    // The requests of the loop the client last ran on. Shared with the callbacks the
    // loop holds (through weak references, so that a client that is gone is not kept).
    std::shared_ptr<AsyncState> state;
};

// An async table or scope scan: the blocking scan's cursor (TableCursor: its ABI is
// fetched with the first row asked for), and whether a row is awaited. That flag is the
// scan's own lock: set by __anext__, it is held by the flow that fetches (and whose
// callbacks change the cursor) until that flow is over, whatever ends it. The flow holds
// the state, not the client, which holds its flows.
template <class Cursor>
struct ScanState {
    Cursor cursor;
    std::atomic<bool> busy{false};
};
struct AsyncTableCursor {
    AsyncClient client;
    std::shared_ptr<ScanState<TableCursor>> state;
};
struct AsyncScopeCursor {
    AsyncClient client;
    std::shared_ptr<ScanState<ScopeCursor>> state;
};

namespace {

// A scan's lock, held by the steps of the flow that fetches its next row.
template <class Cursor>
struct ScanLease {
    std::shared_ptr<ScanState<Cursor>> scan;
    explicit ScanLease(std::shared_ptr<ScanState<Cursor>> s) : scan(std::move(s)) {}
    ScanLease(const ScanLease&) = delete;
    ScanLease& operator=(const ScanLease&) = delete;
    ~ScanLease() { scan->busy.store(false, std::memory_order_release); }
};

// What a request's answer becomes: the future's outcome, or the next step of a flow.
struct AsJson {};
struct AsABI {
    ABIRequest request;
};
struct AsLinked {  // link: the transaction object, changed once the answer is here
    Ref tx;
    std::uint32_t expire_in = 120;
};
struct AsSent {
    SignedTransaction tx;
};
struct PushFlow {
    PushArguments args;
    std::shared_ptr<const ABI> fetched;
    std::optional<FetchABIError> fetch_failure;
    std::optional<Transaction> tx;
};
struct AsPushABI {  // push_action: the contract's ABI, then the chain information
    std::shared_ptr<PushFlow> push;
    ABIRequest request;
};
struct AsPushLinked {  // push_action: the chain information, then the push
    std::shared_ptr<PushFlow> push;
};
struct AsPushed {
    std::shared_ptr<PushFlow> push;
    SignedTransaction tx;
};
struct AsPolled {  // wait_for: a status, then the end or a pause
    std::shared_ptr<WaitPoll> poll;
};
struct AsTableABI {  // a table scan's first row: the contract's ABI, then its pages
    std::shared_ptr<ScanLease<TableCursor>> lease;
    ABIRequest request;
};
template <class Cursor>
struct AsPage {  // a scan's next page
    std::shared_ptr<ScanLease<Cursor>> lease;
};
// send_read_only_transaction, compute_transaction: the chain information when the
// transaction is to be linked, the run, then the ABI of each contract that returned a
// value.
struct RunFlow {
    SignedTransaction tx;
    std::string_view path;
    std::optional<TransactionRun> run;
    std::vector<Name> accounts;
    std::vector<std::shared_ptr<const ABI>> abis;
};
struct AsRunLinked {
    std::shared_ptr<RunFlow> run;
};
struct AsRun {
    std::shared_ptr<RunFlow> run;
};
struct AsRunABI {
    std::shared_ptr<RunFlow> run;
    ABIRequest request;
};
struct AsTyped {  // get_info, get_account, get_currency_balance: the answer as its object
    PyObject* (*make)(JsonValue);
};
using Step = std::variant<AsJson, AsABI, AsLinked, AsSent, AsPushABI, AsPushLinked, AsPushed, AsPolled, AsTableABI,
                          AsPage<TableCursor>, AsPage<ScopeCursor>, AsRunLinked, AsRun, AsRunABI, AsTyped>;

// One awaited operation: its future, the request or pause it waits on, its next step.
struct Flow {
    Ref future;
    Step step;
    std::uint64_t request = 0;   // the request in flight; 0: none
    Ref timer;                   // wait_for: the pause, or the deadline while a request runs
    std::string transaction_id;  // set while the request in flight carries a transaction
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
PyObject* on_wait_timer_event(PyObject* holder, PyObject* const* args, Py_ssize_t n);
PyMethodDef wait_timer_def{"_on_wait_timer",
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&on_wait_timer_event)), METH_FASTCALL,
                           nullptr};

// tovi.aio.OutcomeUnknown, and the future of a push: cancelled once its transaction may
// have reached a node, it fails with OutcomeUnknown instead.
PyObject* outcome_unknown_type = nullptr;
PyTypeObject* push_future_type = nullptr;

// The state each push future belongs to, while its flow runs. Shared by the loops of
// every thread (a free-threaded interpreter runs them at once): locked, with no
// Python code run under the lock.
class PushFutures {
public:
    void add(PyObject* future, std::weak_ptr<AsyncState> state) {
        std::lock_guard lock(mutex_);
        map_[future] = std::move(state);
    }
    void remove(PyObject* future) {
        std::lock_guard lock(mutex_);
        map_.erase(future);
    }
    // The state of the future, taken out of the map.
    std::optional<std::weak_ptr<AsyncState>> take(PyObject* future) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(future);
        if (it == map_.end()) return std::nullopt;
        std::weak_ptr<AsyncState> state = std::move(it->second);
        map_.erase(it);
        return state;
    }

private:
    std::mutex mutex_;
    std::unordered_map<PyObject*, std::weak_ptr<AsyncState>> map_;
};

PushFutures& push_futures() {
    static auto* futures = new PushFutures();
    return *futures;
}


constexpr const char* holder_name = "tovi.aio.state";

}  // namespace

// The loop's side of a RequestLoop. Every call comes from the loop's thread.
struct AsyncState final : RequestLoop::Host {
    Ref loop;
    std::unique_ptr<RequestLoop> requests;
    std::unordered_map<std::uint64_t, std::shared_ptr<Flow>> by_request;
    std::unordered_map<PyObject*, std::shared_ptr<Flow>> by_future;
    std::unordered_map<int, std::pair<bool, bool>> watched;  // fd: (read, write)
    Ref timer;  // the loop's TimerHandle
    // The callbacks the loop holds: each refers to this state weakly.
    Ref on_socket, on_timer, on_done, on_wait_timer;
    ClientHandle client;
    // A result handed over while a request was being started.
    struct Early {
        std::uint64_t id;
        Result<JsonValue, HttpError> result;
        APIClient::AnswerSource source;
    };
    std::optional<Early> early;

    ~AsyncState() override { release(); }

    // Stops every watch and timer, and drops the requests (a different loop or the end).
    void release() {
        // Called from a deallocation too, where an exception may be on its way. A loop
        // already closed refuses the removals and cancellations (nothing is left to
        // remove there): each call's failure is dropped.
        Ref pending_exception(PyErr_GetRaisedException());
        auto quietly = [](PyObject* result) {
            if (result == nullptr) PyErr_Clear();
            Py_XDECREF(result);
        };
        bool open = false;
        if (loop) {
            Ref closed(PyObject_CallMethod(loop.get(), "is_closed", nullptr));
            if (!closed) PyErr_Clear();
            open = closed && closed.get() != Py_True;
        }
        // The watches go before the requests, whose end closes the sockets watched.
        if (open) {
            for (auto& [fd, how] : watched) {
                Ref fd_obj(PyLong_FromLong(fd));
                if (!fd_obj) {
                    PyErr_Clear();
                    continue;
                }
                if (how.first) quietly(PyObject_CallMethod(loop.get(), "remove_reader", "O", fd_obj.get()));
                if (how.second) quietly(PyObject_CallMethod(loop.get(), "remove_writer", "O", fd_obj.get()));
            }
            if (timer) quietly(PyObject_CallMethod(timer.get(), "cancel", nullptr));
        }
        watched.clear();
        requests.reset();
        timer = Ref();
        auto flows = std::move(by_future);
        by_future.clear();
        by_request.clear();
        for (auto& [future, flow] : flows) {
            push_futures().remove(future);
            if (!open) continue;
            if (flow->timer) quietly(PyObject_CallMethod(flow->timer.get(), "cancel", nullptr));
            quietly(PyObject_CallMethod(flow->future.get(), "cancel", nullptr));
        }
        loop = Ref();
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

    void finished(std::uint64_t id, Result<JsonValue, HttpError> result,
                  const APIClient::AnswerSource& source) override {
        auto it = by_request.find(id);
        if (it == by_request.end()) {
            early.emplace(Early{id, std::move(result), source});
            return;
        }
        std::shared_ptr<Flow> flow = std::move(it->second);
        by_request.erase(it);
        flow->request = 0;
        flow->transaction_id.clear();
        advance(flow, std::move(result), source);
    }

    // Starts the flow's next request; its answer goes to the flow's step.
    void begin(const std::shared_ptr<Flow>& flow, const ClientHandle& through, std::string_view path,
               const JsonValue* params, bool checked = true) {
        const std::uint64_t id = requests->start(through, path, params, checked);
        if (early && early->id == id) {
            Early e = std::move(*early);
            early.reset();
            return advance(flow, std::move(e.result), e.source);
        }
        flow->request = id;
        by_request.emplace(id, flow);
    }

    // The answer of the flow's request taken up by its step: the flow's outcome, or
    // its next request.
    void advance(const std::shared_ptr<Flow>& flow, Result<JsonValue, HttpError> result,
                 const APIClient::AnswerSource& source) {
        std::optional<Ref> outcome =
            std::visit([&](auto& step) { return take(flow, step, std::move(result), source); }, flow->step);
        if (outcome) end(flow, std::move(*outcome));
    }

    // The flow's end: `value`, or the exception raised when it is null.
    void end(const std::shared_ptr<Flow>& flow, Ref value) {
        Ref exc(value ? nullptr : PyErr_GetRaisedException());
        if (flow->timer) {
            Ref(PyObject_CallMethod(flow->timer.get(), "cancel", nullptr));
            flow->timer = Ref();
        }
        by_future.erase(flow->future.get());
        push_futures().remove(flow->future.get());
        Ref is_done(PyObject_CallMethod(flow->future.get(), "done", nullptr));
        if (!is_done) return report();
        if (is_done.get() == Py_True) return;
        Ref done(value ? PyObject_CallMethod(flow->future.get(), "set_result", "(O)", value.get())
                       : PyObject_CallMethod(flow->future.get(), "set_exception", "O", exc.get()));
        if (!done) report();
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>&, AsJson&, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        return Ref(wrap_for_python(result));
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>&, AsTyped& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        if (!result) return Ref(raise_error(Op::Any, result.error()));
        return Ref(how.make(std::move(*result)));
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>&, AsABI& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        auto abi = abi_from_answer(client->abi_cache(), how.request, std::move(result));
        if (!abi) return Ref(raise_fetch_abi(abi.error()));
        return Ref(make<ABI>(**abi));
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>&, AsLinked& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        BorrowFlag& flag = instance<Transaction>(how.tx.get())->borrow;
        if (!flag.acquire_exclusive()) return Ref();
        auto linked = link_with_info(instance<Transaction>(how.tx.get())->value, client, std::move(result),
                                     how.expire_in);
        flag.release_exclusive();
        if (!linked) return Ref(raise_error(Op::TransactionLink, linked.error()));
        return Ref(Py_NewRef(Py_None));
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>&, AsSent& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource& source) {
        auto answer = send_outcome(how.tx, std::move(result), source);
        if (!answer) {
            raise_error(Op::SignedTransactionSend, answer.error());
            attach_transaction_id(answer.error());
            return Ref();
        }
        return Ref(to_py(*answer));
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsPushABI& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        std::shared_ptr<PushFlow> push = how.push;
        auto abi = abi_from_answer(client->abi_cache(), how.request, std::move(result));
        if (abi) {
            push->fetched = std::move(*abi);
            push->args.options.abi = push->fetched.get();
        } else {
            // The action cannot be packed: the error is the registry's, with the
            // reason the node gave as a note.
            push->fetch_failure.emplace(std::move(abi.error()));
        }
        return push_link(flow, push);
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsRunLinked& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        std::shared_ptr<RunFlow> run = how.run;
        if (auto linked = link_with_info(run->tx.transaction, client, std::move(result)); !linked)
            return Ref(raise_error(Op::TransactionLink, linked.error()));
        return run_post(flow, run);
    }

    // The run's request.
    std::optional<Ref> run_post(const std::shared_ptr<Flow>& flow, const std::shared_ptr<RunFlow>& run) {
        const JsonValue params = run_params(run->tx);
        flow->step = AsRun{run};
        begin(flow, client, run->path, &params);
        return std::nullopt;
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsRun& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        std::shared_ptr<RunFlow> run = how.run;
        if (!result) return Ref(raise_error(Op::Any, result.error()));
        auto read = read_run(std::move(*result));
        if (!read) return Ref(raise_error(Op::Any, read.error()));
        run->accounts = return_values_wanted(*read);
        run->run.emplace(std::move(*read));
        return run_next_abi(flow, run);
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsRunABI& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        std::shared_ptr<RunFlow> run = how.run;
        auto abi = abi_from_answer(client->abi_cache(), how.request, std::move(result));
        if (!abi && abi.error().kind != FetchABIError::Kind::NoABI) return Ref(raise_fetch_abi(abi.error()));
        run->abis.push_back(abi ? *abi : nullptr);
        return run_next_abi(flow, run);
    }

    // The ABI of the next contract that returned a value, or the result once all are here.
    std::optional<Ref> run_next_abi(const std::shared_ptr<Flow>& flow, const std::shared_ptr<RunFlow>& run) {
        if (run->abis.size() == run->accounts.size())
            return Ref(finish_run(std::move(*run->run), run->abis, run->accounts));
        ABIRequest abi_req = abi_request(client->abi_cache(), run->accounts[run->abis.size()], false);
        const JsonValue params = abi_req.params;
        flow->step = AsRunABI{run, std::move(abi_req)};
        begin(flow, client, abi_path, &params);
        return std::nullopt;
    }

    // push_action once its ABI is known: the transaction, then its link.
    std::optional<Ref> push_link(const std::shared_ptr<Flow>& flow, const std::shared_ptr<PushFlow>& push) {
        PushArguments& a = push->args;
        auto tx = push_action_transaction(a.actor, a.contract, a.action, a.args, a.options);
        if (!tx) return Ref(raise_push_failure(tx.error(), push->fetch_failure ? &*push->fetch_failure : nullptr));
        push->tx = std::move(*tx);
        flow->step = AsPushLinked{push};
        begin(flow, client, info_path, nullptr);
        return std::nullopt;
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsPushLinked& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        std::shared_ptr<PushFlow> push = how.push;
        const FetchABIError* fetch_failure = push->fetch_failure ? &*push->fetch_failure : nullptr;
        if (auto linked = link_with_info(*push->tx, client, std::move(result)); !linked)
            return Ref(raise_push_failure(linked.error(), fetch_failure));
        std::vector<const PrivateKey*> keys;
        for (const PrivateKey& k : push->args.keys) keys.push_back(&k);
        auto signed_tx = push->tx->sign(keys);
        if (!signed_tx) return Ref(raise_push_failure(signed_tx.error(), fetch_failure));
        auto request = push_request(*signed_tx, SendOptions{}, false);
        if (!request) return Ref(raise_push_failure(request.error(), fetch_failure));
        const std::string id = signed_tx->transaction.id().to_hex();
        flow->step = AsPushed{push, std::move(*signed_tx)};
        begin(flow, client, request->path, &request->params, false);
        if (flow->request != 0) flow->transaction_id = id;
        return std::nullopt;
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>&, AsPushed& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource& source) {
        auto answer = push_action_outcome(how.tx, std::move(result), source);
        if (!answer)
            return Ref(raise_push_failure(answer.error(), how.push->fetch_failure ? &*how.push->fetch_failure : nullptr));
        return Ref(to_py(*answer));
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsPolled& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        auto end = how.poll->answered(std::move(result));
        if (end) {
            if (!*end) return Ref(raise_error(Op::Any, end->error()));
            return Ref(to_py(**end));
        }
        // A pause, cut short by the deadline.
        double pause = std::chrono::duration<double>(how.poll->options().poll_interval).count();
        if (auto deadline = how.poll->deadline())
            pause = std::min(pause, std::chrono::duration<double>(*deadline - std::chrono::steady_clock::now()).count());
        if (!set_wait_timer(flow, std::max(pause, 0.0))) return Ref();
        return std::nullopt;
    }

    bool set_wait_timer(const std::shared_ptr<Flow>& flow, double seconds) {
        if (flow->timer) Ref(PyObject_CallMethod(flow->timer.get(), "cancel", nullptr));
        flow->timer = Ref(PyObject_CallMethod(loop.get(), "call_later", "dOO", seconds, on_wait_timer.get(),
                                              flow->future.get()));
        return static_cast<bool>(flow->timer);
    }

    // wait_for's timer: the pause is over, or the deadline has come.
    void wait_timer(const std::shared_ptr<Flow>& flow) {
        flow->timer = Ref();
        auto* polled = std::get_if<AsPolled>(&flow->step);
        if (polled == nullptr) return;
        std::shared_ptr<WaitPoll> poll = polled->poll;
        const auto deadline = poll->deadline();
        const auto now = std::chrono::steady_clock::now();
        if (flow->request != 0 && (!deadline || now < *deadline)) {
            // The loop's clock ran the deadline's timer a little early: the status
            // request goes on until the deadline.
            if (deadline) set_wait_timer(flow, std::chrono::duration<double>(*deadline - now).count() + 0.001);
            return;
        }
        if (deadline && now >= *deadline) {
            // A status request still running is abandoned.
            if (flow->request != 0) {
                requests->cancel(flow->request);
                by_request.erase(flow->request);
                flow->request = 0;
            }
            raise_error(Op::Any, poll->timed_out());
            return end(flow, Ref());
        }
        begin(flow, client, status_path, &poll->request());
        if (deadline && flow->request != 0)
            set_wait_timer(flow, std::chrono::duration<double>(*deadline - std::chrono::steady_clock::now()).count());
    }

    // The flow of a future cancelled (or given another outcome) from outside: its
    // request ends at once. Returns whether that request carried a transaction that may
    // have reached a node, and its ID.
    std::optional<std::string> abandon(PyObject* future) {
        auto it = by_future.find(future);
        if (it == by_future.end()) return std::nullopt;
        std::shared_ptr<Flow> flow = std::move(it->second);
        by_future.erase(it);
        if (flow->timer) Ref(PyObject_CallMethod(flow->timer.get(), "cancel", nullptr));
        flow->timer = Ref();
        if (flow->request == 0) return std::nullopt;
        const bool sent = requests->cancel(flow->request);
        by_request.erase(flow->request);
        flow->request = 0;
        if (sent && !flow->transaction_id.empty()) return flow->transaction_id;
        return std::nullopt;
    }

    // A scan once what it waited for is here: the request for the contract's ABI or
    // for its next page, or its next row (StopAsyncIteration raised at the end) as the
    // outcome.
    template <class Cursor>
    std::optional<Ref> scan_on(const std::shared_ptr<Flow>& flow, std::shared_ptr<ScanLease<Cursor>> lease) {
        Cursor& cursor = lease->scan->cursor;
        if constexpr (std::is_same_v<Cursor, TableCursor>) {
            if (!cursor.abi) {
                ABIRequest abi_req = abi_request(client->abi_cache(), cursor.scan.query().code, false);
                JsonValue params = abi_req.params;
                flow->step = AsTableABI{std::move(lease), std::move(abi_req)};
                begin(flow, client, abi_path, &params);
                return std::nullopt;
            }
        }
        if (cursor.scan.needs_page()) {
            JsonValue params = cursor.scan.page_request();
            flow->step = AsPage<Cursor>{std::move(lease)};
            begin(flow, client, cursor.scan.path, &params);
            return std::nullopt;
        }
        return Ref(scan_row(cursor));
    }

    static PyObject* scan_row(TableCursor& cursor) {
        const TableRow* row = cursor.scan.take();
        if (row == nullptr) {
            PyErr_SetNone(PyExc_StopAsyncIteration);
            return nullptr;
        }
        return table_row_object(cursor, *row);
    }

    static PyObject* scan_row(ScopeCursor& cursor) {
        const ScopeRow* row = cursor.scan.take();
        if (row == nullptr) {
            PyErr_SetNone(PyExc_StopAsyncIteration);
            return nullptr;
        }
        return scope_row_object(*row);
    }

    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsTableABI& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        std::shared_ptr<ScanLease<TableCursor>> lease = how.lease;
        auto abi = abi_from_answer(client->abi_cache(), how.request, std::move(result));
        if (!abi) return Ref(raise_fetch_abi(abi.error()));
        if (!set_table_abi(lease->scan->cursor, std::move(*abi))) return Ref();
        return scan_on(flow, std::move(lease));
    }

    template <class Cursor>
    std::optional<Ref> take(const std::shared_ptr<Flow>& flow, AsPage<Cursor>& how, Result<JsonValue, HttpError> result,
                            const APIClient::AnswerSource&) {
        std::shared_ptr<ScanLease<Cursor>> lease = how.lease;
        if (auto taken = lease->scan->cursor.scan.take_page(std::move(result)); !taken)
            return Ref(raise_table(taken.error()));
        return scan_on(flow, std::move(lease));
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

PyObject* on_wait_timer_event(PyObject* holder, PyObject* const* args, Py_ssize_t n) {
    return guard(
        [&]() -> PyObject* {
            auto state = state_of(holder);
            if (!state || !state->requests || n != 1) Py_RETURN_NONE;
            auto it = state->by_future.find(args[0]);
            if (it != state->by_future.end()) state->wait_timer(std::shared_ptr<Flow>(it->second));
            Py_RETURN_NONE;
        },
        nullptr);
}

// A future done before its flow ended was cancelled (by its task, asyncio.timeout, or
// directly): its request ends at once.
PyObject* on_future_done(PyObject* holder, PyObject* const* args, Py_ssize_t n) {
    return guard(
        [&]() -> PyObject* {
            auto state = state_of(holder);
            if (state && state->requests && n == 1) state->abandon(args[0]);
            Py_RETURN_NONE;
        },
        nullptr);
}

void drop_holder(PyObject* holder) {
    delete static_cast<std::weak_ptr<AsyncState>*>(PyCapsule_GetPointer(holder, holder_name));
}

// ---- the future of a push

PyObject* asyncio_attr(const char* name) {
    Ref asyncio(PyImport_ImportModule("asyncio"));
    return asyncio ? PyObject_GetAttrString(asyncio.get(), name) : nullptr;
}

// cancel(msg=None): a push whose transaction may have reached a node is not cancelled
// silently: its request ends, and the future fails with OutcomeUnknown (a
// CancelledError, so that the task awaiting it and asyncio.timeout still see a
// cancellation) carrying the transaction's ID.
PyObject* push_future_cancel(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            if (auto owner = push_futures().take(self)) {
                auto state = owner->lock();
                std::optional<std::string> sent;
                if (state && state->requests) sent = state->abandon(self);
                if (sent) {
                    Ref done(PyObject_CallMethod(self, "done", nullptr));
                    if (!done) return nullptr;
                    if (done.get() == Py_True) Py_RETURN_FALSE;
                    Ref exc(PyObject_CallFunction(outcome_unknown_type, "s",
                                                  ("the push of transaction " + *sent +
                                                   " was cancelled after it was sent: its outcome is unknown")
                                                      .c_str()));
                    if (!exc) return nullptr;
                    Ref id(new_str(*sent));
                    if (!id || PyObject_SetAttrString(exc.get(), "transaction_id", id.get()) < 0) return nullptr;
                    Ref set(PyObject_CallMethod(self, "set_exception", "O", exc.get()));
                    if (!set) return nullptr;
                    Py_RETURN_TRUE;
                }
            }
            Ref base_cancel(PyObject_GetAttrString(reinterpret_cast<PyObject*>(push_future_type->tp_base), "cancel"));
            if (!base_cancel) return nullptr;
            // The base method, unbound: the future first.
            std::vector<PyObject*> all(static_cast<std::size_t>(PyVectorcall_NARGS(nargs)) + 1 +
                                       (kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0));
            all[0] = self;
            for (std::size_t i = 1; i < all.size(); ++i) all[i] = args[i - 1];
            return PyObject_Vectorcall(base_cancel.get(), all.data(), static_cast<std::size_t>(PyVectorcall_NARGS(nargs)) + 1,
                                       kwnames);
        },
        nullptr);
}

PyMethodDef push_future_methods[] = {
    {"cancel", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&push_future_cancel)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot push_future_slots[] = {{Py_tp_methods, push_future_methods}, {0, nullptr}};

PyType_Spec push_future_spec{"tovi.aio._PushFuture", 0, 0, Py_TPFLAGS_DEFAULT, push_future_slots};

PyObject* running_loop() {
    static PyObject* get_running_loop = nullptr;
    if (get_running_loop == nullptr) {
        get_running_loop = asyncio_attr("get_running_loop");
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
    if (state.loop && !state.by_future.empty()) {
        // Requests left on a loop that was closed can never end: they are dropped.
        Ref closed(PyObject_CallMethod(state.loop.get(), "is_closed", nullptr));
        if (!closed) return nullptr;
        if (closed.get() != Py_True) {
            raise_own(Op::Any, Failure::AsyncClientOtherLoop);
            return nullptr;
        }
    }
    state.release();
    if (!state.on_socket) {
        Ref holder(PyCapsule_New(new std::weak_ptr<AsyncState>(self.state), holder_name, &drop_holder));
        if (!holder) return nullptr;
        state.on_socket = Ref(PyCFunction_New(&socket_def, holder.get()));
        state.on_timer = Ref(PyCFunction_New(&timer_def, holder.get()));
        state.on_done = Ref(PyCFunction_New(&done_def, holder.get()));
        state.on_wait_timer = Ref(PyCFunction_New(&wait_timer_def, holder.get()));
        if (!state.on_socket || !state.on_timer || !state.on_done || !state.on_wait_timer) return nullptr;
    }
    state.loop = std::move(loop);
    state.requests = std::make_unique<RequestLoop>(state);
    return &state;
}

// A new flow on the running loop, its future watched for a cancellation; null with an
// exception set.
std::shared_ptr<Flow> new_flow(const AsyncClient& self, AsyncState*& state, Step step, bool push = false) {
    state = bind_loop(self);
    if (state == nullptr) return nullptr;
    Ref future;
    if (push) {
        Ref kwargs(Py_BuildValue("{s:O}", "loop", state->loop.get()));
        Ref no_args(PyTuple_New(0));
        if (!kwargs || !no_args) return nullptr;
        future = Ref(PyObject_Call(reinterpret_cast<PyObject*>(push_future_type), no_args.get(), kwargs.get()));
    } else {
        future = Ref(PyObject_CallMethod(state->loop.get(), "create_future", nullptr));
    }
    if (!future) return nullptr;
    Ref added(PyObject_CallMethod(future.get(), "add_done_callback", "O", state->on_done.get()));
    if (!added) return nullptr;
    auto flow = std::make_shared<Flow>(Flow{std::move(future), std::move(step), 0, {}, {}});
    state->by_future.emplace(flow->future.get(), flow);
    if (push) push_futures().add(flow->future.get(), self.state);
    return flow;
}

// The flow's future, for the caller (its outcome may already be set).
PyObject* handed_out(const std::shared_ptr<Flow>& flow) { return Py_NewRef(flow->future.get()); }

PyObject* make_async_client(std::string_view endpoint, std::optional<double> timeout,
                            std::optional<double> connect_timeout, std::optional<double> stall_timeout,
                            PyObject* fallbacks, int retries) {
    auto client = new_client(endpoint, timeout, connect_timeout, stall_timeout, fallbacks, retries);
    if (!client) return nullptr;
    auto state = std::make_shared<AsyncState>();
    state->client = *client;
    return make<AsyncClient>(AsyncClient{std::move(*client), std::move(state)});
}

PyObject* request(const AsyncClient& self, std::string_view path, const JsonValue* params, Step step) {
    AsyncState* state = nullptr;
    auto flow = new_flow(self, state, std::move(step));
    if (!flow) return nullptr;
    state->begin(flow, self.client, path, params);
    return handed_out(flow);
}

PyObject* async_get(const AsyncClient& self, std::string_view path) { return request(self, path, nullptr, AsJson{}); }

PyObject* async_call(const AsyncClient& self, std::string_view path, PyObject* params) {
    JsonValue json;
    ConvertFailure failure;
    if (!py_to_json(params, json, failure)) return raise_conversion(Op::APIClientCall, failure);
    return request(self, path, &json, AsJson{});
}

PyObject* async_get_info(const AsyncClient& self) { return request(self, info_path, nullptr, AsTyped{&info_object}); }

PyObject* async_get_account(const AsyncClient& self, std::string_view account) {
    auto params = account_params(account);
    if (!params) return nullptr;
    return request(self, account_path, &*params, AsTyped{&account_object});
}

PyObject* async_get_currency_balance(const AsyncClient& self, std::string_view code, std::string_view account,
                                     std::optional<std::string_view> symbol) {
    auto params = balance_params(code, account, symbol);
    if (!params) return nullptr;
    return request(self, balance_path, &*params, AsTyped{&balances_object});
}

PyObject* async_get_abi(const AsyncClient& self, std::string_view account_text, bool refresh) {
    auto account = Name::make(account_text);
    if (!account) return raise_error(Op::Any, account.error());
    ABIRequest abi_req = abi_request(self.client->abi_cache(), *account, refresh);
    JsonValue params = abi_req.params;
    return request(self, abi_path, &params, AsABI{std::move(abi_req)});
}

PyObject* async_link(const AsyncClient& self, PyObject* tx, std::uint32_t expire_in) {
    if (!Class<Transaction>::slot().is_instance(tx)) {
        raise_not_instance(tx, "Transaction");
        add_processing_note("tx");
        return nullptr;
    }
    return request(self, info_path, nullptr, AsLinked{Ref(Py_NewRef(tx)), expire_in});
}

PyObject* async_send(const AsyncClient& self, const SignedTransaction& tx, std::optional<std::uint16_t> retry_blocks,
                     bool return_failure_trace) {
    // Sent through this client, whatever the transaction was linked through.
    SignedTransaction sent = tx;
    sent.transaction.client = self.client;
    auto push = push_request(sent, SendOptions{retry_blocks, return_failure_trace}, true);
    if (!push) {
        raise_error(Op::SignedTransactionSend, push.error());
        return nullptr;
    }
    const std::string id = sent.transaction.id().to_hex();
    AsyncState* state = nullptr;
    auto flow = new_flow(self, state, AsSent{std::move(sent)}, true);
    if (!flow) return nullptr;
    state->begin(flow, self.client, push->path, &push->params, true);
    if (flow->request != 0) flow->transaction_id = id;
    return handed_out(flow);
}

PyObject* async_push_action(const AsyncClient& self, std::string_view actor, PyObject* signing_keys,
                            std::string_view contract, std::string_view action, PyObject* args, const ABI* abi,
                            std::string_view permission, PyObject* authorization, std::optional<bool> strict) {
    auto push = std::make_shared<PushFlow>();
    if (!read_push_arguments(actor, signing_keys, contract, action, args, abi, permission, authorization, strict,
                             push->args))
        return nullptr;
    if (abi != nullptr) push->fetched = std::make_shared<const ABI>(*abi);  // kept for the whole flow
    push->args.options.abi = push->fetched.get();
    AsyncState* state = nullptr;
    auto flow = new_flow(self, state, AsPushLinked{push}, true);
    if (!flow) return nullptr;
    std::optional<Ref> outcome;
    if (push->args.needs_abi) {
        ABIRequest abi_req = abi_request(self.client->abi_cache(), push->args.contract, false);
        JsonValue params = abi_req.params;
        flow->step = AsPushABI{push, std::move(abi_req)};
        state->begin(flow, self.client, abi_path, &params);
    } else {
        outcome = state->push_link(flow, push);
    }
    if (outcome) state->end(flow, std::move(*outcome));
    return handed_out(flow);
}

PyObject* async_wait_for(const AsyncClient& self, std::string_view transaction_id, std::string_view until,
                         std::optional<double> timeout) {
    WaitOptions options;
    if (!read_wait_options(until, timeout, options)) return nullptr;
    if (auto invalid = invalid_transaction_id(transaction_id)) return raise_error(Op::Any, *invalid);
    auto poll = std::make_shared<WaitPoll>(transaction_id, options);
    AsyncState* state = nullptr;
    auto flow = new_flow(self, state, AsPolled{poll});
    if (!flow) return nullptr;
    state->begin(flow, self.client, status_path, &poll->request());
    if (auto deadline = poll->deadline(); deadline && flow->request != 0)
        state->set_wait_timer(flow, std::chrono::duration<double>(*deadline - std::chrono::steady_clock::now()).count());
    return handed_out(flow);
}

PyObject* async_table(const AsyncClient& self, std::string_view code, std::string_view table, PyObject* scope,
                      PyObject* index, std::string_view key_type, PyObject* lower, PyObject* upper, bool reverse,
                      std::int64_t page_size, bool payers) {
    TableQuery query;
    if (!read_table_query(code, table, scope, index, key_type, lower, upper, reverse, page_size, query))
        return nullptr;
    auto state = std::make_shared<ScanState<TableCursor>>(
        TableCursor{TableScan(self.client, std::move(query)), nullptr, {}, payers});
    return make<AsyncTableCursor>(AsyncTableCursor{self, std::move(state)});
}

PyObject* async_scopes(const AsyncClient& self, std::string_view code, std::optional<std::string_view> table,
                       std::optional<std::string_view> lower, std::optional<std::string_view> upper, bool reverse,
                       std::int64_t page_size) {
    ScopeQuery query;
    if (!read_scope_query(code, table, lower, upper, reverse, page_size, query)) return nullptr;
    auto state = std::make_shared<ScanState<ScopeCursor>>(ScopeCursor{ScopeScan(self.client, std::move(query))});
    return make<AsyncScopeCursor>(AsyncScopeCursor{self, std::move(state)});
}

// __anext__ of both scans: a future of the next row. A row at hand is its outcome at once
// (no flow, no request); otherwise a flow requests what the scan needs, and its future
// is watched for a cancellation like any other.
template <class Async>
PyObject* scan_anext(const Async& self) {
    using Cursor = decltype(self.state->cursor);
    if (self.state->busy.exchange(true, std::memory_order_acq_rel)) return raise_own(Op::Any, Failure::AsyncScanBusy);
    auto lease = std::make_shared<ScanLease<Cursor>>(self.state);
    Cursor& cursor = self.state->cursor;
    bool at_hand = !cursor.scan.needs_page();
    if constexpr (std::is_same_v<Cursor, TableCursor>) at_hand = at_hand && cursor.abi;
    AsyncState* state = nullptr;
    if (at_hand) {
        state = bind_loop(self.client);
        if (state == nullptr) return nullptr;
        Ref future(PyObject_CallMethod(state->loop.get(), "create_future", nullptr));
        if (!future) return nullptr;
        Ref row(AsyncState::scan_row(cursor));
        Ref exc(row ? nullptr : PyErr_GetRaisedException());
        Ref done(row ? PyObject_CallMethod(future.get(), "set_result", "(O)", row.get())
                     : PyObject_CallMethod(future.get(), "set_exception", "O", exc.get()));
        if (!done) return nullptr;
        return future.release();
    }
    auto flow = new_flow(self.client, state, AsPage<Cursor>{lease});
    if (!flow) return nullptr;
    std::optional<Ref> outcome = state->scan_on(flow, std::move(lease));
    if (outcome) state->end(flow, std::move(*outcome));
    return handed_out(flow);
}

std::string async_table_text(const AsyncTableCursor& self) {
    const TableQuery& q = self.state->cursor.scan.query();
    return "<tovi.aio.AsyncTableScan: " + q.code.to_string() + " " + q.table.to_string() + " scope " + q.scope + ">";
}

std::string async_scope_text(const AsyncScopeCursor&) { return "<tovi.aio.AsyncScopeScan>"; }

const ClassDef<AsyncTableCursor, doc<"tovi.aio.AsyncTableScan">, async_iterator_slots<&scan_anext<AsyncTableCursor>>,
               repr_slot<&async_table_text>>
    async_table_class{"tovi.aio.AsyncTableScan"};
const ClassDef<AsyncScopeCursor, doc<"tovi.aio.AsyncScopeScan">, async_iterator_slots<&scan_anext<AsyncScopeCursor>>,
               repr_slot<&async_scope_text>>
    async_scope_class{"tovi.aio.AsyncScopeScan"};

PyObject* async_run(const AsyncClient& self, std::string_view path, PyObject* tx) {
    auto run = std::make_shared<RunFlow>();
    bool needs_link = false;
    if (!run_transaction_of(tx, run->tx, needs_link)) return nullptr;
    run->path = path;
    AsyncState* state = nullptr;
    auto flow = new_flow(self, state, AsRunLinked{run});
    if (!flow) return nullptr;
    if (needs_link) {
        state->begin(flow, self.client, info_path, nullptr);
    } else if (std::optional<Ref> outcome = state->run_post(flow, run)) {
        state->end(flow, std::move(*outcome));
    }
    return handed_out(flow);
}

PyObject* async_send_read_only(const AsyncClient& self, PyObject* tx) { return async_run(self, read_only_path, tx); }
PyObject* async_compute(const AsyncClient& self, PyObject* tx) { return async_run(self, compute_path, tx); }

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
               method<"tovi.aio.AsyncAPIClient.link", &async_link>,
               method<"tovi.aio.AsyncAPIClient.send", &async_send>,
               method<"tovi.aio.AsyncAPIClient.push_action", &async_push_action>,
               method<"tovi.aio.AsyncAPIClient.wait_for", &async_wait_for>,
               method<"tovi.aio.AsyncAPIClient.table", &async_table>,
               method<"tovi.aio.AsyncAPIClient.scopes", &async_scopes>,
               method<"tovi.aio.AsyncAPIClient.send_read_only_transaction", &async_send_read_only>,
               method<"tovi.aio.AsyncAPIClient.compute_transaction", &async_compute>,
               method<"tovi.aio.AsyncAPIClient.get_info", &async_get_info>,
               method<"tovi.aio.AsyncAPIClient.get_account", &async_get_account>,
               method<"tovi.aio.AsyncAPIClient.get_currency_balance", &async_get_currency_balance>,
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

TypeSlot& Class<AsyncTableCursor>::slot() {
    static TypeSlot slot(async_table_class.spec());
    return slot;
}

TypeSlot& Class<AsyncScopeCursor>::slot() {
    static TypeSlot slot(async_scope_class.spec());
    return slot;
}

int exec_aio(PyObject* module) {
    if (add_class<AsyncClient>(module) < 0) return -1;
    if (add_class<AsyncTableCursor>(module) < 0) return -1;
    if (add_class<AsyncScopeCursor>(module) < 0) return -1;
    if (outcome_unknown_type == nullptr) {
        Ref cancelled(asyncio_attr("CancelledError"));
        if (!cancelled) return -1;
        outcome_unknown_type = PyErr_NewExceptionWithDoc("tovi.aio.OutcomeUnknown",
                                                         Docstring<"tovi.aio.OutcomeUnknown">::text.data,
                                                         cancelled.get(), nullptr);
        if (outcome_unknown_type == nullptr) return -1;
    }
    if (push_future_type == nullptr) {
        Ref future(asyncio_attr("Future"));
        if (!future) return -1;
        push_future_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&push_future_spec, future.get()));
        if (push_future_type == nullptr) return -1;
    }
    return PyModule_AddObjectRef(module, "OutcomeUnknown", outcome_unknown_type);
}

}  // namespace tovi::py
