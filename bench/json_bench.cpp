// Reading and writing a real ABI document (about 135 kB for the system contract).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tovi/json.hpp"

namespace {

// The file named by TOVI_BENCH_JSON_FILE is read once, on the first call; a file that cannot be
// opened gives an empty string here, which have_document turns into a skip.
const std::string& document() {
    static const std::string text = [] {
        std::ifstream in(TOVI_BENCH_JSON_FILE, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return text;
}

// A benchmark runs only when the text is non-empty and parses; otherwise it is marked skipped with
// the file name, and the caller must return at once.
bool have_document(benchmark::State& state) {
    if (!document().empty() && tovi::parse_json(document())) return true;
    state.SkipWithError("cannot read the document " TOVI_BENCH_JSON_FILE " (set TOVI_BENCH_JSON_FILE)");
    return false;
}

void BM_ParseDocument(benchmark::State& state) {
    if (!have_document(state)) return;
    const std::string& text = document();
    for (auto _ : state) {
        auto v = tovi::parse_json(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument);

void BM_WriteCompact(benchmark::State& state) {
    if (!have_document(state)) return;
    // The tree is parsed once before timing, so the loop times only writing.
    const tovi::JsonValue value = *tovi::parse_json(document());
    for (auto _ : state) {
        std::string out = tovi::to_json_string(value);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteCompact);

void BM_WriteDoubles(benchmark::State& state) {
    // The values span short and long shortest forms, a large exponent, the smallest subnormal, the
    // largest finite double, and one with many significant digits.
    const double values[] = {0.1, 1.0, -123.456, 1e21, 5e-324, 1.7976931348623157e308, 1.100000023841858};
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (double d : values) tovi::write_json_double(d, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteDoubles);

}  // namespace
