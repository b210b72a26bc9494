// The compact index of a binary store against an ordered set of the same records: finding,
// inserting, replacing, erasing, bounds, walking in order and the record at each ordinal,
// through chunk splits, merges and appends, a load read straight into the chunks' memory, and
// the heap it holds.
#include "resfile/detail/sorted_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "platform/large_memory.h"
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

// What a load reads: count records at positions 300 apart, handed out in order, each byte
// once; the read numbered failAt (from 0) fails.
struct Records {
  std::vector<PackedEntry> entries;
  size_t taken = 0;  // bytes handed out
  int reads = 0;
  int failAt = -1;
  explicit Records(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) entries.push_back(Entry(i * 300 + 8, i * 3 + 1));
  }
  bool Read(void* to, size_t bytes) {
    if (reads++ == failAt || taken + bytes > entries.size() * sizeof(PackedEntry)) return false;
    std::memcpy(to, reinterpret_cast<const unsigned char*>(entries.data()) + taken, bytes);
    taken += bytes;
    return true;
  }
};

TEST(SortedChunksTest, ALoadReadStraightInAnswersAsAppendsAndGivesItsBlockBackAtTheEnd) {
  // Counts around a chunk's size, and one whose block is a mapping of its own.
  for (uint32_t count : {0u, 1u, 511u, 512u, 513u, 5000u, 120000u}) {
    SCOPED_TRACE(count);
    const size_t mappedBefore = platform::LargeBytesMapped();
    Records records(count);
    ResourceIndex index;
    index.Insert(Entry(1, 1));  // what was there before goes
    ASSERT_TRUE(
        index.LoadAll(count, [&](void* to, size_t bytes) { return records.Read(to, bytes); }));
    EXPECT_EQ(records.taken, count * sizeof(PackedEntry));
    std::map<uint32_t, uint32_t> model;
    for (const PackedEntry& e : records.entries) model[e.position] = e.id;
    ExpectSame(index, model);
    for (const PackedEntry& e : records.entries) {
      const PackedEntry* found = index.Find(e.position);
      ASSERT_NE(found, nullptr);
      ASSERT_EQ(found->number, e.number);
    }
    EXPECT_EQ(index.Find(9), nullptr);
    const size_t recordBytes = count * sizeof(PackedEntry);
    EXPECT_GE(index.HeapBytes(), recordBytes);
    EXPECT_LE(index.HeapBytes(), recordBytes * 102 / 100 + 64);
    if (recordBytes >= platform::kLargeFrom) {
      EXPECT_GE(platform::LargeBytesMapped() - mappedBefore, recordBytes);
    }

    // Changes everywhere: chunks split, merge and take arrays of their own, giving their parts
    // of the loaded block back; the block is counted while a part is held.
    std::mt19937 random(count);
    const uint32_t span = count * 300 + 600;
    for (uint32_t i = 0; i < count / 2 + 200; ++i) {
      const uint32_t position = random() % span;
      if (random() % 2) {
        index.Insert(Entry(position, i));
        model[position] = i;
      } else {
        auto it = model.lower_bound(position);
        if (it == model.end()) continue;
        ASSERT_TRUE(index.Erase(it->first));
        model.erase(it);
      }
    }
    index.Append(Entry(span + 1, 5));
    model[span + 1] = 5;
    ExpectSame(index, model);
    EXPECT_GE(index.HeapBytes(), model.size() * sizeof(PackedEntry));
    // Erased one by one, the last part of the block goes with the last record.
    while (!model.empty()) {
      const uint32_t position = model.begin()->first;
      ASSERT_TRUE(index.Erase(position));
      model.erase(model.begin());
    }
    ExpectSame(index, model);
    EXPECT_EQ(platform::LargeBytesMapped(), mappedBefore);
  }
}

TEST(SortedChunksTest, ALoadWhoseReadFailsLeavesTheSetEmptyAndUsable) {
  struct Case {
    uint32_t count;
    int failAt;
  };
  // Arrays per chunk (the first read failing, or one after some chunks were filled) and one
  // block of its own.
  for (const Case& c : {Case{600, 0}, Case{5000, 3}, Case{120000, 0}}) {
    SCOPED_TRACE(c.count);
    const size_t mappedBefore = platform::LargeBytesMapped();
    Records records(c.count);
    records.failAt = c.failAt;
    ResourceIndex index;
    index.Insert(Entry(4, 4));
    EXPECT_FALSE(
        index.LoadAll(c.count, [&](void* to, size_t bytes) { return records.Read(to, bytes); }));
    ExpectSame(index, {});
    EXPECT_EQ(index.HeapBytes(), 0u);
    EXPECT_EQ(platform::LargeBytesMapped(), mappedBefore);
    index.Insert(Entry(7, 2));
    ExpectSame(index, {{7, 2}});
  }
}

