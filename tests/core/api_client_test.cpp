#include "tovi/api/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using tovi::APIClient;
using tovi::HttpError;
using tovi::JsonValue;

namespace {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    const std::string* header(std::string_view name) const {
        for (auto& [k, v] : headers)
            if (k == name) return &v;
        return nullptr;
    }
};

std::string response(int status, std::string_view body, std::string_view extra_headers = "") {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n";
    out += extra_headers;
    out += "\r\n";
    out += body;
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A small HTTP/1.1 server on 127.0.0.1 with keep-alive: each connection gets a thread
// that reads requests (Content-Length bodies only), records them and writes what
// `respond` returns; an empty reply closes the connection without answering, and a
// reply with "Connection: close" closes it after answering.
class TestServer {
public:
    explicit TestServer(std::function<std::string(const Request&)> respond) : respond_(std::move(respond)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 64) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~TestServer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(listen_fd_);
        {
            std::lock_guard guard(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : connections_) t.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<Request> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        requests_.clear();
    }

private:
    void accept_loop() {
        while (!stopping_) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) break;
            std::lock_guard guard(mutex_);
            open_.insert(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            std::size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return finish(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            Request req;
            std::string head = buffer.substr(0, head_end);
            buffer.erase(0, head_end + 4);
            std::size_t line_end = head.find("\r\n");
            std::string request_line = head.substr(0, line_end);
            std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
            req.method = request_line.substr(0, sp1);
            req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t length = 0;
            while (line_end != std::string::npos) {
                std::size_t start = line_end + 2;
                line_end = head.find("\r\n", start);
                std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
                std::size_t colon = line.find(':');
                std::string name = lower(line.substr(0, colon));
                std::size_t value_start = line.find_first_not_of(' ', colon + 1);
                std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
                if (name == "content-length") length = std::stoul(value);
                req.headers.emplace_back(name, value);
            }
            while (buffer.size() < length) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return finish(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            req.body = buffer.substr(0, length);
            buffer.erase(0, length);
            std::string reply = respond_(req);
            {
                std::lock_guard guard(mutex_);
                requests_.push_back(req);
            }
            if (reply.empty() || !send_all(fd, reply) || reply.find("Connection: close") != std::string::npos)
                return finish(fd);
        }
    }

    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void finish(int fd) {
        std::lock_guard guard(mutex_);
        open_.erase(fd);
        ::close(fd);
    }

    std::function<std::string(const Request&)> respond_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::set<int> open_;
    std::vector<Request> requests_;
};

// {"gz":[1,2,3]} compressed with gzip.
const unsigned char gzip_body[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab, 0x56,
                                   0x4a, 0xaf, 0x52, 0xb2, 0x8a, 0x36, 0xd4, 0x31, 0xd2, 0x31, 0x8e, 0xad,
                                   0x05, 0x00, 0x8a, 0x13, 0x81, 0x57, 0x0e, 0x00, 0x00, 0x00};

// A JSON string literal exactly `size` bytes long.
std::string json_text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

std::string node(const Request& req) {
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/v1/chain/get_info" || path == "/prefix/v1/chain/get_info")
        return response(200, R"({"chain_id":"abc"})");
    if (path == "/echo") return response(200, req.body.empty() ? "null" : req.body);
    if (path == "/list") return response(200, "[1,2]");
    if (path == "/nested-error")
        return response(500, R"({"code":500,"error":{"code":1,"name":"x"},"message":"m"})");
    if (path == "/no-error-member") return response(500, R"({"code":500})");
    if (path == "/array-error") return response(400, "[1]");
    if (path == "/string-error") return response(599, R"({"error":"bad"})");
    if (path == "/client-error-600") return response(600, R"({"error":1})");
    if (path == "/not-found") return response(404, "Not Found", "Content-Type: text/plain\r\n");
    if (path == "/empty") return response(200, "");
    if (path == "/gzip")
        return response(200, std::string_view(reinterpret_cast<const char*>(gzip_body), sizeof gzip_body),
                        "Content-Encoding: gzip\r\n");
    if (path == "/at-limit") return response(200, json_text_of_size(tovi::max_answer_size));
    if (path == "/over-limit") return response(200, json_text_of_size(tovi::max_answer_size + 1));
    if (path == "/redirect") return response(302, "", "Location: /list\r\n");
    if (path == "/redirect-nowhere") return response(307, "", "Location: http://127.0.0.1:1/\r\n");
    if (path == "/drop") return {};
    if (path == "/truncated") return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[1,";
    return response(404, R"({"code":404,"error":{"what":"unknown path"}})");
}

class ApiClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A proxy configured for the developer's shell must not intercept loopback requests.
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        server_ = new TestServer(node);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->clear(); }

    static std::shared_ptr<APIClient> client(std::string_view suffix = "") {
        return APIClient::make(server_->url() + std::string(suffix));
    }

    static TestServer* server_;
};

TestServer* ApiClient::server_ = nullptr;

TEST(ApiClientMake, StripsEveryTrailingSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:8888/", "http://h:8888"}, {"http://h//", "http://h"}, {"http://h/p/", "http://h/p"},
        {"http://h", "http://h"},            {"", ""},                   {"///", ""},
    };
    for (auto& [given, stored] : cases) EXPECT_EQ(APIClient::make(given)->endpoint(), stored) << given;
}

