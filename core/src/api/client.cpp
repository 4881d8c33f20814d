#include "tovi/api/client.hpp"

#include "tovi/abi/cache.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/tcp.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tovi {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libcurl's global state must be set up once, before any handle exists, and
// curl_global_init itself is not safe to race.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("cannot initialise libcurl");
    });
}

// Idle transfer lanes kept for reuse; a lane keeps its open connections, so a caller
// that makes requests one after another always finds its warm connection.
constexpr std::size_t max_idle_handles = 16;
// The longest a request waits before it asks its AbortCheck again.
constexpr milliseconds abort_check_interval{50};
// Back-off before each further round over the endpoints: base × 2^(round-1), jittered
// by ±50 %.
constexpr milliseconds backoff_base{50};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string seconds_text(double seconds) { return format_float_plain(seconds); }

milliseconds to_ms(double seconds) {
    return milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    std::string body;
    bool too_large = false;
    // Set once the head of the answer whose body is delivered has been read in full:
    // a failure after that point lies in the body. An intermediate answer (1xx) does
    // not count.
    bool head_done = false;
    // A request went out on an open connection: the node may have seen it.
    bool reached = false;
    // The last time anything was sent or received, for the stall limit.
    Clock::time_point last_progress;
    curl_off_t uploaded = 0;
    std::uint64_t socket_bytes = 0;
};

// Bytes received so far on these sockets (0 where the system does not tell). The head
// of an answer reaches the callbacks a whole line at a time: a head that arrives slowly
// still shows here.
std::uint64_t bytes_received(const std::vector<curl_socket_t>& sockets) {
    std::uint64_t total = 0;
#if defined(__linux__)
    for (curl_socket_t fd : sockets) {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
            len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            total += info.tcpi_bytes_received;
    }
#else
    (void)sockets;
#endif
    return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_progress = Clock::now();
    if (n > max_answer_size - t.body.size()) {
        t.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_progress = Clock::now();
    std::string_view line(data, n);
    if (starts_with_nocase(line, "http/")) {
        t.head_done = false;
    } else if (line.empty() || (line.size() <= 2 && is_space(line.front()))) {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        t.head_done = status >= 200;
    }
    return n;
}

int on_prereq(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.reached = true;
    t.last_progress = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if (ulnow != t.uploaded) {
        t.uploaded = ulnow;
        t.last_progress = Clock::now();
    }
    return 0;
}

std::string curl_text(CURLcode code, const char* detail) {
    if (detail != nullptr && detail[0] != '\0') {
        std::string text = detail;
        while (!text.empty() && is_space(text.back())) text.pop_back();
        if (!text.empty()) return text;
    }
    return curl_easy_strerror(code);
}

// The HTTP client's own description, shown in diagnostics.
const std::string& agent_description() {
    static const std::string text = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        std::string out = "Agent { libcurl: ";
        write_json_string(info->version ? info->version : "", out);
        out += ", tls: ";
        write_json_string(info->ssl_version ? info->ssl_version : "", out);
        out += ", max_idle_handles: " + std::to_string(max_idle_handles);
        out += ", max_redirects: " + std::to_string(max_redirects);
        out += " }";
        return out;
    }();
    return text;
}

std::string_view scheme_of(std::string_view url) {
    const std::size_t end = url.find("://");
    return end == std::string_view::npos ? std::string_view() : url.substr(0, end);
}

bool same_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_nocase(a, b);
}

std::string strip_trailing_slashes(std::string_view endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
    return std::string(endpoint);
}

// A node's own error answer: an object whose "error" member is an object.
bool has_error_object(const JsonValue& answer) {
    const JsonValue* error = answer.get("error");
    return error != nullptr && error->is_object();
}

double jitter() {
    thread_local std::minstd_rand rng(static_cast<std::uint32_t>(
        std::random_device{}() ^ std::hash<std::thread::id>{}(std::this_thread::get_id())));
    return std::uniform_real_distribution<double>(0.5, 1.5)(rng);
}

}  // namespace

std::string TransferError::message() const {
    switch (kind) {
        case Kind::Curl: return text;
        case Kind::AnswerTooLarge: return "response body exceeds " + std::to_string(limit) + " bytes";
        case Kind::Timeout:
            switch (time_limit) {
                case TimeLimit::Connect:
                    return "connect_timeout reached: no connection within " + seconds_text(seconds) + " s";
                case TimeLimit::Stall:
                    return "stall_timeout reached: no progress for " + seconds_text(seconds) + " s";
                case TimeLimit::Total:
                    return "timeout reached: no answer within " + seconds_text(seconds) + " s";
            }
            return {};
        case Kind::Redirect: return text;
        case Kind::Aborted: return "request abandoned";
    }
    return {};
}