TEST(SortedChunksTest, ThePagesOfLoadedPartsGivenBackGoBackToTheSystemAtOnce) {
  // 300 whole chunks in one mapping; a record into a chunk splits it and its part goes.
  constexpr uint32_t kChunks = 300;
  constexpr uint32_t kCount = kChunks * ResourceIndex::kMaxChunk;
  const size_t page = platform::LargeBlock::PageSize();
  const size_t mappedBefore = platform::LargeBytesMapped();
  Records records(kCount);
  ResourceIndex index;
  ASSERT_TRUE(
      index.LoadAll(kCount, [&](void* to, size_t bytes) { return records.Read(to, bytes); }));
  std::map<uint32_t, uint32_t> model;
  for (const PackedEntry& e : records.entries) model[e.position] = e.id;
  const size_t block = platform::LargeBytesMapped() - mappedBefore;
  ASSERT_GE(block, kCount * sizeof(PackedEntry));
  auto split = [&](uint32_t k) {
    const uint32_t position = k * ResourceIndex::kMaxChunk * 300 + 9;  // behind its first
    ASSERT_TRUE(index.Insert(Entry(position, k)));
    model[position] = k;
  };
  // Every second part: each gives back at least its one whole page, those its live neighbours
  // share stay.
  for (uint32_t k = 0; k < kChunks; k += 2) split(k);
  ExpectSame(index, model);
  const size_t half = platform::LargeBytesMapped() - mappedBefore;
  EXPECT_LE(half, block - kChunks / 2 * page);
  EXPECT_GE(half, block / 2 - kChunks / 2 * 2 * page);
  // The heap figure leaves the pages given back out: the block and the arrays that replaced
  // half its parts would be over half as much again as the records.
  EXPECT_LE(index.HeapBytes(), model.size() * sizeof(PackedEntry) * 14 / 10);
  // Then all but the last: every page but those of the last part goes.
  for (uint32_t k = 1; k + 1 < kChunks; k += 2) split(k);
  ExpectSame(index, model);
  EXPECT_LE(platform::LargeBytesMapped() - mappedBefore,
            ResourceIndex::kMaxChunk * sizeof(PackedEntry) + 2 * page);
  split(kChunks - 1);
  ExpectSame(index, model);
  EXPECT_EQ(platform::LargeBytesMapped(), mappedBefore);
}

// A record of Bytes bytes (a 32-bit key in its first four, a pattern of the key after), for
// loads whose parts share pages with their neighbours in every way a record's size allows.
template <size_t Bytes>
struct Wide {
  unsigned char bytes[Bytes];
  static Wide Of(uint32_t key) {
    Wide w;
    std::memcpy(w.bytes, &key, 4);
    for (size_t i = 4; i < Bytes; ++i) w.bytes[i] = static_cast<unsigned char>(key * 31 + i);
    return w;
  }
  bool Whole() const { return std::memcmp(this, Of(KeyOfWide(*this)).bytes, Bytes) == 0; }
  static uint32_t KeyOfWide(const Wide& w) {
    uint32_t key;
    std::memcpy(&key, w.bytes, 4);
    return key;
  }
};
template <size_t Bytes>
uint32_t WideKey(const Wide<Bytes>& w) {
  return Wide<Bytes>::KeyOfWide(w);
}

