#include "tovi/api/client.hpp"

#include "api/sliced_wait.hpp"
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
#include <unordered_map>
#include <vector>

namespace tovi {

namespace {

using Clock = SteadyClock;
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

// A transfer lane: a multi handle with one easy handle; the multi handle keeps the
// lane's open connections. The sockets those connections use are the lane's own
// (opened and closed through the callbacks below), so that a stalled transfer can look
// at them.
struct Lane {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::vector<curl_socket_t> sockets;
};

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* lane = static_cast<Lane*>(user);
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) lane->sockets.push_back(fd);
    return fd;
}

int close_socket(void* user, curl_socket_t fd) {
    auto* lane = static_cast<Lane*>(user);
    std::erase(lane->sockets, fd);
    return ::close(fd);
}

// What one transfer collects through libcurl's callbacks, and how it ended.
// Bytes that must arrive (or leave) within stall_timeout for a transfer to count as
// moving: a server that drips a byte now and then ends the transfer as a silent one does.
constexpr std::uint64_t stall_bytes = 1024;

struct Transfer {
    explicit Transfer(CURL* h) : handle(h), last_progress(Clock::now()) {}

    CURL* handle;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    CURLcode result = CURLE_OK;  // libcurl's, once it finished the transfer
    std::string body;
    bool too_large = false;
    // Set once the head of the answer whose body is delivered has been read in full:
    // a failure after that point lies in the body. An intermediate answer (1xx) does
    // not count.
    bool head_done = false;
    // A request went out on an open connection: the node may have seen it.
    bool reached = false;
    // The start of the stall limit's window: the last time it saw progress, that is the
    // request going out or at least stall_bytes arriving (or leaving) within one window.
    // A drip of a few bytes at a time does not move it: stalls are a low-speed rule.
    Clock::time_point last_progress;
    std::uint64_t window_bytes = 0;  // bytes since then, fewer than stall_bytes
    Clock::time_point window_start;  // when the first of them came
    Clock::time_point last_byte;     // when anything last came in
    // Counts n bytes towards the window; enough of them make progress.
    void moved(std::uint64_t n) {
        const Clock::time_point now = Clock::now();
        if (window_bytes == 0) window_start = now;
        window_bytes += n;
        last_byte = now;
        if (window_bytes >= stall_bytes) {
            window_bytes = 0;
            last_progress = now;
        }
    }
    // Since when nothing at all has moved.
    Clock::time_point quiet_since() const { return std::max(last_progress, last_byte); }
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
    t.moved(n);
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
    t.moved(n);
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
    t.window_bytes = 0;  // the wait for the answer starts afresh
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    // The request going out is progress however slowly it goes: only the answer's
    // bytes are held to the low-speed rule.
    if (ulnow != t.uploaded) {
        t.uploaded = ulnow;
        t.last_progress = Clock::now();
        t.window_bytes = 0;
    }
    return 0;
}

