// Python data <-> the chain's binary form, walking the ABI types directly: no JsonValue
// tree is built in between.
//
// The direct path takes the common inputs (exact dict, list, tuple, str, int, float,
// bool and None; the module's value objects as leaves) and gives way on anything else:
// an object of another type, a value the ABI refuses, a dict with members no field
// reads, a log listener that wants the encoder's events. Giving way sets no exception and leaves nothing behind; the caller
// then runs the same call through py_to_json / json_to_py and the core's JSON codec,
// which produces the exact result or error text. So the two paths can only differ in
// speed, and the differential tests check that they never differ otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "support/ref.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/bytes.hpp"

namespace tovi::py::codec {

// Whether the direct path is tried at all: off while a log listener at info level or
// more verbose is installed (the JSON codec emits the events), or when switched off
// for a comparison (set_enabled).
bool active() noexcept;
bool enabled() noexcept;
void set_enabled(bool on) noexcept;

// Appends the binary form of `value` as the type `type`. False when the direct path
// gives way (no exception set; `out` may hold a partial encoding).
bool encode(const ABI& abi, std::string_view type, PyObject* value, Bytes& out);

// One value of type `type` from `data`: a new reference, or null when the direct path
// gives way (no exception set). With `whole`, bytes left after the value give way too
// (the JSON path reports them).
PyObject* decode(const ABI& abi, std::string_view type, std::span<const std::uint8_t> data, bool whole);

}  // namespace tovi::py::codec
