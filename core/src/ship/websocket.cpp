// The websocket connection over Boost.Beast. Everything runs on the calling thread: an
// io_context of the connection's own, run in slices (run_one_for) between which the
// caller's AbortCheck and the deadline are looked at. A read started by one receive()
// that has not completed when that call's time is up stays pending: the next call
// takes it up, so no message is ever cut or lost to a short wait.
#include "tovi/ship/websocket.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>

#include "api/sliced_wait.hpp"

namespace tovi::ship {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Each kind builds its own text from `url`, `text` and, for timeouts, `seconds`; a kind or limit
// outside the listed cases yields an empty string.
std::string ShipError::message() const {
    switch (kind) {
        case Kind::Endpoint: return "invalid state-history endpoint '" + url + "': " + text;
        case Kind::Connection: return "state-history connection to " + url + " failed: " + text;
        case Kind::Timeout: {
            const std::string s = format_float_plain(seconds);
            // The limit picks which of the three time budgets the message names, so the user can
            // tell the connect, stall and total settings apart.
            switch (limit) {
                case TimeLimit::Connect: return "connect_timeout reached: no connection to " + url + " within " + s + " s";
                case TimeLimit::Stall: return "stall_timeout reached: no message from " + url + " for " + s + " s";
                case TimeLimit::Total: return "timeout reached: no block within " + s + " s";
            }
            return {};
        }
        case Kind::Protocol: return "state-history protocol error from " + url + ": " + text;
        case Kind::Aborted: return "wait abandoned";
    }
    return {};
}

Result<Endpoint, ShipError> parse_endpoint(std::string_view url) {
    constexpr std::string_view scheme = "ws://";
    auto fail = [&](std::string why) { return std::unexpected(ShipError::endpoint(std::string(url), std::move(why))); };
    if (!url.starts_with(scheme)) return fail("only ws:// endpoints are served by the node's state-history plugin");
    std::string_view rest = url.substr(scheme.size());
    Endpoint out;
    const std::size_t slash = rest.find('/');
    // The target keeps its leading slash; with no path at all, "/" is used so the handshake always
    // has one.
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string_view authority = rest.substr(0, slash);
    if (authority.find('@') != std::string_view::npos) return fail("user information is not allowed");
    std::string_view host = authority, port = "80";
    // In a bracketed IPv6 literal, the brackets are stripped from the host and the colons inside
    // them do not split off a port.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("unclosed '[' in the host");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("text after the host");
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("no host");
    // The digit-only and length checks run before std::stoul, so stoul never sees text it would
    // throw on. For example, "65536" passes the length check but fails the range test, and "0" is
    // refused.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535 || std::stoul(std::string(port)) == 0)
        return fail("the port must be a number from 1 to 65535");
    out.host = host;
    out.port = port;
    return out;
}

// The stream is built on `ioc`, so `ioc` must stay declared before `ws` for it to be constructed
// first.
struct WebSocket::State {
    explicit State(std::string u) : url(std::move(u)), ws(ioc) {}

    enum class Wait { Done, Until, Aborted };

    // Runs the connection's handlers until `done` is set, `until` passes or the caller
    // abandons the wait.
    Wait run(const bool& done, SteadyClock::time_point until, AbortCheck abort) {
        // `done` is tested before the deadline, so an operation that has completed counts as done
        // even if the deadline has also passed.
        while (!done) {
            const auto now = SteadyClock::now();
            if (now >= until) return Wait::Until;
            if (abort()) return Wait::Aborted;
            // Once it runs out of work the io_context stops, and it must be restarted before it
            // will run handlers again.
            if (ioc.stopped()) ioc.restart();
            // Each slice lasts at most wait_slice, so `abort` is polled at least that often while
            // waiting.
            ioc.run_one_for(std::min<SteadyClock::duration>(until - now, wait_slice));
        }
        return Wait::Done;
    }

    // Ends every operation still running, so that no handler outlives the state.
    void shut() {
        // Closing the socket makes every pending operation complete with an error; the restart
        // followed by run() then runs those handlers until no work is left.
        beast::error_code ignored;
        ws.next_layer().close(ignored);
        ioc.restart();
        ioc.run();
    }

    ShipError broken(const beast::error_code& ec) { return ShipError::connection(url, ec.message()); }