TEST(ApiClientMake, DebugStringQuotesTheEndpoint) {
    auto text = APIClient::make("http://h/\"x\"/")->debug_string();
    EXPECT_TRUE(text.starts_with(R"(APIClient { endpoint: "http://h/\"x\"", agent: Agent { libcurl: ")")) << text;
    EXPECT_TRUE(text.ends_with(" } }")) << text;
}

TEST_F(ApiClient, UrlIsEndpointPlusPath) {
    for (const char* suffix : {"/", ""}) {
        server_->clear();
        auto r = client(suffix)->get("/v1/chain/get_info");
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->get("chain_id")->as_string(), "abc");
        auto reqs = server_->requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "GET");
        EXPECT_EQ(reqs[0].target, "/v1/chain/get_info");
        EXPECT_EQ(reqs[0].header("content-type"), nullptr);
        EXPECT_EQ(reqs[0].body, "");
    }
    // A path prefix in the endpoint is kept; nothing is added between it and the path.
    ASSERT_TRUE(client("/prefix//")->get("/v1/chain/get_info"));
    EXPECT_EQ(server_->requests().back().target, "/prefix/v1/chain/get_info");
    ASSERT_TRUE(client("/prefix")->get("/v1/chain/get_info?x=1"));
    EXPECT_EQ(server_->requests().back().target, "/prefix/v1/chain/get_info?x=1");
}

TEST_F(ApiClient, CallPostsCompactJson) {
    tovi::JsonObject params;
    params.push_back_unchecked("b", JsonValue(tovi::JsonArray{1, "x y", nullptr}));
    params.push_back_unchecked("a", JsonValue(tovi::JsonObject{}));
    // A large body goes out at once, without waiting for a "100 Continue" first.
    tovi::JsonObject large;
    large.push_back_unchecked("code", std::string(2 << 20, 'c'));
    auto c = client();
    auto r = c->call("/echo", large);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, JsonValue(large));
    EXPECT_EQ(server_->requests().back().header("expect"), nullptr);

    for (bool unchecked : {false, true}) {
        server_->clear();
        r = unchecked ? c->call_unchecked("/echo", params) : c->call("/echo", params);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, JsonValue(params));
        auto reqs = server_->requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].target, "/echo");
        EXPECT_EQ(reqs[0].body, R"({"b":[1,"x y",null],"a":{}})");
        auto* type = reqs[0].header("content-type");
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(*type, "application/json; charset=utf-8");
    }
}

TEST_F(ApiClient, ErrorStatusesCarryTheErrorMember) {
    struct Case {
        const char* path;
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {"/nested-error", 500, R"({"code":1,"name":"x"})"},
        {"/no-error-member", 500, "null"},
        {"/array-error", 400, "null"},
        {"/string-error", 599, R"("bad")"},
    };
    auto c = client();
    for (auto& tc : cases) {
        for (bool post : {false, true}) {
            auto r = post ? c->call(tc.path, JsonValue()) : c->get(tc.path);
            ASSERT_FALSE(r) << tc.path;
            EXPECT_EQ(r.error().kind, HttpError::Kind::HttpError);
            EXPECT_EQ(r.error().code, tc.code);
            EXPECT_EQ(r.error().text, tc.text);
            EXPECT_EQ(r.error().message(), "http status: " + std::to_string(tc.code) + " - error: " + tc.text);
            EXPECT_EQ(r.error().cause(), nullptr);
        }
    }
    auto nested = c->get("/nested-error");
    EXPECT_EQ(tovi::full_error_message(nested.error()), R"(http status: 500 - error: {"code":1,"name":"x"})");

    // Unchecked calls return the node's answer whatever the status, and so do checked
    // ones outside 400 to 599.
    auto raw = c->call_unchecked("/nested-error", JsonValue());
    ASSERT_TRUE(raw);
    EXPECT_EQ(tovi::to_json_string(*raw), R"({"code":500,"error":{"code":1,"name":"x"},"message":"m"})");
    auto beyond = c->get("/client-error-600");
    ASSERT_TRUE(beyond);
    EXPECT_EQ(tovi::to_json_string(*beyond), R"({"error":1})");
}

