// A binary store driven by random operations (writes of random sizes, rewrites, deletes,
// compaction, reopening) and checked after every
// step against a map of what it should hold: its reads by key and by position, its
// enumerations by id (kept across changes to other resources), the free-space accounting, and
// the same after a reopen.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "resfile/res_file.h"
#include "tests/support/store_contents.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadStore;
using testing_support::StoreContents;
using testing_support::TempDir;

constexpr uint32_t kIds[] = {MakeResId("AAAA"), MakeResId("BBBB")};

// Sizes of data: a mix up to 70 KB, or small ones only (for stores of many resources).
std::string Data(std::mt19937& random, bool small = false) {
  uint32_t pick = small ? 0 : random() % 10;
  size_t size = pick < 6 ? random() % 200 : pick < 9 ? 200 + random() % 5000 : random() % 70000;
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// The whole store against the model: contents by position, reads by key, and blocks that
// account for every byte of the file.
void Check(CResFile& store, const StoreContents& model, const std::string& file) {
  testing_support::StoreReading r = ReadStore(store);
  ASSERT_EQ(r.duplicates, 0);
  ASSERT_EQ(r.unreadable, 0);
  ASSERT_EQ(r.contents, model);
  for (const auto& [key, data] : model) {
    std::string got(data.size(), '\0');
    ASSERT_EQ(store.ReadData(key.first, key.second, got.data(), static_cast<int32_t>(got.size())),
              0);
    ASSERT_EQ(got, data);
  }
  // Entries by position, out of order, against the index listed in file order.
  static std::mt19937 random(470);
  std::vector<RESINDEX> listed(store.Index().begin(), store.Index().end());
  for (int k = 0; k < 8 && !listed.empty(); ++k) {
    size_t ordinal = random() % listed.size();
    RESINDEX entry;
    ASSERT_EQ(store.GetEntry(static_cast<int>(ordinal), entry), 0);
    ASSERT_EQ(entry.filePos, listed[ordinal].filePos);
    std::string data(static_cast<size_t>(entry.size), '\0');
    ASSERT_EQ(store.ReadDataAt(static_cast<int>(ordinal), data.data(), entry.size), 0);
    ASSERT_EQ(data, model.at({entry.id, entry.number}));
  }
  uint64_t used = 280;
  for (const RESINDEX& e : store.Index()) used += 32 + static_cast<uint64_t>(e.size);
  for (const RESINDEX& e : store.FreeList()) used += static_cast<uint64_t>(e.size);
  ASSERT_EQ(used, std::filesystem::file_size(file));
}

struct ModelRun {
  uint32_t seed;
  int steps;
  uint32_t numbers;  // numbers drawn from 0..numbers-1 for each id
  bool small;        // small data only
  int checkEvery;    // steps between whole checks
  // Compaction, enumeration and reopening, which take time in proportion to the store, come
  // in one of rareEvery of the steps that would make them (a write instead).
  uint32_t rareEvery;
};

void RandomOperationsAgainstAMap(const ModelRun& run) {
  TempDir dir;
  const std::string path = dir.File("m");
  const std::string file = path + ".ZRF";
  auto store = std::make_unique<CResFile>(path.c_str(), true, nullptr, true, false, false);
  store->SetSyncWrites(false);
  StoreContents model;
  std::mt19937 random(run.seed);
  for (int step = 0; step < run.steps; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    uint32_t id = kIds[random() % 2];
    uint32_t number = random() % run.numbers;
    uint32_t pick = random() % 100;
    if (pick >= 85 && run.rareEvery > 1 && random() % run.rareEvery != 0) pick = 0;
    if (pick < 60) {
      std::string data = Data(random, run.small);
      ASSERT_EQ(store->WriteData(id, number, data.data(), static_cast<int32_t>(data.size()), 1), 0);
      model[{id, number}] = data;
    } else if (pick < 85) {
      int code = store->DeleteResource(id, number, true);
      ASSERT_EQ(code, model.erase({id, number}) ? 0 : res::kResNotFound);
    } else if (pick < 90) {
      ASSERT_EQ(store->Compact(), 0);
      ASSERT_EQ(store->FreeList().size(), 0u);
    } else if (pick < 95) {
      // An enumeration of one id, with the other id's resources changed between its steps:
      // each number of the id comes once.
      std::set<uint32_t> seen;
      uint32_t n = 0;
      for (int code = store->FindFirst(id, n); code == 0; code = store->FindNext(id, n)) {
        ASSERT_TRUE(seen.insert(n).second) << "number " << n << " twice";
        uint32_t other = kIds[0] == id ? kIds[1] : kIds[0];
        std::string data = Data(random, run.small);
        uint32_t otherNumber = random() % run.numbers;
        ASSERT_EQ(
            store->WriteData(other, otherNumber, data.data(), static_cast<int32_t>(data.size()), 1),
            0);
        model[{other, otherNumber}] = data;
      }
      std::set<uint32_t> want;
      for (const auto& [key, data] : model) {
        if (key.first == id) want.insert(key.second);
      }
      ASSERT_EQ(seen, want);
    } else {
      store.reset();  // the file is held by one store at a time
      store = std::make_unique<CResFile>(path.c_str(), false, nullptr, true, false, false);
      ASSERT_EQ(store->GetError(), 0);
      store->SetSyncWrites(false);
    }
    if (step % run.checkEvery == 0 || pick >= 95) Check(*store, model, file);
  }
  Check(*store, model, file);
  store.reset();
  CResFile reopened(path.c_str(), false, nullptr, true, false, true);
  ASSERT_EQ(reopened.GetError(), 0);
  Check(reopened, model, file);
}

TEST(StoreModelTest, RandomOperationsAgainstAMap) {
  RandomOperationsAgainstAMap(ModelRun{33, 1500, 40, false, 1, 1});
}

TEST(StoreModelTest, ManyResourcesAgainstAMap) {
  // Thousands of resources: the index's chunks split and merge, and the key table grows and
  // shrinks through many rehashes.
  RandomOperationsAgainstAMap(ModelRun{47, 4000, 1200, true, 500, 40});
}

}  // namespace