    std::string url;
    asio::io_context ioc;
    beast::websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    // These two flags carry a read across receive() calls: reading without read_done means a read
    // is still pending.
    bool reading = false;    // a read is under way
    bool read_done = false;  // ... and has completed
    beast::error_code read_error;
};

WebSocket::WebSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Any read still pending holds a handler that refers to the State, so it is drained here before
// the State is freed.
WebSocket::~WebSocket() {
    if (state_) state_->shut();
}

const std::string& WebSocket::url() const noexcept { return state_->url; }

// Resolve, TCP connect and handshake run in turn against one shared deadline; with no `until_opt`
// there is no deadline. `limit` and `seconds` are used only in the timeout error.
Result<std::unique_ptr<WebSocket>, ShipError> WebSocket::connect(std::string_view url,
                                                                std::optional<SteadyClock::time_point> until_opt,
                                                                TimeLimit limit, double seconds, AbortCheck abort) {
    auto endpoint = parse_endpoint(url);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    auto state = std::make_unique<State>(std::string(url));
    State& s = *state;
    const SteadyClock::time_point until = until_opt.value_or(SteadyClock::time_point::max());

    bool done = false;
    beast::error_code ec;
    // Every failure path calls shut() before returning, so the handler, which writes to the locals
    // `done` and `ec`, runs while they still exist.
    auto step = [&](auto start) -> Result<void, ShipError> {
        done = false;
        start();
        switch (s.run(done, until, abort)) {
            case State::Wait::Done: break;
            case State::Wait::Until: s.shut(); return std::unexpected(ShipError::timeout(s.url, limit, seconds));
            case State::Wait::Aborted: s.shut(); return std::unexpected(ShipError::aborted());
        }
        if (ec) {
            s.shut();
            return std::unexpected(s.broken(ec));
        }
        return {};
    };

    tcp::resolver resolver(s.ioc);
    tcp::resolver::results_type addresses;
    if (auto r = step([&] {
            resolver.async_resolve(endpoint->host, endpoint->port, [&](beast::error_code e, tcp::resolver::results_type found) {
                ec = e;
                addresses = std::move(found);
                done = true;
            });
        });
        !r) {
        resolver.cancel();
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = step([&] {
            asio::async_connect(s.ws.next_layer(), addresses, [&](beast::error_code e, const tcp::endpoint&) {
                ec = e;
                done = true;
            });
        });
        !r)
        return std::unexpected(std::move(r.error()));
    beast::error_code ignored;
    // A failure to set no_delay is ignored. The options are set after the TCP connect and before
    // the handshake, so they apply from the first frame.
    s.ws.next_layer().set_option(tcp::no_delay(true), ignored);
    // A message longer than max_message_size makes the read fail, and receive() reports it as a
    // connection error.
    s.ws.read_message_max(max_message_size);
    s.ws.auto_fragment(false);
    s.ws.set_option(beast::websocket::stream_base::decorator([](beast::websocket::request_type& request) {
        request.set(beast::http::field::user_agent, "tovi");
    }));
    // The Host header re-brackets an IPv6 host: "::1" with port "8080" becomes "[::1]:8080".
    const std::string host = endpoint->host.find(':') != std::string::npos ? "[" + endpoint->host + "]:" + endpoint->port
                                                                            : endpoint->host + ":" + endpoint->port;
    if (auto r = step([&] {
            s.ws.async_handshake(host, endpoint->target, [&](beast::error_code e) {
                ec = e;
                done = true;
            });
        });
        !r)
        return std::unexpected(std::move(r.error()));
    // Every message sent after this point goes out as a binary frame.
    s.ws.binary(true);
    return std::unique_ptr<WebSocket>(new WebSocket(std::move(state)));
}

// Returns true with a message in `out`, false when `until` passes with the read still pending, or
// an error. After a false, the next call skips starting a new read and keeps waiting on the
// pending one.
Result<bool, ShipError> WebSocket::receive(Bytes& out, bool& text, SteadyClock::time_point until, AbortCheck abort) {
    State& s = *state_;
    if (!s.reading) {
        s.reading = true;
        s.read_done = false;
        s.buffer.clear();
        // The handler captures only `s`, because it may complete during a later receive() call,
        // after this call's locals are gone.
        s.ws.async_read(s.buffer, [&s](beast::error_code e, std::size_t) {
            s.read_error = e;
            s.read_done = true;
        });
    }
    switch (s.run(s.read_done, until, abort)) {
        case State::Wait::Done: break;
        case State::Wait::Until: return false;
        case State::Wait::Aborted: return std::unexpected(ShipError::aborted());
    }
    // `reading` is cleared on any completion, so the next call starts a fresh read.
    s.reading = false;
    if (s.read_error) return std::unexpected(s.broken(s.read_error));
    // got_text() reports the opcode of the message just read.
    text = s.ws.got_text();
    const auto data = s.buffer.data();
    out.clear();
    out.append(data.data(), data.size());
    s.buffer.clear();
    return true;
}

// A write, unlike a read, is never carried over to a later call: its handler writes to this call's
// locals, so every early return first shuts the connection.
Result<void, ShipError> WebSocket::send(std::span<const std::uint8_t> message, SteadyClock::time_point until,
                                        AbortCheck abort) {
    State& s = *state_;
    bool done = false;
    beast::error_code ec;
    s.ws.async_write(asio::buffer(message.data(), message.size()), [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    switch (s.run(done, until, abort)) {
        case State::Wait::Done: break;
        case State::Wait::Until:
            // A write cut short leaves the connection unusable: end it (its handlers run
            // now, while `done` and `ec` still exist).
            s.shut();
            return std::unexpected(ShipError::connection(s.url, "the node took no data for the request"));
        case State::Wait::Aborted: s.shut(); return std::unexpected(ShipError::aborted());
    }
    // The handler has already run at this point, so an error can be returned without shutting the
    // connection.
    if (ec) return std::unexpected(s.broken(ec));
    return {};
}

}  // namespace tovi::ship
