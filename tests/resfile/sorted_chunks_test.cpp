// The compact index of a binary store against an ordered set of the same records: finding,
// inserting, replacing, erasing, bounds, walking in order and the record at each ordinal,
// through chunk splits, merges and appends, and the heap it holds.
#include "resfile/detail/sorted_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "resfile/detail/resource_index.h"

#if defined(__SANITIZE_ADDRESS__)
#define SORTED_CHUNKS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORTED_CHUNKS_TEST_ASAN 1
#endif
#endif

namespace {

using res::detail::PackedEntry;
using res::detail::ResourceIndex;

PackedEntry Entry(uint32_t position, uint32_t tag) {
  return PackedEntry{position, tag, tag * 7, static_cast<int32_t>(tag % 1000), 1};
}

void ExpectSame(const ResourceIndex& index, const std::map<uint32_t, uint32_t>& model) {
  ASSERT_EQ(index.Size(), model.size());
  // In order, and each by its ordinal.
  auto at = index.Begin();
  size_t ordinal = 0;
  for (const auto& [position, tag] : model) {
    ASSERT_NE(at, index.End());
    ASSERT_EQ(index.At(at).position, position);
    ASSERT_EQ(index.At(at).id, tag);
    ASSERT_EQ(index.PlaceOf(ordinal), at) << "ordinal " << ordinal;
    index.Next(at);
    ++ordinal;
  }
  ASSERT_EQ(at, index.End());
}

// A position below limit: even, or crowded toward 0 (the cube of an even draw).
uint32_t Draw(std::mt19937& random, uint32_t limit, bool clustered) {
  if (!clustered) return random() % limit;
  const double x = static_cast<double>(random() % 100000) / 100000.0;
  return static_cast<uint32_t>(x * x * x * limit);
}

TEST(SortedChunksTest, AnswersLikeAnOrderedSet) {
  struct Case {
    uint32_t positions;  // drawn from 0..positions-1
    int operations;
    int insertPercent;
    bool clustered = false;  // positions crowd toward 0, far from evenly spread in a chunk
  };
  // Few positions: chunks merge and empty. Many: splits, appends, long walks. Clustered: the
  // search inside a chunk, which starts at an interpolated place, starts far from the key.
  for (const Case& c : {Case{300, 12000, 50}, Case{200000, 24000, 70}, Case{200000, 30000, 45},
                        Case{200000, 30000, 70, true}}) {
    SCOPED_TRACE(c.positions);
    SCOPED_TRACE(c.clustered);
    ResourceIndex index;
    std::map<uint32_t, uint32_t> model;
    std::mt19937 random(c.positions + static_cast<uint32_t>(c.insertPercent));
    uint32_t behind = c.positions;  // appends go behind everything
    for (int i = 0; i < c.operations; ++i) {
      const uint32_t pick = random() % 100;
      const uint32_t tag = random();
      if (pick < 10) {
        index.Append(Entry(behind, tag));
        model[behind++] = tag;
      } else if (static_cast<int>(pick) < c.insertPercent) {
        uint32_t position = Draw(random, c.positions, c.clustered);
        bool isNew = model.find(position) == model.end();
        ASSERT_EQ(index.Insert(Entry(position, tag)), isNew);
        model[position] = tag;
      } else {
        // Mostly a position held, sometimes one that is not.
        uint32_t position = Draw(random, c.positions, c.clustered);
        if (!model.empty() && random() % 4 != 0) {
          auto it = model.lower_bound(position);
          if (it == model.end()) it = model.begin();
          position = it->first;
        }
        ASSERT_EQ(index.Erase(position), model.erase(position) == 1);
      }
      // Finding and the bounds, at a random position.
      const uint32_t probe = random() % (behind + 1);
      const PackedEntry* found = index.Find(probe);
      auto it = model.find(probe);
      ASSERT_EQ(found != nullptr, it != model.end());
      if (found) {
        ASSERT_EQ(found->id, it->second);
      }
      auto upper = index.UpperBound(probe);
      auto want = model.upper_bound(probe);
      if (want == model.end()) {
        ASSERT_EQ(upper, index.End());
      } else {
        ASSERT_NE(upper, index.End());
        ASSERT_EQ(index.At(upper).position, want->first);
      }
      auto lower = index.LowerBound(probe);
      want = model.lower_bound(probe);
      if (want == model.end()) {
        ASSERT_EQ(lower, index.End());
      } else {
        ASSERT_EQ(index.At(lower).position, want->first);
      }
      if (i % 4000 == 0) ExpectSame(index, model);
    }
    ExpectSame(index, model);
    // Emptied one by one, then cleared.
    std::vector<uint32_t> held;
    for (const auto& entry : model) held.push_back(entry.first);
    std::shuffle(held.begin(), held.end(), random);
    for (uint32_t position : held) {
      ASSERT_TRUE(index.Erase(position));
      model.erase(position);
      if (model.size() % 4999 == 0) ExpectSame(index, model);
    }
    ExpectSame(index, model);
    index.Append(Entry(5, 5));
    index.Clear();
    ExpectSame(index, {});
  }
}

// The free blocks by size: 64-bit keys (a size above a position), a few sizes shared by many
// blocks and a few far apart, so that a chunk's keys are anything but evenly spread.
TEST(SortedChunksTest, SizeKeysAnswerLikeAnOrderedSet) {
  res::detail::SizeOrder bySize;
  std::set<uint64_t> model;
  std::mt19937 random(3);
  const int32_t sizes[] = {32, 33, 64, 4096, 4097, 1 << 20, 0x7FFFFFFF};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t key =
        res::detail::SizeKey(sizes[random() % 7], random() % 100000 * 40 + random() % 2);
    if (random() % 3 != 0) {
      ASSERT_EQ(bySize.Insert(key), model.insert(key).second);
    } else {
      ASSERT_EQ(bySize.Erase(key), model.erase(key) == 1);
    }
    const uint64_t probe =
        res::detail::SizeKey(sizes[random() % 7], random() % 100000 * 40 + random() % 2);
    ASSERT_EQ(bySize.Find(probe) != nullptr, model.count(probe) == 1);
    auto lower = bySize.LowerBound(probe);
    auto want = model.lower_bound(probe);
    if (want == model.end()) {
      ASSERT_EQ(lower, bySize.End());
    } else {
      ASSERT_EQ(bySize.At(lower), *want);
    }
  }
  ASSERT_EQ(bySize.Size(), model.size());
  auto at = bySize.Begin();
  for (uint64_t key : model) {
    ASSERT_EQ(bySize.At(at), key);
    bySize.Next(at);
  }
}

