#include "tovi/api/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "test_server.hpp"

// Options are written with designated initializers that name only what a test changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using tovi::APIClient;
using tovi::HttpError;
using tovi::JsonValue;

namespace {

using tovi::testing::closed_port;
using tovi::testing::Request;
using tovi::testing::response;
using tovi::testing::TestServer;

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
    if (path == "/redirect-ftp") return response(302, "", "Location: ftp://127.0.0.1/x\r\n");
    if (path.starts_with("/hops/")) {
        const int left = std::stoi(path.substr(6));
        return response(302, "", left == 0 ? "Location: /list\r\n" : "Location: /hops/" + std::to_string(left - 1) + "\r\n");
    }
    if (path == "/drop") return {};
    if (path == "/hang") return tovi::testing::hang;
    if (path == "/stall-head") return tovi::testing::stall_after("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1,");
    if (path == "/drip") return tovi::testing::drip(response(200, "[1,2,3,4,5,6,7,8,9]"), 100);
    if (path == "/chunk-ext") return tovi::testing::endless_chunk_extension;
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
        HttpError::Kind kind;
        const char* message;  // empty: only checked not to be empty
    };
    const Case cases[] = {
        // An error page that is not JSON: the status and the start of the page.
        {"/not-found", HttpError::Kind::HttpError, "http status: 404 - error: \"Not Found\""},
        {"/empty", HttpError::Kind::JsonError, "EOF while parsing a value at line 1 column 0"},
        {"/over-limit", HttpError::Kind::JsonError, "response body exceeds 10485760 bytes"},
        // Cut short after the head: as a dropped connection.
        {"/truncated", HttpError::Kind::ConnectionError, ""},
    };
    auto c = client();
    for (auto& tc : cases) {
        for (int op = 0; op < 3; ++op) {
            auto r = op == 0 ? c->get(tc.path) : op == 1 ? c->call(tc.path, 1) : c->call_unchecked(tc.path, 1);
            ASSERT_FALSE(r) << tc.path;
            const HttpError& e = r.error();
            EXPECT_EQ(e.kind, tc.kind) << tc.path << ": " << e.message();
            EXPECT_EQ(e.cause(), nullptr);
            EXPECT_NE(e.status, 0) << tc.path;
            if (tc.kind != HttpError::Kind::HttpError) {
                ASSERT_NE(e.detail, nullptr);
                // A dropped connection is tried again: the text says how often.
                EXPECT_TRUE(e.message().starts_with(e.detail->message())) << e.message();
            }
            if (*tc.message) EXPECT_EQ(e.message(), tc.message);
            else EXPECT_FALSE(e.message().empty());
        }
        // A failed request leaves the client usable.
        EXPECT_TRUE(c->get("/list")) << tc.path;
    }
}

TEST_F(ApiClient, TransportFailuresAreConnectionErrors) {
    auto c = *APIClient::with_options(server_->url(), {.retries = 0});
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
    auto nowhere = c->get("/redirect-nowhere");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind, HttpError::Kind::ConnectionError) << nowhere.error().message();
    EXPECT_EQ(nowhere.error().url, "http://127.0.0.1:1/");

    // Bad or unreachable endpoints fail on use, never on creation.
    for (std::string endpoint : {std::string(""), std::string("///"), std::string("ftp://127.0.0.1"),
                                 std::string("http://127.0.0.1:1"), server_->url() + std::string("\0x", 2)}) {
        auto r = (*APIClient::with_options(endpoint, {.retries = 0}))->call("/v1/chain/get_info", JsonValue());
        ASSERT_FALSE(r) << endpoint;
        EXPECT_EQ(r.error().kind, HttpError::Kind::ConnectionError) << endpoint << ": " << r.error().message();
        EXPECT_FALSE(r.error().message().empty());
    }
    EXPECT_EQ(server_->requests().size(), 3u);  // the drop, the /list after it, the redirect
}

