// ShipError: the error of the state-history feed (the websocket, the protocol, the
// stream's limits). One type for the area; its texts are fixed.
#pragma once

#include <string>

#include "tovi/api/client.hpp"
#include "tovi/error.hpp"

namespace tovi::ship {

class ShipError final : public Error {
public:
    enum class Kind {
        Endpoint,    // the endpoint text is no ws:// URL: text says why
        Connection,  // no connection, or it ended: text is the socket's or websocket's reason
        Timeout,     // a limit: which, seconds
        Protocol,    // the node sent what the protocol does not allow: text says what
        Aborted,     // the caller's AbortCheck ended the wait
    };
    static ShipError endpoint(std::string url, std::string text) { return ShipError(Kind::Endpoint, std::move(url), std::move(text)); }
    static ShipError connection(std::string url, std::string text) {
        return ShipError(Kind::Connection, std::move(url), std::move(text));
    }
    static ShipError timeout(std::string url, TimeLimit which, double seconds) {
        ShipError e(Kind::Timeout, std::move(url), {});
        e.limit = which;
        e.seconds = seconds;
        return e;
    }
    static ShipError protocol(std::string url, std::string text) { return ShipError(Kind::Protocol, std::move(url), std::move(text)); }
    static ShipError aborted() { return ShipError(Kind::Aborted, {}, {}); }

    // Endpoint: "invalid state-history endpoint '{url}': {text}";
    // Connection: "state-history connection to {url} failed: {text}";
    // Timeout: "connect_timeout reached: no connection to {url} within {s} s",
    //   "stall_timeout reached: no message from {url} for {s} s",
    //   "timeout reached: no block within {s} s";
    // Protocol: "state-history protocol error from {url}: {text}"; Aborted: "wait abandoned".
    std::string message() const override;

    // Whether another connection (to the same node or the next) may get further: the
    // failures of a connection, not those of the caller's settings or limits.
    bool retryable() const noexcept {
        return kind == Kind::Connection || kind == Kind::Protocol || (kind == Kind::Timeout && limit != TimeLimit::Total);
    }

    Kind kind;
    std::string url;  // the endpoint (empty for Aborted and the overall timeout)
    std::string text;
    TimeLimit limit = TimeLimit::Total;
    double seconds = 0;

private:
    ShipError(Kind k, std::string u, std::string t) : kind(k), url(std::move(u)), text(std::move(t)) {}
};

}  // namespace tovi::ship
