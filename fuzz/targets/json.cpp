// The JSON reader, and the writers on what it reads: compact and pretty text must read
// back to the same value.
#include "common.hpp"
#include "tovi/json.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    auto value = parse_json(fuzz::as_text(data, size));
    fuzz::describe(value);
    if (!value) return;
    auto compact = parse_json(to_json_string(*value));
    TOVI_FUZZ_CHECK(compact && *compact == *value);
    auto pretty = parse_json(to_json_pretty(*value));
    TOVI_FUZZ_CHECK(pretty && *pretty == *value);
    (void)to_diagnostic(*value);
}