TEST_F(ApiClient, PathsMustBeginWithASlash) {
    // Otherwise the text after the endpoint could name another host ("@other:8888/x").
    for (const char* path : {"@127.0.0.1:1/x", "", "v1/chain/get_info", ".evil.example/x"}) {
        auto r = client()->get(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().kind, HttpError::Kind::ConnectionError);
        EXPECT_TRUE(r.error().message().starts_with("request path must begin with \"/\": \"")) << r.error().message();
        auto posted = client()->call(path, JsonValue());
        ASSERT_FALSE(posted) << path;
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ApiClient, RedirectPolicy) {
    auto c = client();
    // A GET follows up to five redirects.
    auto five = c->get("/hops/4");
    ASSERT_TRUE(five) << five.error().message();
    EXPECT_EQ(*five, JsonValue(tovi::JsonArray{1, 2}));
    server_->clear();
    auto six = c->get("/hops/5");
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().message(), "more than 5 redirects, the last to " + server_->url() + "/list");
    EXPECT_EQ(server_->requests().size(), 6u);

    // A POST is never turned into a GET, nor sent on: the redirect is an error naming its target.
    server_->clear();
    auto posted = c->call("/redirect", JsonValue(1));
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().kind, HttpError::Kind::ConnectionError);
    EXPECT_EQ(posted.error().message(), "redirect (302) of a POST request not followed: " + server_->url() + "/list");
    EXPECT_EQ(posted.error().status, 302);
    EXPECT_EQ(server_->requests().size(), 1u);

    auto ftp = c->get("/redirect-ftp");
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().message(), "redirect (302) from http to ftp://127.0.0.1/x refused");
}

TEST(ApiClientRedirect, SchemeRule) {
    // No https test server is at hand: the rule each hop is checked with, on its own.
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    for (const auto& c : {Case{"http://a/x", "http://b/y", true}, Case{"http://a/x", "HTTPS://b/y", true},
                          Case{"https://a/x", "https://b/y", true}, Case{"https://a/x", "http://a/y", false},
                          Case{"HTTPS://a/x", "Http://a/y", false}, Case{"http://a/x", "ftp://a/y", false},
                          Case{"http://a/x", "file:///etc/passwd", false}, Case{"http://a/x", "//b/y", false}})
        EXPECT_EQ(tovi::redirect_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

TEST(ApiClientOptions, LimitsAreCheckedAndFallbacksStored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        tovi::ClientOptions options;
        const char* message;
    };
    const Case cases[] = {
        {{.timeout = 0.0}, "timeout must be a positive number of seconds or None, not 0"},
        {{.connect_timeout = -1.0}, "connect_timeout must be a positive number of seconds or None, not -1"},
        {{.stall_timeout = nan}, "stall_timeout must be a positive number of seconds or None, not NaN"},
        {{.timeout = 1e7}, "timeout must be at most 1000000 seconds, not 10000000"},
        {{.retries = 101}, "retries must be from 0 to 100, not 101"},
        {{.retries = -1}, "retries must be from 0 to 100, not -1"},
    };
    for (const auto& c : cases) {
        auto r = APIClient::with_options("http://h", c.options);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    auto ok = APIClient::with_options("http://a/", {.timeout = 0.001, .connect_timeout = std::nullopt,
                                                    .fallbacks = {"http://b//", "http://c"}, .retries = 0});
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)->endpoints(), (std::vector<std::string>{"http://a", "http://b", "http://c"}));
    EXPECT_EQ((*ok)->options().fallbacks, (std::vector<std::string>{"http://b", "http://c"}));
    EXPECT_FALSE((*ok)->options().connect_timeout.has_value());
}

