// APIClient: GET and JSON POST requests to a node's HTTP JSON API, with time limits,
// fallback endpoints and retries, and HttpError, the error of every request. One client
// is shared (std::shared_ptr) by everything that talks to its nodes and may be used from
// several threads at once.
//
// A request blocks its thread, but it waits in slices of at most 50 ms and asks the
// caller's AbortCheck between them: a caller that must notice something while it waits
// (a pending signal, a shutdown) gets its request abandoned within that time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

class ABICache;

// Answers longer than this many bytes (after content decoding) are not read.
inline constexpr std::size_t max_answer_size = 10 * 1024 * 1024;
// GET requests follow at most this many redirects; POST requests none.
inline constexpr int max_redirects = 5;

// Asked between the slices of a wait: true abandons the request. Holds a callable by
// reference (the callable must outlive the request); a default one never aborts.
class AbortCheck {
public:
    AbortCheck() = default;
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, AbortCheck>)
    AbortCheck(F& check) noexcept  // NOLINT: implicit on purpose, like a function_ref
        : ctx_(&check), call_([](void* ctx) { return static_cast<bool>((*static_cast<F*>(ctx))()); }) {}
    bool operator()() const { return call_ != nullptr && call_(ctx_); }
    explicit operator bool() const noexcept { return call_ != nullptr; }

private:
    void* ctx_ = nullptr;
    bool (*call_)(void*) = nullptr;
};

// The limit that ended a request.
enum class TimeLimit {
    Connect,  // no connection made in time
    Stall,    // nothing sent or received for that long
    Total,    // the whole call (failover included) took that long
};

// The HTTP client's own error: a transfer libcurl could not complete (its text is
// libcurl's), an answer longer than the client reads, a time limit, a redirect not
// followed, or a request abandoned by its caller.
class TransferError final : public Error {
public:
    enum class Kind { Curl, AnswerTooLarge, Timeout, Redirect, Aborted };
    static TransferError curl(int curl_code, std::string text) {
        TransferError e(Kind::Curl);
        e.curl_code = curl_code;
        e.text = std::move(text);
        return e;
    }
    static TransferError answer_too_large(std::size_t limit) {
        TransferError e(Kind::AnswerTooLarge);
        e.limit = limit;
        return e;
    }
    static TransferError timeout(TimeLimit which, double seconds, std::uint64_t trickle = 0) {
        TransferError e(Kind::Timeout);
        e.time_limit = which;
        e.seconds = seconds;
        e.trickle = trickle;
        return e;
    }
    static TransferError redirect(std::string text) {
        TransferError e(Kind::Redirect);
        e.text = std::move(text);
        return e;
    }
    static TransferError aborted() { return TransferError(Kind::Aborted); }
    // Curl, Redirect: the text; AnswerTooLarge: "response body exceeds {limit} bytes";
    // Timeout: the setting's name, "reached", and what did not happen in how long;
    // Aborted: "request abandoned".
    std::string message() const override;
    Kind kind;
    int curl_code = 0;      // Curl: libcurl's result code
    std::string text;       // Curl: libcurl's description of the failure; Redirect: why it was refused
    std::size_t limit = 0;  // AnswerTooLarge: the limit in bytes
    TimeLimit time_limit = TimeLimit::Total;  // Timeout: which limit
    double seconds = 0;                       // Timeout: its length
    std::uint64_t trickle = 0;                // Stall: the bytes that came in its last window

private:
    explicit TransferError(Kind k) : kind(k) {}
};

class HttpError final : public Error {
public:
    enum class Kind {
        HttpError,        // the node answered with a status from 400 to 599
        ConnectionError,  // the request or the answer could not be exchanged (time limits included)
        JsonError,        // the answer's body could not be read as JSON
    };
    static HttpError http(std::uint16_t code, std::string text) {
        HttpError e(Kind::HttpError);
        e.code = code;
        e.status = code;
        e.text = std::move(text);
        return e;
    }
    template <class E>
    static HttpError connection(E source) {
        HttpError e(Kind::ConnectionError);
        e.detail = std::make_shared<const E>(std::move(source));
        return e;
    }
    template <class E>
    static HttpError json(E source) {
        HttpError e(Kind::JsonError);
        e.detail = std::make_shared<const E>(std::move(source));
        return e;
    }
    // HttpError: "http status: {code} - error: {text}". ConnectionError and JsonError
    // stand for the HTTP client's (or JSON reader's) error: they show its text as their
    // own and do not list it again as a cause, so a full message names it once.
    std::string message() const override;

