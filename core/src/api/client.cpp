#include "tovi/api/client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

namespace tovi {

namespace {

// libcurl's global state must be set up once, before any handle exists, and
// curl_global_init itself is not safe to race.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("cannot initialise libcurl");
    });
}

// Idle easy handles kept for reuse; a handle keeps its open connections, so a caller
// that makes requests one after another always finds its warm connection.
constexpr std::size_t max_idle_handles = 16;
constexpr long max_redirects = 5;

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

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    std::string body;
    bool too_large = false;
    // Set once the head of the answer whose body is delivered has been read in full:
    // a failure after that point lies in the body. An intermediate answer (1xx, or a
    // redirect that libcurl follows) does not count.
    bool head_done = false;
    bool saw_location = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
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
    std::string_view line(data, n);
    if (starts_with_nocase(line, "http/")) {
        t.head_done = false;
        t.saw_location = false;
    } else if (starts_with_nocase(line, "location:")) {
        t.saw_location = true;
    } else if (line.empty() || (line.size() <= 2 && is_space(line.front()))) {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        const bool followed = status >= 300 && status < 400 && t.saw_location;
        t.head_done = status >= 200 && !followed;
    }
    return n;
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

}  // namespace

std::string TransferError::message() const {
    switch (kind) {
        case Kind::Curl: return text;
        case Kind::AnswerTooLarge: return "response body exceeds " + std::to_string(limit) + " bytes";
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

struct APIClient::Answer {
    long status = 0;
    JsonValue value;
};

// The HTTP client: a pool of easy handles (each with its own connections) that share
// one DNS cache and one TLS session cache. A request takes an idle handle or makes a
// new one, and gives it back afterwards, so concurrent requests never share a handle.
struct APIClient::Agent {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    curl_slist* json_headers = nullptr;  // read-only after construction

    std::mutex pool_mutex;
    std::vector<CURL*> idle;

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
        // Handles first: the share refuses to go while handles still use it.
        for (CURL* h : idle) curl_easy_cleanup(h);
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

    CURL* take() {
        {
            std::lock_guard guard(pool_mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        CURL* h = curl_easy_init();
        if (h == nullptr) fatal("cannot create an HTTP transfer");
        return h;
    }

    void give_back(CURL* h) {
        {
            std::lock_guard guard(pool_mutex);
            if (idle.size() < max_idle_handles) {
                idle.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }
};

APIClient::APIClient(Private, std::string endpoint)
    : endpoint_(std::move(endpoint)), agent_(std::make_unique<Agent>()) {}

APIClient::~APIClient() = default;

std::shared_ptr<APIClient> APIClient::make(std::string_view endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
    return std::make_shared<APIClient>(Private{}, std::string(endpoint));
}

Result<APIClient::Answer, HttpError> APIClient::request(std::string_view path,
                                                          const std::string* body) const {
    std::string url = endpoint_;
    url += path;
    // libcurl takes the URL as a C string; cut at a NUL it would name another address.
    if (url.find('\0') != std::string::npos)
        return std::unexpected(HttpError::connection(
            TransferError::curl(CURLE_URL_MALFORMAT, "URL contains a NUL character")));

    struct Lease {
        Agent& agent;
        CURL* handle;
        ~Lease() { agent.give_back(handle); }
    } lease{*agent_, agent_->take()};
    CURL* h = lease.handle;

    // A reset keeps the handle's open connections but drops every earlier option.
    curl_easy_reset(h);
    Transfer t;
    t.handle = h;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, agent_->share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // No time limit on a request, but a peer that vanished without closing the
    // connection is noticed.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tovi");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    if (body != nullptr) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, agent_->json_headers);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(h);
    if (t.too_large) return std::unexpected(HttpError::json(TransferError::answer_too_large(max_answer_size)));
    if (rc != CURLE_OK) {
        auto err = TransferError::curl(static_cast<int>(rc), curl_text(rc, error_text));
        // Once the head has arrived, what is left to fail is the reading of the body.
        if (t.head_done) return std::unexpected(HttpError::json(std::move(err)));
        return std::unexpected(HttpError::connection(std::move(err)));
    }

    Answer answer;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    // The body is read as JSON before the status is looked at: an error status
    // whose body is not JSON is a JSON error.
    auto value = parse_json(t.body);
    if (!value) return std::unexpected(HttpError::json(std::move(value.error())));
    answer.value = std::move(*value);
    return answer;
}

namespace {

Result<JsonValue, HttpError> checked(JsonValue value, long status) {
    if (status >= 400 && status <= 599) {
        const JsonValue* error = value.get("error");
        return std::unexpected(
            HttpError::http(static_cast<std::uint16_t>(status), error ? to_json_string(*error) : "null"));
    }
    return value;
}

}  // namespace

Result<JsonValue, HttpError> APIClient::get(std::string_view path) const {
    auto answer = request(path, nullptr);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return checked(std::move(answer->value), answer->status);
}

Result<JsonValue, HttpError> APIClient::call(std::string_view path, const JsonValue& params) const {
    const std::string body = to_json_string(params);
    auto answer = request(path, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return checked(std::move(answer->value), answer->status);
}

Result<JsonValue, HttpError> APIClient::call_unchecked(std::string_view path, const JsonValue& params) const {
    const std::string body = to_json_string(params);
    auto answer = request(path, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->value);
}

std::string APIClient::debug_string() const {
    std::string out = "APIClient { endpoint: ";
    write_json_string(endpoint_, out);
    out += ", agent: ";
    out += agent_description();
    out += " }";
    return out;
}

}  // namespace tovi
