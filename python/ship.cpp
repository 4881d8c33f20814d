// The submodule tovi.ship: the node's state-history feed as an iterator of blocks and
// forks (BlockStream, Block, Fork). The stream is the core's (tovi/ship/stream.hpp);
// payloads are read here, when asked for, with the node's ABI through the one walk
// (codec::decode).
#include "codec/codec.hpp"
#include "convert.hpp"
#include "module.hpp"
#include "support/detach.hpp"
#include "tovi/ship/payloads.hpp"

namespace tovi::py {
namespace {

// Block IDs appear in Python as hex text.
std::string id_text(const ship::BlockId& id) { return to_hex(id); }

// Builds the stream's options in this order: the endpoint first, then the fallbacks, range checks
// of the block numbers and window, the core's own check_options, and finally the stream. The
// optional client is kept so that contract ABIs missing from the feed can be fetched later.
PyObject* make_stream(std::string_view endpoint, PyObject* fallbacks, std::int64_t start_block,
                      std::optional<std::int64_t> end_block, bool irreversible_only, bool fetch_block, bool fetch_traces,
                      bool fetch_deltas, std::int64_t window, std::optional<double> timeout,
                      std::optional<double> connect_timeout, std::optional<double> stall_timeout, int retries,
                      const ClientHandle* client) {
    ship::StreamOptions options;
    options.endpoints.emplace_back(endpoint);
    if (!text_list(fallbacks, options.endpoints)) {
        // A fallbacks value that text_list refuses keeps its exception, with a note naming the
        // "fallbacks" argument.
        add_processing_note("fallbacks");
        return nullptr;
    }
    // Block numbers must fit in 32 bits. For example, -1 or 4294967296 raises ValueError naming
    // the argument and its value.
    auto block_number = [](std::int64_t n, const char* what, std::uint32_t& out) {
        if (n < 0 || n > 0xffffffffLL) {
            PyErr_Format(PyExc_ValueError, "%s must be a block number from 0 to 4294967295, not %lld", what,
                         static_cast<long long>(n));
            return false;
        }
        out = static_cast<std::uint32_t>(n);
        return true;
    };
    if (!block_number(start_block, "start_block", options.start_block)) return nullptr;
    // end_block is checked only when given; otherwise the options keep their own end_block.
    if (end_block && !block_number(*end_block, "end_block", options.end_block)) return nullptr;
    // window is limited to 1..1024 here, before the core's checks, so its cast to 32 bits cannot
    // wrap.
    if (window < 1 || window > 1024) {
        PyErr_Format(PyExc_ValueError, "window must be from 1 to 1024 blocks, not %lld", static_cast<long long>(window));
        return nullptr;
    }
    options.window = static_cast<std::uint32_t>(window);
    options.irreversible_only = irreversible_only;
    options.fetch_block = fetch_block;
    options.fetch_traces = fetch_traces;
    options.fetch_deltas = fetch_deltas;
    options.timeout = timeout;
    options.connect_timeout = connect_timeout;
    options.stall_timeout = stall_timeout;
    options.retries = retries;
    if (auto checked = ship::check_options(options); !checked) return raise_error(Op::Any, checked.error());
    auto stream = ship::BlockStream::make(std::move(options));
    if (!stream) return raise_error(Op::Any, stream.error());
    std::optional<ClientHandle> node;
    if (client != nullptr) node = *client;
    return make<ShipStream>(ShipStream{std::move(*stream), std::move(node)});
}

// Returning null with no exception set ends Python's iteration. A Block carries the stream's
// current ABI, the shared contract-ABI table and the client, so its payloads can be read later
// without the stream.
PyObject* stream_next(ShipStream& s) {
    auto event = detached([&](AbortCheck abort) { return s.stream.next(abort); });
    if (!event) return raise_error(Op::Any, event.error());
    if (!*event) return nullptr;  // the end
    // Each event is either a Block or a Fork; anything that is not a Block is taken as a Fork.
    if (auto* block = std::get_if<ship::Block>(&**event))
        return make<ShipBlock>(ShipBlock{std::move(*block), s.stream.abi(), s.stream.contracts(), s.client});
    return make<ship::Fork>(std::move(std::get<ship::Fork>(**event)));
}

// None while the stream holds no ABI of the node.
PyObject* stream_abi(const ShipStream& s) {
    if (!s.stream.abi()) Py_RETURN_NONE;
    return make<ABI>(*s.stream.abi());
}
std::string stream_endpoint(const ShipStream& s) { return s.stream.endpoint(); }
std::uint64_t stream_connections(const ShipStream& s) { return s.stream.connections(); }
std::string stream_text(const ShipStream& s) { return "<tovi.ship.BlockStream: " + s.stream.endpoint() + ">"; }

// ---- Block

std::uint32_t block_number(const ShipBlock& b) { return b.block.this_block.block_num; }
std::string block_id(const ShipBlock& b) { return id_text(b.block.this_block.block_id); }
// None when the block carries no previous block.
PyObject* block_previous(const ShipBlock& b) {
    if (!b.block.prev_block) Py_RETURN_NONE;
    return new_str(id_text(b.block.prev_block->block_id));
}
std::uint32_t block_head(const ShipBlock& b) { return b.block.head.block_num; }
std::string block_head_id(const ShipBlock& b) { return id_text(b.block.head.block_id); }
std::uint32_t block_lib(const ShipBlock& b) { return b.block.last_irreversible.block_num; }
std::string block_lib_id(const ShipBlock& b) { return id_text(b.block.last_irreversible.block_id); }

// Shared by the raw_* getters: an absent payload is None, not empty bytes.
PyObject* optional_bytes(const std::optional<Bytes>& bytes) {
    if (!bytes) Py_RETURN_NONE;
    return new_bytes(bytes->span());
}
PyObject* block_raw_block(const ShipBlock& b) { return optional_bytes(b.block.block); }
PyObject* block_raw_traces(const ShipBlock& b) { return optional_bytes(b.block.traces); }
PyObject* block_raw_deltas(const ShipBlock& b) { return optional_bytes(b.block.deltas); }

// One payload read whole as `type` with the node's ABI, or None when absent.
PyObject* decode_payload(const ShipBlock& b, const std::optional<Bytes>& bytes, std::string_view type) {
    // A SourceError means Python itself failed and already set the exception, so it is passed on
    // rather than raised again.
    if (!bytes) Py_RETURN_NONE;
    auto value = codec::decode(*b.abi, type, bytes->span(), true);
    if (!value) {
        if (value.error().kind == ABIError::Kind::SourceError) return nullptr;
        return raise_error(Op::Any, value.error());
    }
    return *value;
}


// ---- the contracts' payloads

// The ABI of `account` as of the block, from the feed, else from the node (once per
// account; its current ABI stands for every block the feed said nothing about). Null
// with `reason` set when there is none.
std::shared_ptr<const ABI> contract_abi(const ShipBlock& b, std::string_view account_text, std::string& reason) {
    auto account = Name::make(account_text);
    // An account text that is not a valid name yields no ABI, with the name's own error as the
    // reason.
    if (!account) {
        reason = account.error().message();
        return nullptr;
    }
    const std::uint32_t block_num = b.block.this_block.block_num;
    ship::ContractABIs::Found found = b.contracts->find(*account, block_num);
    if (!found.known && b.client) {
        auto fetched = detached([&](AbortCheck abort) { return fetch_abi(**b.client, (*b.client)->abi_cache(), *account, false, abort); });
        if (fetched) b.contracts->put(*account, 0, *fetched);
        else b.contracts->put(*account, 0, nullptr, "the node gave no ABI: " + full_error_message(fetched.error()));
        found = b.contracts->find(*account, block_num);
    }
    if (found.abi) return found.abi;
    // An explicit reason stored with the entry wins. Otherwise the message tells "known, but no
    // ABI at this block" apart from "never in the feed", and mentions a missing client.
    if (!found.reason.empty()) reason = found.reason;
    else if (found.known) reason = "no ABI for " + std::string(account_text) + " at block " + std::to_string(block_num);
    else reason = "no ABI for " + std::string(account_text) + " in the feed" + (b.client ? "" : " (and no client to ask the node)");
    return nullptr;
}

// Replaces `holder[key]` (the payload's hex) with its value read as `type` of `abi`;
// when it cannot be, with its bytes, and `holder[key + "_error"]` says why. False with
// an exception set (Python failed).
bool decode_member(PyObject* holder, const char* key, const ABI* abi, const std::string* type, std::string reason) {
    // A key that is missing or not a str is left as it is and counts as success, so a payload
    // already replaced or absent passes through.
    PyObject* hex_obj = PyDict_GetItemString(holder, key);
    std::string_view hex;
    if (hex_obj == nullptr || !PyUnicode_Check(hex_obj)) return true;
    if (!str_view(hex_obj, hex)) return false;
    auto bytes = Bytes::from_hex(hex);  // the decoder's own hex
    // The hex came from the decoder itself, so text that does not parse is an internal fault
    // (Fatal), not a user error.
    if (!bytes) throw Fatal("a payload is not hex");
    if (abi != nullptr && type != nullptr) {
        auto value = codec::decode(*abi, *type, bytes->span(), true);
        if (value) {
            Ref decoded(*value);
            return PyDict_SetItemString(holder, key, decoded.get()) == 0;
        }
        if (value.error().kind == ABIError::Kind::SourceError) return false;
        // A decoding failure other than a Python one falls back to raw bytes, with the error's
        // full message as the reason.
        reason = full_error_message(value.error());
    }
    Ref raw(new_bytes(bytes->span()));
    Ref why(new_str(reason));
    if (!raw || !why) return false;
    // For example, key "data" gets the sibling "data_error" holding the reason, next to the raw
    // bytes.
    const std::string error_key = std::string(key) + "_error";
    return PyDict_SetItemString(holder, key, raw.get()) == 0 && PyDict_SetItemString(holder, error_key.c_str(), why.get()) == 0;
}

// Gives an empty view when the key is missing or is not a str, so callers then get a name error or
// a missing ABI rather than a crash.
std::string_view dict_text(PyObject* dict, const char* key) {
    PyObject* item = PyDict_GetItemString(dict, key);
    std::string_view text;
    if (item == nullptr || !PyUnicode_Check(item) || !str_view(item, text)) return {};
    return text;
}

// Each action's data and return value read with its contract's ABI.
bool decode_actions(const ShipBlock& b, PyObject* traces) {
    // Each trace is a [variant name, value] pair, and item 1 is the value's dict. Lists that are
    // absent or of the wrong type are skipped.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(traces); ++i) {
        PyObject* trace = PyList_GET_ITEM(PyList_GET_ITEM(traces, i), 1);
        PyObject* actions = PyDict_GetItemString(trace, "action_traces");
        if (actions == nullptr || !PyList_Check(actions)) continue;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(actions); ++k) {
            PyObject* action_trace = PyList_GET_ITEM(PyList_GET_ITEM(actions, k), 1);
            PyObject* act = PyDict_GetItemString(action_trace, "act");
            if (act == nullptr) continue;
            const std::string_view account = dict_text(act, "account");
            auto action = Name::make(dict_text(act, "name"));
            std::string reason;
            // The ABI is looked up for each action, but contract_abi consults the shared table
            // first, so the node is asked at most once per account.
            std::shared_ptr<const ABI> abi = contract_abi(b, account, reason);
            const std::string* data_type = nullptr;
            const std::string* result_type = nullptr;
            // Both reasons start as the ABI's own reason and are replaced only when the ABI exists
            // but lacks that action's type or result.
            std::string data_reason = reason, result_reason = reason;
            if (abi && action) {
                data_type = abi->action_type(*action);
                result_type = abi->action_result_type(*action);
                if (data_type == nullptr)
                    data_reason = "the ABI of " + std::string(account) + " has no action " + action->to_string();
                if (result_type == nullptr)
                    result_reason = "the ABI of " + std::string(account) + " declares no result for " + action->to_string();
            }
            if (!decode_member(act, "data", abi.get(), data_type, data_reason)) return false;
            // A return value belongs to the contract that ran (the receiver of the
            // action's own trace); notifications return nothing.
            PyObject* returned = PyDict_GetItemString(action_trace, "return_value");
            std::string_view returned_hex;
            // An empty return_value hex means nothing was returned. It becomes empty bytes with no
            // "_error" key, instead of being decoded and failing.
            if (returned != nullptr && PyUnicode_Check(returned) && str_view(returned, returned_hex) && returned_hex.empty()) {
                Ref empty(PyBytes_FromStringAndSize("", 0));
                if (!empty || PyDict_SetItemString(action_trace, "return_value", empty.get()) < 0) return false;
            } else if (!decode_member(action_trace, "return_value", abi.get(), result_type, result_reason)) {
                return false;
            }
        }
    }
    return true;
}

