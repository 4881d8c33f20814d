// A small HTTP/1.1 server on 127.0.0.1 for the client and flow tests, run from threads
// of the test process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovi::testing {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // Searches in order and returns the first match, or null; the name must be lower case because
    // stored names are lowered.
    const std::string* header(std::string_view name) const {
        for (auto& [k, v] : headers)
            if (k == name) return &v;
        return nullptr;
    }
    // Cuts the target at the first '?'; a target without one is returned whole.
    std::string path() const { return target.substr(0, target.find('?')); }
};

inline std::string response(int status, std::string_view body, std::string_view extra_headers = "") {
    // The reason phrase is always "X"; the length comes from the body size.
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n";
    // Each extra header must end in "\r\n" itself, because only the blank line ending the head is
    // appended here.
    out += extra_headers;
    out += "\r\n";
    out += body;
    return out;
}

// Replies that make the server misbehave instead of answering:
inline const std::string hang = "\x01hang";  // read the request, then never answer
// Send `head` (an answer's head), then nothing.
inline std::string stall_after(std::string head) { return "\x01stall" + head; }
// Send `answer` one byte every `interval_ms`.
inline std::string drip(std::string answer, int interval_ms) {
    // `misbehave` reads the interval up to the first ':', so the answer itself may contain colons.
    return "\x01" "drip" + std::to_string(interval_ms) + ":" + answer;
}
// A chunked answer whose first chunk extension never ends.
inline const std::string endless_chunk_extension = "\x01" "chunkext";

// Lowers ASCII letters only; other bytes pass unchanged.
inline std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Keep-alive: each connection gets a thread that reads requests (Content-Length bodies
// only), records them and writes what `respond` returns; an empty reply closes the
// connection without answering, a reply with "Connection: close" closes it after
// answering, and the replies above misbehave until the client hangs up or the server
// stops.
class TestServer {
public:
    // The zeroed port lets the system choose a free one, and `getsockname` reads it back; any
    // setup failure aborts the test process.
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
        // The acceptor starts last, once the port and socket are set.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~TestServer() {
        // The listening socket is shut down to wake the blocked `accept`, which then fails and
        // ends the loop; joining the acceptor ensures no connection is added after the next step.
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(listen_fd_);
        {
            std::lock_guard guard(mutex_);
            // Shutting down every open connection wakes each `serve` thread blocked in `recv` so
            // it can finish and be joined.
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : connections_) t.join();
    }

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Returns a copy taken under the lock, safe to read while connections keep adding requests.
    std::vector<Request> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    // Matches on the path only, so requests with different query strings count together.
    std::size_t count(std::string_view path) {
        std::lock_guard guard(mutex_);
        std::size_t n = 0;
        for (const Request& r : requests_) n += r.path() == path;
        return n;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        requests_.clear();
    }
    // Connections currently open (misbehaving ones included).
    std::size_t open_connections() {
        std::lock_guard guard(mutex_);
        return open_.size();
    }

private:
    void accept_loop() {
        while (!stopping_) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) break;
            // The lock is held while the fd is added and the thread started, so `finish` cannot
            // erase the fd before it is inserted.
            std::lock_guard guard(mutex_);
            open_.insert(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        // The buffer keeps bytes past one request for the next, so pipelined requests on one
        // connection are split correctly.
        std::string buffer;
        char chunk[65536];
        for (;;) {
            std::size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                // A closed or failed connection ends the thread, even in the middle of a request.
                if (n <= 0) return finish(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            Request req;
            std::string head = buffer.substr(0, head_end);
            // Removes the head and the four-byte blank line after it.
            buffer.erase(0, head_end + 4);
            std::size_t line_end = head.find("\r\n");
            std::string request_line = head.substr(0, line_end);
            // The target lies between the first and last spaces of the request line.
            std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
            req.method = request_line.substr(0, sp1);
            req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t length = 0;
            // `line_end` starts at the end of the request line, and each pass takes the next
            // header line until no "\r\n" is left.
            while (line_end != std::string::npos) {
                std::size_t start = line_end + 2;
                line_end = head.find("\r\n", start);
                std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
                std::size_t colon = line.find(':');
                std::string name = lower(line.substr(0, colon));
                std::size_t value_start = line.find_first_not_of(' ', colon + 1);
                std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
                // Only Content-Length gives a body length; without it the body is empty.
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
            // The handler runs before the request is recorded and outside the lock.
            std::string reply = respond_(req);
            {
                std::lock_guard guard(mutex_);
                requests_.push_back(req);
            }
            if (!reply.empty() && reply[0] == '\x01') {
                misbehave(fd, std::string_view(reply).substr(1));
                return finish(fd);
            }
            // An empty reply, a failed send or a "Connection: close" reply ends the connection;
            // anything else waits for the next request.
            if (reply.empty() || !send_all(fd, reply) || reply.find("Connection: close") != std::string::npos)
                return finish(fd);
        }
    }

    // Waits until the client hangs up, the server stops, or `ms` have passed (-1: no limit).
    bool client_gone(int fd, int ms) {
        // Polls every 20 ms so `stopping_` is seen promptly; a zero-length peek means the peer
        // closed. Returns true when the client is gone or the server stops, false when time runs
        // out.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char c;
                if (::recv(fd, &c, 1, MSG_PEEK) <= 0) return true;
            }
            if (ms >= 0 && std::chrono::steady_clock::now() >= end) return false;
        }
        return true;
    }

    void misbehave(int fd, std::string_view how) {
        if (how == "hang") {
            client_gone(fd, -1);
        } else if (how.starts_with("stall")) {
            // Sends the head after the five-letter marker, then holds the connection open.
            if (send_all(fd, how.substr(5))) client_gone(fd, -1);
        } else if (how.starts_with("drip")) {
            const std::size_t colon = how.find(':');
            // The digits between "drip" and the first colon give the interval.
            const int interval = std::stoi(std::string(how.substr(4, colon - 4)));
            for (char c : how.substr(colon + 1))
                if (!send_all(fd, std::string_view(&c, 1)) || client_gone(fd, interval)) break;
        } else if (how == "chunkext") {
            // The chunk size "1;" opens an extension that the endless filler never ends.
            std::string data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;";
            if (!send_all(fd, data)) return;
            const std::string filler(4096, 'x');
            while (!stopping_ && send_all(fd, filler)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns writing to a closed peer into an error return rather than
            // SIGPIPE; the loop resends whatever a partial send left over.
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Erasing and closing under the lock means the destructor never shuts down an fd that is
    // already closed.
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
    // Guards `connections_`, `open_` and `requests_`, which the acceptor and connection threads
    // share.
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::set<int> open_;
    std::vector<Request> requests_;
};

// A port on 127.0.0.1 where nothing listens (bound and closed again).
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace tovi::testing
