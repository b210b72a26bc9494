// The table of where each (id, number) pair lies: it answers like an ordered map of position
// sets under any mix of inserts and erases, through growth, collisions and wrap-around. As in
// the store, a position holds one key at a time, and the table asks a listing which.
#include "resfile/detail/key_positions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

using res::detail::KeyPositions;

// What the store's index is to the table: the key listed at each position.
struct Listing {
  std::map<uint64_t, uint64_t> keys;
  static uint64_t KeyAt(const void* listing, uint64_t position) {
    const auto& keys = static_cast<const Listing*>(listing)->keys;
    auto it = keys.find(position);
    return it == keys.end() ? KeyPositions::kNone : it->second;
  }
};

void ExpectSame(const KeyPositions& table, const std::map<uint64_t, std::set<uint64_t>>& model,
                uint64_t keys) {
  for (uint64_t key = 0; key < keys; ++key) {
    auto it = model.find(key);
    uint64_t expected =
        it == model.end() || it->second.empty() ? KeyPositions::kNone : *it->second.begin();
    ASSERT_EQ(table.First(key), expected) << "key " << key;
  }
}

TEST(KeyPositionsTest, AnswersLikeAnOrderedMapOfPositions) {
  struct Case {
    uint64_t keys;  // keys drawn from 0..keys-1
    int operations;
    int insertPercent;
  };
  // Few keys: many duplicates of a pair. Many keys: growth, long runs, erasing inside runs.
  for (const Case& c : {Case{8, 4000, 60}, Case{3000, 20000, 70}, Case{3000, 20000, 40}}) {
    SCOPED_TRACE(c.keys);
    Listing listing;
    KeyPositions table(&Listing::KeyAt, &listing);
    std::map<uint64_t, std::set<uint64_t>> model;
    std::mt19937_64 random(c.keys * 31 + static_cast<uint64_t>(c.insertPercent));
    uint64_t nextPosition = 1000;
    for (int i = 0; i < c.operations; ++i) {
      uint64_t key = random() % c.keys;
      std::set<uint64_t>& positions = model[key];
      if (static_cast<int>(random() % 100) < c.insertPercent || positions.empty()) {
        // New positions arrive both behind and ahead of the ones already there.
        uint64_t position = random() % 2 ? nextPosition++ : random() % 1000;
        if (listing.keys.count(position)) continue;  // another key's block is there
        positions.insert(position);
        listing.keys[position] = key;
        table.Insert(key, position);
      } else {
        auto at = positions.begin();
        std::advance(at, static_cast<long>(random() % positions.size()));
        table.Erase(key, *at);
        listing.keys.erase(*at);
        positions.erase(at);
      }
      if (i % 500 == 0) ExpectSame(table, model, c.keys);
    }
    ExpectSame(table, model, c.keys);
    // Erasing what is not there changes nothing.
    table.Erase(c.keys + 5, 1);
    table.Erase(0, 999999);
    ExpectSame(table, model, c.keys);
    table.Clear();
    ExpectSame(table, {}, c.keys);
  }
}

TEST(KeyPositionsTest, KeysOfOneIdSpreadOverTheTable) {
  // The store's keys are (id << 32 | number): one id, consecutive numbers.
  Listing listing;
  KeyPositions table(&Listing::KeyAt, &listing);
  const uint64_t id = uint64_t{0x41544144} << 32;
  for (uint64_t n = 0; n < 50000; ++n) {
    listing.keys[n * 1056 + 280] = id | n;
    table.Insert(id | n, n * 1056 + 280);
  }
  for (uint64_t n = 0; n < 50000; n += 2) table.Erase(id | n, n * 1056 + 280);
  for (uint64_t n = 0; n < 50000; ++n) {
    ASSERT_EQ(table.First(id | n), n % 2 ? n * 1056 + 280 : KeyPositions::kNone) << n;
  }
}

TEST(KeyPositionsTest, ReservedTableHoldsWhatIsPutInAfterward) {
  // Reserving keeps what is there (rehashed into the larger table), and a table filled up to
  // and past what was reserved answers as one grown step by step.
  const uint64_t id = uint64_t{0x4C414552} << 32;
  for (size_t reserved : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}, size_t{4096}}) {
    SCOPED_TRACE(reserved);
    Listing listing;
    KeyPositions table(&Listing::KeyAt, &listing);
    for (uint64_t n = 0; n < 3000; ++n) listing.keys[n + 1] = id | (n % 2000);
    for (uint64_t n = 0; n < 10; ++n) table.Insert(id | n, n + 1);
    table.Reserve(reserved);
    for (uint64_t n = 10; n < 3000; ++n) table.Insert(id | (n % 2000), n + 1);
    table.Reserve(reserved / 2);  // smaller than the table: nothing moves
    for (uint64_t n = 0; n < 2000; n += 3) table.Erase(id | n, n + 1);
    for (uint64_t n = 0; n < 2000; ++n) {
      uint64_t want = n % 3 == 0 ? (n < 1000 ? n + 2001 : KeyPositions::kNone) : n + 1;
      ASSERT_EQ(table.First(id | n), want) << n;
    }
  }
}

}  // namespace