// The library's message; it may name the host or the URL, so a key given as either is
// masked there as everywhere.
std::string curl_text(CURLcode code, const char* detail) {
    if (detail != nullptr && detail[0] != '\0') {
        std::string text = detail;
        while (!text.empty() && is_space(text.back())) text.pop_back();
        if (!text.empty()) return mask_private_key_words(text);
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

// Asks the caller's AbortCheck at most once a slice over a whole call, whether the call
// is waiting on a transfer or pausing between rounds: a quick request never asks it,
// and a slow one asks it at the same pace however its time is spent.
class AbortPacer {
public:
    AbortPacer(AbortCheck check, Clock::time_point start) : check_(check), last_asked_(start) {}

    bool abandoned(Clock::time_point now) {
        if (!check_ || now - last_asked_ < wait_slice) return false;
        last_asked_ = now;
        return check_();
    }

private:
    AbortCheck check_;
    Clock::time_point last_asked_;
};

// How every transfer of one call is made and bounded, whatever its endpoint or hop.
struct TransferRules {
    CURLSH* share = nullptr;
    curl_slist* json_headers = nullptr;
    const std::string* body = nullptr;  // POST body, or null for GET
    bool push = false;                  // hands a transaction to the node
    const ClientOptions* options = nullptr;
    long connect_ms = 0;
    milliseconds stall{0};
    std::optional<Clock::time_point> deadline;  // the whole call's
    AbortPacer* pacer = nullptr;
};

// The request's error, as sent to `url` (its password masked, and a private key given
// in it).
std::unexpected<HttpError> failed(HttpError e, std::string_view url) {
    e.url = mask_private_key_words(mask_password(url));
    return std::unexpected(std::move(e));
}

// The error with the status of the answer whose head arrived (0: none).
HttpError with_status(HttpError e, long status) {
    e.status = static_cast<std::uint16_t>(status > 0 && status < 65536 ? status : 0);
    return e;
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
                    if (trickle != 0)
                        return "stall_timeout reached: only " + std::to_string(trickle) + " byte" +
                               (trickle == 1 ? "" : "s") + " in " + seconds_text(seconds) + " s";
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
        case Kind::ConnectionError: {
            std::string out = detail != nullptr ? full_error_message(*detail) : std::string();
            if (tries > 1) out += " (" + std::to_string(tries) + " tries in " + seconds_text(elapsed) + " s)";
            return out;
        }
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

// One try of a request on one endpoint.
struct APIClient::Attempt {
    std::string url;
    const TransferRules* rules = nullptr;  // the call's
    bool reached = false;                  // out: a request went out on an open connection
};

// The HTTP client: a pool of transfer lanes that share one DNS cache and one TLS session
// cache. A request takes an idle lane or makes a new one and gives it back afterwards,
// so concurrent requests never share a lane.
struct APIClient::Agent {
    // A lane taken for one exchange, given back when the exchange ends however it ends.
    struct Lease {
        explicit Lease(Agent& a) : agent(a), lane(a.take()) {}
        ~Lease() { agent.give_back(std::move(lane)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Agent& agent;
        std::unique_ptr<Lane> lane;
    };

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

Result<void, ClientOptionError> check_limits(const std::optional<double>& timeout,
                                             const std::optional<double>& connect_timeout,
                                             const std::optional<double>& stall_timeout, int retries) {
    const std::pair<const char*, const std::optional<double>*> limits[] = {
        {"timeout", &timeout},
        {"connect_timeout", &connect_timeout},
        {"stall_timeout", &stall_timeout},
    };
    for (auto [name, limit] : limits) {
        if (!limit->has_value()) continue;
        const double v = **limit;
        if (!(v > 0)) return std::unexpected(ClientOptionError(ClientOptionError::Kind::NotPositive, name, v));
        if (v > ClientOptions::max_seconds)
            return std::unexpected(ClientOptionError(ClientOptionError::Kind::TooLong, name, v));
    }
    if (retries < 0 || retries > ClientOptions::max_retries)
        return std::unexpected(
            ClientOptionError(ClientOptionError::Kind::RetriesOutOfRange, "retries", static_cast<double>(retries)));
    return {};
}

Result<std::shared_ptr<APIClient>, ClientOptionError> APIClient::with_options(std::string_view endpoint,
                                                                                ClientOptions options) {
    if (auto checked = check_limits(options.timeout, options.connect_timeout, options.stall_timeout, options.retries);
        !checked)
        return std::unexpected(std::move(checked.error()));
    return std::make_shared<APIClient>(Private{}, strip_trailing_slashes(endpoint), std::move(options));
}

namespace {

// ---- one transfer: setting it up

// A reset keeps the lane's open connections but drops every earlier option.
void set_connection_options(CURL* h, const std::string& url, Transfer& t, const TransferRules& rules) {
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, rules.share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_text.data());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one hop at a time, so that each can be checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, rules.connect_ms);
    // On a kept-alive connection that the node closes before answering, libcurl
    // sends the request again on a new one: a push must never go twice, so it
    // always takes a new connection (which libcurl does not retry).
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, rules.push ? 1L : 0L);
    // A peer that vanished without closing the connection is noticed.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tovi");
}

void set_callbacks(CURL* h, Transfer& t, Lane& lane) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &lane);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &lane);
}

void set_method(CURL* h, const TransferRules& rules) {
    if (rules.body != nullptr) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rules.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, rules.body->data());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, rules.json_headers);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
}

// ---- one transfer: waiting on it in slices

// libcurl's result for the transfer it has just finished.
CURLcode finished_result(CURLM* m, CURL* h) {
    CURLcode rc = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
    return rc;
}

// Until the head is complete, bytes on the sockets count as progress: the callbacks
// only see whole lines of it.
void note_socket_progress(Transfer& t, const Lane& lane, Clock::time_point now) {
    (void)now;
    const std::uint64_t received = bytes_received(lane.sockets);
    if (received > t.socket_bytes) {
        t.moved(received - t.socket_bytes);
        t.socket_bytes = received;
    }
}

TransferError multi_failure(CURLMcode mc) { return TransferError::curl(CURLE_FAILED_INIT, curl_multi_strerror(mc)); }

bool stall_limited(const TransferRules& rules) { return rules.options->stall_timeout.has_value(); }

// The limit or abort that ends the transfer at `now`, if any.
std::optional<TransferError> limit_reached(const Transfer& t, const TransferRules& rules, Clock::time_point now) {
    if (rules.deadline && now >= *rules.deadline)
        return TransferError::timeout(TimeLimit::Total, *rules.options->timeout);
    // Connecting has a limit of its own; the stall limit starts once connected.
    // Silent for the whole limit: "no progress"; a drip too slow for it: how little came.
    if (stall_limited(rules) && t.reached && now - t.quiet_since() >= rules.stall)
        return TransferError::timeout(TimeLimit::Stall, *rules.options->stall_timeout);
    // A drip: bytes still came in the latter half of the window. (Bytes that came at its
    // start and then stopped are a silence, which the rule above ends a little later.)
    if (stall_limited(rules) && t.reached && t.window_bytes > 0 && now - t.window_start >= rules.stall &&
        now - t.last_byte < rules.stall / 2)
        return TransferError::timeout(TimeLimit::Stall, *rules.options->stall_timeout, t.window_bytes);
    if (rules.pacer->abandoned(now)) return TransferError::aborted();
    return std::nullopt;
}

