// ABIs of any contract, fetched from a node (POST /v1/chain/get_raw_abi) and kept in a
// cache per client, so that a contract's ABI crosses the network once: later requests
// send the hash of the cached document, and the node leaves the document out while it
// still matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/cache.hpp"
#include "tovi/api/client.hpp"
#include "tovi/hash.hpp"
#include "tovi/name.hpp"

namespace tovi {

class FetchABIError final : public Error {
public:
    enum class Kind {
        Http,       // the request failed; `http` holds the client's error (also the source)
        NoABI,      // the account has no ABI: "account '{account}' has no ABI"
        Answer,     // the answer is not a get_raw_abi answer: text shows it
        Base64,     // the "abi" member is not base64
        Document,   // the document does not read or validate; source: the ABIError
    };
    static FetchABIError http_error(Name account, HttpError source);
    static FetchABIError no_abi(Name account) { return FetchABIError(Kind::NoABI, account); }
    static FetchABIError answer(Name account, std::string shown);
    static FetchABIError base64(Name account) { return FetchABIError(Kind::Base64, account); }
    static FetchABIError document(Name account, ABIError source);

    std::string message() const override;
    Kind kind;
    Name account;
    std::string text;                  // Answer: the answer, shortened
    std::optional<HttpError> http;     // Http

private:
    FetchABIError(Kind k, Name a) : kind(k), account(a) {}
};

// The ABI of `account`: from the node, or the cached one when the node says it has not
// changed. Each APIClient has a cache of its own (APIClient::abi_cache). `refresh` asks for the document whatever the cache holds. The network
// request is made without any lock held.
Result<std::shared_ptr<const ABI>, FetchABIError> fetch_abi(const APIClient& client, ABICache& cache, Name account,
                                                             bool refresh = false, AbortCheck abort = {});

// The path of the request fetch_abi makes.
inline constexpr std::string_view abi_path = "/v1/chain/get_raw_abi";

// fetch_abi in two halves, for a caller that makes the request itself (a RequestLoop):
// the request's parameters, with the hash of the cached document unless `refresh`, and
// the ABI from the answer (or the request's error), the cache brought up to date.
struct ABIRequest {
    Name account;
    JsonValue params;
    std::optional<ABICache::Entry> cached;
};
ABIRequest abi_request(ABICache& cache, Name account, bool refresh);
Result<std::shared_ptr<const ABI>, FetchABIError> abi_from_answer(ABICache& cache, const ABIRequest& request,
                                                                   Result<JsonValue, HttpError> answer);

// The document of a get_raw_abi answer with its hash, or nothing when the answer leaves
// the document out (the hash sent with the request still matches).
Result<std::optional<ABICache::Entry>, FetchABIError> read_raw_abi_answer(const JsonValue& answer, Name account);

// Standard base64 (RFC 4648 alphabet, "=" padding optional), or nothing when the text
// is not base64.
std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace tovi
