/*
 * Tests the builder that turns binary ABI values into Arrow columns, checking the result with
 * nanoarrow. Rows are made by encoding JSON with one fixed ABI that covers every built-in and
 * every kind of nesting. They are appended to a ColumnsBuilder, finished, validated in full, and
 * compared field by field with decode_whole of the same bytes. That comparison uses Checker, which
 * walks the resolved type graph alongside the array view. Further tests cover schema names,
 * formats and nullability, the switch to 64-bit offsets past a size limit, refused types, row
 * errors that name the path and stop the builder, and exports that outlive the table.
 */
#include "tovi/abi/columns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tovi/abi/serializer.hpp"
#include "tovi/abi/type_graph.hpp"

namespace {

using tovi::ABI;
using tovi::AntelopeType;
using tovi::AntelopeValue;
using tovi::Bytes;
using tovi::ByteStream;
using tovi::Columns;
using tovi::ColumnsBuilder;
using tovi::ColumnsError;
using tovi::ColumnsOptions;
using tovi::JsonValue;
using tovi::abi::TypeNode;

// Every class of type: each built-in, optionals, binary extensions, lists, sized lists,
// variants, a struct with a base, aliases, and structs and variants inside all of them.
constexpr const char* columns_abi_json = R"({"version":"eosio::abi/1.2",
 "types":[{"new_type_name":"account","type":"name"},{"new_type_name":"opt_point","type":"point?"}],
 "structs":[
  {"name":"point","base":"","fields":[{"name":"x","type":"int32"},{"name":"y","type":"int32"}]},
  {"name":"point3","base":"point","fields":[{"name":"z","type":"int32"}]},
  {"name":"leaves","base":"","fields":[
    {"name":"b","type":"bool"},{"name":"i8","type":"int8"},{"name":"i16","type":"int16"},{"name":"i32","type":"int32"},
    {"name":"i64","type":"int64"},{"name":"i128","type":"int128"},{"name":"u8","type":"uint8"},{"name":"u16","type":"uint16"},
    {"name":"u32","type":"uint32"},{"name":"u64","type":"uint64"},{"name":"u128","type":"uint128"},
    {"name":"vi","type":"varint32"},{"name":"vu","type":"varuint32"},{"name":"f32","type":"float32"},
    {"name":"f64","type":"float64"},{"name":"f128","type":"float128"},{"name":"raw","type":"bytes"},
    {"name":"s","type":"string"},{"name":"tp","type":"time_point"},{"name":"tps","type":"time_point_sec"},
    {"name":"bt","type":"block_timestamp_type"},{"name":"c160","type":"checksum160"},{"name":"c256","type":"checksum256"},
    {"name":"c512","type":"checksum512"},{"name":"pub","type":"public_key"},{"name":"pvt","type":"private_key"},
    {"name":"sig","type":"signature"},{"name":"n","type":"account"},{"name":"sc","type":"symbol_code"},
    {"name":"sym","type":"symbol"},{"name":"qty","type":"asset"},{"name":"ext","type":"extended_asset"},
    {"name":"bits","type":"bitset"}]},
  {"name":"shapes","base":"point3","fields":[
    {"name":"maybe","type":"opt_point"},{"name":"opt_n","type":"uint64?"},{"name":"pts","type":"point[]"},
    {"name":"names","type":"name[]"},{"name":"grid","type":"uint8[3]"},{"name":"opts","type":"int16?[2]"},
    {"name":"lists","type":"string[][]"},{"name":"pair","type":"point[2]"},{"name":"v","type":"shape"},
    {"name":"vs","type":"shape[]"},{"name":"later","type":"asset$"},{"name":"last","type":"shape?$"}]},
  {"name":"twice","base":"point","fields":[{"name":"x","type":"uint8"}]},
  {"name":"loop","base":"","fields":[{"name":"kids","type":"loop[]"}]}],
 "variants":[{"name":"shape","types":["uint8","string","point","account","asset"]}]})";

// Parses the ABI once, on first use, and throws if it fails, so every test shares one instance.
const ABI& columns_abi() {
    static const ABI abi = [] {
        auto built = ABI::from_str(columns_abi_json);
        if (!built) throw std::runtime_error(tovi::full_error_message(built.error()));
        return std::move(*built);
    }();
    return abi;
}

// Encodes JSON text into the binary form of `type` with the shared ABI. Bad JSON or a failed
// encode throws, which fails the calling test.
Bytes encode(const std::string& type, const std::string& json_text) {
    auto value = tovi::parse_json(json_text);
    if (!value) throw std::runtime_error("bad test JSON: " + json_text);
    Bytes out;
    if (auto ok = tovi::encode_json(columns_abi(), type, *value, out); !ok)
        throw std::runtime_error(tovi::full_error_message(ok.error()));
    return out;
}

