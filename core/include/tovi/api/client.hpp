// APIClient: blocking GET and JSON POST requests to one node's HTTP JSON API, and
// HttpError, the error of every request. One client is shared (std::shared_ptr) by
// everything that talks to its node and may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

// Answers longer than this many bytes (after content decoding) are not read.
inline constexpr std::size_t max_answer_size = 10 * 1024 * 1024;

// The HTTP client's own error: a transfer libcurl could not complete (its text is
// libcurl's), or an answer longer than the client reads.
class TransferError final : public Error {
public:
    enum class Kind { Curl, AnswerTooLarge };
    static TransferError curl(int curl_code, std::string text) {
        TransferError e(Kind::Curl);
        e.curl_code = curl_code;
        e.text = std::move(text);
        return e;
    }
    static TransferError answer_too_large(std::size_t limit) {
        TransferError e(Kind::AnswerTooLarge);
        e.limit = limit;
        return e;
    }
    // Curl: the text; AnswerTooLarge: "response body exceeds {limit} bytes".
    std::string message() const override;
    Kind kind;
    int curl_code = 0;      // Curl: libcurl's result code
    std::string text;       // Curl: libcurl's description of the failure
    std::size_t limit = 0;  // AnswerTooLarge: the limit in bytes

private:
    explicit TransferError(Kind k) : kind(k) {}
};

class HttpError final : public Error {
public:
    enum class Kind {
        HttpError,        // the node answered with a status from 400 to 599
        ConnectionError,  // the request or the answer's head could not be exchanged
        JsonError,        // the answer's body could not be read as JSON
    };
    static HttpError http(std::uint16_t code, std::string text) {
        HttpError e(Kind::HttpError);
        e.code = code;
        e.text = std::move(text);
        return e;
    }
    template <class E>
    static HttpError connection(E source) {
        HttpError e(Kind::ConnectionError);
        e.detail = std::make_shared<const E>(std::move(source));
        return e;
    }
    template <class E>
    static HttpError json(E source) {
        HttpError e(Kind::JsonError);
        e.detail = std::make_shared<const E>(std::move(source));
        return e;
    }
    // HttpError: "http status: {code} - error: {text}". ConnectionError and JsonError
    // stand for the HTTP client's (or JSON reader's) error: they show its text as their
    // own and do not list it again as a cause, so a full message names it once.
    std::string message() const override;
    Kind kind;
    std::uint16_t code = 0;  // HttpError: the status
    std::string text;        // HttpError: the answer's "error" member as compact JSON, or "null"
    std::shared_ptr<const Error> detail;  // ConnectionError, JsonError: the underlying error

private:
    explicit HttpError(Kind k) : kind(k) {}
};

class APIClient {
    struct Private {};

public:
    // The endpoint is stored without its trailing slashes and is not checked: a
    // malformed one fails each request with ConnectionError.
    static std::shared_ptr<APIClient> make(std::string_view endpoint);

    APIClient(Private, std::string endpoint);
    ~APIClient();
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    const std::string& endpoint() const noexcept { return endpoint_; }

    // GET endpoint + path. Statuses 400 to 599 give HttpError.
    Result<JsonValue, HttpError> get(std::string_view path) const;
    // POST endpoint + path with `params` as compact JSON. Statuses 400 to 599 give HttpError.
    Result<JsonValue, HttpError> call(std::string_view path, const JsonValue& params) const;
    // As call, but the answer is returned whatever its status.
    Result<JsonValue, HttpError> call_unchecked(std::string_view path, const JsonValue& params) const;

    // APIClient { endpoint: "...", agent: Agent { ... } }
    std::string debug_string() const;

private:
    struct Answer;
    struct Agent;

    Result<Answer, HttpError> request(std::string_view path, const std::string* body) const;

    std::string endpoint_;
    std::unique_ptr<Agent> agent_;
};

}  // namespace tovi
