// Python data <-> the chain's binary form: the core's one walk (tovi/abi/walk.hpp) with
// Python objects as its source and its sink. No JsonValue tree is built in between.
//
// The source reads Python objects exactly as py_to_json would turn them into JSON
// values (exact dicts, lists, tuples, str, int, float, bool and None directly; anything
// else through py_to_json, where it stands), so packing Python data gives the bytes and
// the errors of packing its JSON form. A value that does not convert to JSON at all is
// refused for that, as the conversion refuses it, whatever the walk found first.
//
// While a listener wants the serializer's log events, whose fields show values as JSON
// text, calls go through the JSON values instead (the same walk over the JSON tree);
// tovi._direct_codec(False) forces that route, for the tests that compare the two.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "support/ref.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/bytes.hpp"

namespace tovi::py::codec {

// Whether Python objects are walked directly (on unless switched off or a listener at
// info level or more verbose is installed).
bool active() noexcept;
bool enabled() noexcept;
void set_enabled(bool on) noexcept;

// The program's default for `strict` (tovi.abi.set_strict_default), and `strict` or that
// default when it is None.
bool set_strict_default(bool strict) noexcept;
bool strict_or_default(std::optional<bool> strict) noexcept;

// Appends the binary form of `value` as the type `type`. On failure: the ABI's refusal
// (its `path` says where), or ABIError::Kind::SourceError with a Python exception set
// (the value does not convert, or Python failed). With `strict`, a member that names no
// field of its struct is refused.
Result<void, ABIError> encode(const ABI& abi, std::string_view type, PyObject* value, Bytes& out, bool strict = false);

// One value of type `type` from `data` as a new reference. With `whole`, bytes left
// after the value are refused. On failure: the ABI's refusal, or SourceError with a
// Python exception set.
Result<PyObject*, ABIError> decode(const ABI& abi, std::string_view type, std::span<const std::uint8_t> data, bool whole);

}  // namespace tovi::py::codec
