// The state-history protocol and the block stream (stream.hpp says what they do).
#include "tovi/ship/stream.hpp"

#include <algorithm>
#include <cstring>

#include "api/sliced_wait.hpp"
#include "ship/flat_sink.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/abi/walk.hpp"

namespace tovi::ship {

namespace {

// Builds the {block_num, block_id} object that get_blocks_request sends in have_positions, with
// the id as hex.
JsonValue position_json(const BlockPosition& p) {
    JsonObject o;
    o.push_back_unchecked("block_num", JsonValue(p.block_num));
    o.push_back_unchecked("block_id", JsonValue(to_hex(p.block_id)));
    return JsonValue(std::move(o));
}

// Reads the leaves of a result in the order its struct declares them.
class LeafReader {
public:
    // Keeps a reference to the leaves, so the sink that owns them must outlive the reader; the
    // index only moves forward.
    explicit LeafReader(const std::vector<FlatSink::Leaf>& leaves) : leaves_(leaves) {}

    bool at_end() const noexcept { return i_ >= leaves_.size(); }
    bool next_is_null() const noexcept { return !at_end() && leaves_[i_].kind == FlatSink::Leaf::Kind::Null; }
    void skip() { ++i_; }

    // Copies the leaf's four bytes as they lie in the message; take has already checked that the
    // leaf is a Uint32.
    bool u32(std::uint32_t& out) {
        const auto* l = take(AntelopeType::Uint32);
        if (l == nullptr) return false;
        std::memcpy(&out, l->raw.data(), 4);
        return true;
    }
    bool id(BlockId& out) {
        const auto* l = take(AntelopeType::Checksum256);
        if (l == nullptr) return false;
        std::memcpy(out.data(), l->raw.data(), 32);
        return true;
    }
    // A position is two consecutive leaves. A failure after the number leaves the index past it,
    // and every caller then treats the whole result as failed.
    bool position(BlockPosition& out) { return u32(out.block_num) && id(out.block_id); }
    // An absent optional is a single Null leaf; otherwise the position's two leaves follow
    // directly.
    bool optional_position(std::optional<BlockPosition>& out) {
        if (next_is_null()) {
            skip();
            out.reset();
            return true;
        }
        out.emplace();
        return position(*out);
    }
    bool optional_bytes(std::optional<Bytes>& out) {
        if (next_is_null()) {
            skip();
            out.reset();
            return true;
        }
        const auto* l = take(AntelopeType::Bytes);
        if (l == nullptr) return false;
        out.emplace();
        // A bytes leaf's span is its content without the length prefix, so only the payload is
        // copied.
        out->append(l->raw);
        return true;
    }

private:
    // Returns the current leaf and advances only when it is a Value of type t. A Null, a Tag or
    // another type leaves the index unchanged and returns null.
    const FlatSink::Leaf* take(AntelopeType t) {
        if (at_end() || leaves_[i_].kind != FlatSink::Leaf::Kind::Value || leaves_[i_].type != t) return nullptr;
        return &leaves_[i_++];
    }
    const std::vector<FlatSink::Leaf>& leaves_;
    std::size_t i_ = 0;
};

// An absent limit means no deadline; for example, 2.5 seconds gives now plus 2500 ms.
std::optional<SteadyClock::time_point> after(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*seconds));
}

// With neither given, the result is time_point::max, a wait without a limit.
SteadyClock::time_point earliest(std::optional<SteadyClock::time_point> a, std::optional<SteadyClock::time_point> b) {
    SteadyClock::time_point out = SteadyClock::time_point::max();
    if (a) out = std::min(out, *a);
    if (b) out = std::min(out, *b);
    return out;
}

std::string block_text(const BlockPosition& p) {
    // Shows the first 16 hex characters of the id, that is, its first 8 bytes.
    return "block " + std::to_string(p.block_num) + " (" + to_hex(p.block_id).substr(0, 16) + "...)";
}

}  // namespace

// ---- the protocol

Result<Protocol, ABIError> Protocol::from_text(std::string_view abi_text) {
    auto abi = ABI::from_str(abi_text);
    if (!abi) return std::unexpected(std::move(abi.error()));
    return Protocol(std::make_shared<const ABI>(std::move(*abi)));
}

