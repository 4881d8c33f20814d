// The state-history protocol's messages with the node's recorded ABI, byte for byte, and
// the endpoints the websocket takes. (The stream itself is tested against devnode's
// feed in tests/python/test_ship.py.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support.hpp"
#include "tovi/ship/stream.hpp"

namespace {

using tovi::Bytes;
using tovi::ship::BlockPosition;
using tovi::ship::Protocol;
using tovi::testing::error_text;
using tovi::testing::read_file;

Protocol protocol() {
    auto p = Protocol::from_text(read_file(std::string(TOVI_TEST_DATA) + "/ship_abi.json"));
    if (!p) throw std::runtime_error(p.error().message());
    return std::move(*p);
}

Bytes hex(std::string_view text) { return *Bytes::from_hex(text); }

std::string id_hex(std::uint8_t fill) { return std::string(64, "0123456789abcdef"[fill & 15]); }

}  // namespace

TEST(ShipProtocol, RequestsAsTheNodeReadsThem) {
    const Protocol p = protocol();
    EXPECT_EQ(p.get_status_request().to_hex(), "00");
    EXPECT_EQ(p.ack(3).to_hex(), "0203000000");
    tovi::ship::StreamOptions options;
    options.end_block = 0x100;
    options.window = 8;
    options.fetch_deltas = false;
    options.irreversible_only = true;
    BlockPosition have;
    have.block_num = 6;
    have.block_id.fill(0xaa);
    // get_blocks_request_v0 (tag 1): start, end, window, one position, then
    // irreversible_only, fetch_block, fetch_traces, fetch_deltas.
    EXPECT_EQ(p.get_blocks_request(options, 7, {&have, 1}).to_hex(),
              "01" "07000000" "00010000" "08000000" "01" "06000000" + std::string(64, 'a') + "01" "01" "01" "00");
}

TEST(ShipProtocol, BlockResultsAndWhatIsRefused) {
    const Protocol p = protocol();
    // get_blocks_result_v0 (tag 1): head, last irreversible, this_block, no prev_block,
    // a block, no traces, deltas.
    const std::string result = "01" "0a000000" + id_hex(1) + "05000000" + id_hex(2) + "01" "09000000" + id_hex(3) +
                               "00" "01" "03" "c0ffee" "00" "01" "00";
    auto block = p.read_blocks_result(hex(result).span());
    ASSERT_TRUE(block) << error_text(block);
    EXPECT_EQ(block->head.block_num, 10u);
    EXPECT_EQ(block->last_irreversible.block_num, 5u);
    EXPECT_EQ(block->this_block.block_num, 9u);
    EXPECT_EQ(block->this_block.block_id[0], 0x33);
    EXPECT_FALSE(block->prev_block);
    ASSERT_TRUE(block->block);
    EXPECT_EQ(block->block->to_hex(), "c0ffee");
    EXPECT_FALSE(block->traces);
    ASSERT_TRUE(block->deltas);
    EXPECT_EQ(block->deltas->size(), 0u);

    // v1 carries finality data after the deltas.
    auto v1 = p.read_blocks_result(hex("02" + result.substr(2) + "00").span());
    ASSERT_TRUE(v1) << error_text(v1);

    const std::pair<std::string, std::string> refused[] = {
        {result + "00", "decode error: 1 byte left over after the value of type `result`"},
        {"00" + result.substr(2, 8 + 64 + 8 + 64) + std::string(8 * 4, '0') + id_hex(0),
         "decode error: expected get_blocks_result_v0 or v1, not get_status_result_v0"},
        {"01" "0a000000" + id_hex(1) + "05000000" + id_hex(2) + "00" "00" "00" "00" "00",
         "decode error: a block result without this_block"},
        {"07", "decode error: deserialized invalid tag 7 for variant "},
    };
    for (const auto& [message, text] : refused) {
        auto r = p.read_blocks_result(hex(message).span());
        EXPECT_EQ(error_text(r).substr(0, text.size()), text) << message;
    }
}

TEST(ShipProtocol, Endpoints) {
    auto e = tovi::ship::parse_endpoint("ws://127.0.0.1:8080");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->host + " " + e->port + " " + e->target, "127.0.0.1 8080 /");
    e = tovi::ship::parse_endpoint("ws://[::1]:9/feed");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->host + " " + e->port + " " + e->target, "::1 9 /feed");
    e = tovi::ship::parse_endpoint("ws://node.example");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->port, "80");
    for (const char* bad : {"wss://x:1", "ws://:1", "ws://x:0", "ws://x:port", "ws://u:p@x:1", "ws://[::1"}) {
        EXPECT_FALSE(tovi::ship::parse_endpoint(bad)) << bad;
    }
    EXPECT_EQ(error_text(tovi::ship::parse_endpoint("wss://x:1")),
              "invalid state-history endpoint 'wss://x:1': only ws:// endpoints are served by the node's state-history "
              "plugin");
}

// An ABI holds from the block that set it until one that sets another; a fork forgets
// what its rolled-back blocks set; an ABI that cannot be read is no ABI, with a reason.
TEST(ShipContracts, ABIsByAccountAndBlock) {
    tovi::ship::ContractABIs abis;
    const auto token = *tovi::Name::make("eosio.token");
    auto v1 = std::make_shared<const tovi::ABI>(*tovi::ABI::from_str(R"({"version":"eosio::abi/1.1"})"));
    auto v2 = std::make_shared<const tovi::ABI>(*tovi::ABI::from_str(R"({"version":"eosio::abi/1.2"})"));
    EXPECT_FALSE(abis.find(token, 5).known);
    abis.put(token, 10, v1);
    abis.put(token, 20, v2);
    EXPECT_FALSE(abis.find(token, 9).known);
    EXPECT_EQ(abis.find(token, 10).abi, v1);
    EXPECT_EQ(abis.find(token, 19).abi, v1);
    EXPECT_EQ(abis.find(token, 25).abi, v2);
    abis.roll_back(18);
    EXPECT_EQ(abis.find(token, 25).abi, v1);

    // The account row of a block's deltas, as the node sends it: table_delta_v0
    // "account" with one present row account_v0 {name, creation_date, abi bytes}.
    const Protocol p = protocol();
    auto delta = [&](const std::string& abi_hex) {
        Bytes row;
        row.append(hex("00" "00a6823403ea3055" "00000000").span());
        Bytes abi_bytes = hex(abi_hex);
        row.write_var_u32(static_cast<std::uint32_t>(abi_bytes.size()));
        row.append(abi_bytes.span());
        Bytes out = hex("01" "00" "07" + tovi::to_hex(std::span(reinterpret_cast<const std::uint8_t*>("account"), 7)) + "01" "01");
        out.write_var_u32(static_cast<std::uint32_t>(row.size()));
        out.append(row.span());
        return out;
    };
    Bytes good;
    ASSERT_TRUE(v2->to_bin(good));
    ASSERT_TRUE(abis.note_deltas(*p.abi(), 30, delta(good.to_hex()).span()));
    EXPECT_EQ(abis.find(token, 30).abi->to_json(), v2->to_json());
    ASSERT_TRUE(abis.note_deltas(*p.abi(), 40, delta("0102").span()));
    const auto broken = abis.find(token, 40);
    EXPECT_TRUE(broken.known);
    EXPECT_EQ(broken.abi, nullptr);
    EXPECT_EQ(broken.reason.substr(0, 43), "the ABI it set in block 40 cannot be read: ");
}