TEST(ApiClientText, PasswordsAreMasked) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@host:8888/p", "http://user:***@host:8888/p"},
        {"https://user:s:e@c@host", "https://user:***@host"},
        {"http://user@host", "http://user@host"},
        {"http://host/p@x:y", "http://host/p@x:y"},
        {"user:pw@host", "user:***@host"},
        {"http://host?u=a:b@c", "http://host?u=a:b@c"},
    };
    for (auto& [given, shown] : cases) EXPECT_EQ(tovi::mask_password(given), shown) << given;
    EXPECT_EQ(APIClient::make("http://u:pw@h/")->debug_string().find("pw"), std::string::npos);
}

TEST(ApiClientText, PushPaths) {
    for (const char* path : {"/v1/chain/push_transaction", "/v1/chain/send_transaction2", "/p/v1/chain/push_transactions",
                             "/v1/chain/send_transaction?x=1", "/v1/chain/send_transactions/"})
        EXPECT_TRUE(tovi::is_push_path(path)) << path;
    for (const char* path : {"/v1/chain/get_info", "/v1/chain/push_transaction_x", "/v1/chain/get_transaction_status", ""})
        EXPECT_FALSE(tovi::is_push_path(path)) << path;
}

// ---- time limits, aborts, failover

using Seconds = std::chrono::duration<double>;

double elapsed_since(std::chrono::steady_clock::time_point start) {
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ApiClient, EachStallEndsWithinItsLimit) {
    struct Case {
        const char* path;
        tovi::ClientOptions options;
        tovi::TimeLimit limit;
        const char* message;
        double bound;  // seconds; generous, to catch a hang rather than measure
    };
    const Case cases[] = {
        {"/hang", {.stall_timeout = 0.3, .retries = 0}, tovi::TimeLimit::Stall,
         "stall_timeout reached: no progress for 0.3 s", 2},
        {"/stall-head", {.stall_timeout = 0.3, .retries = 0}, tovi::TimeLimit::Stall,
         "stall_timeout reached: no progress for 0.3 s", 2},
        // Bytes keep coming, too few of them within the stall limit (a low-speed rule),
        // with no limit on the whole request: the text goes on with how many came.
        {"/drip", {.timeout = std::nullopt, .stall_timeout = 0.3, .retries = 0}, tovi::TimeLimit::Stall,
         "stall_timeout reached: only ", 2},
        // Bytes keep coming, but none of them is part of the answer.
        {"/chunk-ext", {.stall_timeout = 0.3, .retries = 0}, tovi::TimeLimit::Stall,
         "stall_timeout reached: no progress for 0.3 s", 3},
        // The whole-call limit also cuts the rounds of retries.
        {"/hang", {.timeout = 0.4, .stall_timeout = 0.3, .retries = 5}, tovi::TimeLimit::Total,
         "timeout reached: no answer within 0.4 s", 2},
    };
    for (const auto& tc : cases) {
        auto c = *APIClient::with_options(server_->url(), tc.options);
        for (bool post : {false, true}) {
            const auto start = std::chrono::steady_clock::now();
            auto r = post ? c->call(tc.path, JsonValue(1)) : c->get(tc.path);
            const double took = elapsed_since(start);
            ASSERT_FALSE(r) << tc.path;
            const HttpError& e = r.error();
            EXPECT_EQ(e.kind, HttpError::Kind::ConnectionError) << tc.path << ": " << e.message();
            ASSERT_TRUE(e.timed_out()) << tc.path << ": " << e.message();
            EXPECT_EQ(e.transfer()->time_limit, tc.limit) << tc.path;
            if (std::string_view(tc.message).ends_with("only ")) {
                EXPECT_TRUE(e.message().starts_with(tc.message) && e.message().ends_with(" bytes in 0.3 s"))
                    << e.message();
            } else {
                EXPECT_EQ(e.message(), tc.message) << tc.path;
            }
            EXPECT_EQ(tovi::full_error_message(e), e.message());
            EXPECT_EQ(e.url, server_->url() + tc.path);
            EXPECT_LT(took, tc.bound) << tc.path;
            // The same client goes on working.
            EXPECT_TRUE(c->get("/list")) << tc.path;
        }
    }
    // Statuses of answers whose head arrived are kept.
    auto c = *APIClient::with_options(server_->url(), {.stall_timeout = 0.2, .retries = 0});
    EXPECT_EQ(c->get("/stall-head").error().status, 200);
    EXPECT_EQ(c->get("/hang").error().status, 0);
}