// How long to poll the transfer before the limits are looked at again: a slice, or less
// where a limit falls sooner.
int next_poll_ms(const Transfer& t, const TransferRules& rules, Clock::time_point now) {
    milliseconds wait = wait_slice;
    if (rules.deadline) wait = std::min(wait, std::chrono::ceil<milliseconds>(*rules.deadline - now));
    if (stall_limited(rules) && t.reached) {
        wait = std::min(wait, std::chrono::ceil<milliseconds>(t.quiet_since() + rules.stall - now));
        if (t.window_bytes > 0 && now < t.window_start + rules.stall)
            wait = std::min(wait, std::chrono::ceil<milliseconds>(t.window_start + rules.stall - now));
    }
    return static_cast<int>(std::max(wait, milliseconds(1)).count());
}

// Drives the transfer until libcurl has finished it (its result in t.result) or
// something stops it first, which is returned.
std::optional<TransferError> wait_on(Lane& lane, Transfer& t, const TransferRules& rules) {
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(lane.multi, &running);
        if (mc == CURLM_OK && running == 0) {
            t.result = finished_result(lane.multi, lane.easy);
            return std::nullopt;
        }
        const Clock::time_point now = Clock::now();
        if (!t.head_done && stall_limited(rules)) note_socket_progress(t, lane, now);
        if (mc != CURLM_OK) return multi_failure(mc);
        if (auto stop = limit_reached(t, rules, now)) return stop;
        mc = curl_multi_poll(lane.multi, nullptr, 0, next_poll_ms(t, rules, now), nullptr);
        if (mc != CURLM_OK) return multi_failure(mc);
    }
}

// One transfer on the lane, from its setup until it is off the lane again. Returns what
// stopped it before libcurl finished it.
std::optional<TransferError> run_transfer(Lane& lane, Transfer& t, const std::string& url,
                                          const TransferRules& rules) {
    set_connection_options(lane.easy, url, t, rules);
    set_callbacks(lane.easy, t, lane);
    set_method(lane.easy, rules);
    if (curl_multi_add_handle(lane.multi, lane.easy) != CURLM_OK) fatal("cannot start an HTTP transfer");
    std::optional<TransferError> stopped = wait_on(lane, t, rules);
    // Removing an unfinished transfer closes its connection; the lane stays usable.
    curl_multi_remove_handle(lane.multi, lane.easy);
    return stopped;
}

// ---- one transfer: what its ending means

long response_status(CURL* h) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// A failure libcurl reported. An answer cut short after its head is a connection
// dropped like any other: reads move on to the next endpoint, a push is not sent again.
HttpError curl_failure(const Transfer& t, long status) {
    auto err = TransferError::curl(static_cast<int>(t.result), curl_text(t.result, t.error_text.data()));
    return with_status(HttpError::connection(std::move(err)), t.head_done ? status : 0);
}

// What an error shows of an answer's body that is not JSON (an error page from a proxy,
// say): its first characters as a JSON string, "…" and the length when it was cut.
std::string body_excerpt(std::string_view body) {
    const InputExcerpt e = input_excerpt(body);
    std::string shown(e.text());
    if (!validate_utf8(std::span(reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size())))
        for (char& c : shown)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    std::string out;
    write_json_string(shown, out);
    out += e.after();
    return out;
}

// The request's error for a transfer that brought no answer, or nothing when it did
// (the answer may still be a redirect). `status` is the one libcurl read, if any.
std::optional<HttpError> transfer_failure(const Transfer& t, std::optional<TransferError> stopped, long status,
                                          const TransferRules& rules) {
    // Limits and aborts end the request whatever part of it they cut.
    if (stopped) return with_status(HttpError::connection(std::move(*stopped)), t.head_done ? status : 0);
    if (t.too_large) return with_status(HttpError::json(TransferError::answer_too_large(max_answer_size)), status);
    const std::optional<double>& connect_timeout = rules.options->connect_timeout;
    if (t.result == CURLE_OPERATION_TIMEDOUT && !t.reached && connect_timeout)
        return with_status(HttpError::connection(TransferError::timeout(TimeLimit::Connect, *connect_timeout)),
                           status);
    if (t.result != CURLE_OK) return curl_failure(t, status);
    return std::nullopt;
}

// ---- redirects

// Where a redirect answer points, or null for any other answer.
const char* redirect_target(CURL* h, long status) {
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    return status >= 300 && status < 400 ? location : nullptr;
}