// Loads a block of records of Bytes bytes and gives its parts back in a random order, each
// through an insert into its chunk; every record still held reads whole throughout, a page is
// counted off once all that lie in it went, and nothing is counted once the last part went.
template <size_t Bytes>
void PartsGivenBackInAnyOrderKeepTheirNeighboursWhole() {
  SCOPED_TRACE(Bytes);
  using Set = res::detail::SortedChunks<Wide<Bytes>, uint32_t, &WideKey<Bytes>>;
  constexpr uint32_t kPart = Set::kMaxChunk;
  const size_t page = platform::LargeBlock::PageSize();
  const uint32_t count = static_cast<uint32_t>(platform::kLargeFrom / Bytes + kPart * 3 + 77);
  const size_t mappedBefore = platform::LargeBytesMapped();
  Set set;
  size_t handed = 0;
  ASSERT_TRUE(set.LoadAll(count, [&](void* to, size_t bytes) {
    for (size_t i = 0; i < bytes / Bytes; ++i) {
      const Wide<Bytes> w = Wide<Bytes>::Of(static_cast<uint32_t>(handed + i) * 4 + 8);
      std::memcpy(static_cast<unsigned char*>(to) + i * Bytes, &w, Bytes);
    }
    handed += bytes / Bytes;
    return true;
  }));
  const size_t length = (size_t{count} * Bytes + page - 1) / page * page;
  ASSERT_EQ(platform::LargeBytesMapped() - mappedBefore, length);
  const uint32_t parts = (count + kPart - 1) / kPart;
  std::vector<uint32_t> order(parts);
  for (uint32_t k = 0; k < parts; ++k) order[k] = k;
  std::mt19937 random(Bytes);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<bool> gone(parts, false);
  auto expectWhole = [&] {
    size_t n = 0;
    for (auto at = set.Begin(); at != set.End(); set.Next(at), ++n) {
      ASSERT_TRUE(set.At(at).Whole()) << "record " << n;
    }
    ASSERT_EQ(n, set.Size());
  };
  for (uint32_t i = 0; i < parts; ++i) {
    const uint32_t k = order[i];
    // Behind the chunk's first record: a new array for the chunk, and its part goes.
    ASSERT_TRUE(set.Insert(Wide<Bytes>::Of(k * kPart * 4 + 8 + 1)));
    gone[k] = true;
    if (i % 97 == 0 || i + 8 > parts) expectWhole();
    if (i + 1 == parts) break;
    if (Bytes * kPart >= page) {
      // Each page of the mapping is counted until every part that lies in it went.
      size_t held = 0;
      for (size_t p = 0; p < length; p += page) {
        const size_t first = p / Bytes / kPart;
        const size_t last = std::min<size_t>((p + page - 1) / Bytes / kPart, parts - 1);
        for (size_t q = first; q <= last; ++q) {
          if (!gone[q]) {
            held += page;
            break;
          }
        }
      }
      ASSERT_EQ(platform::LargeBytesMapped() - mappedBefore, held) << "after part " << k;
    }
  }
  expectWhole();
  EXPECT_EQ(platform::LargeBytesMapped(), mappedBefore);
}

TEST(SortedChunksTest, PartsOfALoadGivenBackInAnyOrderKeepTheirNeighboursWhole) {
  PartsGivenBackInAnyOrderKeepTheirNeighboursWhole<4>();
  PartsGivenBackInAnyOrderKeepTheirNeighboursWhole<5>();
  PartsGivenBackInAnyOrderKeepTheirNeighboursWhole<8>();
  PartsGivenBackInAnyOrderKeepTheirNeighboursWhole<12>();
  PartsGivenBackInAnyOrderKeepTheirNeighboursWhole<20>();
  PartsGivenBackInAnyOrderKeepTheirNeighboursWhole<36>();
  PartsGivenBackInAnyOrderKeepTheirNeighboursWhole<100>();
}

#ifdef SORTED_CHUNKS_TEST_ASAN
TEST(SortedChunksDeathTest, AnArrayOrPartOfALoadGivenBackIsReportedWhenTouched) {
  // A full chunk that takes one more record splits: its array goes (of a load of arrays per
  // chunk, or its part of a block, while the block stays for the other chunks).
  for (uint32_t count : {1024u, 120000u}) {
    SCOPED_TRACE(count);
    Records records(count);
    ResourceIndex index;
    ASSERT_TRUE(
        index.LoadAll(count, [&](void* to, size_t bytes) { return records.Read(to, bytes); }));
    const volatile PackedEntry* first = index.Find(8);
    const volatile PackedEntry* later = index.Find(8 + 300 * 600);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(later, nullptr);
    index.Insert(Entry(9, 2));
    EXPECT_EQ(later->id, records.entries[600].id);
    // Freed memory of the heap, or a part of a block given back.
    EXPECT_DEATH((void)first->id, "use-after-(free|poison)");
  }
}
#endif

}  // namespace
