// Table and scope scans over a node's pages (see tovi/api/table.hpp for how it pages).
#include "tovi/api/table.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "tovi/symbol.hpp"

namespace tovi {
namespace {

constexpr std::array<std::string_view, 8> key_type_names = {"i64",     "name",     "i128",   "i256",
                                                            "float64", "float128", "sha256", "ripemd160"};
constexpr std::array<std::string_view, 10> index_names = {"primary", "secondary", "tertiary", "fourth", "fifth",
                                                          "sixth",   "seventh",   "eighth",   "ninth",  "tenth"};

// An answer shown in an error: compact JSON, cut at 200 characters.
std::string shown(const JsonValue& answer) {
    std::string text = to_json_string(answer);
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    return text;
}

bool all_of_digits(std::string_view text, std::string_view digits) {
    return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

constexpr std::string_view decimal = "0123456789";
constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";

std::optional<std::uint64_t> read_u64(std::string_view text) {
    std::uint64_t v = 0;
    if (!all_of_digits(text, decimal)) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

bool is_number_text(std::string_view text) {
    double d = 0;
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool hex_of(std::string_view text, std::size_t max_digits, bool exact) {
    if (!all_of_digits(text, hex_digits)) return false;
    return exact ? text.size() == max_digits : text.size() <= max_digits;
}


TableError bad_answer(std::string_view path, const JsonValue& answer) {
    return TableError::make(TableError::Kind::Answer, shown(answer), std::string(path));
}

}  // namespace

TableError TableError::http_error(HttpError source) {
    TableError e(Kind::Http);
    e.http = source;
    e.set_source(std::move(source));
    return e;
}

std::string TableError::message() const {
    switch (kind) {
        case Kind::Http: return "the table request failed";
        case Kind::KeyType:
            return "unknown key type '" + text +
                   "': expected one of i64, name, i128, i256, float64, float128, sha256, ripemd160";
        case Kind::Index:
            return "invalid index '" + text + "': expected 1 to 10, primary, secondary, ... or tenth";
        case Kind::Bound: return "invalid " + what + " '" + text + "' for key type " + key_type;
        case Kind::PageSize:
            return "page_size must be from 1 to " + std::to_string(TableQuery::max_page_size) + ", not " + text;
        case Kind::Answer: return "unexpected answer of " + what + ": " + text;
        case Kind::Stalled:
            return "the table scan cannot advance: the node returned no new row at key '" + text + "' (" + what + ")";
        case Kind::NoTable: return "table '" + text + "' is not in the ABI of '" + what + "'";
    }
    return {};
}

Result<TableKeyType, TableError> parse_key_type(std::string_view text) {
    for (std::size_t i = 0; i < key_type_names.size(); ++i)
        if (key_type_names[i] == text) return static_cast<TableKeyType>(i);
    return std::unexpected(TableError::make(TableError::Kind::KeyType, std::string(text)));
}

std::string_view key_type_text(TableKeyType type) noexcept { return key_type_names[static_cast<std::size_t>(type)]; }

Result<unsigned, TableError> parse_index(std::string_view text) {
    for (std::size_t i = 0; i < index_names.size(); ++i)
        if (index_names[i] == text) return static_cast<unsigned>(i + 1);
    if (auto n = read_u64(text); n && *n >= 1 && *n <= 10) return static_cast<unsigned>(*n);
    return std::unexpected(TableError::make(TableError::Kind::Index, std::string(text)));
}

Result<std::string, TableError> table_bound(TableKeyType type, std::string_view text, std::string_view what) {
    auto refuse = [&] {
        return std::unexpected(TableError::make(TableError::Kind::Bound, std::string(text), std::string(what),
                                                std::string(key_type_text(type))));
    };
    switch (type) {
        case TableKeyType::I64: {
            // As the node reads a uint64 key: a number, a name, or a symbol code (the
            // primary key of token balances).
            if (read_u64(text)) return std::string(text);
            if (auto name = Name::make(text)) return std::to_string(name->value());
            if (auto code = SymbolCode::make(text)) return std::to_string(code->value());
            break;
        }
        case TableKeyType::Name: {
            // Decimal: the node reads a "name" bound as a name, but gives next_key in
            // decimal, so names travel as the i64 they are.
            if (read_u64(text)) return std::string(text);
            auto name = Name::make(text);
            if (name) return std::to_string(name->value());
            break;
        }
        case TableKeyType::I128:
            if (text.starts_with("0x") && hex_of(text.substr(2), 32, false) && text.size() > 2) return std::string(text);
            if (all_of_digits(text, decimal) && text.size() <= 39) return std::string(text);
            break;
        case TableKeyType::I256:
            if (text.starts_with("0x") && hex_of(text.substr(2), 64, true)) return std::string(text);
            if (hex_of(text, 64, true)) return "0x" + std::string(text);
            break;
        case TableKeyType::Float64:
        case TableKeyType::Float128:
            if (is_number_text(text)) return std::string(text);
            break;
        case TableKeyType::Sha256:
            if (hex_of(text, 64, true)) return std::string(text);
            break;
        case TableKeyType::Ripemd160:
            if (hex_of(text, 40, true)) return std::string(text);
            break;
    }
    return refuse();
}

// ---- table rows

TableScan::TableScan(std::shared_ptr<const APIClient> client, TableQuery query)
    : client_(std::move(client)), query_(std::move(query)), limit_(query_.page_size) {}

Result<const TableRow*, TableError> TableScan::next(AbortCheck abort) {
    return rows_.next([&] { return fetch_page(abort); });
}

Result<void, TableError> TableScan::fetch_page(AbortCheck abort) {
    return take_page(client_->call(path, page_request(), abort));
}

JsonValue TableScan::page_request() const {
    const bool secondary = query_.index != 1;
    // Names travel as the uint64 they are (table_bound); on the primary index every key
    // is one.
    const TableKeyType sent_type =
        !secondary || query_.key_type == TableKeyType::Name ? TableKeyType::I64 : query_.key_type;
    JsonObject body;
    body.push_back_unchecked("code", query_.code.to_string());
    body.push_back_unchecked("scope", query_.scope);
    body.push_back_unchecked("table", query_.table.to_string());
    body.push_back_unchecked("json", false);
    body.push_back_unchecked("lower_bound", query_.lower);
    body.push_back_unchecked("upper_bound", query_.upper);
    body.push_back_unchecked("limit", std::uint64_t{limit_});
    body.push_back_unchecked("key_type", std::string(key_type_text(sent_type)));
    body.push_back_unchecked("index_position", std::to_string(query_.index));
    body.push_back_unchecked("encode_type", "dec");
    body.push_back_unchecked("reverse", query_.reverse);
    body.push_back_unchecked("show_payer", true);
    return JsonValue(std::move(body));
}

Result<void, TableError> TableScan::take_page(Result<JsonValue, HttpError> answer) {
    if (!answer) return std::unexpected(TableError::http_error(std::move(answer.error())));
    ++pages_;
    const bool secondary = query_.index != 1;

    const JsonValue* rows = answer->get("rows");
    const JsonValue* more = answer->get("more");
    const JsonValue* next_key = answer->get("next_key");
    if (rows == nullptr || !rows->is_array() || more == nullptr || !more->is_bool() ||
        (more->as_bool() && (next_key == nullptr || !next_key->is_string())))
        return std::unexpected(bad_answer(path, *answer));
    std::vector<TableRow> page;
    page.reserve(rows->as_array().size());
    for (const JsonValue& row : rows->as_array()) {
        const JsonValue* data = row.get("data");
        const JsonValue* payer = row.get("payer");
        if (data == nullptr || !data->is_string() || payer == nullptr || !payer->is_string())
            return std::unexpected(bad_answer(path, *answer));
        auto bytes = Bytes::from_hex(data->as_string());
        if (!bytes) return std::unexpected(bad_answer(path, *answer));
        page.push_back(TableRow{std::move(*bytes), payer->as_string()});
    }

    // Rows of run_key_ already returned head a page that restarts there (secondary
    // indexes only: primary keys are unique). They are the longest tail of what was
    // returned that is also the head of this page.
    std::size_t skip = 0;
    if (restarted_ && secondary) {
        for (std::size_t m = std::min(tail_.size(), page.size()); m > 0; --m) {
            if (std::equal(tail_.end() - static_cast<std::ptrdiff_t>(m), tail_.end(), page.begin(),
                           page.begin() + static_cast<std::ptrdiff_t>(m),
                           [](const Bytes& a, const TableRow& b) { return a == b.data; })) {
                skip = m;
                break;
            }
        }
    }
    const bool fresh = page.size() > skip;
    const bool has_more = more->as_bool();
    const std::string key = has_more ? next_key->as_string() : std::string();
    const bool same_key = restarted_ && has_more && key == run_key_;

    if (has_more && same_key && (!fresh || !secondary)) {
        // A primary key is unique: a page that starts at one and ends before the next
        // made no progress, whatever it held.
        // Nothing new at the same key: a wider page reaches past the rows seen, unless
        // the node already gave fewer rows than asked (its cap or its deadline).
        if (!secondary || page.size() < limit_ || limit_ >= TableQuery::max_page_size)
            return std::unexpected(TableError::make(TableError::Kind::Stalled, key,
                                                    "limit " + std::to_string(limit_) + ", " +
                                                        std::to_string(page.size()) + " rows returned"));
        limit_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{limit_} + query_.page_size, TableQuery::max_page_size));
        return {};
    }

    if (secondary) {
        if (same_key) {
            // The page began at the run's first row: the run seen so far is the page.
            tail_.clear();
            for (const TableRow& row : page) tail_.push_back(row.data);
            // Ask for the rows seen and a page more next time.
            limit_ = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(page.size() + std::uint64_t{query_.page_size}, TableQuery::max_page_size));
        } else {
            tail_.clear();
            for (const TableRow& row : page) tail_.push_back(row.data);
            limit_ = query_.page_size;
        }
    }
    for (std::size_t i = skip; i < page.size(); ++i) rows_.add(std::move(page[i]));

