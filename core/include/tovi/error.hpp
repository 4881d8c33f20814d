// Errors are values: every fallible operation returns Result<T, E>, where E is the
// error type of its area. Each error type derives from Error, carries a kind, the
// named fields of that kind, a fixed display text and an optional source error.
// Only broken invariants throw (Fatal); the Python layer turns those into its
// fatal-error exception.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tovi {

template <class T, class E>
using Result = std::expected<T, E>;

class Error {
public:
    virtual ~Error() = default;

    // The error's own display text, without the texts of its sources.
    virtual std::string message() const = 0;

    // The error this one wraps, or null.
    const Error* cause() const noexcept { return source_.get(); }

    // Attaches a source.
    template <class E>
    void set_source(E err) { source_ = std::make_shared<const E>(std::move(err)); }

protected:
    Error() = default;
    Error(const Error&) = default;
    Error(Error&&) noexcept = default;
    Error& operator=(const Error&) = default;
    Error& operator=(Error&&) noexcept = default;

private:
    std::shared_ptr<const Error> source_;
};

// The error's text, then ": " and the text of each cause in turn; a cause whose text
// the text so far already ends with is not repeated.
std::string full_error_message(const Error& err);

// The part of an input that error messages show: all of it up to 100 characters (of
// UTF-8 text), else its first 100 characters; `length` is the whole input's length in
// characters when it was cut, 0 when it is shown whole.
struct InputExcerpt {
    std::string_view shown;
    std::size_t length = 0;

    // What goes between the quotes: the part shown, and "…" when it was cut.
    std::string text() const;
    // What follows the closing quote: " (N characters)" when it was cut, else nothing.
    std::string after() const;
};
InputExcerpt input_excerpt(std::string_view input) noexcept;

// Whether a text may be a private key: a "PVT_" text, or 51 base58 characters starting
// with "5" (the legacy form). Messages and log events never show those whole.
bool may_be_private_key_text(std::string_view text) noexcept;
// What messages show of such a text: its first 7 characters ("PVT_K1_") and "...", or
// "..." for the legacy form.
std::string private_key_excerpt(std::string_view text);
// `text` with each word (a run of letters, digits and '_') that may be a private key
// shown as private_key_excerpt shows it: for texts made by others around an input (a
// URL, the HTTP library's messages), which cannot be quoted as one input.
std::string mask_private_key_words(std::string_view text);

// How every error message quotes an input: `open`, the input, `close`; an input cut by
// input_excerpt shows "…" after its first characters and its length after the closing
// quote. A 1 MB name is quoted as "aaaa…" (1048576 characters). A text that may be a
// private key shows as its first 7 characters ("PVT_K1_") and "...", or as "..." in the
// legacy form: a key given where a name or a number goes is not repeated back.
std::string quote_input(std::string_view input, std::string_view open = "\"", std::string_view close = "\"");
// The same, appended to out.
void append_quoted_input(std::string& out, std::string_view input, std::string_view open = "\"",
                         std::string_view close = "\"");

// A leaf error that is nothing but its text: used for the messages of outside
// facilities (HTTP client, date parser, ...) that have no fields worth naming.
class TextError final : public Error {
public:
    explicit TextError(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }

private:
    std::string text_;
};

// A broken invariant or a deliberately unimplemented path. Thrown, never returned.
class Fatal {
public:
    explicit Fatal(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

[[noreturn]] void fatal(std::string message);

}  // namespace tovi