// Arrow string and byte views are not terminated, so the length comes from size_bytes.
std::string_view view_text(ArrowStringView s) { return {s.data, static_cast<std::size_t>(s.size_bytes)}; }
std::string_view view_bytes(ArrowBufferView b) {
    return {reinterpret_cast<const char*>(b.data.as_uint8), static_cast<std::size_t>(b.size_bytes)};
}

// Checks the column `view` at row `i` against `expected`, the value decode_json gives
// for that place; `where` names it in failures.
struct Checker {
    // Mirrors ColumnsOptions::names_as_uint64. When it is set, a name column holds the name's
    // 64-bit value; otherwise it holds the name's text.
    bool names_as_uint64 = false;

    void name(const ArrowArrayView* view, std::int64_t i, const JsonValue& expected, const std::string& where) {
        // The expected name text is parsed so its 64-bit value can be compared when names are
        // stored as numbers.
        auto n = AntelopeValue::from_json_value(AntelopeType::Name, expected);
        ASSERT_TRUE(n) << where;
        if (names_as_uint64)
            EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view, i), n->get<AntelopeType::Name>().value()) << where;
        else
            EXPECT_EQ(view_text(ArrowArrayViewGetStringUnsafe(view, i)), *expected.if_string()) << where;
    }
    // An asset is a struct column with three children in order: the amount, the symbol's decimals,
    // and the symbol code as text.
    static void asset(const ArrowArrayView* view, std::int64_t i, const tovi::Asset& a, const std::string& where) {
        EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view->children[0], i), a.amount()) << where;
        EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view->children[1], i), a.symbol().decimals()) << where;
        EXPECT_EQ(view_text(ArrowArrayViewGetStringUnsafe(view->children[2], i)), a.symbol().code().to_string()) << where;
    }

    // The expected JSON is parsed into an AntelopeValue and also encoded. Some columns are
    // compared with the binary form rather than with a number or text.
    void leaf(AntelopeType t, const ArrowArrayView* view, std::int64_t i, const JsonValue& expected,
              const std::string& where) {
        using T = AntelopeType;
        auto parsed = AntelopeValue::from_json_value(t, expected);
        ASSERT_TRUE(parsed) << where;
        const AntelopeValue& v = *parsed;
        Bytes bin;
        v.to_bin(bin);
        switch (t) {
            // Booleans are stored as the integer 0 or 1.
            case T::Bool: EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::Bool>() ? 1 : 0) << where; break;
            case T::Int8: EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::Int8>()) << where; break;
            case T::Int16: EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::Int16>()) << where; break;
            case T::Int32: EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::Int32>()) << where; break;
            case T::Int64: EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::Int64>()) << where; break;
            case T::VarInt32: EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::VarInt32>()) << where; break;
            case T::Uint8: EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view, i), v.get<T::Uint8>()) << where; break;
            case T::Uint16: EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view, i), v.get<T::Uint16>()) << where; break;
            case T::Uint32: EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view, i), v.get<T::Uint32>()) << where; break;
            case T::Uint64: EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view, i), v.get<T::Uint64>()) << where; break;
            case T::VarUint32: EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view, i), v.get<T::VarUint32>()) << where; break;
            case T::Float32:
            case T::Float64: {
                // A float32 is widened to double before comparing. NaN never equals itself, so two
                // NaNs count as a match.
                const double got = ArrowArrayViewGetDoubleUnsafe(view, i);
                const double want = t == T::Float32 ? double(v.get<T::Float32>()) : v.get<T::Float64>();
                EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << where << ": " << got;
                break;
            }
            // The binary form itself, little-endian.
            case T::Int128:
            case T::Uint128:
            case T::Float128:
            case T::Checksum160:
            case T::Checksum256:
            case T::Checksum512:
                EXPECT_EQ(view_bytes(ArrowArrayViewGetBytesUnsafe(view, i)),
                          std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()))
                    << where;
                break;
            case T::Bytes: {
                const Bytes& b = v.get<T::Bytes>();
                EXPECT_EQ(view_bytes(ArrowArrayViewGetBytesUnsafe(view, i)),
                          std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))
                    << where;
                break;
            }
            // These types are stored as the same text that JSON shows for them.
            case T::String:
            case T::PublicKey:
            case T::PrivateKey:
            case T::Signature:
            case T::SymbolCode:
            case T::Bitset:
                EXPECT_EQ(view_text(ArrowArrayViewGetStringUnsafe(view, i)), *expected.if_string()) << where;
                break;
            // Time points and second-based times hold the raw count of the value. A block
            // timestamp holds its time point divided by 1000, which matches the millisecond format
            // "tsm" that the schema gives it.
            case T::TimePoint: EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::TimePoint>().value()) << where; break;
            case T::TimePointSec:
                EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::TimePointSec>().value()) << where;
                break;
            case T::BlockTimestamp:
                EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view, i), v.get<T::BlockTimestamp>().to_time_point().value() / 1000)
                    << where;
                break;
            case T::Name: name(view, i, expected, where); break;
            // A symbol is a struct of its decimals and its code text.
            case T::Symbol: {
                const tovi::Symbol s = v.get<T::Symbol>();
                EXPECT_EQ(ArrowArrayViewGetUIntUnsafe(view->children[0], i), s.decimals()) << where;
                EXPECT_EQ(view_text(ArrowArrayViewGetStringUnsafe(view->children[1], i)), s.code().to_string()) << where;
                break;
            }
            case T::Asset: asset(view, i, v.get<T::Asset>(), where); break;
            // An extended asset is a struct of an asset struct and a name column. Both are checked
            // with the same helpers, with the field name added to the path.
            case T::ExtendedAsset: {
                const tovi::ExtendedAsset& e = v.get<T::ExtendedAsset>();
                asset(view->children[0], i, e.quantity, where + ".quantity");
                name(view->children[1], i, JsonValue(e.contract.to_string()), where + ".contract");
                break;
            }
        }
    }

    // Collects fields base first by recursing through the chain of bases. For `shapes` that gives
    // x and y from point, z from point3, then its own fields, which is the order of the struct's
    // children.
    static void fields(const tovi::abi::StructNode& s, std::vector<const tovi::abi::FieldNode*>& out) {
        if (s.base.node) fields(*s.base.node->structure, out);
        for (const auto& f : s.fields) out.push_back(&f);
    }

    // Walks the type node and the array view together, recursing into children. A null in the
    // expected JSON must be a null slot, except for floats.
    void value(const TypeNode& node, const ArrowArrayView* view, std::int64_t i, const JsonValue& expected,
               const std::string& where) {
        using Kind = TypeNode::Kind;
        // JSON has no form for NaN and the infinities, and decodes them as null; a
        // column keeps them.
        if (expected.is_null() && node.kind == Kind::Builtin &&
            (node.builtin == AntelopeType::Float32 || node.builtin == AntelopeType::Float64)) {
            EXPECT_FALSE(std::isfinite(ArrowArrayViewGetDoubleUnsafe(view, i))) << where;
            return;
        }
        if (expected.is_null()) {
            EXPECT_TRUE(ArrowArrayViewIsNull(view, i)) << where;
            return;
        }
        EXPECT_FALSE(ArrowArrayViewIsNull(view, i)) << where;
        switch (node.kind) {
            case Kind::Builtin: leaf(node.builtin, view, i, expected, where); return;
            // An optional is the element's own column with a validity bit, so the same view is
            // checked against the element type.
            case Kind::Optional: value(*node.element.node, view, i, expected, where); return;
            case Kind::Array:
            case Kind::SizedArray: {
                const auto& items = *expected.if_array();
                // A list reads its start from its offsets buffer. A sized array has no offsets, so
                // its items for row i start at i * count; for example, row 2 of uint8[3] starts at
                // item 6.
                const std::int64_t start = node.kind == Kind::Array ? ArrowArrayViewListChildOffset(view, i)
                                                                    : i * static_cast<std::int64_t>(node.count);
                if (node.kind == Kind::Array) {
                    // A list's item count is the difference between two adjacent offsets.
                    ASSERT_EQ(ArrowArrayViewListChildOffset(view, i + 1) - start, std::int64_t(items.size())) << where;
                }
                for (std::size_t k = 0; k < items.size(); ++k)
                    value(*node.element.node, view->children[0], start + std::int64_t(k), items[k],
                          where + "[" + std::to_string(k) + "]");
                return;
            }
            // A variant is a struct with one child per alternative. JSON gives the pair [name,
            // value]; only the child whose written name matches holds the row, and all the others
            // are null at that index.
            case Kind::Variant: {
                const auto& pair = *expected.if_array();
                const auto& types = node.variant->types;
                for (std::size_t k = 0; k < types.size(); ++k) {
                    if (types[k].written == *pair[0].if_string())
                        value(*types[k].node, view->children[k], i, pair[1], where + "<" + std::string(types[k].written) + ">");
                    else
                        EXPECT_TRUE(ArrowArrayViewIsNull(view->children[k], i)) << where << " " << types[k].written;
                }
                return;
            }
            case Kind::Struct: {
                std::vector<const tovi::abi::FieldNode*> fs;
                fields(*node.structure, fs);
                // The struct must have exactly one child per field, with base fields included.
                ASSERT_EQ(view->n_children, std::int64_t(fs.size())) << where;
                for (std::size_t k = 0; k < fs.size(); ++k) {
                    const JsonValue* member = expected.if_object()->find(fs[k]->name);
                    const std::string at = where + "." + std::string(fs[k]->name);
                    // A field missing from the JSON, such as a binary extension left out of the
                    // payload, must be null in its column.
                    if (member == nullptr)
                        EXPECT_TRUE(ArrowArrayViewIsNull(view->children[k], i)) << at;
                    else
                        value(*fs[k]->type.node, view->children[k], i, *member, at);
                }
                return;
            }
            default: FAIL() << where;
        }
    }
};

