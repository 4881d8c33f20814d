// tovi.api's table scans: APIClient.table and APIClient.scopes, and the iterators they
// return (TableScan, ScopeScan). The paging is the core's (tovi/api/table.hpp); rows
// are read here with the contract's ABI through the one walk (codec::decode).
#include "codec/codec.hpp"
#include "convert.hpp"
#include "module.hpp"
#include "support/detach.hpp"
#include "tovi/abi/fetch.hpp"

namespace tovi::py {

// Turns a TableError into a raised exception and always returns nullptr, so callers can return its
// result directly from a Python entry point.
PyObject* raise_table(const TableError& e) {
    // A failed request raises as the client's own requests do.
    if (e.http) return raise_error(Op::Any, *e.http);
    return raise_error(Op::Any, e);
}

// Builds the Python object for one table row. The row's bytes are decoded with the ABI and row
// type that set_table_abi stored in the cursor.
PyObject* table_row_object(const TableCursor& cursor, const TableRow& row) {
    auto value = codec::decode(*cursor.abi, cursor.row_type, row.data.span(), true);
    if (!value) {
        // A SourceError comes back as nullptr with no new exception raised over it, so whatever
        // exception the decoding left stands. Every other ABI error is raised here.
        if (value.error().kind == ABIError::Kind::SourceError) return nullptr;
        return raise_error(Op::Any, value.error());
    }
    Ref data(*value);
    // Without payers the row is just its decoded value. With payers it is a pair (data, payer),
    // and both Refs still own their objects because PyTuple_Pack takes its own references.
    if (!cursor.payers) return data.release();
    Ref payer(new_str(row.payer));
    if (!payer) return nullptr;
    return PyTuple_Pack(2, data.get(), payer.get());
}

// A scope row becomes a dict with the fixed keys code, scope, table, payer and count, built as a
// JSON object and converted once.
PyObject* scope_row_object(const ScopeRow& scope) {
    JsonObject out;
    out.push_back_unchecked("code", scope.code.to_string());
    out.push_back_unchecked("scope", scope.scope);
    out.push_back_unchecked("table", scope.table.to_string());
    out.push_back_unchecked("payer", scope.payer);
    out.push_back_unchecked("count", std::uint64_t{scope.count});
    return to_py(JsonValue(std::move(out)));
}

namespace {

// A key, index or scope given as a str or an int: its text (an int in decimal).
bool key_text(PyObject* value, std::string& out) {
    // A bool is refused even though it is an int subclass, so True raises NotTableKey instead of
    // becoming the text "True". An int such as 42 becomes "42" through str().
    if (PyUnicode_Check(value)) {
        std::string_view text;
        if (!str_view(value, text)) return false;
        out = text;
        return true;
    }
    if (PyLong_Check(value) && !PyBool_Check(value)) {
        Ref text(PyObject_Str(value));
        if (!text) return false;
        std::string_view view;
        if (!str_view(text.get(), view)) return false;
        out = view;
        return true;
    }
    raise_own(Op::Any, Failure::NotTableKey, value);
    return false;
}

bool page_size_of(std::int64_t page_size, std::uint32_t& out) {
    // Any page size outside 1..TableQuery::max_page_size raises PageSize with the number as text;
    // for example, 0 gives "0".
    if (page_size < 1 || page_size > TableQuery::max_page_size) {
        raise_table(TableError::make(TableError::Kind::PageSize, std::to_string(page_size)));
        return false;
    }
    out = static_cast<std::uint32_t>(page_size);
    return true;
}

// A bound given as None, a str or an int, as the node reads it for the key type.
bool bound_of(PyObject* value, TableKeyType type, const char* param, std::string_view what, std::string& out) {
    // None leaves `out` as it was, so the query keeps its unset bound.
    if (value == Py_None) return true;
    std::string text;
    if (!key_text(value, text)) {
        // The note names which argument (lower or upper) was wrong on top of the NotTableKey
        // error.
        add_processing_note(param);
        return false;
    }
    // The bound is read against the query's key type, so parse_key_type must have run before
    // either bound is read.
    auto bound = table_bound(type, text, what);
    if (!bound) {
        raise_table(bound.error());
        return false;
    }
    out = std::move(*bound);
    return true;
}

// The scan's next row into `row`; the node is asked, without the interpreter lock, only
// when the rows at hand are used up. False with an exception set.
template <class Scan, class Row>
bool next_row(Scan& scan, Result<const Row*, TableError>& row) {
    if (!scan.needs_page()) {
        row = scan.next();
        return true;
    }
    // Only the path that needs a new page goes through detached; rows already fetched are handed
    // out without leaving the lock.
    row = detached([&](AbortCheck abort) { return scan.next(abort); });
    return true;
}

PyObject* table_next(TableCursor& cursor) {
    Result<const TableRow*, TableError> row = nullptr;
    if (!next_row(cursor.scan, row)) return nullptr;
    if (!row) return raise_table(row.error());
    // Returning nullptr with no exception set ends Python's iteration.
    if (*row == nullptr) return nullptr;  // the end
    return table_row_object(cursor, **row);
}

PyObject* scope_next(ScopeCursor& cursor) {
    Result<const ScopeRow*, TableError> row = nullptr;
    if (!next_row(cursor.scan, row)) return nullptr;
    if (!row) return raise_table(row.error());
    if (*row == nullptr) return nullptr;
    return scope_row_object(**row);
}

// Example: "<tovi.api.TableScan: CODE TABLE scope SCOPE>", with the query's code, table and scope.
std::string table_text(const TableCursor& cursor) {
    const TableQuery& q = cursor.scan.query();
    return "<tovi.api.TableScan: " + q.code.to_string() + " " + q.table.to_string() + " scope " + q.scope + ">";
}

std::string scope_text(const ScopeCursor&) { return "<tovi.api.ScopeScan>"; }

// Both classes are iterators whose next slot is table_next or scope_next; the cursor held inside
// each object carries the scan state between calls.
const ClassDef<TableCursor, doc<"tovi.api.TableScan">, iterator_slots<&table_next>, repr_slot<&table_text>>
    table_class{"tovi.api.TableScan"};
const ClassDef<ScopeCursor, doc<"tovi.api.ScopeScan">, iterator_slots<&scope_next>, repr_slot<&scope_text>>
    scope_class{"tovi.api.ScopeScan"};

}  // namespace

// The fields are filled in order and the function stops at the first bad argument, so on false
// `query` may be partly set and must be discarded.
bool read_table_query(std::string_view code, std::string_view table, PyObject* scope, PyObject* index,
                      std::string_view key_type, PyObject* lower, PyObject* upper, bool reverse,
                      std::int64_t page_size, TableQuery& query) {
    auto code_name = Name::make(code);
    if (!code_name) {
        raise_error(Op::Any, code_name.error());
        return false;
    }
    auto table_name = Name::make(table);
    if (!table_name) {
        raise_error(Op::Any, table_name.error());
        return false;
    }
    query.code = *code_name;
    query.table = *table_name;
    // Without a scope, the scan uses the contract's own name as its scope.
    if (scope == Py_None) {
        query.scope = query.code.to_string();
    } else if (!key_text(scope, query.scope)) {
        add_processing_note("scope");
        return false;
    }
    std::string index_text;
    if (!key_text(index, index_text)) {
        add_processing_note("index");
        return false;
    }
    // A str and an int index both reach parse_index as text, so 2 and "2" name the same index.
    auto position = parse_index(index_text);
    if (!position) {
        raise_table(position.error());
        return false;
    }
    query.index = *position;
    auto type = parse_key_type(key_type);
    if (!type) {
        raise_table(type.error());
        return false;
    }
    query.key_type = *type;
    if (!bound_of(lower, query.key_type, "lower", "lower bound", query.lower)) return false;
    if (!bound_of(upper, query.key_type, "upper", "upper bound", query.upper)) return false;
    query.reverse = reverse;
    return page_size_of(page_size, query.page_size);
}

// row_type points into the ABI, and its text is copied into the cursor before the ABI is moved in
// beside it.
bool set_table_abi(TableCursor& cursor, std::shared_ptr<const ABI> abi) {
    const TableQuery& query = cursor.scan.query();
    const std::string* row_type = abi->table_type(query.table);
    if (row_type == nullptr) {
        raise_table(TableError::make(TableError::Kind::NoTable, query.table.to_string(), query.code.to_string()));
        return false;
    }
    cursor.row_type = *row_type;
    cursor.abi = std::move(abi);
    return true;
}

PyObject* client_table(const ClientHandle& client, std::string_view code, std::string_view table, PyObject* scope,
                       PyObject* index, std::string_view key_type, PyObject* lower, PyObject* upper, bool reverse,
                       std::int64_t page_size, bool payers) {
    TableQuery query;
    if (!read_table_query(code, table, scope, index, key_type, lower, upper, reverse, page_size, query))
        return nullptr;
    // The ABI is fetched before any row is asked for, so an unknown table fails in the call itself
    // rather than on the first next().
    auto abi = detached([&](AbortCheck abort) { return fetch_abi(*client, client->abi_cache(), query.code, false, abort); });
    if (!abi) return raise_fetch_abi(abi.error());
    // The cursor starts with no ABI and an empty row type; set_table_abi fills both or the cursor
    // is dropped.
    TableCursor cursor{TableScan(client, std::move(query)), nullptr, {}, payers};
    if (!set_table_abi(cursor, std::move(*abi))) return nullptr;
    return make<TableCursor>(std::move(cursor));
}

bool read_scope_query(std::string_view code, std::optional<std::string_view> table,
                      std::optional<std::string_view> lower, std::optional<std::string_view> upper, bool reverse,
                      std::int64_t page_size, ScopeQuery& query) {
    auto code_name = Name::make(code);
    if (!code_name) {
        raise_error(Op::Any, code_name.error());
        return false;
    }
    query.code = *code_name;
    // Without a table name, query.table keeps its default and the scan is not narrowed to one
    // table.
    if (table) {
        auto table_name = Name::make(*table);
        if (!table_name) {
            raise_error(Op::Any, table_name.error());
            return false;
        }
        query.table = *table_name;
    }
    if (lower) query.lower = *lower;
    if (upper) query.upper = *upper;
    query.reverse = reverse;
    return page_size_of(page_size, query.page_size);
}

PyObject* client_scopes(const ClientHandle& client, std::string_view code, std::optional<std::string_view> table,
                        std::optional<std::string_view> lower, std::optional<std::string_view> upper, bool reverse,
                        std::int64_t page_size) {
    ScopeQuery query;
    if (!read_scope_query(code, table, lower, upper, reverse, page_size, query)) return nullptr;
    // Scope rows need no ABI, so nothing is fetched before the scan is wrapped.
    return make<ScopeCursor>(ScopeCursor{ScopeScan(client, std::move(query))});
}

// The function-local static builds each Python type once, on first use, from the class definition
// above.
TypeSlot& Class<TableCursor>::slot() {
    static TypeSlot slot(table_class.spec());
    return slot;
}

TypeSlot& Class<ScopeCursor>::slot() {
    static TypeSlot slot(scope_class.spec());
    return slot;
}

// The table class is added first; the first failure returns -1, so ScopeScan is not added when
// TableScan fails.
int add_table_classes(PyObject* module) {
    if (add_class<TableCursor>(module) < 0) return -1;
    return add_class<ScopeCursor>(module);
}

}  // namespace tovi::py