Bytes Protocol::encode_request(const JsonValue& request) const {
    Bytes out;
    // The requests are built here from the node's own struct definitions: a node whose
    // ABI lacks them is caught where its first message is read (has_requests).
    if (auto ok = encode_json(*abi_, "request", request, out); !ok) throw Fatal("state-history request: " + ok.error().message());
    return out;
}

Bytes Protocol::get_status_request() const {
    JsonArray request;
    request.emplace_back("get_status_request_v0");
    request.emplace_back(JsonObject());
    // A request variant is a two-element array of the type name and its body, here an empty
    // object.
    return encode_request(JsonValue(std::move(request)));
}

// The fields follow get_blocks_request_v0 and take end_block, window and the fetch flags from
// options. have lists the positions this side holds so that the node can find where its chain
// differs.
Bytes Protocol::get_blocks_request(const StreamOptions& options, std::uint32_t start,
                                   std::span<const BlockPosition> have) const {
    JsonObject body;
    body.push_back_unchecked("start_block_num", JsonValue(start));
    body.push_back_unchecked("end_block_num", JsonValue(options.end_block));
    body.push_back_unchecked("max_messages_in_flight", JsonValue(options.window));
    JsonArray positions;
    for (const BlockPosition& p : have) positions.emplace_back(position_json(p));
    body.push_back_unchecked("have_positions", JsonValue(std::move(positions)));
    body.push_back_unchecked("irreversible_only", JsonValue(options.irreversible_only));
    body.push_back_unchecked("fetch_block", JsonValue(options.fetch_block));
    body.push_back_unchecked("fetch_traces", JsonValue(options.fetch_traces));
    body.push_back_unchecked("fetch_deltas", JsonValue(options.fetch_deltas));
    JsonArray request;
    request.emplace_back("get_blocks_request_v0");
    request.emplace_back(JsonValue(std::move(body)));
    return encode_request(JsonValue(std::move(request)));
}

// Builds the acknowledgement of num_messages received messages.
Bytes Protocol::ack(std::uint32_t num_messages) const {
    JsonObject body;
    body.push_back_unchecked("num_messages", JsonValue(num_messages));
    JsonArray request;
    request.emplace_back("get_blocks_ack_request_v0");
    request.emplace_back(JsonValue(std::move(body)));
    return encode_request(JsonValue(std::move(request)));
}

// Decodes the result with FlatSink and reads its leaves in the order of get_blocks_result: head,
// last_irreversible, this_block and prev_block, then block, traces and deltas as optional bytes.
// v0 and v1 are read the same way. The payloads stay raw, and a leftover byte or a leaf of another
// type makes the result an error.
Result<Block, ABIError> Protocol::read_blocks_result(std::span<const std::uint8_t> message) const {
    abi::TypeScratch scratch;
    const abi::TypeNode* result = abi_->graph().resolve("result", scratch);
    if (result == nullptr) return std::unexpected(ABIError::decode("the node's ABI has no type `result`"));
    FlatSink sink(message);
    ByteStream in(message);
    if (auto ok = abi::decode_walk(*result, in, sink, 0); !ok) return std::unexpected(std::move(ok.error()));
    if (in.remaining() > 0) return std::unexpected(leftover_error(in.remaining(), "result"));
    const auto& leaves = sink.leaves;
    if (leaves.empty() || leaves[0].kind != FlatSink::Leaf::Kind::Tag ||
        (leaves[0].tag != "get_blocks_result_v0" && leaves[0].tag != "get_blocks_result_v1"))
        return std::unexpected(ABIError::decode("expected get_blocks_result_v0 or v1, not " +
                                                (leaves.empty() ? std::string("nothing") : std::string(leaves[0].tag))));
    LeafReader r(leaves);
    // Steps over the variant tag checked above.
    r.skip();
    Block block;
    std::optional<BlockPosition> this_block;
    if (!r.position(block.head) || !r.position(block.last_irreversible) || !r.optional_position(this_block) ||
        !r.optional_position(block.prev_block) || !r.optional_bytes(block.block) || !r.optional_bytes(block.traces) ||
        !r.optional_bytes(block.deltas))
        return std::unexpected(ABIError::decode("the node's " + std::string(leaves[0].tag) + " is not the protocol's"));
    // this_block is optional in the type but required here, because the stream needs its position
    // for every block.
    if (!this_block) return std::unexpected(ABIError::decode("a block result without this_block"));
    block.this_block = *this_block;
    return block;
}

