/*
 * Fetches an account's ABI over the API and keeps the decoded documents in a small shared cache.
 * abi_request builds the call's parameters, adding the cached document's hash unless a refresh is
 * asked for. abi_from_answer passes the answer to read_raw_abi_answer, which base64-decodes the
 * abi member, loads the ABI from its binary form and pairs it with the SHA-256 of those bytes,
 * then stores the result. An answer with no abi member means the cached copy still holds.
 * fetch_abi runs both halves around APIClient::call, and FetchABIError records which stage failed.
 */
#include "tovi/abi/fetch.hpp"

#include <algorithm>
#include <utility>

namespace tovi {

namespace {

// Longest stretch of an unexpected answer, in bytes of its JSON text, that an error message shows.
constexpr std::size_t max_shown_answer = 200;

std::string quoted_account(Name account) { return "'" + account.to_string() + "'"; }

}  // namespace

// http is assigned a copy before source is moved into set_source, so the error keeps the HttpError
// both as a field and as its source.
FetchABIError FetchABIError::http_error(Name account, HttpError source) {
    FetchABIError e(Kind::Http, account);
    e.http = source;
    e.set_source(std::move(source));
    return e;
}

FetchABIError FetchABIError::answer(Name account, std::string shown) {
    FetchABIError e(Kind::Answer, account);
    e.text = std::move(shown);
    return e;
}

FetchABIError FetchABIError::document(Name account, ABIError source) {
    FetchABIError e(Kind::Document, account);
    e.set_source(std::move(source));
    return e;
}

std::string FetchABIError::message() const {
    switch (kind) {
        case Kind::Http: return "cannot fetch the ABI of account " + quoted_account(account);
        case Kind::NoABI: return "account " + quoted_account(account) + " has no ABI";
        case Kind::Answer: return "unexpected get_raw_abi answer for account " + quoted_account(account) + ": " + text;
        case Kind::Base64: return "the ABI of account " + quoted_account(account) + " is not valid base64";
        case Kind::Document: return "cannot read the ABI of account " + quoted_account(account);
    }
    return {};
}

// Linear scan under the lock; a hit stamps the slot with the next clock value, so even a lookup
// counts as a use for eviction.
std::optional<ABICache::Entry> ABICache::find(Name account) const {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_)
        if (slot.account == account) {
            slot.used = ++clock_;
            return slot.entry;
        }
    return std::nullopt;
}

// An existing slot for the account is replaced in place; otherwise the entry is appended while
// there is room, and once full the slot with the smallest stamp is overwritten. Example: capacity
// 2, A stamped 1 and B stamped 2; find(A) restamps A as 3, so storing C evicts B.
void ABICache::store(Name account, Entry entry) {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_)
        if (slot.account == account) {
            slot.entry = std::move(entry);
            slot.used = ++clock_;
            return;
        }
    if (slots_.size() < capacity_) {
        slots_.push_back(Slot{account, std::move(entry), ++clock_});
        return;
    }
    Slot& oldest = *std::min_element(slots_.begin(), slots_.end(),
                                     [](const Slot& a, const Slot& b) { return a.used < b.used; });
    oldest = Slot{account, std::move(entry), ++clock_};
}

std::size_t ABICache::size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

// Trailing '=' padding is dropped first; a length of 4k+1 is refused because one character holds
// only 6 bits, too few for a byte. Bits gather 6 at a time and a byte is emitted whenever 8 are
// held, and the leftover bits below a byte are dropped at the end. Example "TWE": 19 and 22 give
// 1238 over 12 bits, so the byte 1238>>4 = 77 ('M') leaves 6; then E (4) gives 388 over 10 bits,
// so 388>>2 = 97 ('a'). Any other character, whitespace included, refuses the text.
std::optional<Bytes> decode_base64(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.size() % 4 == 1) return std::nullopt;
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value_of(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    return Bytes(std::move(out));
}

namespace {

// The cut moves back past UTF-8 continuation bytes (10xxxxxx) so a multi-byte character is never
// split before "..." is added.
FetchABIError unexpected_answer(Name account, const JsonValue& answer) {
    std::string shown = to_json_string(answer);
    if (shown.size() > max_shown_answer) {
        std::size_t cut = max_shown_answer;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) --cut;  // whole characters
        shown = shown.substr(0, cut) + "...";
    }
    return FetchABIError::answer(account, std::move(shown));
}

}  // namespace

// Outcomes: an answer that is not an object, or whose abi is not a string, is an Answer error; no
// abi member yields an empty optional, meaning unchanged; an empty string is NoABI; then come
// base64 and document-load failures. The hash is taken over the decoded bytes, not the base64
// text.
Result<std::optional<ABICache::Entry>, FetchABIError> read_raw_abi_answer(const JsonValue& answer, Name account) {
    if (!answer.is_object()) return std::unexpected(unexpected_answer(account, answer));
    const JsonValue* member = answer.get("abi");
    if (member == nullptr) return std::nullopt;
    const std::string* encoded = member->if_string();
    if (encoded == nullptr) return std::unexpected(unexpected_answer(account, answer));
    if (encoded->empty()) return std::unexpected(FetchABIError::no_abi(account));
    auto raw = decode_base64(*encoded);
    if (!raw) return std::unexpected(FetchABIError::base64(account));
    auto abi = ABI::from_bin(raw->span());
    if (!abi) return std::unexpected(FetchABIError::document(account, std::move(abi.error())));
    return ABICache::Entry{sha256(raw->span()), std::make_shared<const ABI>(std::move(*abi))};
}

ABIRequest abi_request(ABICache& cache, Name account, bool refresh) {
    // With refresh the cache is not consulted, so no abi_hash is sent and the full document has to
    // come back.
    ABIRequest request{account, {}, refresh ? std::nullopt : cache.find(account)};
    JsonObject params;
    params.push_back_unchecked("account_name", account.to_string());
    if (request.cached) params.push_back_unchecked("abi_hash", to_hex(request.cached->hash));
    request.params = JsonValue(std::move(params));
    return request;
}

Result<std::shared_ptr<const ABI>, FetchABIError> abi_from_answer(ABICache& cache, const ABIRequest& request,
                                                                   Result<JsonValue, HttpError> answer) {
    const Name account = request.account;
    if (!answer) return std::unexpected(FetchABIError::http_error(account, std::move(answer.error())));
    auto entry = read_raw_abi_answer(*answer, account);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) {
        // An answer without an abi member is expected only when a hash was sent; without a cached
        // copy it is an unexpected answer.
        if (request.cached) return request.cached->abi;  // unchanged
        return std::unexpected(unexpected_answer(account, *answer));
    }
    cache.store(account, **entry);
    return (*entry)->abi;
}

Result<std::shared_ptr<const ABI>, FetchABIError> fetch_abi(const APIClient& client, ABICache& cache, Name account,
                                                             bool refresh, AbortCheck abort) {
    const ABIRequest request = abi_request(cache, account, refresh);
    return abi_from_answer(cache, request, client.call(abi_path, request.params, std::move(abort)));
}

}  // namespace tovi
