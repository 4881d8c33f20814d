/*
 * Builds the text of errors and of the user input quoted in them. full_error_message joins an
 * error with its chain of causes, and fatal turns a message into a thrown Fatal. Long input is cut
 * to its first 100 UTF-8 characters plus its full length. Any word that may be a private key is
 * reduced to a short prefix and "..." before it is shown. append_quoted_input and quote_input
 * combine these rules for a single quoted value.
 */
#include "tovi/error.hpp"

#include <algorithm>

#include "tovi/base58.hpp"

namespace tovi {

// Follows cause() until null, adding each message after ": ". For example, "request failed" with
// the cause "timeout" gives "request failed: timeout".
std::string full_error_message(const Error& err) {
    std::string text = err.message();
    for (const Error* cause = err.cause(); cause != nullptr; cause = cause->cause()) {
        // A message that already ends in its cause's text (a network error's "details:
        // ...", an HTTP error that shows the transfer's text) does not say it again.
        std::string next = cause->message();
        if (!next.empty() && text.ends_with(next)) continue;
        text += ": ";
        text += next;
    }
    return text;
}

// Throws and never returns, so code after a call to fatal does not run.
void fatal(std::string message) { throw Fatal(std::move(message)); }

// Characters are counted by UTF-8 lead bytes, which are all bytes not of the form 10xxxxxx.
// Continuation bytes stay with their character, so a cut never splits a multi-byte sequence.
InputExcerpt input_excerpt(std::string_view input) noexcept {
    constexpr std::size_t shown_characters = 100;
    auto starts_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    if (input.size() <= shown_characters) return {input, 0};  // short in bytes, so in characters
    std::size_t characters = 0;
    std::size_t cut = input.size();
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (!starts_character(input[i])) continue;
        // cut is the byte offset of the 101st character. With 101 ASCII bytes, cut is 100 and the
        // returned length is 101.
        if (characters == shown_characters) cut = i;
        ++characters;
    }
    // More than 100 bytes but at most 100 characters, as with multi-byte text, is shown whole with
    // length 0.
    if (characters <= shown_characters) return {input, 0};
    return {input.substr(0, cut), characters};
}

std::string InputExcerpt::text() const {
    std::string out(shown);
    if (length != 0) out += "\xE2\x80\xA6";  // …
    return out;
}

std::string InputExcerpt::after() const {
    return length != 0 ? " (" + std::to_string(length) + " characters)" : std::string();
}

// This is true for any text starting with "PVT_". It is also true for a 51-character base58 string
// that starts with '5'.
bool may_be_private_key_text(std::string_view text) noexcept {
    if (text.starts_with("PVT_")) return true;
    return text.size() == 51 && text[0] == '5' && std::all_of(text.begin(), text.end(), is_base58_char);
}

// Only "PVT_" text keeps its first seven characters, so "PVT_R1_abc" becomes "PVT_R1_...". The
// 51-character form becomes just "...".
std::string private_key_excerpt(std::string_view text) {
    constexpr std::size_t prefix = 7;  // "PVT_K1_"
    if (!text.starts_with("PVT_")) return "...";
    if (text.size() <= prefix) return std::string(text);
    std::string out(text.substr(0, prefix));
    out += "...";
    return out;
}

// Each maximal run of ASCII letters, digits and '_' is tested as a whole word. Other bytes are
// copied as they are. For example, "key PVT_K1_xyz!" becomes "key PVT_K1_...!".
std::string mask_private_key_words(std::string_view text) {
    const auto word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!word_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && word_char(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        if (may_be_private_key_text(word)) out += private_key_excerpt(word);
        else out += word;
        i = end;
    }
    return out;
}

void append_quoted_input(std::string& out, std::string_view input, std::string_view open, std::string_view close) {
    out += open;
    // Key-like input gets only its excerpt, with no character count written after the close.
    if (may_be_private_key_text(input)) {
        out += private_key_excerpt(input);
        out += close;
        return;
    }
    const InputExcerpt e = input_excerpt(input);
    out += e.text();  // the input itself when it is not cut
    out += close;
    out += e.after();
}

std::string quote_input(std::string_view input, std::string_view open, std::string_view close) {
    std::string out;
    append_quoted_input(out, input, open, close);
    return out;
}

}  // namespace tovi