TEST_F(ApiClient, AnswersAreJson) {
    auto c = client();
    auto list = c->get("/list");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, JsonValue(tovi::JsonArray{1, 2}));

    auto gz = c->get("/gzip");
    ASSERT_TRUE(gz) << gz.error().message();
    EXPECT_EQ(tovi::to_json_string(*gz), R"({"gz":[1,2,3]})");
    const Request gz_request = server_->requests().back();
    auto* accept = gz_request.header("accept-encoding");
    ASSERT_NE(accept, nullptr);
    EXPECT_NE(accept->find("gzip"), std::string::npos);

    auto at_limit = c->get("/at-limit");
    ASSERT_TRUE(at_limit) << at_limit.error().message();
    EXPECT_EQ(at_limit->as_string().size(), tovi::max_answer_size - 2);

    // Redirects are followed.
    auto redirected = c->get("/redirect");
    ASSERT_TRUE(redirected) << redirected.error().message();
    EXPECT_EQ(*redirected, JsonValue(tovi::JsonArray{1, 2}));
}

TEST_F(ApiClient, UnreadableBodiesAreJsonErrors) {
    struct Case {
        const char* path;
        const char* message;  // empty: only checked not to be empty
    };
    const Case cases[] = {
        {"/not-found", "expected value at line 1 column 1"},
        {"/empty", "EOF while parsing a value at line 1 column 0"},
        {"/over-limit", "response body exceeds 10485760 bytes"},
        {"/truncated", ""},
    };
    auto c = client();
    for (auto& tc : cases) {
        for (int op = 0; op < 3; ++op) {
            auto r = op == 0 ? c->get(tc.path) : op == 1 ? c->call(tc.path, 1) : c->call_unchecked(tc.path, 1);
            ASSERT_FALSE(r) << tc.path;
            const HttpError& e = r.error();
            EXPECT_EQ(e.kind, HttpError::Kind::JsonError) << tc.path << ": " << e.message();
            ASSERT_NE(e.detail, nullptr);
            EXPECT_EQ(e.cause(), nullptr);
            EXPECT_EQ(e.message(), e.detail->message());
            if (*tc.message) EXPECT_EQ(e.message(), tc.message);
            else EXPECT_FALSE(e.message().empty());
        }
        // A failed request leaves the client usable.
        EXPECT_TRUE(c->get("/list")) << tc.path;
    }
}

TEST_F(ApiClient, TransportFailuresAreConnectionErrors) {
    auto c = client();
    auto dropped = c->get("/drop");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().kind, HttpError::Kind::ConnectionError);
    ASSERT_NE(dropped.error().detail, nullptr);
    const std::string text = dropped.error().message();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, dropped.error().detail->message());
    // The client's error is named once in the full message, not repeated as a cause.
    EXPECT_EQ(tovi::full_error_message(dropped.error()), text);
    EXPECT_TRUE(c->get("/list"));

    // The head of a redirect is not the answer's: failing to follow it is a
    // connection failure, not a broken body.
    auto nowhere = c->call("/redirect-nowhere", JsonValue());
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind, HttpError::Kind::ConnectionError) << nowhere.error().message();

    // Bad or unreachable endpoints fail on use, never on creation.
    for (std::string endpoint : {std::string(""), std::string("///"), std::string("ftp://127.0.0.1"),
                                 std::string("http://127.0.0.1:1"), server_->url() + std::string("\0x", 2)}) {
        auto r = APIClient::make(endpoint)->call("/v1/chain/get_info", JsonValue());
        ASSERT_FALSE(r) << endpoint;
        EXPECT_EQ(r.error().kind, HttpError::Kind::ConnectionError) << endpoint << ": " << r.error().message();
        EXPECT_FALSE(r.error().message().empty());
    }
    EXPECT_EQ(server_->requests().size(), 3u);  // the drop, the /list after it, the redirect
}

TEST_F(ApiClient, SharedAcrossThreads) {
    auto c = client();
    constexpr int threads = 8, per_thread = 20;
    std::atomic<int> ok{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                tovi::JsonObject params;
                params.push_back_unchecked("t", t);
                params.push_back_unchecked("i", i);
                auto r = (i % 2) ? c->call("/echo", params) : c->call_unchecked("/echo", params);
                if (r && *r == JsonValue(params)) ++ok;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(ok.load(), threads * per_thread);
    EXPECT_EQ(server_->requests().size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