// Why the redirect from `url` to `location` is not followed, if it is not.
std::optional<TransferError> refused_redirect(const std::string& url, const char* location, long status, int hop,
                                              bool post) {
    const std::string target = mask_password(location);
    const std::string code = std::to_string(status);
    // Turning a POST into a GET (or sending its body elsewhere) is never what a
    // caller of a node's API means.
    if (post) return TransferError::redirect("redirect (" + code + ") of a POST request not followed: " + target);
    if (hop == max_redirects)
        return TransferError::redirect("more than " + std::to_string(max_redirects) + " redirects, the last to " +
                                       target);
    if (!redirect_allowed(url, location))
        return TransferError::redirect("redirect (" + code + ") from " + std::string(scheme_of(url)) + " to " +
                                       target + " refused");
    return std::nullopt;
}

}  // namespace

// One request to one endpoint, following a GET's redirects.
Result<APIClient::Answer, HttpError> APIClient::exchange(Attempt& attempt) const {
    // libcurl takes the URL as a C string; cut at a NUL it would name another address.
    if (attempt.url.find('\0') != std::string::npos)
        return failed(HttpError::connection(TransferError::curl(CURLE_URL_MALFORMAT, "URL contains a NUL character")),
                      attempt.url);
    const TransferRules& rules = *attempt.rules;
    Agent::Lease lease(*agent_);
    std::string url = attempt.url;
    for (int hop = 0;; ++hop) {
        Transfer t(lease.lane->easy);
        std::optional<TransferError> stopped = run_transfer(*lease.lane, t, url, rules);
        attempt.reached = attempt.reached || t.reached;
        const long status = response_status(t.handle);
        if (auto failure = transfer_failure(t, std::move(stopped), status, rules))
            return failed(std::move(*failure), url);
        const char* location = redirect_target(t.handle, status);
        if (location == nullptr) {
            // An error status whose body is not JSON is an HTTP error that shows the
            // start of the body; any other body that is not JSON is a JSON error.
            auto value = parse_json(t.body);
            if (!value && status >= 400 && status <= 599)
                return failed(HttpError::http(static_cast<std::uint16_t>(status), body_excerpt(t.body)), url);
            if (!value) return failed(with_status(HttpError::json(std::move(value.error())), status), url);
            return Answer{status, std::move(*value)};
        }
        if (auto refused = refused_redirect(url, location, status, hop, rules.body != nullptr))
            return failed(with_status(HttpError::connection(std::move(*refused)), status), url);
        url = location;
    }
}

namespace {

// ---- the retry policy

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

// A 5xx that is not the node's own error comes from something in front of it (a proxy,
// a node starting up): another endpoint may answer. A push that got any answer may
// have reached the node, so it goes nowhere else.
bool answered_by_stand_in(long status, const JsonValue& value, bool push) {
    return status >= 500 && status <= 599 && !push && !has_error_object(value);
}

// The caller's abort and the whole call's time limit stop the call, whichever endpoint
// would come next.
bool ends_call(const HttpError& e) {
    return e.aborted() || (e.timed_out() && e.transfer()->time_limit == TimeLimit::Total);
}

// Whether another endpoint is asked after this failure.
bool next_endpoint_may_answer(const HttpError& e, bool push, bool reached) {
    // A push is sent again elsewhere only when it surely never left for this node.
    if (push) return e.kind == HttpError::Kind::ConnectionError && !reached;
    if (e.kind == HttpError::Kind::ConnectionError) {
        // A redirect not followed is this endpoint's answer, not a failure to reach it.
        const TransferError* t = e.transfer();
        return t == nullptr || t->kind != TransferError::Kind::Redirect;
    }
    // A 5xx whose body is not JSON comes from something in front of the node (only such
    // an answer fails the exchange with an HTTP error).
    if (e.kind == HttpError::Kind::HttpError || e.kind == HttpError::Kind::JsonError)
        return e.status >= 500 && e.status <= 599;
    return false;
}

// The pause before the further round `round` (1, 2, ...): short and jittered, so that
// many clients do not come back at once.
milliseconds backoff_pause(int round) {
    return std::chrono::duration_cast<milliseconds>(backoff_base * (1 << std::min(round - 1, 10)) * jitter());
}

std::unexpected<HttpError> path_refused(std::string_view path, const std::string& endpoint) {
    // Quoted as inputs are (cut when long, a private key never whole), in JSON's escapes.
    const bool key = may_be_private_key_text(path);
    const InputExcerpt excerpt = input_excerpt(path);
    std::string quoted;
    write_json_string(key ? private_key_excerpt(path) : excerpt.text(), quoted);
    if (!key) quoted += excerpt.after();
    HttpError e = HttpError::connection(
        TransferError::curl(CURLE_URL_MALFORMAT, "request path must begin with \"/\": " + quoted));
    // The endpoint's password is masked before the path is put after it: a path such as
    // "@host" would otherwise read as the end of a user part.
    e.url = mask_private_key_words(mask_password(endpoint)) + (key ? private_key_excerpt(path) : std::string(path));
    return std::unexpected(std::move(e));
}

}  // namespace