    // The client's own error behind a ConnectionError or JsonError, or null.
    const TransferError* transfer() const noexcept { return dynamic_cast<const TransferError*>(detail.get()); }
    // A time limit ended the request.
    bool timed_out() const noexcept {
        const TransferError* t = transfer();
        return t != nullptr && t->kind == TransferError::Kind::Timeout;
    }
    // The caller's AbortCheck ended the request.
    bool aborted() const noexcept {
        const TransferError* t = transfer();
        return t != nullptr && t->kind == TransferError::Kind::Aborted;
    }

    Kind kind;
    std::uint16_t code = 0;  // HttpError: the status
    std::string text;        // HttpError: the answer's "error" member as compact JSON, or "null"
    std::shared_ptr<const Error> detail;  // ConnectionError, JsonError: the underlying error
    // Every kind, where known: the URL of the request that failed (its password masked),
    // the status of the answer whose head arrived (0: none), and the node's error object
    // (the answer's "error" member, for HttpError).
    std::string url;
    std::uint16_t status = 0;
    std::shared_ptr<const JsonValue> chain_error;
    // The tries the call made (every endpoint of every round) and the time it took, shown
    // after a ConnectionError's text when there was more than one try.
    int tries = 1;
    double elapsed = 0;

private:
    explicit HttpError(Kind k) : kind(k) {}
};

// A setting of APIClient that cannot be used.
class ClientOptionError final : public Error {
public:
    enum class Kind { NotPositive, TooLong, RetriesOutOfRange };
    ClientOptionError(Kind k, std::string_view name, double value) : kind(k), option(name), value(value) {}
    // NotPositive: "{option} must be a positive number of seconds or None, not {value}";
    // TooLong: "{option} must be at most 1000000 seconds, not {value}";
    // RetriesOutOfRange: "retries must be from 0 to 100, not {value}".
    std::string message() const override;
    Kind kind;
    std::string option;
    double value;
};

struct ClientOptions {
    // Seconds; nullopt turns a limit off. `timeout` bounds a whole call, failover and
    // back-off included; the other two bound each attempt.
    std::optional<double> timeout;
    std::optional<double> connect_timeout = 10.0;
    std::optional<double> stall_timeout = 30.0;
    // More endpoints of the same chain, tried in order after the first.
    std::vector<std::string> fallbacks;
    // Further rounds over the endpoints after the first, with a short jittered back-off.
    int retries = 2;

    static constexpr double max_seconds = 1'000'000;
    static constexpr int max_retries = 100;
};

// The time limits and the retry count, checked as every client of a node checks them
// (APIClient, and the state-history stream, which takes the same settings).
Result<void, ClientOptionError> check_limits(const std::optional<double>& timeout,
                                             const std::optional<double>& connect_timeout,
                                             const std::optional<double>& stall_timeout, int retries);

// The URL with the password of its user information replaced by "***".
std::string mask_password(std::string_view url);

// Whether a GET answered with a redirect from `from_url` goes on to `to_url`: only to
// http or https, and never from https down to http.
bool redirect_allowed(std::string_view from_url, std::string_view to_url) noexcept;

// Paths whose POST hands a transaction to the node: such a request is sent to another
// endpoint only when it surely never reached the first.
bool is_push_path(std::string_view path) noexcept;

class RequestLoop;

class APIClient {
    struct Private {};

public:
    // The endpoint is stored without its trailing slashes and is not checked: a
    // malformed one fails each request with ConnectionError. Default options.
    static std::shared_ptr<APIClient> make(std::string_view endpoint);
    // The same with options of the caller's (fallbacks are stored the same way).
    static Result<std::shared_ptr<APIClient>, ClientOptionError> with_options(std::string_view endpoint,
                                                                                ClientOptions options);