TEST(ApiClientLimits, ConnectTimeout) {
    // A listener whose queue is full and that never accepts: connecting hangs.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&addr), len);
        fillers.push_back(f);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    auto c = *APIClient::with_options(url, {.connect_timeout = 0.3, .stall_timeout = std::nullopt, .retries = 0});
    const auto start = std::chrono::steady_clock::now();
    auto r = c->get("/x");
    EXPECT_LT(elapsed_since(start), 3);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().timed_out()) << r.error().message();
    EXPECT_EQ(r.error().message(), "connect_timeout reached: no connection within 0.3 s");
    for (int f : fillers) ::close(f);
    ::close(fd);
}

TEST_F(ApiClient, AbortCheckEndsAWaitingRequest) {
    auto c = *APIClient::with_options(server_->url(), {.stall_timeout = std::nullopt, .retries = 0});
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> asked{0};
    auto check = [&] {
        ++asked;
        return elapsed_since(start) > 0.3;
    };
    auto r = c->get("/hang", tovi::AbortCheck(check));
    const double took = elapsed_since(start);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().aborted());
    EXPECT_EQ(r.error().message(), "request abandoned");
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 0.6);  // noticed within a slice of the wait (generous: a busy machine)
    EXPECT_GE(asked.load(), 4);
    EXPECT_TRUE(c->get("/list", tovi::AbortCheck(check)));  // the check is only asked while waiting

    // A quick request never asks.
    asked = 0;
    auto never = [&] { return ++asked, true; };
    EXPECT_TRUE(c->get("/list", tovi::AbortCheck(never)));
    EXPECT_EQ(asked.load(), 0);
}

TEST(ApiClientFailover, ReadsMoveOnPushesOnlyWhenTheyNeverLeft) {
    std::atomic<int> answered{0};
    TestServer good([&](const Request& req) {
        ++answered;
        return response(200, req.path() == "/v1/chain/push_transaction" ? R"({"pushed":true})" : R"({"node":"good"})");
    });
    TestServer bad([](const Request& req) -> std::string {
        const std::string path = req.path();
        if (path == "/unavailable") return response(503, "<html>busy</html>", "Content-Type: text/html\r\n");
        if (path == "/no-error-object") return response(502, R"({"code":502})");
        if (path == "/node-error") return response(500, R"({"code":500,"error":{"code":3,"name":"n","what":"w"}})");
        if (path == "/v1/chain/push_transaction") return tovi::testing::hang;
        return {};  // drop
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
    auto via = [&](std::string first) {
        return *APIClient::with_options(first, {.stall_timeout = 0.3, .fallbacks = {good.url()}, .retries = 0});
    };

    // Refused, dropped, 5xx that is not the node's: the next endpoint answers.
    for (const char* path : {"/x", "/unavailable", "/no-error-object"}) {
        for (const std::string& first : {refused, bad.url()}) {
            auto r = via(first)->get(path);
            ASSERT_TRUE(r) << first << path << ": " << r.error().message();
            EXPECT_EQ(r->get("node")->as_string(), "good");
        }
    }
    auto called = via(bad.url())->call("/x", JsonValue(1));
    ASSERT_TRUE(called);
    // The node's own error answer is final.
    good.clear();
    auto own = via(bad.url())->get("/node-error");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().kind, HttpError::Kind::HttpError);
    EXPECT_EQ(own.error().status, 500);
    ASSERT_NE(own.error().chain_error, nullptr);
    EXPECT_EQ(tovi::to_json_string(*own.error().chain_error), R"({"code":3,"name":"n","what":"w"})");
    EXPECT_EQ(own.error().url, bad.url() + "/node-error");
    EXPECT_TRUE(good.requests().empty());

    // A push that reached a node that then went quiet is not sent again elsewhere...
    const JsonValue trx = JsonValue(tovi::JsonObject{});
    auto stalled = via(bad.url())->call("/v1/chain/push_transaction", trx);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().timed_out());
    EXPECT_EQ(good.count("/v1/chain/push_transaction"), 0u);
    EXPECT_EQ(bad.count("/v1/chain/push_transaction"), 1u);
    // ... nor one that a node dropped after reading it, even on a kept-alive connection
    // (which the HTTP library would otherwise try again).
    auto dropped = *APIClient::with_options(bad.url(), {.fallbacks = {good.url()}, .retries = 2});
    ASSERT_TRUE(dropped->get("/no-error-object"));  // a connection to keep, and the read fails over
    bad.clear();
    ASSERT_FALSE(dropped->call("/v1/chain/send_transaction2", trx));
    EXPECT_EQ(bad.count("/v1/chain/send_transaction2"), 1u);
    EXPECT_EQ(good.count("/v1/chain/send_transaction2"), 0u);
    // ... but one whose connection was refused goes to the next endpoint.
    auto pushed = via(refused)->call("/v1/chain/push_transaction", trx);
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(good.count("/v1/chain/push_transaction"), 1u);
}