// Each contract row's value read as its table's type in its contract's ABI.
bool decode_contract_rows(const ShipBlock& b, PyObject* rows) {
    // Rows here have already been read into [variant, dict] pairs by block_deltas, so anything
    // that is not a two-item list is skipped.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(rows); ++k) {
        PyObject* data = PyDict_GetItemString(PyList_GET_ITEM(rows, k), "data");
        if (data == nullptr || !PyList_Check(data) || PyList_GET_SIZE(data) != 2) continue;
        PyObject* row = PyList_GET_ITEM(data, 1);
        const std::string_view code = dict_text(row, "code");
        auto table = Name::make(dict_text(row, "table"));
        std::string reason;
        std::shared_ptr<const ABI> abi = contract_abi(b, code, reason);
        const std::string* type = nullptr;
        if (abi && table) {
            type = abi->table_type(*table);
            // The ABI exists but does not name the table: the row keeps its bytes, with this
            // reason.
            if (type == nullptr) reason = "the ABI of " + std::string(code) + " has no table " + table->to_string();
        }
        if (!decode_member(row, "value", abi.get(), type, reason)) return false;
    }
    return true;
}

PyObject* block_signed_block(const ShipBlock& b) { return decode_payload(b, b.block.block, "signed_block"); }
PyObject* block_traces(const ShipBlock& b) {
    // The whole trace list is read with the node's ABI first; only then is each action's data
    // decoded with its own contract's ABI.
    Ref traces(decode_payload(b, b.block.traces, "transaction_trace[]"));
    if (!traces || traces.get() == Py_None) return traces.release();
    if (!decode_actions(b, traces.get())) return nullptr;
    return traces.release();
}

