// The node's state-history feed as a stream of blocks, in order, with forks named.
//
// The protocol (the node's own ABI, sent as text in its first message, describes every
// message; they are encoded and decoded with that ABI by the one walk of abi/walk.hpp):
// - the client asks with get_blocks_request_v0 (start, exclusive end, its window
//   `max_messages_in_flight`, the blocks it holds above the last irreversible one as
//   `have_positions`, irreversible_only, what to fetch);
// - the node answers with one get_blocks_result_v0/v1 per block and stops when the
//   window is used up; each get_blocks_ack_request_v0 of `num_messages` gives that many
//   back;
// - on a fork the node sends block n again with another id: the client compares the
//   block's number and `prev_block` with the ids it holds and rolls back what is above.
//
// Flow control: a block is acknowledged when the caller takes it from next(), not when
// it arrives, and at most `window` blocks are ever unacknowledged; a slow consumer thus
// holds the node back (which keeps the rest in its own queue) instead of growing this
// process's memory. Reconnecting (after a dropped connection, a stall, or a node that
// breaks the protocol) goes to the next endpoint and asks again from the block after
// the last one handed out, with `have_positions`, so that no block is lost or repeated:
// a block the new node holds differently comes back as a fork.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tovi/abi/abi.hpp"
#include "tovi/api/client.hpp"
#include "tovi/bytes.hpp"
#include "tovi/ship/contracts.hpp"
#include "tovi/ship/error.hpp"
#include "tovi/ship/websocket.hpp"

namespace tovi::ship {

using BlockId = std::array<std::uint8_t, 32>;

struct BlockPosition {
    std::uint32_t block_num = 0;
    BlockId block_id{};
    friend bool operator==(const BlockPosition&, const BlockPosition&) = default;
};

// One block as the feed gives it: the positions, and the three payloads still in their
// binary form (each absent when not asked for, or when the node has none for the block).
struct Block {
    BlockPosition head;
    BlockPosition last_irreversible;
    BlockPosition this_block;
    std::optional<BlockPosition> prev_block;
    std::optional<Bytes> block;   // signed_block
    std::optional<Bytes> traces;  // transaction_trace[]
    std::optional<Bytes> deltas;  // table_delta[]
};

// Blocks the stream had handed out that the chain no longer has, newest first; the
// blocks that replace them come next.
struct Fork {
    std::vector<BlockPosition> rolled_back;
};

using Event = std::variant<Block, Fork>;

struct StreamOptions {
    // Endpoints of the same chain (ws://host:port), tried in order, the next one after a
    // failure.
    std::vector<std::string> endpoints;
    std::uint32_t start_block = 0;
    std::uint32_t end_block = 0xffffffff;  // exclusive
    bool irreversible_only = false;
    bool fetch_block = true;
    bool fetch_traces = true;
    bool fetch_deltas = true;
    // The node's send budget (max_messages_in_flight): blocks received and not yet taken.
    std::uint32_t window = 16;
    // As for APIClient: connect_timeout bounds each connection, stall_timeout the silence
    // of a connection while the stream waits for a block, timeout one next() call
    // (reconnections included). nullopt turns a limit off.
    std::optional<double> timeout;
    std::optional<double> connect_timeout = 10.0;
    std::optional<double> stall_timeout = 30.0;
    // Rounds over the endpoints without a block before the stream gives up.
    int retries = 2;
};

// The limits and retries as APIClient checks its own (the same texts): each limit a
// positive number of seconds up to ClientOptions::max_seconds, retries from 0 to 100.
Result<void, ClientOptionError> check_options(const StreamOptions& options);

// The state-history ABI's messages, encoded and decoded with the node's ABI.
class Protocol {
public:
    // The node's first message.
    static Result<Protocol, ABIError> from_text(std::string_view abi_text);
    explicit Protocol(std::shared_ptr<const ABI> abi) : abi_(std::move(abi)) {}

    Bytes get_status_request() const;
    Bytes get_blocks_request(const StreamOptions& options, std::uint32_t start, std::span<const BlockPosition> have) const;
    Bytes ack(std::uint32_t num_messages) const;
    // A get_blocks_result_v0/v1 (a status result or anything else is an error).
    Result<Block, ABIError> read_blocks_result(std::span<const std::uint8_t> message) const;

    const std::shared_ptr<const ABI>& abi() const noexcept { return abi_; }

private:
    Bytes encode_request(const JsonValue& request) const;
    std::shared_ptr<const ABI> abi_;
};

class BlockStream {
public:
    // Checks the options (endpoints parse, window at least 1); connects on the first next().
    static Result<BlockStream, ShipError> make(StreamOptions options);

    // The next event: a block, or a fork before the blocks that replace the rolled-back
    // ones; nullopt once the block before end_block has been handed out.
    Result<std::optional<Event>, ShipError> next(AbortCheck abort = {});

    // The node's ABI, once a connection has been made (else null).
    const std::shared_ptr<const ABI>& abi() const noexcept;
    // The contracts' ABIs that the blocks handed out so far set (shared with whoever reads
    // their payloads later).
    const std::shared_ptr<ContractABIs>& contracts() const noexcept { return contracts_; }
    // The endpoint of the current (or last) connection.
    const std::string& endpoint() const noexcept { return options_.endpoints[current_]; }
    // How many connections were made (1 until a reconnection).
    std::uint64_t connections() const noexcept { return connections_; }
    const StreamOptions& options() const noexcept { return options_; }

    BlockStream(BlockStream&&) noexcept;
    BlockStream& operator=(BlockStream&&) noexcept;
    ~BlockStream();

private:
    explicit BlockStream(StreamOptions options);

    Result<void, ShipError> connect(std::optional<SteadyClock::time_point> deadline, AbortCheck abort);
    void disconnect();
    // Reads one result into `block`; nullopt when the deadline came first.
    Result<bool, ShipError> receive(Block& block, std::optional<SteadyClock::time_point> deadline, AbortCheck abort);
    // Holds the block handed out; forgets what the last irreversible block leaves behind.
    void hold(const Block& block);

    StreamOptions options_;
    std::size_t current_ = 0;
    std::unique_ptr<WebSocket> socket_;
    std::optional<Protocol> protocol_;
    std::shared_ptr<const ABI> abi_;
    std::string abi_text_;
    std::uint64_t connections_ = 0;
    // The blocks handed out above the last irreversible one (oldest first), and the last
    // one handed out in any case.
    std::deque<BlockPosition> held_;
    std::optional<BlockPosition> last_;
    std::uint32_t unacked_ = 0;        // blocks taken since the last ack
    std::optional<Block> pending_;     // the block that follows a fork event just given
    std::shared_ptr<ContractABIs> contracts_ = std::make_shared<ContractABIs>();
    bool finished_ = false;
    Bytes message_;
};

}  // namespace tovi::ship