// Decodes `payloads` into columns, validates them fully with nanoarrow, and checks every
// row against decode_json of the same bytes.
// `expect`: the rows announced to the builder beforehand (none when 0). Returns the
// schema's formats, depth first, for the caller's own checks.
std::vector<std::string> check_columns(const std::string& type, const std::vector<Bytes>& payloads,
                                       ColumnsOptions options = {}, std::size_t expect = 0);

// Appends every schema node depth first as "name:format", which gives the caller a flat list to
// compare.
void formats(const ArrowSchema& s, std::vector<std::string>& out) {
    out.emplace_back(std::string(s.name ? s.name : "") + ":" + s.format);
    for (std::int64_t i = 0; i < s.n_children; ++i) formats(*s.children[i], out);
}

// This is kept apart from check_columns because gtest's ASSERT macros return from the enclosing
// function and so work only in a void function. The formats go out through schema_formats.
void check_columns_into(const std::string& type, const std::vector<Bytes>& payloads, ColumnsOptions options,
                        std::size_t expect, std::vector<std::string>& schema_formats) {
    const ABI& abi = columns_abi();
    auto builder = ColumnsBuilder::make(abi, type, options);
    ASSERT_TRUE(builder) << tovi::full_error_message(builder.error());
    // A count is announced only when it is nonzero, and always before any row.
    if (expect > 0) builder->expect(expect);
    for (const Bytes& p : payloads) {
        auto ok = builder->append(p.span());
        ASSERT_TRUE(ok) << tovi::full_error_message(ok.error());
    }
    auto columns = builder->finish();
    ASSERT_TRUE(columns) << tovi::full_error_message(columns.error());
    // Each appended payload must become exactly one row.
    ASSERT_EQ(columns->rows(), std::int64_t(payloads.size()));

    ArrowArrayView view;
    ArrowError error;
    // The full validation level checks offsets and buffer contents, not just the layout, before
    // any value is read.
    ASSERT_EQ(ArrowArrayViewInitFromSchema(&view, &columns->schema(), &error), NANOARROW_OK) << error.message;
    ASSERT_EQ(ArrowArrayViewSetArray(&view, &columns->array(), &error), NANOARROW_OK) << error.message;
    ASSERT_EQ(ArrowArrayViewValidate(&view, NANOARROW_VALIDATION_LEVEL_FULL, &error), NANOARROW_OK) << error.message;
    formats(columns->schema(), schema_formats);

    tovi::abi::TypeScratch scratch;
    const TypeNode& node = *abi.graph().resolve(type, scratch);
    Checker checker{options.names_as_uint64};
    // Each row is decoded on its own with decode_whole and compared with the columns at the same
    // index.
    for (std::size_t r = 0; r < payloads.size(); ++r) {
        auto expected = tovi::decode_whole(abi, type, payloads[r].span());
        ASSERT_TRUE(expected);
        const std::string where = "row " + std::to_string(r);
        // A struct type's fields are the top-level columns. Any other type is wrapped in a struct
        // with one child named "value", so its column is children[0].
        if (node.kind == TypeNode::Kind::Struct)
            checker.value(node, &view, std::int64_t(r), *expected, where);
        else
            checker.value(node, view.children[0], std::int64_t(r), *expected, where);
    }
    // Frees what the view allocated for its children.
    ArrowArrayViewReset(&view);
}

