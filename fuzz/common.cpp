/*
 * Supports the fuzz targets. It loads the ABIs they choose from once, aborting on any load
 * failure. It splits a raw fuzz input into an ABI, a type name and a payload, and make_typed_input
 * builds inputs in that same layout. has_lossy_form and type_names answer what the property checks
 * ask about decoded JSON and about an ABI.
 */
#include "common.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include "tovi/abi/builtin_types.hpp"
#include "tovi/abi/registry.hpp"
#include "tovi/json.hpp"

#ifndef TOVI_FUZZ_DATA
#error "TOVI_FUZZ_DATA must name the test data folder"
#endif

namespace tovi::fuzz {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::abort();
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The ABI documents under "abis" in one vectors file, in document order.
void add_vector_abis(const std::string& file, std::vector<NamedABI>& out) {
    auto doc = parse_json(read_file(std::string(TOVI_FUZZ_DATA) + "/vectors/" + file));
    if (!doc) std::abort();
    const JsonValue* abis = doc->get("abis");
    if (!abis || !abis->is_object()) std::abort();
    // Each entry is turned back into JSON text, parsed as an ABI, and named after the file and the
    // entry's key.
    for (const auto& [name, text] : abis->as_object()) {
        auto abi = ABI::from_str(to_json_string(text));
        if (!abi) std::abort();
        out.push_back({file + ":" + name, std::make_shared<const ABI>(std::move(*abi))});
    }
}

}  // namespace

bool has_lossy_form(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::Type::Null: return true;
        // Matched by exact text, this is the message TimePoint::to_string gives for a time point
        // outside the calendar.
        case JsonValue::Type::String: return value.as_string() == "No such local time";
        case JsonValue::Type::Array:
            for (const JsonValue& v : value.as_array())
                if (has_lossy_form(v)) return true;
            return false;
        case JsonValue::Type::Object:
            for (const auto& [key, v] : value.as_object())
                if (has_lossy_form(v)) return true;
            return false;
        default: return false;
    }
}

const std::vector<NamedABI>& fuzz_abis() {
    // Built once, on first call. The order is fixed, so the four ABIs from get_abi take indexes 0
    // to 3, and a saved input's first byte keeps pointing at the same ABI.
    static const std::vector<NamedABI> abis = [] {
        std::vector<NamedABI> out;
        for (const char* name : {"eosio", "eosio.token", "core.vaulta", "transaction"}) {
            auto abi = get_abi(name);
            if (!abi) std::abort();
            out.push_back({name, *abi});
        }
        add_vector_abis("abi_types.json", out);
        add_vector_abis("transactions.json", out);
        return out;
    }();
    return abis;
}

std::vector<std::string> type_names(const ABI& abi) {
    // Names are appended as found: built-ins first, then aliases, structs and variants, with no
    // removal of repeats.
    std::vector<std::string> names(builtin_type_names.begin(), builtin_type_names.end());
    for (const auto& [name, target] : abi.typedefs()) names.push_back(name);
    for (const auto& [name, s] : abi.structs()) names.push_back(name);
    for (const auto& [name, v] : abi.variants()) names.push_back(name);
    return names;
}

TypedInput split_typed_input(const std::uint8_t* data, std::size_t size) {
    TypedInput in;
    if (size == 0) return in;
    const auto& abis = fuzz_abis();
    // The first byte picks an ABI by remainder: with 10 ABIs, byte 13 picks index 3.
    in.abi = abis[data[0] % abis.size()].abi.get();
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    const void* zero = n ? std::memchr(rest, 0, n) : nullptr;
    const std::size_t type_len = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - rest) : n;
    in.type = as_text(rest, type_len);
    // The payload begins after the first zero byte. The bytes 2, "asset", 0, 1, 2 give type
    // "asset" and payload {1, 2}. A trailing zero gives an empty payload.
    if (zero) in.payload = {rest + type_len + 1, n - type_len - 1};
    return in;
}

std::string make_typed_input(std::size_t abi_index, std::string_view type, std::span<const std::uint8_t> payload) {
    // The index is stored in one byte, so only its low eight bits are kept. The result splits back
    // into this type and payload whenever type holds no zero byte.
    std::string out(1, static_cast<char>(abi_index));
    out += type;
    out.push_back('\0');
    out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    return out;
}

}  // namespace tovi::fuzz
