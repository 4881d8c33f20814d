// The ABI engine's encoder and decoder over JSON values: any value of any type an ABI
// knows, between its JSON form and the chain's binary form. Both are the one walk of
// walk.hpp with the JSON value tree as its source and its sink; type names are
// resolved through the ABI's compiled TypeGraph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/value.hpp"
#include "tovi/abi/walk.hpp"
#include "tovi/bytes.hpp"
#include "tovi/json.hpp"

namespace tovi {

// Appends the binary form of `value` read as the type `type_name`. On failure `out`
// may already hold part of the encoding; callers discard it. The error's `path` says
// where in `value` the failure is. With `strict`, an object member that names no field
// of its struct is refused.
Result<void, ABIError> encode_json(const ABI& abi, std::string_view type_name, const JsonValue& value,
                                       Bytes& out, bool strict = false);

// The same from JSON text, read where it lies (no JsonValue tree is built): the bytes
// and the error encode_json gives for parse_json(text); ValueJsonError (its source the
// reader's JsonError) when the text is not JSON.
Result<void, ABIError> encode_json_text(const ABI& abi, std::string_view type_name, std::string_view text, Bytes& out);

// Reads one value of type `type_name` at the stream's position; the stream is left
// right after it (later bytes are neither read nor checked).
Result<JsonValue, ABIError> decode_json(const ABI& abi, ByteStream& stream, std::string_view type_name);

// The same value written as JSON text at the end of `out` as it is read (no JsonValue
// tree is built): the text write_json gives for decode_json's value, or its error (`out`
// then as it was).
Result<void, ABIError> decode_json_text(const ABI& abi, ByteStream& stream, std::string_view type_name, std::string& out);

// The whole of `bytes` as one value of type `type_name`. Bytes left after the value are
// an error (DecodeError "3 bytes left over after the value of type `transfer`"): a
// decode that ignored them would hide corrupt input.
Result<JsonValue, ABIError> decode_whole(const ABI& abi, std::string_view type_name, std::span<const std::uint8_t> bytes);

// The error decode_whole gives for `n` bytes left over after a value of `type_name`.
ABIError leftover_error(std::size_t n, std::string_view type_name);

// " byte" or " bytes" after the count: "1 byte", "3 bytes".
std::string count_of_bytes(std::size_t n);

// The struct cases of the two above: the base's fields first, then the struct's own.
Result<void, ABIError> encode_struct(const ABI& abi, const abi::Struct& s, const JsonValue& value, Bytes& out);
Result<JsonValue, ABIError> decode_struct(const ABI& abi, ByteStream& stream, const abi::Struct& s);

}  // namespace tovi
