// tovi.api.TransactionResult: a node's answer to a read-only transaction or a dry run,
// and the two APIClient methods that send them (send_read_only_transaction,
// compute_transaction). The core reads the answer (tovi/chain/run.hpp); the return
// values are decoded with the ABIs of the client's cache.
#include "convert.hpp"
#include "module.hpp"
#include "support/detach.hpp"

namespace tovi::py {
namespace {

// The ID as the node's answer gave it, passed through unchanged.
std::string run_id(const TransactionRun& run) { return run.transaction_id; }
PyObject* run_traces(const TransactionRun& run) { return to_py(run.traces); }
PyObject* run_return_values(const TransactionRun& run) { return to_py(run.return_values); }
// The first entry of return_values, or None when the run returned no values at all.
PyObject* run_return_value(const TransactionRun& run) {
    if (run.return_values.empty()) Py_RETURN_NONE;
    return to_py(run.return_values.front());
}
// cpu_usage_us is optional in the answer, so the property is None rather than 0 when the node did
// not report it.
PyObject* run_cpu(const TransactionRun& run) {
    if (!run.cpu_usage_us) Py_RETURN_NONE;
    return PyLong_FromLongLong(*run.cpu_usage_us);
}
std::int64_t run_net(const TransactionRun& run) { return run.net_usage; }
std::int64_t run_elapsed(const TransactionRun& run) { return run.elapsed_us; }
PyObject* run_failure(const TransactionRun& run) { return to_py(run.failure); }
// A run succeeded exactly when its failure member is JSON null, so `failure` is None whenever
// `succeeded` is true.
bool run_succeeded(const TransactionRun& run) { return run.failure.is_null(); }
// The node's whole answer as it was read, not rebuilt from the properties above.
PyObject* run_to_dict(const TransactionRun& run) { return to_py(run.answer); }

// Shared by str and repr, for example "<tovi.api.TransactionResult: 3fa2... failed>" when failure
// is not null.
std::string run_text(const TransactionRun& run) {
    return "<tovi.api.TransactionResult: " + run.transaction_id + (run.failure.is_null() ? " ran>" : " failed>");
}

const ClassDef<TransactionRun,
               doc<"tovi.api.TransactionResult">,
               getter<"tovi.api.TransactionResult.transaction_id", &run_id>,
               getter<"tovi.api.TransactionResult.traces", &run_traces>,
               getter<"tovi.api.TransactionResult.return_values", &run_return_values>,
               getter<"tovi.api.TransactionResult.return_value", &run_return_value>,
               getter<"tovi.api.TransactionResult.cpu_usage_us", &run_cpu>,
               getter<"tovi.api.TransactionResult.net_usage", &run_net>,
               getter<"tovi.api.TransactionResult.elapsed_us", &run_elapsed>,
               getter<"tovi.api.TransactionResult.failure", &run_failure>,
               getter<"tovi.api.TransactionResult.succeeded", &run_succeeded>,
               method<"tovi.api.TransactionResult.to_dict", &run_to_dict>,
               str_slot<&run_text>,
               repr_slot<&run_text>>
    run_class{"tovi.api.TransactionResult"};

}  // namespace

// Accepts a SignedTransaction, a Transaction, one Action, or a sequence of Actions, always writing
// a fresh SignedTransaction to `out`. Returns false with an exception set on any refusal.
// needs_link is reset first so a refused call never leaves it true.
bool run_transaction_of(PyObject* tx, SignedTransaction& out, bool& needs_link) {
    needs_link = false;
    // A SignedTransaction is taken as it is: needs_link stays false, so it is never linked here
    // even when it has no chain ID.
    if (As<SignedTransaction> signed_tx(tx); signed_tx.instance()) {
        if (!signed_tx) return false;
        out = *signed_tx;
        return true;
    }
    Transaction plain;
    if (As<Transaction> given(tx); given.instance()) {
        if (!given) return false;
        plain = *given;
    } else if (As<Action> action(tx); action.instance()) {
        if (!action) return false;
        plain.actions.push_back(*action);
    } else {
        // PySequence_Fast's own TypeError is cleared and replaced by the module's
        // NotRunTransaction error. A str is a sequence, so it is refused explicitly.
        Ref items(PySequence_Fast(tx, ""));
        if (!items || PyUnicode_Check(tx)) {
            PyErr_Clear();
            raise_own(Op::Any, Failure::NotRunTransaction, Py_TYPE(tx)->tp_name);
            return false;
        }
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Each item must be an Action. For example, a list [action, 5] fails with NotRunAction
            // naming index 1 and type 'int'. An Action whose borrow fails already has its
            // exception set.
            As<Action> action(PySequence_Fast_GET_ITEM(items.get(), i));
            if (!action.instance()) {
                raise_own(Op::Any, Failure::NotRunAction, i, Py_TYPE(action.object())->tp_name);
                return false;
            }
            if (!action) return false;
            plain.actions.push_back(*action);
        }
    }
    // A transaction not linked yet (no chain ID) is linked through the client, on this
    // copy: the caller's object is left as it is.
    needs_link = !plain.chain_id;
    // The transaction is wrapped with its other members left empty and the flag false, so no
    // signatures travel with a run.
    out = SignedTransaction{std::move(plain), {}, {}, false};
    return true;
}