TEST(ApiClientFailover, RoundsOfRetries) {
    std::atomic<int> seen{0};
    TestServer flaky([&](const Request&) -> std::string {
        if (seen++ < 2) return {};  // drops the first two requests
        return response(200, "[1]");
    });
    auto once = *APIClient::with_options(flaky.url(), {.retries = 1});
    EXPECT_FALSE(once->get("/x"));
    seen = 0;
    auto twice = *APIClient::with_options(flaky.url(), {.retries = 2});
    const auto start = std::chrono::steady_clock::now();
    auto r = twice->get("/x");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(seen.load(), 3);
    // Two short back-offs: 50 ms and 100 ms, each jittered by up to a half.
    const double took = elapsed_since(start);
    EXPECT_GE(took, 0.07);
    EXPECT_LT(took, 2);
    // Every failure is the last one's.
    auto down = *APIClient::with_options("http://127.0.0.1:" + std::to_string(closed_port()), {.retries = 1});
    auto failed = down->get("/x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, HttpError::Kind::ConnectionError);
}

TEST(ApiClientFailover, BackOffsEndWithTheCall) {
    // Every try of this endpoint fails before a transfer starts, so the call spends its
    // time in the back-offs between rounds, which grow to minutes: only the pause itself
    // can end the call early.
    const std::string nowhere = "http://127.0.0.1:1" + std::string("\0x", 2);
    auto always = [] { return true; };
    struct Case {
        const char* name;
        std::optional<double> timeout;
        bool abort;
        const char* message;
    };
    const Case cases[] = {
        {"the caller's check", std::nullopt, true, "request abandoned"},
        // The failure of the last round stands.
        {"the whole-call limit", 0.2, false, "URL contains a NUL character"},
    };
    for (const auto& tc : cases) {
        auto c = *APIClient::with_options(nowhere,
                                          {.timeout = tc.timeout, .retries = tovi::ClientOptions::max_retries});
        auto r = tc.abort ? c->get("/x", tovi::AbortCheck(always)) : c->get("/x");
        ASSERT_FALSE(r) << tc.name;
        EXPECT_EQ(r.error().kind, HttpError::Kind::ConnectionError) << tc.name;
        // The last round's failure, and (when the limit ended the call) how many tries
        // were made in how long.
        EXPECT_TRUE(r.error().message().starts_with(tc.message)) << tc.name << ": " << r.error().message();
        EXPECT_EQ(r.error().message().find(" tries in ") != std::string::npos, !tc.abort) << r.error().message();
        EXPECT_EQ(r.error().url, nowhere + "/x") << tc.name;
    }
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
