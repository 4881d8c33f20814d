// ContractABIs: the contracts' ABIs as the feed shows them, by account and block.
//
// A setabi action writes the account's ABI into the chain's `account` table, and the
// feed sends that row among the block's deltas (the first block after a fresh start
// sends every account's row). The stream notes each such row here as it hands its block
// out, so that a payload of block n is read with the ABI its contract had at block n,
// even when it is read later; a fork forgets the ABIs its rolled-back blocks set. ABIs
// the feed has not shown can be added from elsewhere (the node's current one, through
// APIClient.get_abi) for the blocks from the start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "tovi/abi/abi.hpp"
#include "tovi/name.hpp"

namespace tovi::ship {

class ContractABIs {
public:
    // Notes the ABIs that the `account` rows of a block's deltas (table_delta[], read
    // with the node's ABI) set; a row whose ABI cannot be read is noted as no ABI, with
    // its reason. Other tables are skipped.
    Result<void, ABIError> note_deltas(const ABI& ship_abi, std::uint32_t block_num, std::span<const std::uint8_t> deltas);
    // Forgets what blocks from `block_num` on set (a fork rolled them back).
    void roll_back(std::uint32_t block_num);
    // The account's ABI from `block_num` on (null: it has none from there).
    void put(Name account, std::uint32_t block_num, std::shared_ptr<const ABI> abi, std::string reason = {});

    struct Found {
        bool known = false;              // the feed (or put) said something about the account
        std::shared_ptr<const ABI> abi;  // its ABI at that block; null: none, see reason
        std::string reason;              // why there is none ("" for an account without one)
    };
    // The account's ABI as of block `block_num`.
    Found find(Name account, std::uint32_t block_num) const;

private:
    struct Entry {
        std::shared_ptr<const ABI> abi;
        std::string reason;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::map<std::uint32_t, Entry>> by_account_;
};

}  // namespace tovi::ship
