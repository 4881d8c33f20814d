// Shared pieces of the fuzz targets: input views, property checks and the ABIs the
// typed targets pick from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovi/abi/abi.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken property: libFuzzer keeps the input when the process aborts.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

#define TOVI_FUZZ_CHECK(cond) \
    ((cond) ? (void)0 : ::tovi::fuzz::fail(#cond, __FILE__, __LINE__))

// The body of a target. The deliberately unimplemented path (float128 from a
// number) stops with a Fatal whose message starts "not implemented",
// which callers such as the Python layer turn into an exception of their own; any other
// Fatal is a broken invariant reached from outside data, and so a finding.
#define TOVI_FUZZ_TARGET(data, size)                                                        \
    static void tovi_fuzz_one(const std::uint8_t* data, std::size_t size);                 \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {    \
        try {                                                                               \
            tovi_fuzz_one(data, size);                                                      \
        } catch (const ::tovi::Fatal& e) {                                                  \
            if (!e.message().starts_with("not implemented")) {                              \
                std::fprintf(stderr, "fatal error: %s\n", e.message().c_str());             \
                std::abort();                                                               \
            }                                                                               \
        }                                                                                   \
        return 0;                                                                           \
    }                                                                                       \
    static void tovi_fuzz_one(const std::uint8_t* data, std::size_t size)

// Every error must be able to describe itself, whatever the input was.
template <class T, class E>
void describe(const Result<T, E>& r) {
    if (!r) {
        std::string text = full_error_message(r.error());
        (void)text;
    }
}

// Whether the value holds one of the forms the decoder writes for binary values that
// have no JSON form of their own, which the encoder cannot take back: null for NaN and
// the infinities, "No such local time" for a time point outside the calendar's years.
// Only such a value may fail to encode again after decoding what the encoder wrote.
bool has_lossy_form(const JsonValue& value);

// The ABIs the typed targets choose from, by the first byte of their input: the
// shipped ones, then those of the test vectors (which cover optionals, variants,
// binary extensions and aliases the shipped ones lack).
struct NamedABI {
    std::string name;
    std::shared_ptr<const ABI> abi;
};
const std::vector<NamedABI>& fuzz_abis();

// Every type name an ABI knows: built-ins, aliases, structs and variants.
std::vector<std::string> type_names(const ABI& abi);

// A typed input: ABI byte, type name, a zero byte, then the payload (binary bytes or
// JSON text). Without the zero byte the rest is the type name and the payload is empty.
struct TypedInput {
    const ABI* abi = nullptr;
    std::string_view type;
    std::span<const std::uint8_t> payload;
};
TypedInput split_typed_input(const std::uint8_t* data, std::size_t size);
std::string make_typed_input(std::size_t abi_index, std::string_view type, std::span<const std::uint8_t> payload);

}  // namespace tovi::fuzz
