// The module's private header: the registry of its classes and what each submodule
// file offers the module entry.
#pragma once

#include <memory>

#include "support/classes.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/columns.hpp"
#include "tovi/abi/fetch.hpp"
#include "tovi/api/client.hpp"
#include "tovi/api/table.hpp"
#include "tovi/asset.hpp"
#include "tovi/chain/action.hpp"
#include "tovi/chain/flow.hpp"
#include "tovi/chain/run.hpp"
#include "tovi/chain/transaction.hpp"
#include "tovi/crypto.hpp"
#include "tovi/name.hpp"
#include "tovi/ship/stream.hpp"
#include "tovi/time.hpp"

namespace tovi::py {

// The value an APIClient object holds: a handle shared with the transactions it links.
using ClientHandle = std::shared_ptr<const APIClient>;
// The value a Columns object holds: its table, shared with the arrays handed out.
using ColumnsHandle = std::shared_ptr<const Columns>;

// Every class of the module, by the core value its instances hold: the name used in
// messages ("'int' object is not an instance of 'ABI'") and the class object, defined
// in the class's own file. As<Core>, make<Core>, `const Core&` parameters and results
// of type Core work through this list.
// A table scan with what reads its rows: the contract's ABI and the table's row type.
struct TableCursor {
    TableScan scan;
    std::shared_ptr<const ABI> abi;
    std::string row_type;
    bool payers = false;
};
// A scan of a contract's scopes.
struct ScopeCursor {
    ScopeScan scan;
};

template <> struct Class<Name> { static constexpr const char* name = "Name"; static TypeSlot& slot(); };
template <> struct Class<ABI> { static constexpr const char* name = "ABI"; static TypeSlot& slot(); };
template <> struct Class<ColumnsHandle> { static constexpr const char* name = "Columns"; static TypeSlot& slot(); };
template <> struct Class<ClientHandle> { static constexpr const char* name = "APIClient"; static TypeSlot& slot(); };
template <> struct Class<PermissionLevel> { static constexpr const char* name = "PermissionLevel"; static TypeSlot& slot(); };
template <> struct Class<Action> { static constexpr const char* name = "Action"; static TypeSlot& slot(); };
template <> struct Class<Transaction> { static constexpr const char* name = "Transaction"; static TypeSlot& slot(); };
template <> struct Class<SignedTransaction> { static constexpr const char* name = "SignedTransaction"; static TypeSlot& slot(); };
template <> struct Class<PrivateKey> { static constexpr const char* name = "PrivateKey"; static TypeSlot& slot(); };
template <> struct Class<PublicKey> { static constexpr const char* name = "PublicKey"; static TypeSlot& slot(); };
template <> struct Class<TimePoint> { static constexpr const char* name = "TimePoint"; static TypeSlot& slot(); };
template <> struct Class<TimePointSec> { static constexpr const char* name = "TimePointSec"; static TypeSlot& slot(); };
template <> struct Class<tovi::Signature> { static constexpr const char* name = "Signature"; static TypeSlot& slot(); };
template <> struct Class<Symbol> { static constexpr const char* name = "Symbol"; static TypeSlot& slot(); };
template <> struct Class<Asset> { static constexpr const char* name = "Asset"; static TypeSlot& slot(); };
template <> struct Class<ExtendedAsset> { static constexpr const char* name = "ExtendedAsset"; static TypeSlot& slot(); };
template <> struct Class<TableCursor> { static constexpr const char* name = "TableScan"; static TypeSlot& slot(); };
template <> struct Class<ScopeCursor> { static constexpr const char* name = "ScopeScan"; static TypeSlot& slot(); };
// The typed answers of get_info and get_account (answers.cpp): the node's record, read
// member by member when asked.
struct ChainInfoAnswer {
    JsonValue record;
};
struct AccountAnswer {
    JsonValue record;
};
struct PermissionAnswer {
    JsonValue record;
};
struct ResourceLimitAnswer {
    JsonValue record;
};
template <> struct Class<ChainInfoAnswer> { static constexpr const char* name = "ChainInfo"; static TypeSlot& slot(); };
template <> struct Class<AccountAnswer> { static constexpr const char* name = "Account"; static TypeSlot& slot(); };
template <> struct Class<PermissionAnswer> { static constexpr const char* name = "Permission"; static TypeSlot& slot(); };
template <> struct Class<ResourceLimitAnswer> { static constexpr const char* name = "ResourceLimit"; static TypeSlot& slot(); };
template <> struct Class<TransactionRun> { static constexpr const char* name = "TransactionResult"; static TypeSlot& slot(); };
// Scans move on with each row taken.
template <> inline constexpr bool changeable<TableCursor> = true;
template <> inline constexpr bool changeable<ScopeCursor> = true;

// tovi.ship (ship.cpp): a stream of the node's state-history feed, one of its blocks
// with the node's ABI that reads its payloads, and a fork (ship::Fork itself).
struct ShipStream {
    ship::BlockStream stream;
    std::optional<ClientHandle> client;  // asked for the ABIs the feed has not shown
};
struct ShipBlock {
    ship::Block block;
    std::shared_ptr<const ABI> abi;
    std::shared_ptr<ship::ContractABIs> contracts;
    std::optional<ClientHandle> client;
};
template <> struct Class<ShipStream> { static constexpr const char* name = "BlockStream"; static TypeSlot& slot(); };
template <> struct Class<ShipBlock> { static constexpr const char* name = "Block"; static TypeSlot& slot(); };
template <> struct Class<ship::Fork> { static constexpr const char* name = "Fork"; static TypeSlot& slot(); };
template <> inline constexpr bool changeable<ShipStream> = true;  // it moves on with each block taken

// ABI.decode_columns (columns.cpp).
PyObject* abi_decode_columns(const ABI& abi, std::string_view type, PyObject* payloads, std::string_view names_as);
// A private switch for the tests: the most bytes or items a column of decode_columns
// keeps with 32-bit offsets (2 GiB otherwise), so that columns widen with little data.
// Returns the limit it replaced.
std::int64_t columns_narrow_limit(std::int64_t limit);
// The core of tovi.aio.AsyncAPIClient (python/aio.cpp).
struct AsyncClient;
template <> struct Class<AsyncClient> { static constexpr const char* name = "AsyncAPIClient"; static TypeSlot& slot(); };
// Its table and scope scans, iterated with `async for` (their cursors change behind a
// flag of their own, held while a row is awaited: python/aio.cpp).
struct AsyncTableCursor;
struct AsyncScopeCursor;
template <> struct Class<AsyncTableCursor> { static constexpr const char* name = "AsyncTableScan"; static TypeSlot& slot(); };
template <> struct Class<AsyncScopeCursor> { static constexpr const char* name = "AsyncScopeScan"; static TypeSlot& slot(); };

// A client with the options of APIClient's constructor, or nothing with an exception set.
std::optional<ClientHandle> new_client(std::string_view endpoint, std::optional<double> timeout,
                                       std::optional<double> connect_timeout, std::optional<double> stall_timeout,
                                       PyObject* fallbacks, int retries);
// The str items of an iterable (a str itself is refused); false with an exception set.
bool text_list(PyObject* iterable, std::vector<std::string>& out);
// APIClient.fallbacks, for both clients.
PyObject* client_fallbacks(const ClientHandle& client);

// push_action's arguments, as tovi.chain.push_action reads them (python/chain.cpp).
struct PushArguments {
    std::vector<PrivateKey> keys;
    JsonValue args;
    Name actor, contract, action;
    PushOptions options;
    bool needs_abi = false;  // neither given nor shipped: fetched from the node
};
bool read_push_arguments(std::string_view actor, PyObject* signing_keys, std::string_view contract,
                         std::string_view action, PyObject* args, const ABI* abi, std::string_view permission,
                         PyObject* authorization, std::optional<bool> strict, PushArguments& out);
// A failure of push_action raised as tovi.chain.push_action raises it (the fetch's
// failure as a note, the path in the arguments, the transaction's ID).
PyObject* raise_push_failure(const TransactionError& e, const FetchABIError* fetch_failure);
// The ID of the transaction on the exception being raised, when it was sent.
void attach_transaction_id(const TransactionError& e);

// Raises a failed fetch of an ABI (APIClient.get_abi and push_action share it).
PyObject* raise_fetch_abi(const FetchABIError& e);

// Execution functions of the submodules: each adds its classes and functions in order.
int exec_abi(PyObject* module);
int exec_aio(PyObject* module);
int exec_api(PyObject* module);
// The table classes of tovi.api (TableScan, ScopeScan) and APIClient.table/scopes' helpers.
int add_table_classes(PyObject* module);
PyObject* client_table(const ClientHandle& client, std::string_view code, std::string_view table, PyObject* scope,
                       PyObject* index, std::string_view key_type, PyObject* lower, PyObject* upper, bool reverse,
                       std::int64_t page_size, bool payers);
PyObject* client_scopes(const ClientHandle& client, std::string_view code, std::optional<std::string_view> table,
                        std::optional<std::string_view> lower, std::optional<std::string_view> upper, bool reverse,
                        std::int64_t page_size);
// What both clients' scans share (python/table.cpp): their arguments read into a query
// (false with an exception set), the contract's ABI and the table's row type taken for a
// scan (false, raised, when the ABI has no such table), the rows as Python objects, and
// TableError raised.
bool read_table_query(std::string_view code, std::string_view table, PyObject* scope, PyObject* index,
                      std::string_view key_type, PyObject* lower, PyObject* upper, bool reverse,
                      std::int64_t page_size, TableQuery& query);
bool read_scope_query(std::string_view code, std::optional<std::string_view> table,
                      std::optional<std::string_view> lower, std::optional<std::string_view> upper, bool reverse,
                      std::int64_t page_size, ScopeQuery& query);
bool set_table_abi(TableCursor& cursor, std::shared_ptr<const ABI> abi);
PyObject* table_row_object(const TableCursor& cursor, const TableRow& row);
PyObject* scope_row_object(const ScopeRow& row);
PyObject* raise_table(const TableError& e);
// Read-only transactions and dry runs (run.cpp): APIClient's methods, and what the
// awaited ones share with them: the transaction to send (a Transaction or actions are
// linked through the client), and the result once the contracts' ABIs are at hand
// (`abis[i]` for `accounts[i]`, null: none).
PyObject* client_send_read_only(const ClientHandle& client, PyObject* tx);
PyObject* client_compute(const ClientHandle& client, PyObject* tx);
bool run_transaction_of(PyObject* tx, SignedTransaction& out, bool& needs_link);
PyObject* finish_run(TransactionRun run, const std::vector<std::shared_ptr<const ABI>>& abis,
                     const std::vector<Name>& accounts);
// APIClient.get_info, get_account, get_currency_balance and their classes (answers.cpp).
PyObject* client_get_info(const ClientHandle& client);
PyObject* client_get_account(const ClientHandle& client, std::string_view account);
PyObject* client_get_currency_balance(const ClientHandle& client, std::string_view code, std::string_view account,
                                      std::optional<std::string_view> symbol);
int add_answer_classes(PyObject* module);
// What the awaited ones share with them: the paths, the requests' parameters (nothing,
// with the error raised, for a name or symbol that is not valid) and the answers as
// objects (null with an exception set).
inline constexpr std::string_view account_path = "/v1/chain/get_account";
inline constexpr std::string_view balance_path = "/v1/chain/get_currency_balance";
std::optional<JsonValue> account_params(std::string_view account);
std::optional<JsonValue> balance_params(std::string_view code, std::string_view account,
                                        std::optional<std::string_view> symbol);
PyObject* info_object(JsonValue answer);
PyObject* account_object(JsonValue answer);
PyObject* balances_object(JsonValue answer);
int exec_chain(PyObject* module);
int exec_crypto(PyObject* module);
int exec_ship(PyObject* module);
int exec_time(PyObject* module);
// The value classes of the top-level module (Symbol, Asset, ExtendedAsset), after Name.
int add_asset_classes(PyObject* module);

// The JSON form of an object of the module's value classes (Name, Symbol, Asset,
// ExtendedAsset, PublicKey, Signature, TimePoint, TimePointSec), where Python data is
// packed: 1 written to `out`, 0 not such an object, -1 an exception raised.
int value_object_to_json(PyObject* obj, JsonValue& out);

// `copy` and `pickle` support: __reduce__ of each class, and tovi._restore, which
// rebuilds the objects whose state no constructor takes (microseconds of a TimePoint,
// the chain ID of a linked transaction, signed transactions).
// The __reduce__ method of a class: F(Self<Core>) gives (callable, args). Its docstring
// is CPython's own ("Helper for pickle."), so the stubs do not list it.
template <auto F>
struct pickling : EntryCounts {
    static constexpr int methods = 1;

