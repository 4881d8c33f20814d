// Action traces cut out of a block's traces (payloads.hpp).
#include "tovi/ship/payloads.hpp"

#include <algorithm>

#include "ship/flat_sink.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/abi/walk.hpp"

namespace tovi::ship {

namespace {

// A sink of the one decoder that builds nothing: leaves are stepped over, and each
// variant value of the wanted type is noted as the span between its tag and its end.
// The pieces are read again, in full, by whoever takes them (decode_columns checks every
// value then), so leaves of fixed size are stepped over without being looked at.
class SpanSink : public ShapeBlindSink {
public:
    using ShapeBlindSink::end;
    struct Variant {
        std::uint32_t tag = 0;
        std::size_t start = 0;
        bool wanted = false;
    };
    struct Piece {
        std::uint32_t tag;
        std::size_t start, end;
    };

    SpanSink(const ByteStream& in, const abi::Variant& wanted) : in_(in), wanted_(wanted) {}

    bool leaf(AntelopeType t, ByteStream& in, Slot) {
        std::size_t size = 0;
        switch (t) {
            case AntelopeType::Bool: case AntelopeType::Int8: case AntelopeType::Uint8: size = 1; break;
            case AntelopeType::Int16: case AntelopeType::Uint16: size = 2; break;
            case AntelopeType::Int32: case AntelopeType::Uint32: case AntelopeType::Float32:
            case AntelopeType::TimePointSec: case AntelopeType::BlockTimestamp: size = 4; break;
            case AntelopeType::Int64: case AntelopeType::Uint64: case AntelopeType::Float64: case AntelopeType::TimePoint:
            case AntelopeType::Name: case AntelopeType::SymbolCode: case AntelopeType::Symbol: size = 8; break;
            case AntelopeType::Int128: case AntelopeType::Uint128: case AntelopeType::Float128: case AntelopeType::Asset: size = 16; break;
            case AntelopeType::Checksum160: size = 20; break;
            case AntelopeType::ExtendedAsset: size = 24; break;
            case AntelopeType::Checksum256: size = 32; break;
            case AntelopeType::Checksum512: size = 64; break;
            case AntelopeType::Bytes:
            case AntelopeType::String: {
                ByteStream probe = in;
                auto n = probe.read_var_u32();
                if (n && probe.read_bytes(*n)) {
                    in = probe;
                    return true;
                }
                break;  // the decoder's own reading says what is wrong
            }
            default: break;  // varints, keys, signatures: as the decoder reads them
        }
        if (size != 0 && in.read_bytes(size)) return true;
        auto v = decode_leaf(t, in);
        if (!v) {
            error_.emplace(std::move(v.error()));
            return false;
        }
        return true;
    }
    std::optional<SerializeError> leaf_error() { return std::exchange(error_, std::nullopt); }
    static bool null(Slot) { return true; }
    bool begin_variant(Slot, const abi::TypeRef& chosen, Variant& v) {
        for (std::uint32_t i = 0; i < wanted_.types.size(); ++i)
            if (wanted_.types[i] == chosen.written) {
                v = Variant{i, in_.position(), true};
                break;
            }
        return true;
    }
    static Slot inner(Variant&) { return 0; }
    bool end(Variant& v) {
        if (v.wanted) pieces.push_back({v.tag, v.start, in_.position()});
        return true;
    }

    std::vector<Piece> pieces;

private:
    const ByteStream& in_;
    const abi::Variant& wanted_;
    std::optional<SerializeError> error_;
};

}  // namespace

Result<std::vector<Bytes>, ABIError> action_traces(const ABI& ship_abi, std::span<const std::uint8_t> traces) {
    abi::TypeScratch scratch;
    const abi::TypeNode* list = ship_abi.graph().resolve("transaction_trace[]", scratch);
    const abi::Variant* variant = ship_abi.find_variant("action_trace");
    if (list == nullptr || variant == nullptr) return std::unexpected(ABIError::decode("the node's ABI has no action traces"));
    ByteStream in(traces);
    SpanSink sink(in, *variant);
    if (auto ok = abi::decode_walk(*list, in, sink, 0); !ok) return std::unexpected(std::move(ok.error()));
    if (in.remaining() > 0) return std::unexpected(leftover_error(in.remaining(), "transaction_trace[]"));
    // A variant ends after those nested in it: the pieces are put back in the order
    // their values start, the order of the traces.
    std::sort(sink.pieces.begin(), sink.pieces.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<Bytes> out;
    out.reserve(sink.pieces.size());
    for (const auto& piece : sink.pieces) {
        Bytes one;
        one.write_var_u32(piece.tag);
        one.append(traces.subspan(piece.start, piece.end - piece.start));
        out.push_back(std::move(one));
    }
    return out;
}

}  // namespace tovi::ship
