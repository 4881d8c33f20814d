// Encoding and decoding ABI-typed values: one token transfer (the most common action)
// and an array of 10,000 of them, whose cost per byte should match the single one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tovi/abi/registry.hpp"
#include "tovi/abi/serializer.hpp"

namespace {

const tovi::ABI& token_abi() {
    // The registry's result is dereferenced once, and the shared_ptr is kept in a static, so the
    // returned reference stays valid for the whole run.
    static const std::shared_ptr<const tovi::ABI> abi = *tovi::get_abi("eosio.token");
    return *abi;
}

// The members are appended in the order from, to, quantity, memo, with distinct keys, and the
// object is returned as a JsonValue.
tovi::JsonValue transfer(std::string from, std::string to, std::string quantity, std::string memo) {
    tovi::JsonObject o;
    o.push_back_unchecked("from", std::move(from));
    o.push_back_unchecked("to", std::move(to));
    o.push_back_unchecked("quantity", std::move(quantity));
    o.push_back_unchecked("memo", std::move(memo));
    return o;
}

const tovi::JsonValue& one_transfer() {
    static const tovi::JsonValue v = transfer("alice", "bob", "1.0000 EOS", "payment for services");
    return v;
}

// 10,000 transfers with names, amounts, symbols and memos that vary.
const tovi::JsonValue& many_transfers() {
    // Example: for i = 27, n = "27" and n.size() % 5 = 2, so quantity = "27." + "11" + "00" + " "
    // + symbols[3] = "27.1100 WAX"; from = "userb.acct", to = "shopb" ((27/26)%26 = 1), and memo =
    // "order #27". Every quantity keeps four decimals.
    static const tovi::JsonValue v = [] {
        const char* symbols[] = {"EOS", "A", "TOKEN", "WAX"};
        tovi::JsonArray items;
        for (int i = 0; i < 10000; ++i) {
            const std::string n = std::to_string(i);
            std::string from = "user" + std::string(1, char('a' + i % 26)) + ".acct";
            std::string to = "shop" + std::string(1, char('a' + (i / 26) % 26));
            std::string quantity = n + "." + std::string(4 - std::min<std::size_t>(4, n.size() % 5), '1') +
                                   std::string(std::min<std::size_t>(4, n.size() % 5), '0') + " " + symbols[i % 4];
            items.push_back(transfer(std::move(from), std::move(to), std::move(quantity), "order #" + n));
        }
        return tovi::JsonValue(std::move(items));
    }();
    return v;
}

// It encodes once and aborts on failure, so no benchmark measures or decodes bytes from a failed
// encoding.
tovi::Bytes encoded(const std::string& type, const tovi::JsonValue& v) {
    tovi::Bytes out;
    if (!tovi::encode_json(token_abi(), type, v, out)) std::abort();
    return out;
}

void encode_transfer(benchmark::State& state) {
    const tovi::JsonValue& v = one_transfer();
    tovi::Bytes out;
    // Room for one transfer is reserved before timing, so the loop does not start by growing the
    // buffer.
    out.reserve(256);
    for (auto _ : state) {
        out.clear();
        auto ok = tovi::encode_json(token_abi(), "transfer", v, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    // out holds the last iteration's encoding, which has the same size in every iteration because
    // the same value is encoded each time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void decode_transfer(benchmark::State& state) {
    const tovi::Bytes bytes = encoded("transfer", one_transfer());
    for (auto _ : state) {
        tovi::ByteStream in(bytes.span());
        auto v = tovi::decode_json(token_abi(), in, "transfer");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encode_transfers(benchmark::State& state) {
    const tovi::JsonValue& v = many_transfers();
    // The packed size comes from a separate encoding before timing; it sizes the reservation and
    // the byte count.
    const std::size_t size = encoded("transfer[]", v).size();
    tovi::Bytes out;
    out.reserve(size);
    for (auto _ : state) {
        out.clear();
        auto ok = tovi::encode_json(token_abi(), "transfer[]", v, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The same 10,000 transfers from their JSON text, packed by `pack(text, out)`: read
// where it lies, and through a JsonValue tree (parse_json, then encode_json), the way
// every text was packed before.
template <class Pack>
void pack_transfers_text(benchmark::State& state, Pack pack) {
    // The text is written from the same 10,000 transfers once. Throughput is counted per byte of
    // JSON text, not per packed byte as in encode_transfers.
    const std::string text = tovi::to_json_string(many_transfers());
    tovi::Bytes out;
    out.reserve(encoded("transfer[]", many_transfers()).size());
    for (auto _ : state) {
        out.clear();
        if (!pack(text, out)) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void encode_transfers_text(benchmark::State& state) {
    pack_transfers_text(state, [](const std::string& text, tovi::Bytes& out) {
        // The text is packed straight from where it lies, with no JsonValue tree.
        return tovi::encode_json_text(token_abi(), "transfer[]", text, out).has_value();
    });
}

void encode_transfers_text_via_tree(benchmark::State& state) {
    pack_transfers_text(state, [](const std::string& text, tovi::Bytes& out) {
        // The whole text is parsed into a tree first, and the tree is then packed, so both steps
        // are timed together.
        auto value = tovi::parse_json(text);
        return tovi::encode_json(token_abi(), "transfer[]", *value, out).has_value();
    });
}

// The same 10,000 transfers decoded to JSON text by `write(in, text)`: straight, and
// through a JsonValue tree (decode_json, then write_json).
template <class Write>
void write_transfers_text(benchmark::State& state, Write write) {
    // Throughput here is per packed byte, so these figures compare directly with decode_transfers.
    const tovi::Bytes bytes = encoded("transfer[]", many_transfers());
    std::string text;
    for (auto _ : state) {
        text.clear();
        tovi::ByteStream in(bytes.span());
        if (!write(in, text)) std::abort();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decode_transfers_text(benchmark::State& state) {
    write_transfers_text(state, [](tovi::ByteStream& in, std::string& text) {
        // The bytes are written straight to JSON text, with no JsonValue tree.
        return tovi::decode_json_text(token_abi(), in, "transfer[]", text).has_value();
    });
}

void decode_transfers_text_via_tree(benchmark::State& state) {
    write_transfers_text(state, [](tovi::ByteStream& in, std::string& text) {
        // The bytes are decoded into a tree and then written as text; only a successful decode is
        // written.
        auto v = tovi::decode_json(token_abi(), in, "transfer[]");
        if (v) tovi::write_json(*v, text);
        return v.has_value();
    });
}

// Only the tree is built here; no text is written, which isolates decoding from writing.
void decode_transfers(benchmark::State& state) {
    const tovi::Bytes bytes = encoded("transfer[]", many_transfers());
    for (auto _ : state) {
        tovi::ByteStream in(bytes.span());
        auto v = tovi::decode_json(token_abi(), in, "transfer[]");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Over --benchmark_repetitions runs, the smallest value is reported as the "min" statistic.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(encode_transfer)->ComputeStatistics("min", fastest);
BENCHMARK(decode_transfer)->ComputeStatistics("min", fastest);
// The 10,000-transfer benchmarks report in milliseconds, while the single-transfer ones keep the
// default unit.
BENCHMARK(encode_transfers)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(decode_transfers)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(decode_transfers_text)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(decode_transfers_text_via_tree)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(encode_transfers_text)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(encode_transfers_text_via_tree)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
