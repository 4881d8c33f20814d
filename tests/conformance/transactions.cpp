// Transactions: JSON to packed form, and the signing digest for a chain ID.
#include "conformance.hpp"
#include "tovi/chain/transaction.hpp"

namespace tovi::conformance {

void check_transactions(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        // A missing "json" is passed as a null value, so from_json reports the failure instead of
        // a null pointer being followed.
        static const JsonValue null;
        const JsonValue* json = c.get("json");
        auto tx = Transaction::from_json(json ? *json : null);
        if (!p.expect_ok(tx, "from_json")) return;
        p.expect_text(tx->packed().to_hex(), text(c, "packed_hex"), "packed");
        auto chain_id = Checksum256::from_hex(text(c, "chain_id"));
        if (!p.expect_ok(chain_id, "chain_id")) return;
        // The chain ID is set only after the packed hex has been checked, and the digest is then
        // computed for it.
        tx->chain_id = *chain_id;
        auto digest = tx->sig_digest({});
        if (p.expect_ok(digest, "sig_digest")) p.expect_text(digest->to_hex(), text(c, "sig_digest"), "sig_digest");
    });
}

}  // namespace tovi::conformance
