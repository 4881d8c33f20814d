// Action traces cut out of a block's traces (payloads.hpp).
#include "tovi/ship/payloads.hpp"

#include "ship/flat_sink.hpp"
#include "tovi/abi/serializer.hpp"

namespace tovi::ship {

Result<std::vector<Bytes>, ABIError> action_traces(const ABI& ship_abi, std::span<const std::uint8_t> traces) {
    abi::TypeScratch scratch;
    const abi::TypeNode* list = ship_abi.graph().resolve("transaction_trace[]", scratch);
    const abi::Variant* variant = ship_abi.find_variant("action_trace");
    if (list == nullptr || variant == nullptr) return std::unexpected(ABIError::decode("the node's ABI has no action traces"));
    // One walk notes where each action trace's value starts (after its tag); a second
    // walk of that one value, from there, finds where it ends.
    ByteStream in(traces);
    FlatSink sink(traces, &in);
    if (auto ok = abi::decode_walk(*list, in, sink, 0); !ok) return std::unexpected(std::move(ok.error()));
    if (in.remaining() > 0) return std::unexpected(leftover_error(in.remaining(), "transaction_trace[]"));
    std::vector<Bytes> out;
    for (const FlatSink::Leaf& leaf : sink.leaves) {
        if (leaf.kind != FlatSink::Leaf::Kind::Tag) continue;
        std::uint32_t tag = 0;
        while (tag < variant->types.size() && variant->types[tag] != leaf.tag) ++tag;
        if (tag == variant->types.size()) continue;  // not an action trace
        const abi::TypeNode* value = ship_abi.graph().resolve(leaf.tag, scratch);
        ByteStream rest(traces.subspan(leaf.end));
        FlatSink skip(traces.subspan(leaf.end));
        if (auto ok = abi::decode_walk(*value, rest, skip, 0); !ok) return std::unexpected(std::move(ok.error()));
        Bytes one;
        one.write_var_u32(tag);
        one.append(traces.subspan(leaf.end, rest.position()));
        out.push_back(std::move(one));
    }
    return out;
}

}  // namespace tovi::ship