// ---- the stream

Result<void, ClientOptionError> check_options(const StreamOptions& options) {
    // Checks only the time limits and the retry count; make checks the endpoints and the window.
    return check_limits(options.timeout, options.connect_timeout, options.stall_timeout, options.retries);
}

BlockStream::BlockStream(StreamOptions options) : options_(std::move(options)) {}
BlockStream::BlockStream(BlockStream&&) noexcept = default;
BlockStream& BlockStream::operator=(BlockStream&&) noexcept = default;
BlockStream::~BlockStream() = default;

Result<BlockStream, ShipError> BlockStream::make(StreamOptions options) {
    // Every endpoint must parse before a stream exists, and the first parse failure is returned.
    if (options.endpoints.empty()) return std::unexpected(ShipError::endpoint("", "no endpoint given"));
    for (const std::string& url : options.endpoints)
        if (auto parsed = parse_endpoint(url); !parsed) return std::unexpected(std::move(parsed.error()));
    if (options.window == 0) return std::unexpected(ShipError::endpoint(options.endpoints[0], "the window must hold at least 1 block"));
    BlockStream stream(std::move(options));
    // A start at or past end_block makes the stream finished at once, so next returns no event
    // without connecting.
    stream.finished_ = stream.options_.start_block >= stream.options_.end_block;
    return stream;
}

const std::shared_ptr<const ABI>& BlockStream::abi() const noexcept { return abi_; }

void BlockStream::disconnect() {
    socket_.reset();
    unacked_ = 0;  // a new connection starts with a full window
}

// Opens a socket to the current endpoint, waits for the ABI text, rebuilds the protocol if that
// text changed, and sends a get_blocks request. socket_ takes the socket only after the send
// succeeds, so any failure on the way leaves socket_ as it was.
Result<void, ShipError> BlockStream::connect(std::optional<SteadyClock::time_point> deadline, AbortCheck abort) {
    const std::string& url = options_.endpoints[current_];
    const auto connect_until = after(options_.connect_timeout);
    // Whichever of the overall deadline and the connect limit comes first sets the limit, and that
    // limit is the one named in a timeout error. For example, 3 s left overall against a 10 s
    // connect limit uses the total.
    const bool total_first = deadline && (!connect_until || *deadline < *connect_until);
    auto socket = WebSocket::connect(url, total_first ? deadline : connect_until,
                                     total_first ? TimeLimit::Total : TimeLimit::Connect,
                                     total_first ? options_.timeout.value_or(0) : options_.connect_timeout.value_or(0), abort);
    if (!socket) return std::unexpected(std::move(socket.error()));
    ++connections_;
    // The node's first message is its ABI, as text; the stall limit covers its arrival.
    bool text = false;
    const auto stall_until = after(options_.stall_timeout);
    for (;;) {
        // receive gives false when the wait ended without a message. Only one wait is made: the
        // loop serves only to break out on success.
        auto got = (*socket)->receive(message_, text, earliest(deadline, stall_until), abort);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got) break;
        // A timeout is reported as Total when the overall deadline has passed, and as Stall
        // otherwise.
        if (deadline && SteadyClock::now() >= *deadline)
            return std::unexpected(ShipError::timeout(url, TimeLimit::Total, options_.timeout.value_or(0)));
        return std::unexpected(ShipError::timeout(url, TimeLimit::Stall, options_.stall_timeout.value_or(0)));
    }
    if (!text) return std::unexpected(ShipError::protocol(url, "the first message is not the node's ABI as text"));
    // Every node of the chain sends the same document: it is read again only if it differs.
    const std::string_view abi_text(reinterpret_cast<const char*>(message_.data()), message_.size());
    if (!protocol_ || abi_text != abi_text_) {
        auto protocol = Protocol::from_text(abi_text);
        if (!protocol) return std::unexpected(ShipError::protocol(url, "its ABI cannot be read: " + full_error_message(protocol.error())));
        abi_ = protocol->abi();
        protocol_.emplace(std::move(*protocol));
        abi_text_.assign(abi_text);
    }
    // From the block after the last one handed out, naming those above the last
    // irreversible block so that the node rewinds to where it differs.
    const std::uint32_t start = last_ ? last_->block_num + 1 : options_.start_block;
    std::vector<BlockPosition> have(held_.begin(), held_.end());
    if (options_.irreversible_only) have.clear();
    const Bytes request = protocol_->get_blocks_request(options_, start, have);
    if (auto sent = (*socket)->send(request.span(), earliest(deadline, after(options_.stall_timeout)), abort); !sent)
        return std::unexpected(std::move(sent.error()));
    socket_ = std::move(*socket);
    unacked_ = 0;
    return {};
}