std::vector<std::string> check_columns(const std::string& type, const std::vector<Bytes>& payloads,
                                       ColumnsOptions options, std::size_t expect) {
    std::vector<std::string> out;
    check_columns_into(type, payloads, options, expect, out);
    return out;
}

// Two rows for `leaves`. The first holds extreme values, such as the minimum signed and maximum
// unsigned integers. The second holds mostly zero or empty values, with a NaN and a negative
// infinity given for the floats.
const char* leaves_row(int k) {
    static const std::string rows[] = {
        R"({"b":true,"i8":-128,"i16":-32768,"i32":-2147483648,"i64":"-9223372036854775808",
            "i128":"-170141183460469231731687303715884105728","u8":255,"u16":65535,"u32":4294967295,
            "u64":"18446744073709551615","u128":"340282366920938463463374607431768211455","vi":-1,"vu":4294967295,
            "f32":1.5,"f64":-2.25e300,"f128":"0x0000000000000000000000000000ff3f","raw":"00ff10",
            "s":"héllo","tp":"2024-02-29T23:59:59.999","tps":"2106-02-07T06:28:15","bt":"2000-01-01T00:00:00.500",
            "c160":"0123456789abcdef0123456789abcdef01234567",
            "c256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
            "c512":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
            "pub":"PUB_K1_5p78kHbL33Rn3JWkTWRE2B9uz6gy4r1KbfAKLNQGE3ovLY8E9M",
            "pvt":"PVT_K1_1111111111111114ZrjxJnU1LA5xSyrWMNuXTykWoNk",
            "sig":"SIG_K1_JvHXFppNQfYibNGE8mKsA3u9Bpfz7HHhF9KPhxXazwKTmD5TZRN1qzTgmfoDqPxvezaeyA2hxt2MhpLG42DYD9BDsxQNfL",
            "n":"eosio.token","sc":"EOS","sym":"4,EOS","qty":"-1.0000 EOS",
            "ext":{"quantity":"1.00000000 BTC","contract":"alice"},"bits":"110001011"})",
        R"({"b":false,"i8":0,"i16":0,"i32":0,"i64":0,"i128":"0","u8":0,"u16":0,"u32":0,"u64":0,"u128":"0",
            "vi":-2147483648,"vu":0,"f32":"nan","f64":"-inf","f128":"0x00000000000000000000000000000000","raw":"",
            "s":"","tp":"1970-01-01T00:00:00.000","tps":"1970-01-01T00:00:00","bt":"2000-01-01T00:00:00.000",
            "c160":"0000000000000000000000000000000000000000",
            "c256":"0000000000000000000000000000000000000000000000000000000000000000",
            "c512":"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
            "pub":"EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV",
            "pvt":"PVT_K1_1111111111111114ZrjxJnU1LA5xSyrWMNuXTykWoNk",
            "sig":"SIG_K1_JxMXfBN8W2gFmCmuoCpZJBHixF5wccXnXTvprhH4bHvYk1x6YMBHykeR7MjJ3Xded2rHrotHmHpao8g8HcedVH5tmKEdkW",
            "n":"","sc":"A","sym":"0,A","qty":"0 A","ext":{"quantity":"0.0 ZZZZZZZ","contract":""},"bits":""})"};
    return rows[k].c_str();
}

