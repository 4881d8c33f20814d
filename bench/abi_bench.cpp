// Loading and validating ABI documents; the system contract's (about 135 kB) is the
// largest one the library ships.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/definition.hpp"
#include "tovi/abi/type_graph.hpp"

namespace {

std::string shipped_abi(const std::string& file) {
    const std::string here = __FILE__;
    const std::string root = here.substr(0, here.rfind("/bench/"));
    std::ifstream in(root + "/core/abi/" + file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void from_str(benchmark::State& state, const char* file) {
    const std::string text = shipped_abi(file);
    for (auto _ : state) {
        auto abi = tovi::ABI::from_str(text);
        if (!abi) state.SkipWithError("document failed to load");
        benchmark::DoNotOptimize(abi);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same document from its binary form (what nodes return from get_raw_abi).
void from_bin(benchmark::State& state, const char* file) {
    tovi::Bytes bin;
    if (!tovi::ABI::from_str(shipped_abi(file))->to_bin(bin)) state.SkipWithError("no binary form");
    for (auto _ : state) {
        auto abi = tovi::ABI::from_bin(bin.span());
        if (!abi) state.SkipWithError("document failed to load");
        benchmark::DoNotOptimize(abi);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bin.size()));
}

// The reading alone, to tell it apart from building and validating the tables.
void read_definition(benchmark::State& state, const char* file) {
    const std::string text = shipped_abi(file);
    for (auto _ : state) {
        auto definition = tovi::read_abi_definition(text);
        if (!definition) state.SkipWithError("document failed to read");
        benchmark::DoNotOptimize(definition);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Compiling the type graph alone (part of every load).
void compile_graph(benchmark::State& state, const char* file) {
    const auto abi = tovi::ABI::from_str(shipped_abi(file));
    for (auto _ : state) {
        const tovi::abi::TypeGraph graph(*abi);
        benchmark::DoNotOptimize(&graph);
    }
}

void lookups(benchmark::State& state) {
    auto abi = tovi::ABI::from_str(shipped_abi("eosio.abi.json"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(abi->find_struct("buyrambytes"));
        benchmark::DoNotOptimize(abi->find_variant("variant_block_signing_authority_v0"));
        benchmark::DoNotOptimize(abi->resolve_alias("block_signing_authority"));
        benchmark::DoNotOptimize(abi->find_struct("uint64"));
    }
}

// With --benchmark_repetitions, the fastest run: the figure least disturbed by other
// work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK_CAPTURE(from_str, eosio, "eosio.abi.json")->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(from_str, eosio_token, "eosio.token.abi.json")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(from_bin, eosio, "eosio.abi.json")->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(read_definition, eosio, "eosio.abi.json")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(compile_graph, eosio, "eosio.abi.json")->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(lookups)->ComputeStatistics("min", fastest);
