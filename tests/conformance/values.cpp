// Names, symbols and assets, time points.
#include <charconv>

#include "conformance.hpp"
#include "tovi/asset.hpp"
#include "tovi/name.hpp"
#include "tovi/symbol.hpp"
#include "tovi/time.hpp"

namespace tovi::conformance {
namespace {

// Writes an integer in base 10 with std::to_chars. The 48-character buffer is larger than any
// built-in integer needs.
template <class T>
std::string decimal(T v) {
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

void check_names(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        auto name = Name::make(text(c, "text"));
        if (!p.expect_ok(name, "parse")) return;
        // The raw value is compared as decimal text against the vector's "value" string.
        p.expect_text(decimal(name->value()), text(c, "value"), "value");
        p.expect_text(name->to_string(), text(c, "text"), "text form");
        p.expect_text(hex_of(*name), text(c, "hex"), "hex");
        auto back = from_hex<Name>(text(c, "hex"));
        if (p.expect_ok(back, "decode")) p.expect_text(back->to_string(), text(c, "text"), "decoded text");
    });
}

void check_assets(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        // One vector file holds assets, symbols and symbol codes, and "kind" chooses which checks
        // run.
        const std::string_view kind = text(c, "kind");
        if (kind == "asset") {
            auto asset = Asset::from_string(text(c, "text"));
            if (!p.expect_ok(asset, "parse")) return;
            // The input "text" may be in another form; to_string must give the "canonical" text.
            p.expect_text(asset->to_string(), text(c, "canonical"), "canonical text");
            p.expect_text(decimal(asset->amount()), text(c, "amount"), "amount");
            p.expect_text(asset->symbol().to_string(), text(c, "symbol"), "symbol");
            p.expect_text(hex_of(*asset), text(c, "hex"), "hex");
            auto back = from_hex<Asset>(text(c, "hex"));
            if (p.expect_ok(back, "decode")) p.expect_text(back->to_string(), text(c, "canonical"), "decoded text");
            // Parsing the canonical text must give the same hex as the original input.
            auto again = Asset::from_string(text(c, "canonical"));
            if (p.expect_ok(again, "canonical text parse")) p.expect_text(hex_of(*again), text(c, "hex"), "canonical hex");
        } else if (kind == "symbol") {
            auto symbol = Symbol::make(text(c, "text"));
            if (!p.expect_ok(symbol, "parse")) return;
            p.expect_text(symbol->to_string(), text(c, "canonical"), "canonical text");
            p.expect_text(decimal(symbol->value()), text(c, "value"), "value");
            p.expect_text(hex_of(*symbol), text(c, "hex"), "hex");
            auto back = from_hex<Symbol>(text(c, "hex"));
            if (p.expect_ok(back, "decode")) p.expect_text(back->to_string(), text(c, "canonical"), "decoded text");
        } else if (kind == "symbol_code") {
            auto code = SymbolCode::make(text(c, "text"));
            if (!p.expect_ok(code, "parse")) return;
            p.expect_text(code->to_string(), text(c, "canonical"), "canonical text");
            p.expect_text(decimal(code->value()), text(c, "value"), "value");
            p.expect_text(hex_of(*code), text(c, "hex"), "hex");
            auto back = from_hex<SymbolCode>(text(c, "hex"));
            if (p.expect_ok(back, "decode")) p.expect_text(back->to_string(), text(c, "canonical"), "decoded text");
        } else {
            p.add("unknown kind \"" + std::string(kind) + "\"");
        }
    });
}

namespace {

template <class T>
void check_time_case(const JsonValue& c, Problems& p) {
    // "input" takes the place of "text" as the string to parse, and "text_parses_to" takes the
    // place of "value" as its expected result, when a case's text parses to something other than
    // its exact value.
    const std::string_view input = has(c, "input") ? text(c, "input") : text(c, "text");
    const std::string_view parsed_value = has(c, "text_parses_to") ? text(c, "text_parses_to") : text(c, "value");
    auto parsed = T::from_str(input);
    if (p.expect_ok(parsed, "parse")) p.expect_text(decimal(parsed->value()), parsed_value, "parsed value");
    // The exact value (which may carry digits below the text's precision) to text and hex.
    using Raw = decltype(T().value());
    Raw raw{};
    const std::string_view value_text = text(c, "value");
    // An empty, non-numeric or out-of-range "value" is reported, and the checks that need the
    // exact value are skipped.
    if (std::from_chars(value_text.data(), value_text.data() + value_text.size(), raw).ec != std::errc()) {
        p.add("unreadable value");
        return;
    }
    // The value is built from the exact raw number, so the text and hex checks below do not depend
    // on parsing.
    const T value(raw);
    p.expect_text(value.to_string(), text(c, "text"), "text form");
    p.expect_text(hex_of(value), text(c, "hex"), "hex");
    auto back = from_hex<T>(text(c, "hex"));
    if (p.expect_ok(back, "decode")) p.expect_text(decimal(back->value()), value_text, "decoded value");
}

}  // namespace

// "type" chooses the time class. An unknown type is reported as a problem of the case, not of the
// whole file.
void check_time(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        const std::string_view type = text(c, "type");
        if (type == "time_point")
            check_time_case<TimePoint>(c, p);
        else if (type == "time_point_sec")
            check_time_case<TimePointSec>(c, p);
        else if (type == "block_timestamp_type")
            check_time_case<BlockTimestamp>(c, p);
        else
            p.add("unknown type \"" + std::string(type) + "\"");
    });
}

}  // namespace tovi::conformance
