// A websocket client connection (ws:// only: the node's state-history endpoint is a
// plain websocket), for one thread at a time. Every wait runs in slices of at most
// wait_slice, asking the caller's AbortCheck between them, so a caller that waits with
// the interpreter lock released still notices Ctrl-C within a slice.
//
// Boost.Beast does the work, compiled into websocket.cpp alone (its headers reach no
// other file). It was chosen over libwebsockets by measurement (HACKING.md, "The
// state-history feed"): receiving the same feed took it a seventh to a twentieth of the
// processor time, and its reads take whole messages of any size in one call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovi/api/client.hpp"
#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/ship/error.hpp"

namespace tovi::ship {

using SteadyClock = std::chrono::steady_clock;

// The largest message read: the first block after a fresh start carries every table of
// the chain, far more than any other message.
inline constexpr std::size_t max_message_size = std::size_t{1} << 30;

// A ws://host:port/path endpoint, split.
struct Endpoint {
    std::string host;
    std::string port;
    std::string target;  // "/" when the URL has no path
};
Result<Endpoint, ShipError> parse_endpoint(std::string_view url);

class WebSocket {
public:
    // Connects and completes the websocket handshake before `until` (nullopt: no limit);
    // a limit that strikes gives ShipError::timeout with `limit` and `seconds` as given.
    static Result<std::unique_ptr<WebSocket>, ShipError> connect(std::string_view url,
                                                                 std::optional<SteadyClock::time_point> until,
                                                                 TimeLimit limit, double seconds, AbortCheck abort);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Waits for the next message until `until`: true with the message in `out` (and
    // whether it came as text), false when `until` came first (the read goes on and the
    // next call takes it up). A closed or broken connection is a Connection error.
    Result<bool, ShipError> receive(Bytes& out, bool& text, SteadyClock::time_point until, AbortCheck abort);
    // Sends one binary message, at most until `until`.
    Result<void, ShipError> send(std::span<const std::uint8_t> message, SteadyClock::time_point until, AbortCheck abort);

    const std::string& url() const noexcept;

private:
    struct State;
    explicit WebSocket(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovi::ship
