// RequestLoop driven by a loop of poll(2): the answers and errors of the blocking client,
// requests at once on one thread, the limits, and cancellation.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_server.hpp"
#include "tovi/api/client.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using tovi::APIClient;
using tovi::HttpError;
using tovi::JsonValue;
using tovi::RequestLoop;
using tovi::Result;
using tovi::testing::Request;
using tovi::testing::response;
using tovi::testing::TestServer;

namespace {

std::string node(const Request& req) {
    const std::string path = req.path();
    if (path == "/info") return response(200, R"({"chain_id":"abc"})");
    if (path == "/echo") return response(200, req.body.empty() ? "null" : req.body);
    if (path == "/refused") return response(500, R"({"code":500,"error":{"code":1,"name":"x"}})");
    if (path == "/not-json") return response(200, "{");
    if (path == "/redirect") return response(302, "", "Location: /info\r\n");
    if (path == "/drop") return {};
    if (path == "/hang") return tovi::testing::hang;
    if (path == "/stall-head") return tovi::testing::stall_after("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1,");
    if (path == "/chunk-ext") return tovi::testing::endless_chunk_extension;
    if (path == "/drip") return tovi::testing::drip(response(200, "[1,2,3,4,5,6,7,8,9]"), 100);
    return response(404, R"({"code":404,"error":{"what":"unknown path"}})");
}

// The simplest event loop: poll(2) over the watched sockets, with the one timer.
class PollLoop final : public RequestLoop::Host {
public:
    PollLoop() : requests(*this) {}

    void watch(int fd, bool read, bool write) override {
        if (!read && !write) watched.erase(fd);
        else watched[fd] = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    }
    void schedule(std::optional<long> ms) override {
        due = ms ? std::optional(std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms)) : std::nullopt;
    }
    void finished(std::uint64_t id, Result<JsonValue, HttpError> result, const APIClient::AnswerSource&) override {
        results.emplace(id, std::move(result));
    }

    // Runs until every request has ended.
    void run() {
        while (requests.size() > 0) {
            std::vector<pollfd> fds;
            for (auto [fd, events] : watched) fds.push_back({fd, events, 0});
            int wait = 100;
            if (due) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
                wait = static_cast<int>(std::max<long>(0, std::min<long>(wait, left.count())));
            }
            ::poll(fds.data(), fds.size(), wait);
            for (const pollfd& p : fds)
                if (p.revents != 0)
                    requests.on_socket(p.fd, (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0,
                                       (p.revents & (POLLOUT | POLLERR)) != 0);
            if (due && std::chrono::steady_clock::now() >= *due) {
                due.reset();
                requests.on_timer();
            }
        }
    }

    RequestLoop requests;
    std::map<int, short> watched;
    std::optional<std::chrono::steady_clock::time_point> due;
    std::map<std::uint64_t, Result<JsonValue, HttpError>> results;
};

class RequestLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        server_ = new TestServer(node);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static TestServer* server_;
};

TestServer* RequestLoopTest::server_ = nullptr;

// What a test compares: the answer's text, or the error's kind, status and message.
// The time that several tries took, and the bytes that a slow answer had sent when the
// stall limit struck, are left out: both fall where the two clients' clocks put them.
std::string shown(const Result<JsonValue, HttpError>& r) {
    if (r) return tovi::to_json_string(*r);
    std::string message = r.error().message();
    if (const std::size_t only = message.find("only "); only != std::string::npos)
        message.erase(only + 5, message.find(" bytes", only) - only - 5);
    if (const std::size_t in = message.find(" tries in "); in != std::string::npos)
        message.erase(in + 10, message.find(" s)", in) - in - 10);
    return "error " + std::to_string(static_cast<int>(r.error().kind)) + " " + std::to_string(r.error().status) +
           " " + message + " " + r.error().url;
}

TEST_F(RequestLoopTest, AnswersAndErrorsAreTheBlockingClients) {
    auto client = *APIClient::with_options(server_->url(), {.timeout = 1.0, .stall_timeout = 0.3, .retries = 1});
    const JsonValue params(tovi::JsonArray{1, "two"});
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/info", false},      {"/echo", true},   {"/refused", false},    {"/not-json", false},
        {"/redirect", false},  {"/redirect", true}, {"/drop", false},    {"/hang", false},
        {"/stall-head", true}, {"/chunk-ext", false}, {"/drip", false}, {"no-slash", false},
    };
    PollLoop loop;
    std::vector<std::uint64_t> ids;
    const auto start = std::chrono::steady_clock::now();
    for (auto& [path, post] : cases) ids.push_back(loop.requests.start(client, path, post ? &params : nullptr));
    loop.run();
    const double at_once = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto one_by_one_start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto& [path, post] = cases[i];
        auto blocking = post ? client->call(path, params) : client->get(path);
        const auto& looped = loop.results.at(ids[i]);
        if (path == "/drop") {
            // A connection that dies unanswered: libcurl sends a read again on another
            // open connection, and the loop keeps more of them than a blocking lane, so
            // its text may count more tries. The failure is the same.
            ASSERT_FALSE(looped);
            EXPECT_EQ(looped.error().kind, blocking.error().kind);
            EXPECT_EQ(looped.error().url, blocking.error().url);
            continue;
        }
        EXPECT_EQ(shown(looped), shown(blocking)) << path << (post ? " (POST)" : "");
    }
    // All at once: the slowest case (the whole-request limit) bounds the run, not the sum
    // of the cases that the blocking client waits out one after the other. Measured against
    // that sum on the same machine, so that a loaded machine slows both sides alike.
    const double one_by_one = std::chrono::duration<double>(std::chrono::steady_clock::now() - one_by_one_start).count();
    EXPECT_LT(at_once, 0.75 * one_by_one) << at_once << " s at once, " << one_by_one << " s one by one";
}

TEST_F(RequestLoopTest, CancellingEndsTheRequestAndSaysWhetherItLeft) {
    auto client = *APIClient::with_options(server_->url(), {.stall_timeout = 30.0, .retries = 0});
    PollLoop loop;
    const std::uint64_t held = loop.requests.start(client, "/hang", nullptr);
    const std::uint64_t quick = loop.requests.start(client, "/info", nullptr);
    while (loop.results.count(quick) == 0) {
        // Drive until the quick one is answered; the held one is then waiting on the node.
        std::vector<pollfd> fds;
        for (auto [fd, events] : loop.watched) fds.push_back({fd, events, 0});
        ::poll(fds.data(), fds.size(), 10);
        for (const pollfd& p : fds)
            if (p.revents != 0) loop.requests.on_socket(p.fd, (p.revents & POLLIN) != 0, (p.revents & POLLOUT) != 0);
        if (loop.due && std::chrono::steady_clock::now() >= *loop.due) {
            loop.due.reset();
            loop.requests.on_timer();
        }
    }
    EXPECT_EQ(loop.requests.size(), 1u);
    EXPECT_TRUE(loop.requests.cancel(held));   // it reached the node
    EXPECT_EQ(loop.requests.size(), 0u);
    EXPECT_FALSE(loop.requests.cancel(held));  // gone
    EXPECT_EQ(loop.results.count(held), 0u);   // a cancelled request is not reported
    EXPECT_TRUE(loop.watched.empty());         // nor watched any more

    // Cancelled before anything left: not sent.
    auto closed = APIClient::make("http://10.255.255.1:9");
    const std::uint64_t connecting = loop.requests.start(closed, "/info", nullptr);
    EXPECT_FALSE(loop.requests.cancel(connecting));
}

}  // namespace
