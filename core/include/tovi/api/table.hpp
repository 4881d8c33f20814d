// Table scans: every row of a contract table in one scope, fetched page by page through
// /v1/chain/get_table_rows in the binary form (`json: false`), in key order or the
// reverse, on the primary index or a secondary one; and every scope of a contract's
// tables through /v1/chain/get_table_by_scope.
//
// How the node pages, and what a scan does about it:
// - A page ends at `limit` rows or at the node's deadline, with `more` and `next_key`,
//   the key of the first row left out. Both bounds are inclusive, so the next page
//   starts at next_key: as `lower_bound` going forward, as `upper_bound` in reverse.
// - On a secondary index next_key is a secondary key, and a page that starts there
//   starts at the lowest primary key of that value (the highest in reverse): the rows
//   of that value already returned come again. They are the tail of what was returned
//   and the head of the new page, and are skipped. When more rows share one value than
//   a page holds, the page is widened by page_size until it reaches past them.
// - A page that brings nothing new at the same key, while the node already returned
//   fewer rows than asked, cannot advance: the scan ends with TableError::Stalled
//   rather than asking again forever.
// - get_table_by_scope's `more` is the scope to start the next page at (a string, ""
//   at the end); a page that starts there lists that scope's tables from the first
//   again, and those already given are skipped. The node counts the tables it passes
//   over against `limit`, those a `table` filter leaves out too, so a page may list
//   nothing and still advance; one that neither lists nor advances is widened.
// - Bounds are sent as the node reads them: names and primary keys as decimal uint64
//   (the node reads a "name" bound as a name, while its next_key is decimal), every
//   other key type in the node's own encoding (i128: decimal or 0x-hex; i256: 0x-hex;
//   float64/float128: a decimal number; sha256/ripemd160: hex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/api/client.hpp"
#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"
#include "tovi/name.hpp"

namespace tovi {

class TableError final : public Error {
public:
    enum class Kind {
        Http,      // the request failed; `http` holds the client's error (also the source)
        KeyType,   // "unknown key type '{text}': expected one of i64, name, i128, i256, float64, float128, sha256, ripemd160"
        Index,     // "invalid index '{text}': expected 1 to 10, primary, secondary, ... or tenth"
        Bound,     // "invalid {what} '{text}' for key type {key_type}"
        PageSize,  // "page_size must be from 1 to {max}, not {text}"
        Answer,    // "unexpected answer of {path}: {text}" (shortened)
        Stalled,   // "the table scan cannot advance: the node returned no new row at key '{text}' ({what})"
        NoTable,   // "table '{text}' is not in the ABI of '{what}'"
    };
    static TableError http_error(HttpError source);
    static TableError make(Kind kind, std::string text, std::string what = {}, std::string key_type = {}) {
        TableError e(kind);
        e.text = std::move(text);
        e.what = std::move(what);
        e.key_type = std::move(key_type);
        return e;
    }

    std::string message() const override;
    Kind kind;
    std::string text;
    std::string what;
    std::string key_type;
    std::optional<HttpError> http;

private:
    explicit TableError(Kind k) : kind(k) {}
};

// The key types the node takes for `key_type`.
enum class TableKeyType : std::uint8_t { I64, Name, I128, I256, Float64, Float128, Sha256, Ripemd160 };

Result<TableKeyType, TableError> parse_key_type(std::string_view text);
std::string_view key_type_text(TableKeyType type) noexcept;
// "primary" (1) ... "tenth" (10), or the number itself.
Result<unsigned, TableError> parse_index(std::string_view text);
// A bound as the node reads it for this key type (see above); `what` names it in errors
// ("lower bound").
Result<std::string, TableError> table_bound(TableKeyType type, std::string_view text, std::string_view what);

struct TableQuery {
    Name code;
    std::string scope;  // as the node takes it: a name, a symbol code, a number
    Name table;
    unsigned index = 1;  // 1: the primary index
    TableKeyType key_type = TableKeyType::I64;
    std::string lower;  // node encodings (table_bound), empty for none
    std::string upper;
    bool reverse = false;
    std::uint32_t page_size = 100;