    if (!has_more) {
        rows_.end();
        return {};
    }
    run_key_ = key;
    restarted_ = true;
    (query_.reverse ? query_.upper : query_.lower) = key;
    return {};
}

// ---- scopes

ScopeScan::ScopeScan(std::shared_ptr<const APIClient> client, ScopeQuery query)
    : client_(std::move(client)), query_(std::move(query)), limit_(query_.page_size) {}

Result<const ScopeRow*, TableError> ScopeScan::next(AbortCheck abort) {
    return rows_.next([&] { return fetch_page(abort); });
}

Result<void, TableError> ScopeScan::fetch_page(AbortCheck abort) {
    return take_page(client_->call(path, page_request(), abort));
}

JsonValue ScopeScan::page_request() const {
    JsonObject body;
    body.push_back_unchecked("code", query_.code.to_string());
    body.push_back_unchecked("table", query_.table ? query_.table->to_string() : std::string());
    body.push_back_unchecked("lower_bound", query_.lower);
    body.push_back_unchecked("upper_bound", query_.upper);
    body.push_back_unchecked("limit", std::uint64_t{limit_});
    body.push_back_unchecked("reverse", query_.reverse);
    return JsonValue(std::move(body));
}

Result<void, TableError> ScopeScan::take_page(Result<JsonValue, HttpError> answer) {
    if (!answer) return std::unexpected(TableError::http_error(std::move(answer.error())));

    // `more` is the scope to start the next page at, "" at the end: a string, not the
    // bool of get_table_rows.
    const JsonValue* rows = answer->get("rows");
    const JsonValue* more = answer->get("more");
    if (rows == nullptr || !rows->is_array() || more == nullptr || !more->is_string())
        return std::unexpected(bad_answer(path, *answer));
    std::string& bound = query_.reverse ? query_.upper : query_.lower;
    std::vector<ScopeRow> page;
    for (const JsonValue& row : rows->as_array()) {
        const JsonValue* code = row.get("code");
        const JsonValue* scope = row.get("scope");
        const JsonValue* table = row.get("table");
        const JsonValue* payer = row.get("payer");
        const JsonValue* count = row.get("count");
        if (code == nullptr || !code->is_string() || scope == nullptr || !scope->is_string() || table == nullptr ||
            !table->is_string() || payer == nullptr || !payer->is_string() || count == nullptr ||
            count->type() != JsonValue::Type::Uint || count->as_uint() > UINT32_MAX)
            return std::unexpected(bad_answer(path, *answer));
        auto code_name = Name::make(code->as_string());
        auto table_name = Name::make(table->as_string());
        if (!code_name || !table_name) return std::unexpected(bad_answer(path, *answer));
        // A page that restarts at a scope lists its tables from the first again: those
        // already given are skipped.
        if (restarted_ && scope->as_string() == bound &&
            std::find(seen_.begin(), seen_.end(), *table_name) != seen_.end())
            continue;
        page.push_back(ScopeRow{*code_name, scope->as_string(), *table_name, payer->as_string(),
                                static_cast<std::uint32_t>(count->as_uint())});
    }
    const std::string& next = more->as_string();
    const bool same_scope = restarted_ && next == bound;
    if (!next.empty() && same_scope && page.empty()) {
        // The node counts the tables it passes over (those of other tables included), not
        // only those it lists: a wider page gets past them, unless it is already as wide
        // as a page can be.
        if (limit_ >= TableQuery::max_page_size)
            return std::unexpected(TableError::make(TableError::Kind::Stalled, next, "no new scope returned"));
        limit_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{limit_} * 2, TableQuery::max_page_size));
        return {};
    }
    if (!same_scope) seen_.clear();
    for (ScopeRow& row : page) {
        if (row.scope == next) seen_.push_back(row.table);
        rows_.add(std::move(row));
    }
    if (next.empty()) {
        rows_.end();
        return {};
    }
    limit_ = query_.page_size;
    bound = next;
    restarted_ = true;
    return {};
}

}  // namespace tovi