    template <class Core>
    static PyObject* call(PyObject* self, PyObject*) noexcept {
        return guard(
            [&]() -> PyObject* {
                SharedBorrowOf<Core> borrow(self);
                if (!borrow) return nullptr;
                return F(Self<Core>{self, instance<Core>(self)->value});
            },
            nullptr);
    }

    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_method({"__reduce__", bind_detail::as_method(&call<Core>), METH_NOARGS, "Helper for pickle."});
    }
};

// wait_for's `until` and `timeout` read into `options` (blocking and awaited alike);
// false with the exception set when either is refused.
bool read_wait_options(std::string_view until, std::optional<double> timeout, WaitOptions& options);

PyObject* reduce_name(Self<Name> self);
PyObject* reduce_abi(Self<ABI> self);
PyObject* reduce_time_point(Self<TimePoint> self);
PyObject* reduce_time_point_sec(Self<TimePointSec> self);
PyObject* reduce_public_key(Self<PublicKey> self);
PyObject* reduce_private_key(Self<PrivateKey> self);
PyObject* reduce_signature(Self<tovi::Signature> self);
PyObject* reduce_symbol(Self<Symbol> self);
PyObject* reduce_asset(Self<Asset> self);
PyObject* reduce_extended_asset(Self<ExtendedAsset> self);
PyObject* reduce_permission_level(Self<PermissionLevel> self);
PyObject* reduce_action(Self<Action> self);
PyObject* reduce_transaction(Self<Transaction> self);
PyObject* reduce_signed_transaction(Self<SignedTransaction> self);
PyMethodDef* restore_function();

}  // namespace tovi::py