// One call of request: rounds over the endpoints, a back-off before each further one,
// until an outcome is final or the rounds run out. Its latest outcome is its result.
struct APIClient::Call {
    Call(const APIClient& client, std::string_view path, const JsonValue* params, bool checked, AbortCheck abort,
         AnswerSource* source);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    Result<JsonValue, HttpError> run();

private:
    friend class RequestLoop;
    Result<JsonValue, HttpError> outcome();
    bool back_off(int round);
    bool round_settles();
    bool settles(Result<Answer, HttpError> outcome, const Attempt& attempt);

    const APIClient& client_;
    std::string_view path_;
    bool checked_;
    std::string body_;
    // The call's limits count from here, once its body is ready.
    Clock::time_point start_;
    AbortPacer pacer_;
    TransferRules rules_;
    std::optional<Result<JsonValue, HttpError>> last_;
    AnswerSource* source_;
    int tries_ = 0;  // exchanges made, over every endpoint and round
};

APIClient::Call::Call(const APIClient& client, std::string_view path, const JsonValue* params, bool checked,
                      AbortCheck abort, AnswerSource* source)
    : client_(client),
      path_(path),
      checked_(checked),
      body_(params != nullptr ? to_json_string(*params) : std::string()),
      start_(Clock::now()),
      pacer_(abort, start_),
      source_(source) {
    const ClientOptions& options = client.options_;
    rules_.share = client.agent_->share;
    rules_.json_headers = client.agent_->json_headers;
    rules_.body = params != nullptr ? &body_ : nullptr;
    rules_.push = params != nullptr && is_push_path(path);
    rules_.options = &options;
    // libcurl has no "no limit" for connecting (0 means its default of 300 s).
    rules_.connect_ms = options.connect_timeout ? static_cast<long>(to_ms(*options.connect_timeout).count())
                                                : 0x7fffffffL;
    if (options.stall_timeout) rules_.stall = to_ms(*options.stall_timeout);
    if (options.timeout) rules_.deadline = start_ + to_ms(*options.timeout);
    rules_.pacer = &pacer_;
}

Result<JsonValue, HttpError> APIClient::Call::run() {
    for (int round = 0; round <= client_.options_.retries; ++round) {
        if (round > 0 && !back_off(round)) break;
        if (round_settles()) break;
    }
    return outcome();
}

// The latest outcome, as the call's result.
Result<JsonValue, HttpError> APIClient::Call::outcome() {
    // A failure after several tries says how many there were and how long they took.
    if (!*last_ && last_->error().kind == HttpError::Kind::ConnectionError && !ends_call(last_->error())) {
        HttpError& e = last_->error();
        e.tries = tries_;
        e.elapsed = std::round(std::chrono::duration<double>(Clock::now() - start_).count() * 10) / 10;
    }
    return std::move(*last_);
}

// The pause before a further round; false when the call ends during it.
bool APIClient::Call::back_off(int round) {
    const milliseconds pause = backoff_pause(round);
    auto asked = [this] { return pacer_.abandoned(Clock::now()); };
    switch (pause_in_slices(Clock::now() + pause, rules_.deadline, AbortCheck(asked))) {
        case PauseEnd::Elapsed: return true;
        // The whole call's time is up: the failure of the last round stands.
        case PauseEnd::PastDeadline: return false;
        case PauseEnd::Aborted:
            last_ = failed(HttpError::connection(TransferError::aborted()), client_.endpoint() + std::string(path_));
            return false;
    }
    return false;
}

// Each endpoint in turn; true once an outcome is final.
bool APIClient::Call::round_settles() {
    for (const std::string& endpoint : client_.endpoints_) {
        Attempt attempt{endpoint + std::string(path_), &rules_};
        ++tries_;
        auto outcome = client_.exchange(attempt);
        if (settles(std::move(outcome), attempt)) return true;
    }
    return false;
}

// Keeps an endpoint's outcome as the call's latest; true when no other endpoint is to be
// asked.
bool APIClient::Call::settles(Result<Answer, HttpError> outcome, const Attempt& attempt) {
    if (outcome) {
        const bool stand_in = answered_by_stand_in(outcome->status, outcome->value, rules_.push);
        if (source_ != nullptr) *source_ = {static_cast<std::uint16_t>(outcome->status), mask_password(attempt.url)};
        // Unchecked calls hand back the node's error answers; an error status without the
        // node's error object is not one (a proxy's, say): it stays an HTTP error.
        const bool error_status = outcome->status >= 400 && outcome->status <= 599;
        if (!checked_ && !(error_status && !has_error_object(outcome->value))) last_ = std::move(outcome->value);
        else last_ = checked_answer(std::move(outcome->value), outcome->status, attempt.url);
        return !stand_in;
    }
    HttpError& e = outcome.error();
    const bool final = ends_call(e) || !next_endpoint_may_answer(e, rules_.push, attempt.reached);
    last_ = std::unexpected(std::move(e));
    return final;
}

Result<JsonValue, HttpError> APIClient::request(std::string_view path, const JsonValue* params, bool checked,
                                                 AbortCheck abort, AnswerSource* source) const {
    if (path.empty() || path.front() != '/') return path_refused(path, endpoint());
    return Call(*this, path, params, checked, abort, source).run();
}

