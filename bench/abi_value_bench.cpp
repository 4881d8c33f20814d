// The ABI leaves: type-name lookup, and JSON <-> binary for a mix of leaf types through
// the fused paths (encode_leaf / decode_leaf) and through an AntelopeValue.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "tovi/abi/value.hpp"

namespace {

using tovi::AntelopeType;

// A leaf of each common kind, as an action's arguments would have them.
const std::vector<std::pair<AntelopeType, tovi::JsonValue>>& leaves() {
    // The ten pairs are built once, on the first call, in a function-local static, so every
    // benchmark iterates the same leaves in the same order.
    static const auto list = [] {
        std::vector<std::pair<AntelopeType, tovi::JsonValue>> v;
        // Each type is paired with the JSON text of a value for it; values of string-like types
        // keep their quotes because the texts are read as JSON.
        const std::pair<AntelopeType, const char*> items[] = {
            {AntelopeType::Name, "\"eosio.token\""},
            {AntelopeType::Asset, "\"1.0000 EOS\""},
            {AntelopeType::String, "\"a memo of moderate length\""},
            {AntelopeType::Uint64, "18446744073709551615"},
            {AntelopeType::Int32, "-5"},
            {AntelopeType::Bool, "true"},
            {AntelopeType::Float64, "1.25"},
            {AntelopeType::Checksum256, "\"67f614544d90340cb84208fc4ea5230ed2da167b4d1c9147abd6fd16a07d5993\""},
            {AntelopeType::TimePointSec, "\"2021-06-26T11:21:40\""},
            {AntelopeType::Bytes, "\"00112233445566778899aabbccddeeff\""},
        };
        // Each text is parsed here, outside any timed loop, so the benchmarks time only the
        // conversions and not JSON reading.
        for (auto& [t, text] : items) v.emplace_back(t, *tovi::parse_json(text));
        return v;
    }();
    return list;
}

// The binary form of all ten leaves, back to back in leaves() order, packed once; the decode
// benchmarks read it in that same order, each leaf decoded as its listed type.
const tovi::Bytes& packed_leaves() {
    static const tovi::Bytes bytes = [] {
        tovi::Bytes out;
        for (auto& [t, v] : leaves()) (void)tovi::encode_leaf(t, v, out);
        return out;
    }();
    return bytes;
}

// Every built-in type name is listed, from index 0 to antelope_type_count - 1, plus one name that
// is not built in, so hits and a miss are both timed; each iteration counts antelope_type_count +
// 1 items.
void BM_TypeFromName(benchmark::State& state) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tovi::antelope_type_count; ++i)
        names.emplace_back(tovi::antelope_type_name(static_cast<AntelopeType>(i)));
    names.emplace_back("transfer");  // a struct name: a miss
    for (auto _ : state)
        for (const std::string& n : names) benchmark::DoNotOptimize(tovi::antelope_type_from_name(n));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_TypeFromName);

void BM_EncodeLeaf(benchmark::State& state) {
    tovi::Bytes out;
    for (auto _ : state) {
        // Clearing makes each iteration write the ten leaves from an empty buffer instead of
        // appending to the previous iteration's bytes.
        out.clear();
        for (auto& [t, v] : leaves()) benchmark::DoNotOptimize(tovi::encode_leaf(t, v, out));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves().size()));
}
BENCHMARK(BM_EncodeLeaf);

// The same leaves go into the same buffer as in BM_EncodeLeaf, but through an AntelopeValue and
// its to_bin; the gap between the two figures is the cost of that intermediate value.
void BM_EncodeViaValue(benchmark::State& state) {
    tovi::Bytes out;
    for (auto _ : state) {
        out.clear();
        for (auto& [t, v] : leaves()) tovi::AntelopeValue::from_json_value(t, v)->to_bin(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves().size()));
}
BENCHMARK(BM_EncodeViaValue);

void BM_DecodeLeaf(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh stream each iteration restarts at the first byte, so every iteration decodes the
        // same ten leaves.
        tovi::ByteStream in(packed_leaves().span());
        for (auto& [t, v] : leaves()) benchmark::DoNotOptimize(tovi::decode_leaf(t, in));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves().size()));
}
BENCHMARK(BM_DecodeLeaf);

void BM_DecodeViaValue(benchmark::State& state) {
    for (auto _ : state) {
        tovi::ByteStream in(packed_leaves().span());
        // This is the two-step counterpart of BM_DecodeLeaf: it reads an AntelopeValue and then
        // builds its JSON value.
        for (auto& [t, v] : leaves()) benchmark::DoNotOptimize(tovi::AntelopeValue::from_bin(t, in)->to_json_value());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves().size()));
}
BENCHMARK(BM_DecodeViaValue);

}  // namespace
