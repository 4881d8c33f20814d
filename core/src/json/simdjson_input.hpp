// Handing text to simdjson without copying it. The parser reads a few dozen bytes past
// the end of its input (simdjson::SIMDJSON_PADDING; never used as input), so it copies
// the text into a padded buffer unless told the bytes are there. They are readable
// whenever they lie on the same memory page as the text's last byte: pages are mapped
// whole. Internal to the core.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string_view>

namespace tovi::text {

// Whether `text` must be copied before simdjson parses it: when the padding would run
// into the next page, and always under AddressSanitizer (the read is outside the text's
// allocation, which it reports).
inline bool needs_padded_copy(std::string_view text) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    constexpr std::uintptr_t page = 4096;  // the smallest page size there is
    const auto end = reinterpret_cast<std::uintptr_t>(text.data()) + text.size();
    return text.empty() || (end - 1) / page != (end - 1 + simdjson::SIMDJSON_PADDING) / page;
#endif
}

}  // namespace tovi::text
