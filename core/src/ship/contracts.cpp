// The contracts' ABIs by account and block (contracts.hpp).
#include "tovi/ship/contracts.hpp"

#include <cstring>

#include "ship/flat_sink.hpp"
#include "tovi/abi/serializer.hpp"

namespace tovi::ship {

namespace {

// The text of a `string` leaf: its LEB128 length, then its bytes.
std::string_view leaf_text(std::span<const std::uint8_t> raw) {
    ByteStream in(raw);
    auto n = in.read_var_u32();
    if (!n) return {};
    auto bytes = in.read_bytes(*n);
    if (!bytes) return {};
    return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

}  // namespace

// Walks the deltas with FlatSink, then looks in the flat leaves for a variant tag followed by the
// string "account". It reads the (present bool, row bytes) pairs after that tag and stops at the
// first leaf that is not a bool. Each row must decode as a two-element array whose second element
// holds the string fields name and abi. A row that fails any check is skipped and records nothing.
Result<void, ABIError> ContractABIs::note_deltas(const ABI& ship_abi, std::uint32_t block_num,
                                                 std::span<const std::uint8_t> deltas) {
    abi::TypeScratch scratch;
    const abi::TypeNode* list = ship_abi.graph().resolve("table_delta[]", scratch);
    const abi::TypeNode* row_type = ship_abi.graph().resolve("account", scratch);
    if (list == nullptr || row_type == nullptr) return std::unexpected(ABIError::decode("the node's ABI has no table deltas"));
    FlatSink sink(deltas);
    ByteStream in(deltas);
    if (auto ok = abi::decode_walk(*list, in, sink, 0); !ok) return std::unexpected(std::move(ok.error()));
    // table_delta_v0: a tag, the table's name, then (present, data) for each row.
    using Kind = FlatSink::Leaf::Kind;
    const auto& leaves = sink.leaves;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (leaves[i].kind != Kind::Tag || i + 1 >= leaves.size() || leaves[i + 1].type != AntelopeType::String) continue;
        if (leaf_text(leaves[i + 1].raw) != "account") continue;
        for (std::size_t k = i + 2; k + 1 < leaves.size() && leaves[k].kind == Kind::Value && leaves[k].type == AntelopeType::Bool;
             k += 2) {
            // Only a single byte of 1 counts as present. A removed row or an empty abi records a
            // null entry, so the account has no ABI from this block on.
            const bool present = leaves[k].raw.size() == 1 && leaves[k].raw[0] == 1;
            auto row = decode_whole(ship_abi, "account", leaves[k + 1].raw);
            if (!row || !row->is_array() || row->as_array().size() != 2 || !row->as_array()[1].is_object()) continue;
            const JsonObject& fields = row->as_array()[1].as_object();
            const JsonValue* name = fields.find("name");
            const JsonValue* abi_hex = fields.find("abi");
            if (name == nullptr || !name->is_string() || abi_hex == nullptr || !abi_hex->is_string()) continue;
            auto account = Name::make(name->as_string());
            if (!account) continue;
            if (!present || abi_hex->as_string().empty()) {
                put(*account, block_num, nullptr);
                continue;
            }
            auto bytes = Bytes::from_hex(abi_hex->as_string());
            if (!bytes) continue;
            auto abi = ABI::from_bin(bytes->span());
            if (!abi) {
                // An unreadable ABI still records a null entry, and the entry carries the reason,
                // so find can report why there is no ABI.
                put(*account, block_num, nullptr, "the ABI it set in block " + std::to_string(block_num) +
                                                      " cannot be read: " + full_error_message(abi.error()));
                continue;
            }
            put(*account, block_num, std::make_shared<const ABI>(std::move(*abi)));
        }
    }
    return {};
}

void ContractABIs::roll_back(std::uint32_t block_num) {
    std::lock_guard lock(mutex_);
    // Drops every entry at block_num or above for every account. For example, entries at 5, 9 and
    // 12 rolled back to 9 leave only 5.
    for (auto& [account, entries] : by_account_) entries.erase(entries.lower_bound(block_num), entries.end());
}

void ContractABIs::put(Name account, std::uint32_t block_num, std::shared_ptr<const ABI> abi, std::string reason) {
    std::lock_guard lock(mutex_);
    // A second put for the same account and block replaces the first.
    by_account_[account.value()][block_num] = Entry{std::move(abi), std::move(reason)};
}

ContractABIs::Found ContractABIs::find(Name account, std::uint32_t block_num) const {
    std::lock_guard lock(mutex_);
    auto entries = by_account_.find(account.value());
    if (entries == by_account_.end()) return {};
    // upper_bound and then one step back give the entry at the greatest block not above block_num.
    // With entries at 5 and 9, a query at 8 gives 5's entry, and a query at 4 gives an empty
    // Found.
    auto it = entries->second.upper_bound(block_num);
    if (it == entries->second.begin()) return {};
    --it;
    return Found{true, it->second.abi, it->second.reason};
}

}  // namespace tovi::ship