std::string HttpError::message() const {
    switch (kind) {
        case Kind::HttpError: return "http status: " + std::to_string(code) + " - error: " + text;
        case Kind::ConnectionError:
        case Kind::JsonError: return detail != nullptr ? full_error_message(*detail) : std::string();
    }
    return {};
}

std::string ClientOptionError::message() const {
    switch (kind) {
        case Kind::NotPositive:
            return option + " must be a positive number of seconds or None, not " + seconds_text(value);
        case Kind::TooLong:
            return option + " must be at most " + seconds_text(ClientOptions::max_seconds) + " seconds, not " +
                   seconds_text(value);
        case Kind::RetriesOutOfRange:
            return "retries must be from 0 to " + std::to_string(ClientOptions::max_retries) + ", not " +
                   seconds_text(value);
    }
    return {};
}

std::string mask_password(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", start);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    const std::string_view authority = url.substr(start, authority_end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start + colon + 1));
    out += "***";
    out += url.substr(start + at);
    return out;
}

bool redirect_allowed(std::string_view from_url, std::string_view to_url) noexcept {
    const std::string_view to = scheme_of(to_url);
    if (same_nocase(to, "https")) return true;
    return same_nocase(to, "http") && !same_nocase(scheme_of(from_url), "https");
}

bool is_push_path(std::string_view path) noexcept {
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    for (std::string_view push : {"push_transaction", "push_transactions", "send_transaction", "send_transaction2",
                                  "send_transactions"})
        if (last == push) return true;
    return false;
}

struct APIClient::Answer {
    long status = 0;
    JsonValue value;
};

// One try of a request on one endpoint, and the state of the call it belongs to.
struct APIClient::Attempt {
    std::string url;
    const std::string* body = nullptr;  // POST body, or null for GET
    bool push = false;                  // hands a transaction to the node
    std::optional<Clock::time_point> deadline;  // the whole call's
    AbortCheck abort;
    Clock::time_point* last_abort_check = nullptr;
    bool reached = false;  // out: a request went out on an open connection
};

// The HTTP client: a pool of transfer lanes (a multi handle with one easy handle; the
// multi handle keeps the lane's open connections) that share one DNS cache and one TLS
// session cache. A request takes an idle lane or makes a new one and gives it back
// afterwards, so concurrent requests never share a lane.
struct APIClient::Agent {
    // The sockets a lane's connections use are its own (opened and closed through
    // these callbacks), so that a stalled transfer can look at them.
    struct Lane {
        CURLM* multi = nullptr;
        CURL* easy = nullptr;
        std::vector<curl_socket_t> sockets;
    };

    static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* lane = static_cast<Lane*>(user);
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD) lane->sockets.push_back(fd);
        return fd;
    }
    static int close_socket(void* user, curl_socket_t fd) {
        auto* lane = static_cast<Lane*>(user);
        std::erase(lane->sockets, fd);
        return ::close(fd);
    }

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    curl_slist* json_headers = nullptr;  // read-only after construction

    std::mutex pool_mutex;
    std::vector<std::unique_ptr<Lane>> idle;

    Agent() {
        init_curl_once();
        share = curl_share_init();
        json_headers = curl_slist_append(nullptr, "content-type: application/json; charset=utf-8");
        // Without this libcurl would ask for "100-continue" before larger bodies and
        // wait for a reply that many servers never send.
        if (json_headers) json_headers = curl_slist_append(json_headers, "Expect:");
        if (share == nullptr || json_headers == nullptr) fatal("cannot set up the HTTP client");
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Agent::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Agent::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Agent() {
        // Lanes first: the share refuses to go while handles still use it.
        for (auto& lane : idle) destroy(std::move(lane));
        curl_share_cleanup(share);
        curl_slist_free_all(json_headers);
    }

    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Agent*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Agent*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    static void destroy(std::unique_ptr<Lane> lane) {
        curl_easy_cleanup(lane->easy);
        curl_multi_cleanup(lane->multi);  // closes the lane's connections through close_socket
    }

    std::unique_ptr<Lane> take() {
        {
            std::lock_guard guard(pool_mutex);
            if (!idle.empty()) {
                std::unique_ptr<Lane> lane = std::move(idle.back());
                idle.pop_back();
                return lane;
            }
        }
        auto lane = std::make_unique<Lane>();
        lane->multi = curl_multi_init();
        lane->easy = curl_easy_init();
        if (lane->multi == nullptr || lane->easy == nullptr) fatal("cannot create an HTTP transfer");
        return lane;
    }

    void give_back(std::unique_ptr<Lane> lane) {
        {
            std::lock_guard guard(pool_mutex);
            if (idle.size() < max_idle_handles) {
                idle.push_back(std::move(lane));
                return;
            }
        }
        destroy(std::move(lane));
    }
};