// Runs once with names as text and once as 64-bit values, since that option changes every name
// column, including the contract inside the extended asset.
TEST(Columns, EveryBuiltInAgainstDecode) {
    const std::vector<Bytes> payloads{encode("leaves", leaves_row(0)), encode("leaves", leaves_row(1))};
    check_columns("leaves", payloads);
    check_columns("leaves", payloads, ColumnsOptions{.names_as_uint64 = true});
}

TEST(Columns, NestedTypesAgainstDecode) {
    const std::vector<std::string> rows{
        // Everything present, the variant's every kind.
        R"({"x":1,"y":2,"z":3,"maybe":{"x":4,"y":5},"opt_n":7,"pts":[{"x":1,"y":1},{"x":2,"y":2}],
            "names":["alice","bob"],"grid":[1,2,3],"opts":[1,null],"lists":[["a"],[],["b","c"]],
            "pair":[{"x":0,"y":0},{"x":9,"y":9}],"v":["point",{"x":-1,"y":-1}],
            "vs":[["uint8",1],["string","s"],["account","eosio"],["asset","1.0 X"]],
            "later":"2.00 EOS","last":["string","end"]})",
        // Absent optionals, empty lists, both binary extensions left out.
        R"({"x":0,"y":0,"z":0,"maybe":null,"opt_n":null,"pts":[],"names":[],"grid":[0,0,0],"opts":[null,null],
            "lists":[],"pair":[{"x":0,"y":0},{"x":0,"y":0}],"v":["uint8",0],"vs":[]})",
        // One extension present, the other left out; an optional inside one is null.
        R"({"x":5,"y":6,"z":7,"maybe":null,"opt_n":0,"pts":[{"x":3,"y":4}],"names":["a"],"grid":[9,8,7],
            "opts":[null,-3],"lists":[[]],"pair":[{"x":1,"y":2},{"x":3,"y":4}],"v":["asset","3 Z"],"vs":[["point",{"x":1,"y":2}]],
            "later":"0.1 Q"})",
        R"({"x":5,"y":6,"z":7,"maybe":null,"opt_n":0,"pts":[],"names":[],"grid":[9,8,7],"opts":[null,null],"lists":[],
            "pair":[{"x":1,"y":2},{"x":3,"y":4}],"v":["string",""],"vs":[],"later":"0.1 Q","last":null})"};
    std::vector<Bytes> payloads;
    for (const auto& r : rows) payloads.push_back(encode("shapes", r));
    check_columns("shapes", payloads);
    check_columns("shapes", payloads, ColumnsOptions{.names_as_uint64 = true});
}

// Builds n rows of `shapes` whose name text and variant text grow with i % 5, so the text columns
// do not all grow by the same amount per row.
std::vector<Bytes> many_shapes(std::size_t n) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(encode("shapes", R"({"x":)" + std::to_string(i) + R"(,"y":2,"z":3,"maybe":null,"opt_n":null,
            "pts":[{"x":1,"y":1}],"names":["alice","bob)" + std::to_string(i % 5 + 1) + R"("],"grid":[1,2,3],"opts":[1,null],
            "lists":[["a"],[],["b","c"]],"pair":[{"x":0,"y":0},{"x":9,"y":9}],"v":["string","s)" + std::string(i % 5, 'x') +
                                           R"("],"vs":[["account","eosio"]],"later":"2.00 EOS"})"));
    return out;
}