    APIClient(Private, std::string endpoint, ClientOptions options);
    ~APIClient();
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    const std::string& endpoint() const noexcept { return endpoints_.front(); }
    // The first endpoint, then the fallbacks.
    const std::vector<std::string>& endpoints() const noexcept { return endpoints_; }
    const ClientOptions& options() const noexcept { return options_; }

    // GET endpoint + path. Statuses 400 to 599 give HttpError. Paths must begin with "/".
    Result<JsonValue, HttpError> get(std::string_view path, AbortCheck abort = {}) const;
    // POST endpoint + path with `params` as compact JSON. Statuses 400 to 599 give HttpError.
    Result<JsonValue, HttpError> call(std::string_view path, const JsonValue& params, AbortCheck abort = {}) const;
    // The status and URL (password masked) of the answer a call returned.
    struct AnswerSource {
        std::uint16_t status = 0;
        std::string url;
    };
    // As call, but the answer is returned whatever its status; `source`, when given,
    // receives where it came from.
    Result<JsonValue, HttpError> call_unchecked(std::string_view path, const JsonValue& params,
                                                AbortCheck abort = {}, AnswerSource* source = nullptr) const;
    // As call; `source`, when given, receives the status and URL of a 2xx answer.
    Result<JsonValue, HttpError> call(std::string_view path, const JsonValue& params, AbortCheck abort,
                                      AnswerSource* source) const;

    // APIClient { endpoint: "...", agent: Agent { ... } }, the password masked.
    std::string debug_string() const;

    // The ABIs fetched through this client (fetch_abi), shared by all its users.
    ABICache& abi_cache() const noexcept { return *abi_cache_; }

private:
    friend class RequestLoop;
    struct Answer;
    struct Agent;
    struct Attempt;
    struct Call;

    Result<JsonValue, HttpError> request(std::string_view path, const JsonValue* params, bool checked,
                                         AbortCheck abort, AnswerSource* source = nullptr) const;
    Result<Answer, HttpError> exchange(Attempt& attempt) const;

    std::vector<std::string> endpoints_;
    ClientOptions options_;
    std::unique_ptr<Agent> agent_;
    std::unique_ptr<ABICache> abi_cache_;
};

// Requests that do not block: the caller's event loop drives them. The loop watches the
// sockets and keeps the one timer this object asks for (Host), and reports back what
// happened (on_socket, on_timer); a request's result is handed to Host::finished from
// within those calls. The requests follow their client's rules as its blocking calls do
// (endpoints, retries, redirects, time limits), without a thread of their own.
//
// Not thread-safe: one thread (the loop's) uses it and its Host.
class RequestLoop {
public:
    class Host {
    public:
        virtual ~Host() = default;
        // Watch `fd` for reading and for writing as asked; both false: stop watching it.
        virtual void watch(int fd, bool read, bool write) = 0;
        // Call on_timer after `ms` milliseconds (0: as soon as possible), replacing the
        // timer asked for before; nullopt: no timer.
        virtual void schedule(std::optional<long> ms) = 0;
        // The request `id` has ended with this result; `source`: the status and URL of
        // the answer it is, if any (as APIClient::call gives them).
        virtual void finished(std::uint64_t id, Result<JsonValue, HttpError> result,
                              const APIClient::AnswerSource& source) = 0;
    };

    explicit RequestLoop(Host& host);
    // Abandons the requests left, without reporting them.
    ~RequestLoop();
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;

    // Starts a GET (params null) or a POST of `params`; checked: statuses 400 to 599
    // give HttpError, as APIClient::call. A request that fails before it is sent is
    // finished at once (Host::finished is called before this returns).
    std::uint64_t start(std::shared_ptr<const APIClient> client, std::string_view path, const JsonValue* params,
                        bool checked = true);
    // Ends the request at once and frees it, without reporting it. Returns whether any
    // part of it was sent on an open connection (the node may have seen it); false
    // also for a request no longer running.
    bool cancel(std::uint64_t id);
    // Readiness of a watched socket, as the loop saw it.
    void on_socket(int fd, bool readable, bool writable);
    // The timer asked for came due.
    void on_timer();
    // Requests running.
    std::size_t size() const noexcept;

private:
    struct Pending;
    struct Driver;
    std::unique_ptr<Driver> driver_;
};

}  // namespace tovi