// Sends any pending acknowledgement, then waits for one binary message until the deadline or the
// stall limit. It returns false only when the overall deadline passed with no message. A stall is
// an error, and a text message or an unreadable result is a protocol error.
Result<bool, ShipError> BlockStream::receive(Block& block, std::optional<SteadyClock::time_point> deadline, AbortCheck abort) {
    // What was taken goes back to the node before waiting: it never waits on a window
    // this side has used up.
    if (unacked_ > 0) {
        const Bytes ack = protocol_->ack(unacked_);
        if (auto sent = socket_->send(ack.span(), earliest(deadline, after(options_.stall_timeout)), abort); !sent)
            return std::unexpected(std::move(sent.error()));
        unacked_ = 0;
    }
    const auto stall_until = after(options_.stall_timeout);
    bool text = false;
    auto got = socket_->receive(message_, text, earliest(deadline, stall_until), abort);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) {
        if (deadline && SteadyClock::now() >= *deadline) return false;
        return std::unexpected(ShipError::timeout(socket_->url(), TimeLimit::Stall, options_.stall_timeout.value_or(0)));
    }
    if (text) return std::unexpected(ShipError::protocol(socket_->url(), "a text message after the ABI"));
    auto read = protocol_->read_blocks_result(message_.span());
    if (!read) return std::unexpected(ShipError::protocol(socket_->url(), full_error_message(read.error())));
    block = std::move(*read);
    return true;
}

// Records block as the last one handed out, notes its ABI changes, and keeps it in held_ unless
// irreversible_only is set. Blocks at or below the last irreversible block are dropped from the
// front, but one always remains. With lib 100 and 99, 100, 101 held after pushing 101, both 99 and
// 100 go, leaving 101.
void BlockStream::hold(const Block& block) {
    last_ = block.this_block;
    // A row that cannot be read here is the caller's to see when it reads the deltas.
    if (block.deltas && abi_) (void)contracts_->note_deltas(*abi_, block.this_block.block_num, block.deltas->span());
    const std::uint32_t lib = block.last_irreversible.block_num;
    if (options_.irreversible_only) {
        held_.clear();
    } else {
        held_.push_back(block.this_block);
        while (held_.size() > 1 && held_.front().block_num <= lib) held_.pop_front();
    }
}

