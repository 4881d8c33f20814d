// The ABI engine's encoder and decoder: any value of any type an ABI knows, between
// its JSON form and the chain's binary form.
//
// Both directions follow aliases, take the type name apart (resolved_type.hpp: T[]
// arrays with a LEB128 count, T[N] sized arrays of exactly N elements without a count,
// T? optionals behind a 0/1 byte, variants as [type name, value], structs with their
// bases and trailing "$" binary extensions) and hand every leaf to encode_leaf /
// decode_leaf. Type names are only ever viewed, never copied.
//
// Nesting is bounded (max_nesting_depth) in both directions, so that a recursive ABI
// or a hostile input fails with an error instead of exhausting the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/value.hpp"
#include "tovi/bytes.hpp"
#include "tovi/json.hpp"

namespace tovi {

// The deepest nesting of values (each array element, optional value, variant value,
// struct field and struct base is one level below its parent) that one value may have.
// The chain's own serializer gives up at 32 levels, and real contract data stays far
// below that; twice as much leaves room for anything the chain accepts while bounding
// the stack the recursion takes (about 1.5 KB per level in an optimised build, so
// roughly 100 KB at the bound). It matters for ABIs that contain themselves: a struct
// whose first field is the struct itself recurses without reading a byte, and a
// variant, optional or array of its own type recurses once per input byte. Going
// deeper fails with EncodeError / DecodeError "recursion depth limit (64) exceeded
// while encoding type '...'" (or "decoding").
inline constexpr std::size_t max_nesting_depth = 64;

// The most elements a decoded array or a sized array type may have, and the highest tag
// a decoded variant may have. One decode call also builds at most this many values
// beyond one per byte it reads (DecodeError "too many values: ..."), so that values
// taking no bytes cannot multiply without limit.
inline constexpr std::uint32_t max_decoded_count = 1000000;

// Appends the binary form of `value` read as the type `type_name`. On failure `out`
// may already hold part of the encoding; callers discard it.
Result<void, ABIError> encode_variant_(const ABI& abi, std::string_view type_name, const JsonValue& value,
                                       Bytes& out);

// Reads one value of type `type_name` at the stream's position; the stream is left
// right after it (later bytes are neither read nor checked).
Result<JsonValue, ABIError> decode_variant_(const ABI& abi, ByteStream& stream, std::string_view type_name);

// The whole of `bytes` as one value of type `type_name`. Bytes left after the value are
// an error (DecodeError "3 bytes left over after the value of type `transfer`"): a
// decode that ignored them would hide corrupt input.
Result<JsonValue, ABIError> decode_whole(const ABI& abi, std::string_view type_name, std::span<const std::uint8_t> bytes);

// " byte" or " bytes" after the count: "1 byte", "3 bytes".
std::string count_of_bytes(std::size_t n);

// The struct cases of the two above: the base's fields first, then the struct's own.
Result<void, ABIError> encode_struct(const ABI& abi, const abi::Struct& s, const JsonValue& value, Bytes& out);
Result<JsonValue, ABIError> decode_struct(const ABI& abi, ByteStream& stream, const abi::Struct& s);

// One built-in value read from the stream, as JSON; a read failure becomes
// DeserializeError with `what`.
Result<JsonValue, ABIError> read_value(ByteStream& stream, AntelopeType type, std::string_view what);

// A LEB128 count or variant tag; a read failure becomes DeserializeError with `what`,
// a value above max_decoded_count an IntegrityError.
Result<std::uint32_t, ABIError> decode_usize(ByteStream& stream, std::string_view what);

}  // namespace tovi