    static constexpr std::uint32_t max_page_size = 1'000'000;
};

struct TableRow {
    Bytes data;
    std::string payer;
};

// The rows of a paged answer handed out one at a time: what both scans keep between
// pages.
template <class Row>
class PagedRows {
public:
    // The next row, or null at the end; valid until the next call. `fetch` is asked for
    // another page while no row is at hand and the answers have not ended.
    template <class Fetch>
    Result<const Row*, TableError> next(Fetch&& fetch) {
        while (needs_page())
            if (auto fetched = fetch(); !fetched) return std::unexpected(std::move(fetched.error()));
        return take();
    }
    // The next row at hand, or null at the end; only once needs_page() is false.
    const Row* take() {
        if (pending_.empty()) return nullptr;
        current_ = std::move(pending_.front());
        pending_.pop_front();
        return &current_;
    }
    // Whether the rows at hand are used up and another call would ask the node.
    bool needs_page() const noexcept { return pending_.empty() && !done_; }
    void add(Row row) { pending_.push_back(std::move(row)); }
    void end() noexcept { done_ = true; }

private:
    bool done_ = false;
    std::deque<Row> pending_;
    Row current_;
};

class TableScan {
public:
    TableScan(std::shared_ptr<const APIClient> client, TableQuery query);

    // The next row, or null at the end; valid until the next call. A page is fetched
    // when the rows at hand are used up.
    Result<const TableRow*, TableError> next(AbortCheck abort = {});
    // Whether the rows at hand are used up and another call would ask the node.
    bool needs_page() const noexcept { return rows_.needs_page(); }
    const TableQuery& query() const noexcept { return query_; }
    // Pages requested so far.
    std::size_t pages() const noexcept { return pages_; }

    // next() in halves, for a caller that makes the requests itself (a RequestLoop):
    // while needs_page(), the request for the next page (POST path, page_request()) and
    // its answer or error taken in (take_page); then take() hands out the rows at hand,
    // null at the end. A request abandoned leaves the scan as it was.
    static constexpr std::string_view path = "/v1/chain/get_table_rows";
    JsonValue page_request() const;
    Result<void, TableError> take_page(Result<JsonValue, HttpError> answer);
    const TableRow* take() { return rows_.take(); }

private:
    Result<void, TableError> fetch_page(AbortCheck abort);

    std::shared_ptr<const APIClient> client_;
    TableQuery query_;
    std::uint32_t limit_;
    bool restarted_ = false;     // the bound in use is a next_key of the node
    std::string run_key_;        // that next_key
    std::vector<Bytes> tail_;    // rows returned that may have run_key_ as their key
    PagedRows<TableRow> rows_;
    std::size_t pages_ = 0;
};

// One scope of a contract's tables, as get_table_by_scope lists it.
struct ScopeRow {
    Name code;
    std::string scope;
    Name table;
    std::string payer;
    std::uint32_t count = 0;
};

struct ScopeQuery {
    Name code;
    std::optional<Name> table;  // only the scopes of this table
    std::string lower;          // scope names, empty for none
    std::string upper;
    bool reverse = false;
    std::uint32_t page_size = 100;
};

class ScopeScan {
public:
    ScopeScan(std::shared_ptr<const APIClient> client, ScopeQuery query);
    // The next scope, or null at the end; valid until the next call.
    Result<const ScopeRow*, TableError> next(AbortCheck abort = {});
    bool needs_page() const noexcept { return rows_.needs_page(); }

    // next() in halves, as TableScan's.
    static constexpr std::string_view path = "/v1/chain/get_table_by_scope";
    JsonValue page_request() const;
    Result<void, TableError> take_page(Result<JsonValue, HttpError> answer);
    const ScopeRow* take() { return rows_.take(); }

private:
    Result<void, TableError> fetch_page(AbortCheck abort);

    std::shared_ptr<const APIClient> client_;
    ScopeQuery query_;
    std::uint32_t limit_;
    bool restarted_ = false;   // the bound in use is a `more` of the node
    std::vector<Name> seen_;   // tables of that scope already returned
    PagedRows<ScopeRow> rows_;
};

}  // namespace tovi