// Returns the next block or fork, or an empty optional once end_block is reached. A block held
// back behind a Fork event is returned first. Otherwise the call connects as needed, receives, and
// checks the block against what is held. On a retryable error it moves to the next endpoint, and
// counts a round each time every endpoint has failed once.
Result<std::optional<Event>, ShipError> BlockStream::next(AbortCheck abort) {
    if (pending_) {
        Block block = std::move(*pending_);
        pending_.reset();
        hold(block);
        ++unacked_;
        // end_block is exclusive: with end_block 200, block 199 finishes the stream.
        if (block.this_block.block_num + 1 >= options_.end_block) finished_ = true;
        return Event(std::move(block));
    }
    if (finished_) return std::optional<Event>();

    // One deadline covers the whole call, across reconnections and retries.
    const auto deadline = after(options_.timeout);
    int failed_rounds = 0;
    std::size_t failed_in_round = 0;
    std::optional<ShipError> last_error;
    for (;;) {
        if (abort()) return std::unexpected(ShipError::aborted());
        if (deadline && SteadyClock::now() >= *deadline)
            return std::unexpected(ShipError::timeout({}, TimeLimit::Total, options_.timeout.value_or(0)));
        // got starts true so that an existing socket goes straight to receive.
        Result<bool, ShipError> got = true;
        Block block;
        if (!socket_) {
            if (auto connected = connect(deadline, abort); !connected) got = std::unexpected(std::move(connected.error()));
        }
        if (got) got = receive(block, deadline, abort);
        // receive returns false only once the deadline has passed, so this is a total timeout.
        if (got && !*got)
            return std::unexpected(ShipError::timeout({}, TimeLimit::Total, options_.timeout.value_or(0)));
        if (got) {
            const BlockPosition& here = block.this_block;
            // A block at or below the last one handed out, or one whose previous block is
            // not the one held at that height, replaces blocks: those above its parent
            // are rolled back first.
            std::vector<BlockPosition> rolled_back;
            // Pops held blocks from the top down to here's height. For example, holding 10, 11 and
            // 12 with here at 11 rolls back 12 and 11, and rolled_back.back() is 11.
            if (last_ && here.block_num <= last_->block_num) {
                while (!held_.empty() && held_.back().block_num >= here.block_num) {
                    rolled_back.push_back(held_.back());
                    held_.pop_back();
                }
                // The replacing block must take the place of the lowest block rolled
                // back: a node that rewinds below what this side holds (irreversible
                // blocks do not change) breaks the protocol.
                if (rolled_back.empty() || rolled_back.back().block_num != here.block_num) {
                    got = std::unexpected(ShipError::protocol(socket_->url(), "the node sent " + block_text(here) +
                                                                            " again, below the blocks that can still change"));
                }
            }
            // The parent is checked only against the top held block, and only when that block's
            // height matches prev_block's.
            if (got && block.prev_block && !held_.empty() && held_.back().block_num == block.prev_block->block_num &&
                held_.back().block_id != block.prev_block->block_id) {
                got = std::unexpected(ShipError::protocol(socket_->url(), block_text(here) + " does not follow " +
                                                                        block_text(held_.back()) + " held at that height"));
            }
            // Without a fork, the block must come directly after the last one handed out.
            if (got && last_ && rolled_back.empty() && here.block_num != last_->block_num + 1) {
                got = std::unexpected(ShipError::protocol(socket_->url(), "the node sent " + block_text(here) + " after " +
                                                                        block_text(*last_)));
            }
            if (got) {
                if (!rolled_back.empty()) {
                    // The contract ABIs noted at and above the lowest rolled-back height are
                    // forgotten as well.
                    contracts_->roll_back(rolled_back.back().block_num);
                    // last_ becomes the parent of the replacing block, for a reconnection
                    // before it is taken.
                    if (!held_.empty()) last_ = held_.back();
                    else last_.reset();
                    // The replacing block is returned by the next call, after the caller has seen
                    // the Fork.
                    pending_ = std::move(block);
                    return Event(Fork{std::move(rolled_back)});
                }
                hold(block);
                ++unacked_;
                if (here.block_num + 1 >= options_.end_block) finished_ = true;
                return Event(std::move(block));
            }
            // A protocol fault after rolling back: what was rolled back stays held, so the
            // next node is asked about it again.
            for (auto it = rolled_back.rbegin(); it != rolled_back.rend(); ++it) held_.push_back(*it);
        }
        ShipError error = std::move(got.error());
        // Any failure drops the connection, so the next try reconnects and requests again from
        // last_.
        disconnect();
        if (!error.retryable()) return std::unexpected(std::move(error));
        last_error = std::move(error);
        // Endpoints are tried in turn, wrapping around.
        current_ = (current_ + 1) % options_.endpoints.size();
        if (++failed_in_round >= options_.endpoints.size()) {
            failed_in_round = 0;
            // retries counts extra rounds: with retries 2, the third round in which every endpoint
            // fails returns its last error.
            if (++failed_rounds > options_.retries) return std::unexpected(std::move(*last_error));
            // A short pause between rounds, in slices, as between the client's rounds.
            const auto until = SteadyClock::now() + std::chrono::milliseconds(100 * failed_rounds);
            if (pause_in_slices(until, deadline, abort) == PauseEnd::Aborted) return std::unexpected(ShipError::aborted());
        }
    }
}

}  // namespace tovi::ship