APIClient::APIClient(Private, std::string endpoint, ClientOptions options)
    : options_(std::move(options)), agent_(std::make_unique<Agent>()), abi_cache_(std::make_unique<ABICache>()) {
    endpoints_.reserve(1 + options_.fallbacks.size());
    endpoints_.push_back(std::move(endpoint));
    for (const std::string& fallback : options_.fallbacks) endpoints_.push_back(strip_trailing_slashes(fallback));
    options_.fallbacks.assign(endpoints_.begin() + 1, endpoints_.end());
}

APIClient::~APIClient() = default;

std::shared_ptr<APIClient> APIClient::make(std::string_view endpoint) {
    return std::make_shared<APIClient>(Private{}, strip_trailing_slashes(endpoint), ClientOptions{});
}

Result<std::shared_ptr<APIClient>, ClientOptionError> APIClient::with_options(std::string_view endpoint,
                                                                                ClientOptions options) {
    const std::pair<const char*, const std::optional<double>*> limits[] = {
        {"timeout", &options.timeout},
        {"connect_timeout", &options.connect_timeout},
        {"stall_timeout", &options.stall_timeout},
    };
    for (auto [name, limit] : limits) {
        if (!limit->has_value()) continue;
        const double v = **limit;
        if (!(v > 0)) return std::unexpected(ClientOptionError(ClientOptionError::Kind::NotPositive, name, v));
        if (v > ClientOptions::max_seconds)
            return std::unexpected(ClientOptionError(ClientOptionError::Kind::TooLong, name, v));
    }
    if (options.retries < 0 || options.retries > ClientOptions::max_retries)
        return std::unexpected(ClientOptionError(ClientOptionError::Kind::RetriesOutOfRange, "retries",
                                                 static_cast<double>(options.retries)));
    return std::make_shared<APIClient>(Private{}, strip_trailing_slashes(endpoint), std::move(options));
}