TEST(Columns, BuffersGrownForTheRowsExpectedHoldWhateverComes) {
    // Past the sample the buffers are grown once from it: as many rows as announced,
    // fewer, and more (which grow on as they come).
    const std::vector<Bytes> payloads = many_shapes(3000);
    // The announced count is exactly the rows that arrive, then 100000 (far more), then 2100
    // (fewer, so the buffers must grow again after that).
    check_columns("shapes", payloads, {}, 3000);
    check_columns("shapes", payloads, {}, 100000);
    check_columns("shapes", payloads, {}, 2100);
}

TEST(Columns, AColumnPastThe32BitOffsetsWidens) {
    // A limit of 300 bytes or items instead of 2 GiB: the columns that pass it take
    // 64-bit offsets (the name lists, 400 items, and their 2,000 bytes of text; the
    // lists of lists of strings, 600 lists, 600 strings, 600 bytes; the variant's text
    // member, 600 bytes; the text of the names in `vs` and of the asset's symbol), the
    // others keep 32-bit ones (`pts` and `vs`, 200 items), and every value stays
    // where it was.
    const std::vector<Bytes> payloads = many_shapes(200);
    // narrow_limit lowers the size at which a column switches to 64-bit offsets. Comparing with
    // the default run shows which formats changed: "+l" becomes "+L" for lists, and "u" becomes
    // "U" for strings.
    std::vector<std::string> wide = check_columns("shapes", payloads, ColumnsOptions{.narrow_limit = 300});
    std::vector<std::string> narrow = check_columns("shapes", payloads);
    ASSERT_EQ(wide.size(), narrow.size());
    std::vector<std::string> widened;
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (wide[i] != narrow[i]) widened.push_back(narrow[i] + " -> " + wide[i].substr(wide[i].find(':') + 1));
    EXPECT_EQ(widened, (std::vector<std::string>{"names:+l -> +L", "item:u -> U", "lists:+l -> +L", "item:+l -> +L",
                                                 "item:u -> U", "string:u -> U", "account:u -> U", "symbol:u -> U"}));
    // Widened in the middle of a row's list, and from the first row on.
    check_columns("shapes", payloads, ColumnsOptions{.narrow_limit = 0});
    // A limit of 1 widens every text and list column almost at once, here with names stored as
    // 64-bit values.
    check_columns("shapes", payloads, ColumnsOptions{.names_as_uint64 = true, .narrow_limit = 1});
    // Every built-in's text or bytes.
    const std::vector<std::string> leaves =
        check_columns("leaves", {encode("leaves", leaves_row(0)), encode("leaves", leaves_row(1))},
                      ColumnsOptions{.narrow_limit = 1});
    // With a limit of 1 the bytes column becomes "Z" and the string column "U", and no column
    // keeps 32-bit string offsets.
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), "raw:Z"), 1);
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), "s:U"), 1);
    EXPECT_EQ(std::count_if(leaves.begin(), leaves.end(), [](const std::string& f) { return f.ends_with(":u"); }), 0);
}

TEST(Columns, TypesThatAreNoStructAreOneValueColumn) {
    // A variant, a list and an optional at the top level, plus a run with no rows at all.
    check_columns("shape", {encode("shape", R"(["uint8",7])"), encode("shape", R"(["point",{"x":1,"y":2}])")});
    check_columns("point[]", {encode("point[]", R"([{"x":1,"y":2}])"), encode("point[]", "[]")});
    check_columns("asset?", {encode("asset?", R"("1.0 A")"), encode("asset?", "null")});
    check_columns("uint64", {});

    // finish with no rows still gives a schema: a struct "+s" with the single child "value", here
    // a name stored as text "u".
    Columns columns = std::move(*ColumnsBuilder::make(columns_abi(), "account")->finish());
    EXPECT_STREQ(columns.schema().format, "+s");
    ASSERT_EQ(columns.schema().n_children, 1);
    EXPECT_STREQ(columns.schema().children[0]->name, "value");
    EXPECT_STREQ(columns.schema().children[0]->format, "u");
}