Result<JsonValue, HttpError> APIClient::get(std::string_view path, AbortCheck abort) const {
    return request(path, nullptr, true, abort);
}

Result<JsonValue, HttpError> APIClient::call(std::string_view path, const JsonValue& params, AbortCheck abort) const {
    return request(path, &params, true, abort);
}

Result<JsonValue, HttpError> APIClient::call_unchecked(std::string_view path, const JsonValue& params,
                                                       AbortCheck abort, AnswerSource* source) const {
    return request(path, &params, false, abort, source);
}

Result<JsonValue, HttpError> APIClient::call(std::string_view path, const JsonValue& params, AbortCheck abort,
                                             AnswerSource* source) const {
    return request(path, &params, true, abort, source);
}

std::string APIClient::debug_string() const {
    std::string out = "APIClient { endpoint: ";
    write_json_string(mask_password(endpoint()), out);
    out += ", agent: ";
    out += agent_description();
    out += " }";
    return out;
}

// ---- requests driven by an event loop
//
// The same steps as Call::run and exchange, cut where they would wait: a transfer runs on
// the loop's multi handle (libcurl's socket interface) and its end is taken up when
// libcurl reports it; a back-off is a point in time that the loop's timer brings round.
// The limits are looked at when the earliest of them comes due, never on a fixed beat.

// Connections a RequestLoop opens to one host; further requests wait for one of them.
// Many concurrent requests then reuse warm connections instead of flooding the node's
// accept queue (1,000 at once against the stand-in node: 0.47 s with 32, 2.8 s with no
// limit, as connects beyond its backlog are retried after a second).
constexpr std::size_t max_loop_connections = 32;

struct RequestLoop::Pending {
    std::uint64_t id = 0;
    std::shared_ptr<const APIClient> client;
    std::string path;  // the Call refers to it
    APIClient::AnswerSource source;  // and fills this in
    std::unique_ptr<APIClient::Call> call;
    int round = 0;
    std::size_t endpoint = 0;
    int hop = 0;
    APIClient::Attempt attempt;
    std::string url;  // the current hop's
    CURL* easy = nullptr;
    std::unique_ptr<Transfer> transfer;  // while a transfer runs on the multi handle
    bool sent = false;                   // some transfer of this request reached a node
    curl_socket_t socket = CURL_SOCKET_BAD;  // the socket libcurl last watched for it
    std::optional<Clock::time_point> resume;  // backing off until then

