/*
 * Tests the built-in ABI registry. Concurrent first lookups must share one object per name. Each
 * shipped ABI must have the expected numbers of typedefs, structs, actions, tables, variants and
 * action results, and the transaction ABI its exact struct layout. Names must match exactly,
 * failing with UnknownABIError otherwise.
 */
#include "tovi/abi/registry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using tovi::get_abi;

TEST(ABIRegistry, FirstUseFromManyThreadsSharesOneObject) {
    // Runs first in this suite so that the threads race on building the registry.
    std::vector<const tovi::ABI*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Eight threads alternate between two names: even indices ask for "eosio.token" and odd ones
    // for "eosio".
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            auto abi = get_abi(i % 2 ? "eosio" : "eosio.token");
            // Keeps the ABI object's address so the threads can be compared after they join. A
            // failed lookup leaves nullptr, which fails below.
            if (abi) seen[i] = abi->get();
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_NE(seen[i], nullptr);
        // Each thread must see the same object as thread 0 or 1 for its name, so each ABI was
        // built once despite the race.
        EXPECT_EQ(seen[i], seen[i % 2]);
    }
    // Later lookups return that same object again.
    EXPECT_EQ(get_abi("eosio.token")->get(), get_abi("eosio.token")->get());
}

TEST(ABIRegistry, ShippedContents) {
    struct Case {
        const char* name;
        std::size_t typedefs, structs, actions, tables, variants, action_results;
    };
    for (auto c : {Case{"eosio", 3, 149, 91, 36, 2, 11}, Case{"eosio.token", 0, 10, 8, 2, 0, 0},
                   Case{"core.vaulta", 0, 53, 44, 4, 0, 0}, Case{"transaction", 3, 5, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.name);
        auto abi = get_abi(c.name);
        ASSERT_TRUE(abi);
        // The first * opens the lookup result and the second reaches the ABI behind the handle it
        // holds.
        const tovi::ABI& a = **abi;
        EXPECT_EQ(a.typedefs().size(), c.typedefs);
        EXPECT_EQ(a.structs().size(), c.structs);
        EXPECT_EQ(a.actions().size(), c.actions);
        EXPECT_EQ(a.tables().size(), c.tables);
        EXPECT_EQ(a.variants().size(), c.variants);
        EXPECT_EQ(a.action_results().size(), c.action_results);
    }

    auto token = get_abi("eosio.token");
    for (const char* action : {"close", "create", "issue", "issuefixed", "open", "retire", "setmaxsupply", "transfer"})
        EXPECT_NE((*token)->action_type(tovi::Name::make(action).value()), nullptr) << action;
    // table_type gives the row type's name: "account" for accounts and "currency_stats" for stat.
    EXPECT_EQ(*(*token)->table_type(tovi::Name::make("accounts").value()), "account");
    EXPECT_EQ(*(*token)->table_type(tovi::Name::make("stat").value()), "currency_stats");
    auto vaulta = get_abi("core.vaulta");
    EXPECT_EQ(*(*vaulta)->table_type(tovi::Name::make("blocked").value()), "blocked_recipient");
}

TEST(ABIRegistry, TransactionLayout) {
    auto abi = get_abi("transaction");
    ASSERT_TRUE(abi);
    const tovi::abi::Struct* tx = (*abi)->find_struct("transaction");
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->base, "transaction_header");
    // The expected Struct gives the name, the base and the fields as name-type pairs in order; the
    // base's fields are not repeated.
    EXPECT_EQ(*tx, (tovi::abi::Struct{"transaction",
                                      "transaction_header",
                                      {{"context_free_actions", "action[]"},
                                       {"actions", "action[]"},
                                       {"transaction_extensions", "extension[]"}}}));
    EXPECT_EQ(*(*abi)->find_struct("transaction_header"),
              (tovi::abi::Struct{"transaction_header",
                                 "",
                                 {{"expiration", "time_point_sec"},
                                  {"ref_block_num", "uint16"},
                                  {"ref_block_prefix", "uint32"},
                                  {"max_net_usage_words", "varuint32"},
                                  {"max_cpu_usage_ms", "uint8"},
                                  {"delay_sec", "varuint32"}}}));
    EXPECT_EQ(*(*abi)->find_struct("action"),
              (tovi::abi::Struct{"action",
                                 "",
                                 {{"account", "account_name"},
                                  {"name", "action_name"},
                                  {"authorization", "permission_level[]"},
                                  {"data", "bytes"}}}));
    EXPECT_EQ(*(*abi)->find_struct("permission_level"),
              (tovi::abi::Struct{"permission_level", "", {{"actor", "account_name"}, {"permission", "permission_name"}}}));
    EXPECT_EQ(*(*abi)->find_struct("extension"), (tovi::abi::Struct{"extension", "", {{"type", "uint16"}, {"data", "bytes"}}}));
    // Each of the three aliases resolves to the built-in type "name".
    for (const char* alias : {"account_name", "action_name", "permission_name"})
        EXPECT_EQ((*abi)->resolve_alias(alias), "name") << alias;
}

TEST(ABIRegistry, LookupIsExact) {
    // Case, surrounding spaces, a prefix of a real name and the empty name must all miss.
    for (const char* name : {"EOSIO", "eosio ", " eosio", "eosio.tok", ""}) {
        SCOPED_TRACE(name);
        auto abi = get_abi(name);
        ASSERT_FALSE(abi);
        EXPECT_EQ(abi.error().kind, tovi::ABIError::Kind::UnknownABIError);
        // The message quotes the name as given, even when it is empty.
        EXPECT_EQ(abi.error().message(), std::string("unknown ABI with name: '") + name + "'");
    }
}