TEST(Columns, SchemaNamesNullabilityAndFormats) {
    ArrowSchema schema;
    ASSERT_TRUE(tovi::columns_schema(columns_abi(), "shapes", {}, &schema));
    struct Want {
        const char* name;
        const char* format;
        bool nullable;
    };
    // Base fields x, y and z come first. Only the optional types and the two binary extensions are
    // nullable, and sized arrays are fixed-size lists "+w:N".
    const Want want[] = {{"x", "i", false},      {"y", "i", false},     {"z", "i", false},     {"maybe", "+s", true},
                         {"opt_n", "L", true},   {"pts", "+l", false},  {"names", "+l", false}, {"grid", "+w:3", false},
                         {"opts", "+w:2", false},  {"lists", "+l", false}, {"pair", "+w:2", false}, {"v", "+s", false},
                         {"vs", "+l", false},    {"later", "+s", true},  {"last", "+s", true}};
    ASSERT_EQ(schema.n_children, std::int64_t(std::size(want)));
    for (std::size_t k = 0; k < std::size(want); ++k) {
        const ArrowSchema& c = *schema.children[k];
        EXPECT_STREQ(c.name, want[k].name);
        EXPECT_STREQ(c.format, want[k].format) << want[k].name;
        EXPECT_EQ((c.flags & ARROW_FLAG_NULLABLE) != 0, want[k].nullable) << want[k].name;
    }
    // Items of an optional type may be null; variant members always may.
    EXPECT_TRUE(schema.children[8]->children[0]->flags & ARROW_FLAG_NULLABLE);
    EXPECT_FALSE(schema.children[5]->children[0]->flags & ARROW_FLAG_NULLABLE);
    // Index 11 is `v`. Its five children are the variant's alternatives in ABI order, so index 3
    // is `account`.
    const ArrowSchema& v = *schema.children[11];
    ASSERT_EQ(v.n_children, 5);
    EXPECT_STREQ(v.children[3]->name, "account");
    EXPECT_TRUE(v.children[3]->flags & ARROW_FLAG_NULLABLE);
    ArrowSchemaRelease(&schema);

    ASSERT_TRUE(tovi::columns_schema(columns_abi(), "leaves", {}, &schema));
    // Fixed-size binary widths are byte counts: 16 for the 128-bit types, and 20 and 64 for the
    // checksums. The time types carry their unit and UTC.
    const std::pair<const char*, const char*> formats[] = {
        {"i128", "w:16"}, {"u128", "w:16"}, {"f128", "w:16"}, {"vi", "i"}, {"vu", "I"}, {"f32", "f"},
        {"raw", "z"}, {"tp", "tsu:UTC"}, {"tps", "tss:UTC"}, {"bt", "tsm:UTC"}, {"c160", "w:20"},
        {"c512", "w:64"}, {"pub", "u"}, {"n", "u"}, {"sym", "+s"}, {"qty", "+s"}, {"ext", "+s"}, {"bits", "u"}};
    for (const auto& [name, format] : formats) {
        const ArrowSchema* found = nullptr;
        for (std::int64_t k = 0; k < schema.n_children; ++k)
            if (std::string_view(schema.children[k]->name) == name) found = schema.children[k];
        ASSERT_NE(found, nullptr) << name;
        EXPECT_STREQ(found->format, format) << name;
    }
    ArrowSchemaRelease(&schema);
    ASSERT_TRUE(tovi::columns_schema(columns_abi(), "leaves", {.names_as_uint64 = true}, &schema));
    // Index 27 is `n`, the account field, which becomes "L" when names are stored as 64-bit
    // values.
    EXPECT_STREQ(schema.children[27]->format, "L");
    ArrowSchemaRelease(&schema);
}

TEST(Columns, TypesWithoutColumnarFormAreRefused) {
    // The refusals cover a struct that contains itself, a field name that both a struct and its
    // base use, a sized array over 1000000 items, and a name that is not a type.
    const std::pair<const char*, const char*> cases[] = {
        {"loop", "type `loop` has no columnar form: `loop` contains itself"},
        {"twice", "type `twice` has no columnar form: the struct `twice` names the field `x` twice"},
        {"point[2000000]", "type `point[2000000]` has no columnar form: the sized array `point[2000000]` is longer than 1000000 items"},
        {"nothing", "type `nothing` has no columnar form: `nothing` is not a type of values"},
    };
    for (const auto& [type, message] : cases) {
        auto builder = ColumnsBuilder::make(columns_abi(), type);
        ASSERT_FALSE(builder) << type;
        EXPECT_EQ(builder.error().kind, ColumnsError::Kind::NoColumnarForm);
        EXPECT_EQ(tovi::full_error_message(builder.error()), message);
    }
}