    ~Pending() {
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
};

struct RequestLoop::Driver {
    explicit Driver(Host& h) : host(h) {
        init_curl_once();
        lane.multi = curl_multi_init();
        if (lane.multi == nullptr) fatal("cannot create an HTTP transfer");
        curl_multi_setopt(lane.multi, CURLMOPT_SOCKETFUNCTION, &Driver::on_curl_socket);
        curl_multi_setopt(lane.multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(lane.multi, CURLMOPT_TIMERFUNCTION, &Driver::on_curl_timer);
        curl_multi_setopt(lane.multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(lane.multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(max_loop_connections));
    }

    ~Driver() {
        closing = true;
        for (auto& [id, p] : pending)
            if (p->transfer) curl_multi_remove_handle(lane.multi, p->easy);
        pending.clear();
        curl_multi_cleanup(lane.multi);  // closes the connections through close_socket
    }

    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    static int on_curl_socket(CURL* easy, curl_socket_t fd, int what, void* user, void*) {
        auto& d = *static_cast<Driver*>(user);
        if (what == CURL_POLL_REMOVE) {
            d.owner.erase(fd);
        } else {
            Pending* p = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&p));
            if (p != nullptr) {
                d.owner[fd] = p->id;
                p->socket = fd;
            }
        }
        if (d.closing) return 0;
        d.host.watch(fd, what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                     what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    static int on_curl_timer(CURLM*, long ms, void* user) {
        auto& d = *static_cast<Driver*>(user);
        if (ms < 0) d.curl_due.reset();
        else d.curl_due = Clock::now() + milliseconds(ms);
        return 0;
    }

    // Lets libcurl act on a socket (or on its timer), then takes up the transfers it ended.
    void act(curl_socket_t fd, int events) {
        int running = 0;
        const CURLMcode mc = curl_multi_socket_action(lane.multi, fd, events, &running);
        if (mc != CURLM_OK) {
            // The multi handle is unusable: every transfer on it ends with the failure.
            std::vector<std::uint64_t> ids;
            for (auto& [id, p] : pending)
                if (p->transfer) ids.push_back(id);
            for (std::uint64_t id : ids) transfer_ended(*pending.at(id), multi_failure(mc));
            return;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(lane.multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Pending* p = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&p));
            if (p == nullptr || !p->transfer) continue;
            p->transfer->result = msg->data.result;
            transfer_ended(*p, std::nullopt);
        }
    }

    void start_transfer(Pending& p) {
        const TransferRules& rules = p.call->rules_;
        p.transfer = std::make_unique<Transfer>(p.easy);
        p.socket = CURL_SOCKET_BAD;
        set_connection_options(p.easy, p.url, *p.transfer, rules);
        set_callbacks(p.easy, *p.transfer, lane);
        set_method(p.easy, rules);
        curl_easy_setopt(p.easy, CURLOPT_PRIVATE, &p);
        if (curl_multi_add_handle(lane.multi, p.easy) != CURLM_OK) fatal("cannot start an HTTP transfer");
    }

    // An attempt on the endpoint of p.endpoint.
    void begin_attempt(Pending& p) {
        ++p.call->tries_;
        p.attempt = APIClient::Attempt{p.client->endpoints()[p.endpoint] + p.path, &p.call->rules_};
        p.url = p.attempt.url;
        p.hop = 0;
        if (p.url.find('\0') != std::string::npos)
            return settle(p, failed(HttpError::connection(
                                        TransferError::curl(CURLE_URL_MALFORMAT, "URL contains a NUL character")),
                                    p.url));
        start_transfer(p);
    }

    // As exchange after run_transfer: the hop's outcome, or the next hop.
    void transfer_ended(Pending& p, std::optional<TransferError> stopped) {
        curl_multi_remove_handle(lane.multi, p.easy);
        std::unique_ptr<Transfer> t = std::move(p.transfer);
        p.attempt.reached = p.attempt.reached || t->reached;
        p.sent = p.sent || t->reached;
        const TransferRules& rules = p.call->rules_;
        const long status = response_status(p.easy);
        if (auto failure = transfer_failure(*t, std::move(stopped), status, rules))
            return settle(p, failed(std::move(*failure), p.url));
        const char* location = redirect_target(p.easy, status);
        if (location == nullptr) {
            // As exchange: an error status whose body is not JSON is an HTTP error that
            // shows the start of the body; any other body that is not JSON is a JSON error.
            auto value = parse_json(t->body);
            if (!value && status >= 400 && status <= 599)
                return settle(p, failed(HttpError::http(static_cast<std::uint16_t>(status), body_excerpt(t->body)),
                                        p.url));
            if (!value) return settle(p, failed(with_status(HttpError::json(std::move(value.error())), status), p.url));
            return settle(p, APIClient::Answer{status, std::move(*value)});
        }
        if (auto refused = refused_redirect(p.url, location, status, p.hop, rules.body != nullptr))
            return settle(p, failed(with_status(HttpError::connection(std::move(*refused)), status), p.url));
        p.url = location;
        ++p.hop;
        start_transfer(p);
    }

    // As Call::run: the outcome kept, then the next endpoint, the next round or the end.
    void settle(Pending& p, Result<APIClient::Answer, HttpError> outcome) {
        if (p.call->settles(std::move(outcome), p.attempt)) return finish(p);
        if (++p.endpoint < p.client->endpoints().size()) return begin_attempt(p);
        p.endpoint = 0;
        if (++p.round > p.client->options().retries) return finish(p);
        p.resume = Clock::now() + backoff_pause(p.round);
    }

    void finish(Pending& p) {
        const std::uint64_t id = p.id;
        Result<JsonValue, HttpError> result = p.call->outcome();
        const APIClient::AnswerSource source = std::move(p.source);
        pending.erase(id);
        host.finished(id, std::move(result), source);
    }

    // Until the head is complete, bytes on the transfer's socket count as progress.
    void note_head_progress(Pending& p, Clock::time_point now) {
        const curl_socket_t fd = p.socket;
        if (fd == CURL_SOCKET_BAD) return;
        (void)now;
        // As note_socket_progress, on the transfer's own socket.
        const std::uint64_t received = bytes_received({fd});
        if (received > p.transfer->socket_bytes) {
            p.transfer->moved(received - p.transfer->socket_bytes);
            p.transfer->socket_bytes = received;
        }
    }

    // The limits and back-offs that have come due.
    void check_due(Clock::time_point now) {
        std::vector<std::uint64_t> ids;
        ids.reserve(pending.size());
        for (auto& [id, p] : pending)
            if (due_of(*p) <= now) ids.push_back(id);
        for (std::uint64_t id : ids) {
            auto it = pending.find(id);
            if (it == pending.end()) continue;
            Pending& p = *it->second;
            const TransferRules& rules = p.call->rules_;
            if (p.resume) {
                // The whole call's time is up: the failure of the last round stands.
                if (rules.deadline && now >= *rules.deadline) {
                    finish(p);
                } else if (now >= *p.resume) {
                    p.resume.reset();
                    begin_attempt(p);
                }
                continue;
            }
            if (!p.transfer) continue;
            if (!p.transfer->head_done && stall_limited(rules)) note_head_progress(p, now);
            if (auto stop = limit_reached(*p.transfer, rules, now)) transfer_ended(p, std::move(stop));
        }
    }

    // When the request next needs looking at.
    static Clock::time_point due_of(const Pending& p) {
        const TransferRules& rules = p.call->rules_;
        Clock::time_point due = Clock::time_point::max();
        if (rules.deadline) due = *rules.deadline;
        if (p.resume) return std::min(due, *p.resume);
        // As next_poll_ms: a silence, and the end of a drip's window.
        if (p.transfer && stall_limited(rules) && p.transfer->reached) {
            const Transfer& t = *p.transfer;
            due = std::min(due, t.quiet_since() + rules.stall);
            if (t.window_bytes > 0) due = std::min(due, t.window_start + rules.stall);
        }
        return due;
    }

    // After a request was added or removed: only its own limits and libcurl's timer
    // (a transfer waiting for a connection may start) can come before the timer asked
    // for. Keeps a burst of starts or cancellations linear.
    void reschedule_for(const Pending* p) {
        Clock::time_point due = curl_due.value_or(Clock::time_point::max());
        if (p != nullptr) due = std::min(due, due_of(*p));
        if (due == Clock::time_point::max() || (scheduled && *scheduled <= due)) return;
        scheduled = due;
        const auto wait = std::chrono::ceil<milliseconds>(due - Clock::now());
        host.schedule(std::max<long>(0, static_cast<long>(wait.count())));
    }

    // Asks the loop for the timer of the earliest thing due.
    void reschedule() {
        Clock::time_point due = curl_due.value_or(Clock::time_point::max());
        for (auto& [id, p] : pending) due = std::min(due, due_of(*p));
        if (due == Clock::time_point::max()) {
            if (scheduled) host.schedule(std::nullopt);
            scheduled.reset();
            return;
        }
        if (scheduled && *scheduled == due) return;
        scheduled = due;
        const auto wait = std::chrono::ceil<milliseconds>(due - Clock::now());
        host.schedule(std::max<long>(0, static_cast<long>(wait.count())));
    }

    Host& host;
    Lane lane;  // the multi handle and the sockets of its connections
    std::unordered_map<std::uint64_t, std::unique_ptr<Pending>> pending;
    std::unordered_map<curl_socket_t, std::uint64_t> owner;  // the request a watched socket serves
    std::uint64_t next_id = 1;
    std::optional<Clock::time_point> curl_due;   // libcurl's timer
    std::optional<Clock::time_point> scheduled;  // the loop's timer
    bool closing = false;
};

RequestLoop::RequestLoop(Host& host) : driver_(std::make_unique<Driver>(host)) {}

RequestLoop::~RequestLoop() = default;

std::uint64_t RequestLoop::start(std::shared_ptr<const APIClient> client, std::string_view path,
                                 const JsonValue* params, bool checked) {
    Driver& d = *driver_;
    const std::uint64_t id = d.next_id++;
    if (path.empty() || path.front() != '/') {
        auto refused = path_refused(path, client->endpoint());
        d.host.finished(id, refused, {});
        return id;
    }
    auto owned = std::make_unique<Pending>();
    Pending& p = *owned;
    p.id = id;
    p.client = std::move(client);
    p.path = path;
    p.call = std::make_unique<APIClient::Call>(*p.client, p.path, params, checked, AbortCheck(), &p.source);
    p.easy = curl_easy_init();
    if (p.easy == nullptr) fatal("cannot create an HTTP transfer");
    d.pending.emplace(id, std::move(owned));
    d.begin_attempt(p);
    if (auto it = d.pending.find(id); it != d.pending.end()) d.reschedule_for(&p);
    else d.reschedule();  // it ended at once
    return id;
}

bool RequestLoop::cancel(std::uint64_t id) {
    Driver& d = *driver_;
    auto it = d.pending.find(id);
    if (it == d.pending.end()) return false;
    Pending& p = *it->second;
    const bool sent = p.sent || (p.transfer && p.transfer->reached);
    // Removing an unfinished transfer closes its connection.
    if (p.transfer) curl_multi_remove_handle(d.lane.multi, p.easy);
    d.pending.erase(it);
    d.reschedule_for(nullptr);
    return sent;
}

void RequestLoop::on_socket(int fd, bool readable, bool writable) {
    Driver& d = *driver_;
    if (readable) {
        // Until the head is complete, the bytes that arrive count, though the callbacks
        // see the head only a whole line at a time (afterwards only what the callbacks
        // see counts, as in a blocking request).
        if (auto owner = d.owner.find(fd); owner != d.owner.end())
            if (auto it = d.pending.find(owner->second); it != d.pending.end()) {
                Pending& p = *it->second;
                if (p.transfer && !p.transfer->head_done && stall_limited(p.call->rules_))
                    d.note_head_progress(p, Clock::now());
            }
    }
    d.act(fd, (readable ? CURL_CSELECT_IN : 0) | (writable ? CURL_CSELECT_OUT : 0));
    d.reschedule();
}

void RequestLoop::on_timer() {
    Driver& d = *driver_;
    d.scheduled.reset();
    const Clock::time_point now = Clock::now();
    if (d.curl_due && now >= *d.curl_due) {
        d.curl_due.reset();
        d.act(CURL_SOCKET_TIMEOUT, 0);
    }
    d.check_due(Clock::now());
    d.reschedule();
}

std::size_t RequestLoop::size() const noexcept { return driver_->pending.size(); }

}  // namespace tovi