// The deltas, each row's `data` read as the ship type the delta names (its table:
// "account", "contract_row", ...). A contract_row's own `value` stays as its bytes'
// hex: only the contract's ABI can read it.
PyObject* block_deltas(const ShipBlock& b) {
    Ref deltas(decode_payload(b, b.block.deltas, "table_delta[]"));
    if (!deltas || deltas.get() == Py_None) return deltas.release();
    const Py_ssize_t n = PyList_GET_SIZE(deltas.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        // ["table_delta_v0", {"name": ..., "rows": [{"present": ..., "data": hex}, ...]}]
        PyObject* pair = PyList_GET_ITEM(deltas.get(), i);
        PyObject* delta = PyList_GET_ITEM(pair, 1);
        PyObject* name = PyDict_GetItemString(delta, "name");
        PyObject* rows = PyDict_GetItemString(delta, "rows");
        std::string_view table;
        if (name == nullptr || rows == nullptr || !str_view(name, table)) return nullptr;
        const Py_ssize_t count = PyList_GET_SIZE(rows);
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* row = PyList_GET_ITEM(rows, k);
            PyObject* data = PyDict_GetItemString(row, "data");
            std::string_view hex;
            if (data == nullptr || !str_view(data, hex)) return nullptr;
            auto bytes = Bytes::from_hex(hex);  // the decoder's own hex
            if (!bytes) throw Fatal("a row's data is not hex");
            auto value = codec::decode(*b.abi, table, bytes->span(), true);
            if (!value) {
                if (value.error().kind == ABIError::Kind::SourceError) return nullptr;
                raise_error(Op::Any, value.error());
                add_note("in the row " + std::to_string(k) + " of the delta of table " + std::string(table));
                return nullptr;
            }
            Ref decoded(*value);
            if (PyDict_SetItemString(row, "data", decoded.get()) < 0) return nullptr;
        }
        // Contract rows are read only after every row's data has become a [variant, dict] pair,
        // since decode_contract_rows expects that shape.
        if (table == "contract_row" && !decode_contract_rows(b, rows)) return nullptr;
    }
    return deltas.release();
}

