// The core side of the cross-library comparison (`make bench`): the workloads that
// have no Python entry of their own, or whose core figure is wanted beside the Python
// one. The inputs are those every library gets, from the JSON file named by the
// environment variable TOVI_BENCH_INPUTS (bench/run.py writes it).
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tovi/abi/registry.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/asset.hpp"
#include "tovi/chain/transaction.hpp"
#include "tovi/crypto.hpp"
#include "tovi/name.hpp"

namespace {

const tovi::JsonValue* inputs() {
    static const std::optional<tovi::JsonValue> value = []() -> std::optional<tovi::JsonValue> {
        const char* path = std::getenv("TOVI_BENCH_INPUTS");
        if (path == nullptr) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        auto parsed = tovi::parse_json(s.str());
        if (!parsed) return std::nullopt;
        return std::move(*parsed);
    }();
    return value ? &*value : nullptr;
}

const tovi::JsonValue* input(benchmark::State& state, std::string_view key) {
    const tovi::JsonValue* all = inputs();
    const tovi::JsonValue* v = all ? all->get(key) : nullptr;
    if (v == nullptr) state.SkipWithError("no inputs: set TOVI_BENCH_INPUTS to the file bench/run.py writes");
    return v;
}

std::vector<std::string> strings(const tovi::JsonValue& list) {
    std::vector<std::string> out;
    for (const tovi::JsonValue& v : list.as_array()) out.push_back(v.as_string());
    return out;
}

std::vector<std::array<std::uint8_t, 32>> digests(const tovi::JsonValue& list) {
    std::vector<std::array<std::uint8_t, 32>> out;
    for (const tovi::JsonValue& v : list.as_array()) out.push_back(tovi::Checksum256::from_hex(v.as_string())->bytes());
    return out;
}

// ---- 1, 2: text forms

void workload_name(benchmark::State& state) {
    const tovi::JsonValue* list = input(state, "names");
    if (list == nullptr) return;
    const std::vector<std::string> names = strings(*list);
    char buf[13];
    for (auto _ : state)
        for (const std::string& t : names) {
            auto n = tovi::Name::make(t);
            benchmark::DoNotOptimize(n->write_text(buf));
            benchmark::DoNotOptimize(buf);
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(workload_name);

void workload_asset(benchmark::State& state) {
    const tovi::JsonValue* list = input(state, "assets");
    if (list == nullptr) return;
    const std::vector<std::string> assets = strings(*list);
    for (auto _ : state)
        for (const std::string& t : assets) {
            auto a = tovi::Asset::from_string(t);
            std::string text = a->to_string();
            benchmark::DoNotOptimize(text);
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * assets.size()));
}
BENCHMARK(workload_asset);

// ---- 3: a transfer packed from JSON text (reading the text included, where it lies)

void workload_pack_transfer_text(benchmark::State& state) {
    const tovi::JsonValue* transfer = input(state, "transfer");
    if (transfer == nullptr) return;
    const std::string text = tovi::to_json_string(*transfer);
    const auto abi = *tovi::get_abi("eosio.token");
    tovi::Bytes out;
    for (auto _ : state) {
        out.clear();
        auto ok = tovi::encode_json_text(*abi, "transfer", text, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(workload_pack_transfer_text);

// ---- 5: the system contract's voteproducer with 30 producers

void workload_decode_voteproducer(benchmark::State& state) {
    const tovi::JsonValue* vote = input(state, "voteproducer");
    if (vote == nullptr) return;
    const auto abi = *tovi::get_abi("eosio");
    tovi::Bytes packed;
    if (!tovi::encode_json(*abi, "voteproducer", *vote, packed)) std::abort();
    for (auto _ : state) {
        tovi::ByteStream in(packed.span());
        auto v = tovi::decode_json(*abi, in, "voteproducer");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed.size()));
}
BENCHMARK(workload_decode_voteproducer);

// ---- 7: signing a digest, against the bare library calls

const secp256k1_context* bare_context() {
    static const secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

// The least any signer can do: the bare library calls (sign and serialize), repeated
// with fresh nonce data until the signature is canonical for the chain, exactly as
// PrivateKey::sign_digest retries. Returns the number of calls made.
std::uint64_t bare_canonical_sign(const std::array<std::uint8_t, 32>& digest, const std::array<std::uint8_t, 32>& key) {
    std::array<std::uint8_t, 32> extra{};
    for (std::uint64_t retry = 0;; ++retry) {
        if (retry != 0) std::memcpy(extra.data(), &retry, sizeof retry);
        secp256k1_ecdsa_recoverable_signature sig;
        std::uint8_t out[64];
        int recid;
        secp256k1_ecdsa_sign_recoverable(bare_context(), &sig, digest.data(), key.data(),
                                         secp256k1_nonce_function_rfc6979, retry == 0 ? nullptr : extra.data());
        secp256k1_ecdsa_recoverable_signature_serialize_compact(bare_context(), out, &recid, &sig);
        benchmark::DoNotOptimize(out);
        const std::uint8_t *r = out, *s = out + 32;
        if (r[0] < 0x80 && !(r[0] == 0 && r[1] < 0x80) && s[0] < 0x80 && !(s[0] == 0 && s[1] < 0x80)) return retry + 1;
    }
}

// tovi's signing and the bare calls on the same digests, taking turns within one loop so
// that other work on the machine slows both alike. Counters, in seconds per signature:
// tovi_s, bare_s (the bare calls until canonical), bare_call_s (one bare call), and
// attempts (bare calls per signature).
void workload_sign(benchmark::State& state) {
    const tovi::JsonValue* list = input(state, "digests");
    const tovi::JsonValue* key_text = input(state, "private_key");
    if (list == nullptr || key_text == nullptr) return;
    const auto ds = digests(*list);
    const auto key = *tovi::PrivateKey::make(key_text->as_string());
    using clock = std::chrono::steady_clock;
    clock::duration bare{}, mine{};
    std::uint64_t calls = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& d = ds[i++ % ds.size()];
        const auto t0 = clock::now();
        calls += bare_canonical_sign(d, key.data());
        const auto t1 = clock::now();
        auto sig = key.sign_digest(d);
        benchmark::DoNotOptimize(sig);
        const auto t2 = clock::now();
        bare += t1 - t0;
        mine += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tovi_s"] = std::chrono::duration<double>(mine).count() / n;
    state.counters["bare_s"] = std::chrono::duration<double>(bare).count() / n;
    state.counters["bare_call_s"] = std::chrono::duration<double>(bare).count() / static_cast<double>(calls);
    state.counters["attempts"] = static_cast<double>(calls) / n;
}
BENCHMARK(workload_sign);

// ---- 8: build a transaction with one transfer from plain data, pack, digest, sign

void workload_sign_transaction(benchmark::State& state) {
    const tovi::JsonValue* header = input(state, "tx_header");
    const tovi::JsonValue* transfer = input(state, "transfer");
    const tovi::JsonValue* memos = input(state, "tx_memos");
    const tovi::JsonValue* chain = input(state, "chain_id");
    const tovi::JsonValue* key_text = input(state, "private_key");
    if (!header || !transfer || !memos || !chain || !key_text) return;
    // One plain transaction per memo, as a program would have them before building.
    std::vector<tovi::JsonValue> records;
    for (const std::string& memo : strings(*memos)) {
        tovi::JsonValue data = *transfer;
        data.as_object().insert_or_assign("memo", memo);
        tovi::JsonObject level;
        level.push_back_unchecked("actor", "alice");
        level.push_back_unchecked("permission", "active");
        tovi::JsonObject action;
        action.push_back_unchecked("account", "eosio.token");
        action.push_back_unchecked("name", "transfer");
        action.push_back_unchecked("authorization", tovi::JsonArray{tovi::JsonValue(std::move(level))});
        action.push_back_unchecked("data", std::move(data));
        tovi::JsonObject plain = header->as_object();
        plain.push_back_unchecked("actions", tovi::JsonArray{tovi::JsonValue(std::move(action))});
        records.emplace_back(std::move(plain));
    }
    const auto chain_id = *tovi::Checksum256::from_hex(chain->as_string());
    const auto key = *tovi::PrivateKey::make(key_text->as_string());
    std::size_t i = 0;
    for (auto _ : state) {
        auto tx = tovi::Transaction::from_json(records[i++ % records.size()]);
        tx->chain_id = chain_id;
        tovi::Bytes packed = tx->packed();
        benchmark::DoNotOptimize(packed.data());
        auto signed_tx = tx->sign(key);  // digest over chain ID, packed transaction, zeros
        benchmark::DoNotOptimize(signed_tx);
    }
}
BENCHMARK(workload_sign_transaction);

}  // namespace
