// A node's answer quoted in a message of the chain area. Private to core/src/chain.
#pragma once

#include <cstddef>
#include <string>

#include "tovi/json.hpp"

namespace tovi::chain_detail {

// The compact JSON text of an answer, cut after `limit` bytes (at a character boundary).
inline std::string shown_answer(const JsonValue& value, std::size_t limit = 2000) {
    std::string text = to_json_string(value);
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
    return text;
}

}  // namespace tovi::chain_detail