TEST(SortedChunksTest, HoldsLittleMoreThanItsRecords) {
  // Loaded in order, and after as many records inserted and erased at random places: at most
  // a quarter above the 20 bytes of each record.
  ResourceIndex index;
  constexpr uint32_t kCount = 40000;
  for (uint32_t i = 0; i < kCount; ++i) index.Append(Entry(i * 300, i));
  EXPECT_LE(index.HeapBytes(), kCount * sizeof(PackedEntry) * 105 / 100);
  std::mt19937 random(20);
  for (uint32_t i = 0; i < kCount; ++i) {
    index.Insert(Entry((random() % kCount) * 300 + 1 + random() % 250, i));
    index.Erase((random() % kCount) * 300);
  }
  EXPECT_LE(index.HeapBytes(), index.Size() * sizeof(PackedEntry) * 125 / 100);
}

#ifdef SORTED_CHUNKS_TEST_ASAN
TEST(SortedChunksDeathTest, AChunksArrayGivenBackIsReportedWhenTouched) {
  // A full chunk that takes one more record splits: its array goes, while the next chunk's
  // stays.
  ResourceIndex index;
  for (uint32_t i = 0; i < 1024; ++i) index.Append(Entry(i * 300 + 8, i * 3 + 1));
  const volatile PackedEntry* first = index.Find(8);
  const volatile PackedEntry* later = index.Find(8 + 300 * 600);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(later, nullptr);
  index.Insert(Entry(9, 2));
  EXPECT_EQ(later->id, 600u * 3 + 1);
  EXPECT_DEATH((void)first->id, "use-after-free");
}
#endif

}  // namespace
