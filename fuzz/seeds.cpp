// Writes the seed corpora of the fuzz targets from the test vectors and the shipped
// ABIs: tovi_fuzz_seeds <out dir>. Each target gets <out dir>/<target>/, one file per
// seed, named by position; existing files are replaced.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common.hpp"
#include "tovi/bytes.hpp"
#include "tovi/json.hpp"

namespace fs = std::filesystem;
using namespace tovi;

namespace {

// Seeds gathered per target name; std::map writes the targets in name order, and a seed's position
// in its vector becomes its file number, so repeated seeds are kept as separate files.
std::map<std::string, std::vector<std::string>> seeds;

void add(const std::string& target, std::string seed) { seeds[target].push_back(std::move(seed)); }

// A file that is not valid JSON prints its path and the parser's message and ends the whole run
// with status 1, so no seeds are written at all.
JsonValue read_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    auto v = parse_json(s.str());
    if (!v) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), full_error_message(v.error()).c_str());
        std::exit(1);
    }
    return std::move(*v);
}

// Gives an empty string when the key is absent or not a string, so seeds may be empty texts.
std::string text_of(const JsonValue& c, const char* key) {
    const JsonValue* v = c.get(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

// Text that is not valid hex gives an empty payload rather than an error.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    auto b = Bytes::from_hex(hex);
    return b ? b->vec() : std::vector<std::uint8_t>{};
}

// Linear search over the fuzz ABIs by name; an unknown name ends the run with status 1.
std::size_t abi_index(const std::string& name) {
    const auto& abis = fuzz::fuzz_abis();
    for (std::size_t i = 0; i < abis.size(); ++i)
        if (abis[i].name == name) return i;
    std::fprintf(stderr, "no fuzz ABI named %s\n", name.c_str());
    std::exit(1);
}

// A seed of abi_decode: the ABI's binary form behind its length, the position of `type`
// among its type names, no suffix, then the payload.
void add_abi_decode(const ABI& abi, const std::string& type, std::span<const std::uint8_t> payload) {
    Bytes bin;
    // The length prefix is two bytes, so a binary form over 65535 bytes, or one that cannot be
    // written, gives no seed.
    if (!abi.to_bin(bin) || bin.size() > 0xffff) return;
    const std::vector<std::string> names = fuzz::type_names(abi);
    // A type that is not found leaves index at names.size(). The target reduces this byte modulo
    // the name count, so it then picks a valid type.
    std::size_t index = 0;
    while (index < names.size() && names[index] != type) ++index;
    // The type choice is a single byte, so positions from 256 up cannot be expressed.
    if (index >= 256) return;
    std::string seed;
    // Little-endian: a 300-byte form (0x012C) writes 0x2C and then 0x01.
    seed.push_back(static_cast<char>(bin.size() & 0xff));
    seed.push_back(static_cast<char>(bin.size() >> 8));
    seed.append(reinterpret_cast<const char*>(bin.data()), bin.size());
    seed.push_back(static_cast<char>(index));
    // The target uses this byte modulo its suffix table, and 0 picks the empty suffix.
    seed.push_back('\0');
    seed.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    add("abi_decode", std::move(seed));
}

// Calls each once per element of the "cases" array, and does nothing when that key is absent or is
// not an array.
void cases(const JsonValue& doc, auto&& each) {
    if (const JsonValue* c = doc.get("cases"); c && c->is_array())
        for (const JsonValue& one : c->as_array()) each(one);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path vectors = fs::path(TOVI_FUZZ_DATA) / "vectors";

    // Whole documents: the vectors' ABIs and cases, and every ABI a target picks from.
    for (const auto& entry : fs::directory_iterator(vectors)) {
        // Only .json files are read here. The ABI directory loop below has no such filter, so
        // every file there must parse.
        if (entry.path().extension() != ".json") continue;
        const JsonValue doc = read_json(entry.path());
        cases(doc, [&](const JsonValue& c) { add("json", to_json_string(c)); });
        if (const JsonValue* abis = doc.get("abis"); abis && abis->is_object())
            for (const auto& [name, abi] : abis->as_object()) {
                // The same ABI feeds the abi target in pretty form and the json target in compact
                // form.
                add("abi", to_json_pretty(abi));
                add("json", to_json_string(abi));
            }
    }
    for (const auto& entry : fs::directory_iterator(TOVI_FUZZ_ABI_DIR)) {
        const JsonValue doc = read_json(entry.path());
        add("abi", to_json_string(doc));
    }

    // Typed inputs: every type of every ABI with no payload, then the vectors' cases.
    const auto& abis = fuzz::fuzz_abis();
    for (std::size_t i = 0; i < abis.size(); ++i) {
        // Every type gets a typed input with an empty payload, so each type's decoder runs even
        // with no vector for it.
        for (const std::string& type : fuzz::type_names(*abis[i].abi)) add("decode", fuzz::make_typed_input(i, type, {}));
        Bytes bin;
        if (!abis[i].abi->to_bin(bin)) continue;
        add("abi_bin", std::string(reinterpret_cast<const char*>(bin.data()), bin.size()));
    }
    auto typed = [&](const std::string& abi, const std::string& type, const JsonValue& c) {
        const std::size_t i = abi_index(abi);
        // "hex" is preferred and "packed_hex" is the fallback; if neither is present, the payload
        // is empty.
        const std::string hex = text_of(c, "hex").empty() ? text_of(c, "packed_hex") : text_of(c, "hex");
        add("decode", fuzz::make_typed_input(i, type, bytes_of(hex)));
        add_abi_decode(*abis[i].abi, type, bytes_of(hex));
        // The case's "json" value, written compactly, is the text the encode target packs.
        const std::string json = to_json_string(*c.get("json"));
        add("encode", fuzz::make_typed_input(i, type, {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
    };
    cases(read_json(vectors / "abi_types.json"),
          [&](const JsonValue& c) { typed("abi_types.json:" + text_of(c, "abi"), text_of(c, "type"), c); });
    cases(read_json(vectors / "transactions.json"), [&](const JsonValue& c) { typed("transaction", "transaction", c); });

    // Texts of the value parsers.
    cases(read_json(vectors / "names.json"), [&](const JsonValue& c) { add("name", text_of(c, "text")); });
    cases(read_json(vectors / "assets.json"), [&](const JsonValue& c) {
        const std::string kind = text_of(c, "kind");
        // Any kind other than "asset" is seeded as a symbol text.
        add(kind == "asset" ? "asset" : "symbol", text_of(c, "text"));
        add("hex", text_of(c, "hex"));
    });
    cases(read_json(vectors / "time.json"), [&](const JsonValue& c) { add("time", text_of(c, "text")); });
    cases(read_json(vectors / "keys.json"), [&](const JsonValue& c) {
        for (const char* key : {"private", "wif", "public", "legacy_public"}) {
            const std::string text = text_of(c, key);
            add("key", text);
            // The base58 part is what follows the last '_' (so "PUB_K1_abc" gives "abc"); without
            // '_', a leading "EOS" is dropped; otherwise the whole text is used.
            add("base58", text.substr(text.rfind('_') == std::string::npos ? (text.starts_with("EOS") ? 3 : 0)
                                                                               : text.rfind('_') + 1));
        }
        add("hex", text_of(c, "public_hex"));
    });
    cases(read_json(vectors / "signatures.json"), [&](const JsonValue& c) {
        add("signature", text_of(c, "signature"));
        add("hex", text_of(c, "digest"));
    });

    for (const auto& [target, list] : seeds) {
        const fs::path dir = out / target;
        fs::create_directories(dir);
        for (std::size_t i = 0; i < list.size(); ++i) {
            char file[32];
            // The file name is the zero-padded position, such as seed-00007. Files of the same
            // name are replaced, but files beyond the current count are left in place.
            std::snprintf(file, sizeof file, "seed-%05zu", i);
            std::ofstream(dir / file, std::ios::binary) << list[i];
        }
    }
    return 0;
}