// One request to one endpoint, following a GET's redirects. Waits in slices, checking
// the limits and the caller's AbortCheck between them.
Result<APIClient::Answer, HttpError> APIClient::exchange(Attempt& attempt) const {
    std::string url = attempt.url;
    long status = 0;
    auto fail = [&](HttpError e) -> Result<Answer, HttpError> {
        e.url = mask_password(url);
        if (e.status == 0) e.status = static_cast<std::uint16_t>(status > 0 && status < 65536 ? status : 0);
        return std::unexpected(std::move(e));
    };
    // libcurl takes the URL as a C string; cut at a NUL it would name another address.
    if (url.find('\0') != std::string::npos)
        return fail(HttpError::connection(TransferError::curl(CURLE_URL_MALFORMAT, "URL contains a NUL character")));

    struct Lease {
        Agent& agent;
        std::unique_ptr<Agent::Lane> lane;
        ~Lease() { agent.give_back(std::move(lane)); }
    } lease{*agent_, agent_->take()};
    Agent::Lane& lane = *lease.lane;
    CURLM* m = lane.multi;
    CURL* h = lane.easy;

    const bool stall_limited = options_.stall_timeout.has_value();
    const milliseconds stall = stall_limited ? to_ms(*options_.stall_timeout) : milliseconds(0);
    // libcurl has no "no limit" for connecting (0 means its default of 300 s).
    const long connect_ms = options_.connect_timeout ? static_cast<long>(to_ms(*options_.connect_timeout).count())
                                                     : 0x7fffffffL;

    for (int hop = 0;; ++hop) {
        // A reset keeps the lane's open connections but drops every earlier option.
        curl_easy_reset(h);
        Transfer t;
        t.handle = h;
        t.last_progress = Clock::now();
        char error_text[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_SHARE, agent_->share);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, one hop at a time, so that each can be checked.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
        // On a kept-alive connection that the node closes before answering, libcurl
        // sends the request again on a new one: a push must never go twice, so it
        // always takes a new connection (which libcurl does not retry).
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, attempt.push ? 1L : 0L);
        // A peer that vanished without closing the connection is noticed.
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "tovi");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_prereq);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Agent::open_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &lane);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Agent::close_socket);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &lane);
        if (attempt.body != nullptr) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(attempt.body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, attempt.body->data());
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, agent_->json_headers);
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        if (curl_multi_add_handle(m, h) != CURLM_OK) fatal("cannot start an HTTP transfer");
        CURLcode rc = CURLE_OK;
        std::optional<TransferError> stopped;
        for (;;) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(m, &running);
            if (mc == CURLM_OK && running == 0) {
                int queued = 0;
                while (CURLMsg* msg = curl_multi_info_read(m, &queued))
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
                break;
            }
            const Clock::time_point now = Clock::now();
            if (!t.head_done && stall_limited) {
                const std::uint64_t received = bytes_received(lane.sockets);
                if (received != t.socket_bytes) {
                    t.socket_bytes = received;
                    t.last_progress = now;
                }
            }
            if (mc != CURLM_OK) {
                stopped = TransferError::curl(CURLE_FAILED_INIT, curl_multi_strerror(mc));
                break;
            }
            if (attempt.deadline && now >= *attempt.deadline) {
                stopped = TransferError::timeout(TimeLimit::Total, *options_.timeout);
                break;
            }
            // Connecting has a limit of its own; the stall limit starts once connected.
            if (stall_limited && t.reached && now - t.last_progress >= stall) {
                stopped = TransferError::timeout(TimeLimit::Stall, *options_.stall_timeout);
                break;
            }
            if (attempt.abort && now - *attempt.last_abort_check >= abort_check_interval) {
                *attempt.last_abort_check = now;
                if (attempt.abort()) {
                    stopped = TransferError::aborted();
                    break;
                }
            }
            auto wait = abort_check_interval;
            if (attempt.deadline) wait = std::min(wait, std::chrono::ceil<milliseconds>(*attempt.deadline - now));
            if (stall_limited && t.reached)
                wait = std::min(wait, std::chrono::ceil<milliseconds>(t.last_progress + stall - now));
            mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max(wait, milliseconds(1)).count()), nullptr);
            if (mc != CURLM_OK) {
                stopped = TransferError::curl(CURLE_FAILED_INIT, curl_multi_strerror(mc));
                break;
            }
        }
        // Removing an unfinished transfer closes its connection; the lane stays usable.
        curl_multi_remove_handle(m, h);
        attempt.reached = attempt.reached || t.reached;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!t.head_done && stopped.has_value()) status = 0;

        // Limits and aborts end the request whatever part of it they cut.
        if (stopped) return fail(HttpError::connection(std::move(*stopped)));
        if (t.too_large) return fail(HttpError::json(TransferError::answer_too_large(max_answer_size)));
        if (rc == CURLE_OPERATION_TIMEDOUT && !t.reached && options_.connect_timeout)
            return fail(HttpError::connection(TransferError::timeout(TimeLimit::Connect, *options_.connect_timeout)));
        if (rc != CURLE_OK) {
            auto err = TransferError::curl(static_cast<int>(rc), curl_text(rc, error_text));
            // Once the head has arrived, what is left to fail is the reading of the body.
            if (t.head_done) return fail(HttpError::json(std::move(err)));
            status = 0;
            return fail(HttpError::connection(std::move(err)));
        }

        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (status >= 300 && status < 400 && location != nullptr) {
            const std::string target = mask_password(location);
            const std::string code = std::to_string(status);
            // Turning a POST into a GET (or sending its body elsewhere) is never what a
            // caller of a node's API means.
            if (attempt.body != nullptr)
                return fail(HttpError::connection(
                    TransferError::redirect("redirect (" + code + ") of a POST request not followed: " + target)));
            if (hop == max_redirects)
                return fail(HttpError::connection(TransferError::redirect(
                    "more than " + std::to_string(max_redirects) + " redirects, the last to " + target)));
            if (!redirect_allowed(url, location))
                return fail(HttpError::connection(TransferError::redirect(
                    "redirect (" + code + ") from " + std::string(scheme_of(url)) + " to " + target + " refused")));
            url = location;
            continue;
        }

        // The body is read as JSON before the status is looked at: an error status
        // whose body is not JSON is a JSON error.
        auto value = parse_json(t.body);
        if (!value) return fail(HttpError::json(std::move(value.error())));
        return Answer{status, std::move(*value)};
    }
}

