// Asset texts: whatever is accepted prints as a text that reads back to the same asset.
#include "common.hpp"
#include "tovi/asset.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    auto asset = Asset::from_string(fuzz::as_text(data, size));
    fuzz::describe(asset);
    if (!asset) return;
    auto again = Asset::from_string(asset->to_string());
    TOVI_FUZZ_CHECK(again && *again == *asset);
}
