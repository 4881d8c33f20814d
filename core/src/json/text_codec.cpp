/*
 * Holds the codec parts kept out of line: UTF-8 checking by simdjson's validator, and debug
 * quoting for the wider tovi namespace.
 */
#include "json/text_codec.hpp"

#include <simdjson.h>

#include "tovi/abi/type_name.hpp"

namespace tovi {

namespace text::utf8 {

bool valid(std::span<const std::uint8_t> bytes) noexcept {
    return simdjson::validate_utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace text::utf8

// Appends s to out in the text namespace's debug notation, surrounding quotes included.
void append_debug_string(std::string_view s, std::string& out) { text::append_debug_quoted(s, out); }

}  // namespace tovi