TEST(Columns, AFailureNamesTheRowAndThePathInIt) {
    const ABI& abi = columns_abi();
    const Bytes good = encode("shapes", R"({"x":0,"y":0,"z":0,"maybe":null,"opt_n":null,"pts":[{"x":1,"y":2},{"x":3,"y":4}],
        "names":[],"grid":[0,0,0],"opts":[null,null],"lists":[],"pair":[{"x":0,"y":0},{"x":0,"y":0}],"v":["uint8",0],"vs":[]})");
    const Bytes point = encode("point", R"({"x":1,"y":2})");
    struct Case {
        std::string type;
        std::size_t cut;  // bytes of the good payload kept; 0: the whole, one byte added
        std::string message;
    };
    // x y z (12 bytes), maybe (1), opt_n (1), pts: count (1), [0] (8), [1].x (4), [1].y (4)
    const std::vector<Case> cases{
        {"shapes", 25, "row 2: at pts[1].x: cannot deserialize single `AntelopeValue` from stream: stream error"},
        {"shapes", 27, "row 2: at pts[1]: decode error: stream ended unexpectedly; unable to unpack field 'y' of struct 'point'"},
        {"shapes", 14, "row 2: decode error: stream ended unexpectedly; unable to unpack field 'pts' of struct 'shapes'"},
        {"point", 0, "row 2: decode error: 1 byte left over after the value of type `point`"},
    };
    for (const Case& c : cases) {
        // The point case needs its own payload because `good` is a `shapes` value.
        const Bytes& sound = c.type == "point" ? point : good;
        auto builder = ColumnsBuilder::make(abi, c.type);
        ASSERT_TRUE(builder);
        ASSERT_TRUE(builder->append(sound.span()));
        ASSERT_TRUE(builder->append(sound.span()));
        Bytes bad = sound;
        // A cut of 0 appends one zero byte to the whole payload instead of truncating it.
        if (c.cut == 0) bad.push_back(0);
        else bad.vec().resize(c.cut);
        auto failed = builder->append(bad.span());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ColumnsError::Kind::Row);
        EXPECT_EQ(failed.error().row, 2u);
        // Only the prefix is compared, so the row and path are checked while the text after them
        // may vary.
        EXPECT_EQ(tovi::full_error_message(failed.error()).substr(0, c.message.size()), c.message)
            << tovi::full_error_message(failed.error());
        // The decode of the same bytes fails the same way.
        auto alone = tovi::decode_whole(abi, c.type, bad.span());
        ASSERT_FALSE(alone);
        // The builder's message contains the plain decode's message.
        EXPECT_NE(tovi::full_error_message(failed.error()).find(tovi::full_error_message(alone.error())), std::string::npos);
        // Nothing more is taken, and nothing half-made is handed out.
        EXPECT_FALSE(builder->append(sound.span()));
        EXPECT_FALSE(builder->finish());
    }
}

}  // namespace

namespace {

TEST(Columns, ExportsOutliveTheTableAndEachOther) {
    auto builder = ColumnsBuilder::make(columns_abi(), "point3");
    ASSERT_TRUE(builder);
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(builder->append(encode("point3", R"({"x":1,"y":2,"z":)" + std::to_string(k) + "}").span()));
    // The table is held in a shared_ptr so the array exports can keep it alive after the local
    // reference is dropped.
    auto table = std::make_shared<const Columns>(std::move(*builder->finish()));

    ArrowSchema schema;
    ArrowArray first, second;
    ASSERT_EQ(tovi::export_columns_schema(*table, &schema), NANOARROW_OK);
    ASSERT_EQ(tovi::export_columns_array(table, &first), NANOARROW_OK);
    // Two exports of the same table, each released on its own below.
    ASSERT_EQ(tovi::export_columns_array(table, &second), NANOARROW_OK);
    table.reset();  // the exports keep the buffers

    // A consumer may move a child out and release the parent before it.
    ArrowArray z;
    ArrowArrayMove(first.children[2], &z);
    ArrowArrayRelease(&first);

    ArrowArrayView view;
    ArrowError error;
    ASSERT_EQ(ArrowArrayViewInitFromSchema(&view, &schema, &error), NANOARROW_OK);
    ASSERT_EQ(ArrowArrayViewSetArray(&view, &second, &error), NANOARROW_OK) << error.message;
    ASSERT_EQ(ArrowArrayViewValidate(&view, NANOARROW_VALIDATION_LEVEL_FULL, &error), NANOARROW_OK) << error.message;
    // Row 2 was appended with z = 2.
    EXPECT_EQ(ArrowArrayViewGetIntUnsafe(view.children[2], 2), 2);
    ArrowArrayViewReset(&view);
    ArrowArrayRelease(&second);

    ASSERT_EQ(z.length, 3);
    // In an int32 column, buffers[1] holds the values (buffers[0] is validity), and row 1 holds z
    // = 1.
    EXPECT_EQ(static_cast<const std::int32_t*>(z.buffers[1])[1], 1);
    ArrowArrayRelease(&z);

    ArrowArrayStream stream;
    // A table with no rows. The stream gives one batch of length 0, then an array with a null
    // release to mark the end.
    table = std::make_shared<const Columns>(std::move(*ColumnsBuilder::make(columns_abi(), "point3")->finish()));
    ASSERT_EQ(tovi::export_columns_stream(table, &stream), NANOARROW_OK);
    ArrowSchema streamed;
    ASSERT_EQ(stream.get_schema(&stream, &streamed), 0);
    // The streamed schema has the same fields as point3, with z as its third child.
    EXPECT_STREQ(streamed.children[2]->name, "z");
    ArrowSchemaRelease(&streamed);
    ArrowArray next;
    ASSERT_EQ(stream.get_next(&stream, &next), 0);
    EXPECT_EQ(next.length, 0);
    ArrowArrayRelease(&next);
    ASSERT_EQ(stream.get_next(&stream, &next), 0);
    EXPECT_EQ(next.release, nullptr);  // the end
    ArrowArrayStreamRelease(&stream);
    ArrowSchemaRelease(&schema);
}

}  // namespace
