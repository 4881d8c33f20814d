// Pieces of a block's payloads in their binary form, for readers that take many values
// of one type at once (ABI::decode_columns, Arrow columns of a block range).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tovi/abi/abi.hpp"
#include "tovi/bytes.hpp"

namespace tovi::ship {

// Each action trace of a block's traces (transaction_trace[]), in order, as the binary
// form of one `action_trace` variant (its tag, then its value), read with the node's ABI.
// Traces of failed deferred transactions nested in a trace are included after it.
Result<std::vector<Bytes>, ABIError> action_traces(const ABI& ship_abi, std::span<const std::uint8_t> traces);

}  // namespace tovi::ship