namespace {

Result<JsonValue, HttpError> checked_answer(JsonValue value, long status, std::string_view url) {
    if (status >= 400 && status <= 599) {
        const JsonValue* error = value.get("error");
        HttpError e = HttpError::http(static_cast<std::uint16_t>(status), error ? to_json_string(*error) : "null");
        if (error != nullptr) e.chain_error = std::make_shared<const JsonValue>(*error);
        e.url = mask_password(url);
        return std::unexpected(std::move(e));
    }
    return value;
}

}  // namespace

Result<JsonValue, HttpError> APIClient::request(std::string_view path, const JsonValue* params, bool checked,
                                                 AbortCheck abort) const {
    if (path.empty() || path.front() != '/') {
        std::string quoted;
        write_json_string(path, quoted);
        HttpError e = HttpError::connection(
            TransferError::curl(CURLE_URL_MALFORMAT, "request path must begin with \"/\": " + quoted));
        e.url = mask_password(endpoint() + std::string(path));
        return std::unexpected(std::move(e));
    }
    std::string body;
    if (params != nullptr) body = to_json_string(*params);
    const bool push = params != nullptr && is_push_path(path);

    const Clock::time_point start = Clock::now();
    Clock::time_point last_abort_check = start;
    std::optional<Clock::time_point> deadline;
    if (options_.timeout) deadline = start + to_ms(*options_.timeout);

    std::optional<Result<JsonValue, HttpError>> last;
    for (int round = 0; round <= options_.retries; ++round) {
        if (round > 0) {
            // A short, jittered pause, so that many clients do not come back at once.
            auto pause = std::chrono::duration_cast<milliseconds>(backoff_base * (1 << std::min(round - 1, 10)) *
                                                                  jitter());
            const Clock::time_point until = Clock::now() + pause;
            for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
                if (deadline && now >= *deadline) return std::move(*last);
                if (abort && now - last_abort_check >= abort_check_interval) {
                    last_abort_check = now;
                    if (abort()) {
                        HttpError e = HttpError::connection(TransferError::aborted());
                        e.url = mask_password(endpoint() + std::string(path));
                        return std::unexpected(std::move(e));
                    }
                }
                auto step = std::min<Clock::duration>(until - now, abort_check_interval);
                if (deadline) step = std::min<Clock::duration>(step, *deadline - now);
                std::this_thread::sleep_for(step);
            }
        }
        for (const std::string& endpoint : endpoints_) {
            Attempt attempt{endpoint + std::string(path), params ? &body : nullptr, push, deadline, abort,
                            &last_abort_check};
            auto answer = exchange(attempt);
            if (answer) {
                // A 5xx that is not the node's own error comes from something in front
                // of it (a proxy, a node starting up): another endpoint may answer.
                const bool unavailable = answer->status >= 500 && answer->status <= 599 && !push &&
                                         !has_error_object(answer->value);
                if (!checked) last = std::move(answer->value);
                else last = checked_answer(std::move(answer->value), answer->status, attempt.url);
                if (!unavailable) return std::move(*last);
                continue;
            }
            HttpError& e = answer.error();
            const TransferError* t = e.transfer();
            if (e.aborted() || (e.timed_out() && t->time_limit == TimeLimit::Total))
                return std::unexpected(std::move(e));
            bool move_on = false;
            if (push) {
                // Sent again elsewhere only when it surely never left for this node.
                move_on = e.kind == HttpError::Kind::ConnectionError && !attempt.reached;
            } else if (e.kind == HttpError::Kind::ConnectionError) {
                move_on = t == nullptr || t->kind != TransferError::Kind::Redirect;
            } else if (e.kind == HttpError::Kind::JsonError) {
                move_on = e.status >= 500 && e.status <= 599;
            }
            last = std::unexpected(std::move(e));
            if (!move_on) return std::move(*last);
        }
    }
    return std::move(*last);
}

Result<JsonValue, HttpError> APIClient::get(std::string_view path, AbortCheck abort) const {
    return request(path, nullptr, true, abort);
}

Result<JsonValue, HttpError> APIClient::call(std::string_view path, const JsonValue& params, AbortCheck abort) const {
    return request(path, &params, true, abort);
}

Result<JsonValue, HttpError> APIClient::call_unchecked(std::string_view path, const JsonValue& params,
                                                       AbortCheck abort) const {
    return request(path, &params, false, abort);
}

std::string APIClient::debug_string() const {
    std::string out = "APIClient { endpoint: ";
    write_json_string(mask_password(endpoint()), out);
    out += ", agent: ";
    out += agent_description();
    out += " }";
    return out;
}

}  // namespace tovi
