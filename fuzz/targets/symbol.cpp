// Symbol and symbol code texts, and symbols from any 64-bit value.
#include <cstring>

#include "common.hpp"
#include "tovi/symbol.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const std::string_view text = fuzz::as_text(data, size);
    auto symbol = Symbol::make(text);
    fuzz::describe(symbol);
    if (symbol) {
        auto again = Symbol::make(symbol->to_string());
        TOVI_FUZZ_CHECK(again && *again == *symbol);
        (void)symbol->precision();
    }
    auto code = SymbolCode::make(text);
    fuzz::describe(code);
    // An accepted symbol code text must print back exactly as given.
    if (code) TOVI_FUZZ_CHECK(code->to_string() == text);
    // The first 8 bytes, copied in host byte order, give an arbitrary 64-bit value. from_u64 may
    // reject it, while symbol_code_to_string is called on the value unchecked.
    if (size >= 8) {
        std::uint64_t v;
        std::memcpy(&v, data, 8);
        auto checked = Symbol::from_u64(v);
        fuzz::describe(checked);
        if (checked) {
            (void)checked->to_string();
            (void)checked->precision();
        }
        (void)symbol_code_to_string(v);
    }
}