// Looks up each account's ABI by a linear search of the parallel vectors; an account not listed
// gets a null ABI. On a decoding failure the error is raised with a note such as "return value of
// ... (traces[2])", built from the error's place and trace index.
PyObject* finish_run(TransactionRun run, const std::vector<std::shared_ptr<const ABI>>& abis,
                     const std::vector<Name>& accounts) {
    auto decoded = decode_return_values(run, [&](Name account) -> const ABI* {
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i] == account) return abis[i].get();
        return nullptr;
    });
    if (!decoded) {
        raise_error(Op::Any, decoded.error().error);
        add_note("return value of " + decoded.error().where + " (traces[" + std::to_string(decoded.error().trace) + "])");
        return nullptr;
    }
    return make<TransactionRun>(std::move(run));
}

namespace {

// The steps run in a fixed order: read the argument, link the local copy if it has no chain ID,
// send it to `path`, read the answer, then fetch the ABI of each account whose return values need
// decoding. Each network step runs through detached with an abort check.
PyObject* run_through(const ClientHandle& client, std::string_view path, PyObject* tx) {
    SignedTransaction signed_tx;
    bool needs_link = false;
    if (!run_transaction_of(tx, signed_tx, needs_link)) return nullptr;
    if (needs_link) {
        auto linked = detached([&](AbortCheck abort) { return tovi::link(signed_tx.transaction, client, abort); });
        // A failed link is raised under Op::TransactionLink, not Op::Any, so its message tells
        // linking apart from sending.
        if (!linked) return raise_error(Op::TransactionLink, linked.error());
    }
    const JsonValue params = run_params(signed_tx);
    auto answer = detached([&](AbortCheck abort) { return client->call(path, params, abort); });
    if (!answer) return raise_error(Op::Any, answer.error());
    auto run = read_run(std::move(*answer));
    if (!run) return raise_error(Op::Any, run.error());
    // `accounts` and `abis` are filled in the same order, index for index, which finish_run's
    // lookup relies on.
    const std::vector<Name> accounts = return_values_wanted(*run);
    std::vector<std::shared_ptr<const ABI>> abis;
    for (Name account : accounts) {
        auto abi = detached([&](AbortCheck abort) { return fetch_abi(*client, client->abi_cache(), account, false, abort); });
        // An account without an ABI (NoABI) is tolerated as a null entry. Any other fetch failure
        // ends the call with raise_fetch_abi.
        if (!abi && abi.error().kind != FetchABIError::Kind::NoABI) return raise_fetch_abi(abi.error());
        abis.push_back(abi ? *abi : nullptr);
    }
    return finish_run(std::move(*run), abis, accounts);
}

}  // namespace

// The two methods differ only in the node path they send to.
PyObject* client_send_read_only(const ClientHandle& client, PyObject* tx) { return run_through(client, read_only_path, tx); }
PyObject* client_compute(const ClientHandle& client, PyObject* tx) { return run_through(client, compute_path, tx); }

// The type is built once, on the first call, and then shared by every later call.
TypeSlot& Class<TransactionRun>::slot() {
    static TypeSlot slot(run_class.spec());
    return slot;
}

}  // namespace tovi::py
