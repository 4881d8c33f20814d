// Name texts: an accepted text is its own normalized form. Any 64-bit value has a text.
#include <cstring>

#include "common.hpp"
#include "tovi/name.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const std::string_view text = fuzz::as_text(data, size);
    auto name = Name::make(text);
    fuzz::describe(name);
    if (name) TOVI_FUZZ_CHECK(name->to_string() == text);
    if (size >= 8) {
        std::uint64_t v;
        std::memcpy(&v, data, 8);
        (void)Name(v).to_string();
    }
}