// Each action trace in its binary form (an `action_trace` variant), for
// ABI.decode_columns over many blocks.
PyObject* block_raw_actions(const ShipBlock& b) {
    // No trace payload gives an empty list, not None, so the result can always be iterated.
    if (!b.block.traces) return PyList_New(0);
    auto pieces = ship::action_traces(*b.abi, b.block.traces->span());
    if (!pieces) return raise_error(Op::Any, pieces.error());
    Ref list(PyList_New(static_cast<Py_ssize_t>(pieces->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < pieces->size(); ++i) {
        PyObject* item = new_bytes((*pieces)[i].span());
        if (item == nullptr) return nullptr;
        // PyList_SET_ITEM takes over the item's reference. If a later item fails, the partly
        // filled list is released with its unset slots still null.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Only the first 16 hex characters of the ID are shown, with the block number.
std::string block_text(const ShipBlock& b) {
    return "<tovi.ship.Block: " + std::to_string(b.block.this_block.block_num) + " " +
           id_text(b.block.this_block.block_id).substr(0, 16) + ">";
}

// ---- Fork

PyObject* fork_rolled_back(const ship::Fork& f) {
    // Each rolled-back block becomes a (block_num, id) tuple. The "N" format takes over new_str's
    // reference, and a null from new_str makes Py_BuildValue fail.
    Ref list(PyList_New(static_cast<Py_ssize_t>(f.rolled_back.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < f.rolled_back.size(); ++i) {
        PyObject* item = Py_BuildValue("(kN)", static_cast<unsigned long>(f.rolled_back[i].block_num),
                                       new_str(id_text(f.rolled_back[i].block_id)));
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}
// The number of the last rolled-back entry, or 0 when the list is empty.
std::uint32_t fork_block_num(const ship::Fork& f) { return f.rolled_back.empty() ? 0 : f.rolled_back.back().block_num; }
std::string fork_text(const ship::Fork& f) {
    return "<tovi.ship.Fork: " + std::to_string(f.rolled_back.size()) + " blocks from " +
           std::to_string(fork_block_num(f)) + " rolled back>";
}

const ClassDef<ShipStream,
               constructor<"tovi.ship.BlockStream", &make_stream>,
               iterator_slots<&stream_next>,
               getter<"tovi.ship.BlockStream.abi", &stream_abi>,
               getter<"tovi.ship.BlockStream.endpoint", &stream_endpoint>,
               getter<"tovi.ship.BlockStream.connections", &stream_connections>,
               repr_slot<&stream_text>>
    stream_class{"tovi.ship.BlockStream"};

const ClassDef<ShipBlock,
               doc<"tovi.ship.Block">,
               getter<"tovi.ship.Block.number", &block_number>,
               getter<"tovi.ship.Block.id", &block_id>,
               getter<"tovi.ship.Block.previous", &block_previous>,
               getter<"tovi.ship.Block.head", &block_head>,
               getter<"tovi.ship.Block.head_id", &block_head_id>,
               getter<"tovi.ship.Block.last_irreversible", &block_lib>,
               getter<"tovi.ship.Block.last_irreversible_id", &block_lib_id>,
               getter<"tovi.ship.Block.raw_block", &block_raw_block>,
               getter<"tovi.ship.Block.raw_traces", &block_raw_traces>,
               getter<"tovi.ship.Block.raw_deltas", &block_raw_deltas>,
               method<"tovi.ship.Block.signed_block", &block_signed_block>,
               method<"tovi.ship.Block.traces", &block_traces>,
               method<"tovi.ship.Block.deltas", &block_deltas>,
               method<"tovi.ship.Block.raw_actions", &block_raw_actions>,
               repr_slot<&block_text>>
    block_class{"tovi.ship.Block"};

const ClassDef<ship::Fork,
               doc<"tovi.ship.Fork">,
               getter<"tovi.ship.Fork.rolled_back", &fork_rolled_back>,
               getter<"tovi.ship.Fork.block_num", &fork_block_num>,
               repr_slot<&fork_text>>
    fork_class{"tovi.ship.Fork"};

}  // namespace

TypeSlot& Class<ShipStream>::slot() {
    static TypeSlot slot(stream_class.spec());
    return slot;
}
TypeSlot& Class<ShipBlock>::slot() {
    static TypeSlot slot(block_class.spec());
    return slot;
}
TypeSlot& Class<ship::Fork>::slot() {
    static TypeSlot slot(fork_class.spec());
    return slot;
}

// Records the main thread before any class is added, then adds the three classes in order,
// stopping at the first failure.
int exec_ship(PyObject* module) {
    if (remember_main_thread() < 0) return -1;
    if (add_class<ShipStream>(module) < 0) return -1;
    if (add_class<ShipBlock>(module) < 0) return -1;
    return add_class<ship::Fork>(module);
}

}  // namespace tovi::py
