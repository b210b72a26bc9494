// A binary store whose n-th write fails (once, or from then on, as on a full disk) in each
// kind of change: the file always opens again, every resource reads back as it was before the
// change or as the change asked, and the code the change returned says which. Failed opens and
// reads give their codes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/file.h"
#include "resfile/res_file.h"
#include "tests/support/testing_support.h"

namespace {

using platform::FaultInjector;
using platform::FaultPoint;
using testing_support::TempDir;

using Contents = std::map<std::pair<uint32_t, uint32_t>, std::string>;

constexpr uint32_t kId = MakeResId("DATA");

// One change to the store and what it does to the contents when it succeeds.
struct Change {
  const char* name;
  std::function<int(CResFile&)> apply;
  std::function<void(Contents&)> model;
};

Change Write(uint32_t number, size_t size, char fill) {
  return {"write",
          [=](CResFile& store) {
            std::string data(size, fill);
            return store.WriteData(kId, number, data.data(), static_cast<int32_t>(size), 1);
          },
          [=](Contents& c) {
            c[{kId, number}] = std::string(size, fill);
          }};
}

Change Delete(uint32_t number) {
  return {"delete", [=](CResFile& store) { return store.DeleteResource(kId, number, true); },
          [=](Contents& c) {
            c.erase({kId, number});
          }};
}

// Every kind of change the free space allows, in an order that reaches each of them.
const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      Write(1, 100, 'a'),  // append
      Write(2, 50, 'b'),
      Write(3, 60, 'c'),
      Write(4, 70, 'd'),
      Write(1, 100, 'A'),  // same size: over the old block
      Write(1, 30, 'x'),   // smaller: over the old block, with a free rest behind it
      Delete(3),           // a free block between two resources
      Delete(2),           // merges with the free blocks on both sides
      Write(5, 20, 'e'),   // splits the merged free block
      Write(6, 60, 'f'),   // takes what is left of it, or a whole free block
      Write(4, 200, 'D'),  // larger: written elsewhere, then the old block is freed
      {"remove all", [](CResFile& store) { return store.RemoveAll(); },
       [](Contents& c) { c.clear(); }},
  };
  return changes;
}

Contents ReadAll(CResFile& store) {
  Contents contents;
  RESINDEX entry;
  for (int i = 0; store.GetEntry(i, entry) == 0; ++i) {
    std::string data(static_cast<size_t>(entry.size), '\0');
    EXPECT_EQ(store.ReadDataAt(i, data.data(), entry.size), 0);
    // Entries come in file order; readers by key get the first of a key.
    contents.emplace(std::make_pair(entry.id, entry.number), data);
  }
  return contents;
}

CBlkList FreeListOf(const CResFile& store) { return store.FreeList(); }

bool SameBlocks(const CBlkList& a, const CBlkList& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->filePos != j->filePos || i->size != j->size) return false;
  }
  return true;
}

// Every write of a change fails in turn (once, or from then on): the change returns 0 and the
// store holds what it asked, or it returns its code and the store is as it was. What the store
// holds in memory afterwards is what the file holds: no key listed twice, no free block the
// file does not have (a grown rewrite whose old block could not be marked free listed its key
// twice; a delete whose merge header could not be written returned 0 with one free block in
// memory and two in the file).
TEST(BinaryStoreFaultsTest, EveryFailedWriteLeavesBeforeOrAfter) {
  const std::vector<Change>& changes = Changes();
  for (size_t k = 0; k < changes.size(); ++k) {
    for (bool persistent : {false, true}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "change " << k << " (" << changes[k].name << "), write "
                                        << n << (persistent ? " and all after" : " once"));
        TempDir dir;
        std::string path = dir.File("s");
        Contents before;
        Contents inMemory;
        CBlkList freeInMemory;
        int code;
        int writes;
        {
          CResFile store(path.c_str(), true, nullptr, false, false, false);
          ASSERT_EQ(store.GetError(), 0);
          store.SetSyncWrites(false);
          for (size_t i = 0; i < k; ++i) {
            ASSERT_EQ(changes[i].apply(store), 0);
            changes[i].model(before);
          }
          FaultInjector::Arm(FaultPoint::kWrite, n, persistent, ENOSPC);
          code = changes[k].apply(store);
          writes = FaultInjector::Count(FaultPoint::kWrite);
          FaultInjector::Disarm();
          inMemory = ReadAll(store);
          freeInMemory = FreeListOf(store);
          // A resource under change is found by its key and can be deleted again.
          for (const auto& [key, data] : inMemory) EXPECT_TRUE(store.Exists(key.first, key.second));
          EXPECT_EQ(store.Index().size(), inMemory.size()) << "a key listed twice";
        }
        Contents after = before;
        changes[k].model(after);
        EXPECT_EQ(inMemory, code == 0 ? after : before) << "code " << code;
        CResFile reopened(path.c_str(), false, nullptr, false, false, true);
        ASSERT_EQ(reopened.GetError(), 0);
        EXPECT_EQ(ReadAll(reopened), inMemory);
        EXPECT_EQ(reopened.Index().size(), inMemory.size()) << "a key listed twice in the file";
        if (code == 0) {
          EXPECT_TRUE(SameBlocks(reopened.FreeList(), freeInMemory))
              << "the free list in memory is not the file's";
        }
        if (n > writes) {
          EXPECT_EQ(code, 0);  // the fault came after the last write: nothing failed
          break;
        }
        if (n == 1) {
          EXPECT_NE(code, 0);
        }
      }
    }
  }
}

// A grown rewrite whose old block cannot be marked free: the key stays listed once, an
// enumeration by id ends, and a delete removes the resource, also after a reopen.
TEST(BinaryStoreFaultsTest, FailedGrownRewriteListsItsKeyOnce) {
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(testing::Message() << "writes fail from write " << n);
    TempDir dir;
    std::string path = dir.File("s");
    {
      CResFile store(path.c_str(), true, nullptr, false, false, false);
      std::string small(50, 's'), large(500, 'L');
      ASSERT_EQ(store.WriteData(kId, 1, small.data(), 50, 1), 0);
      ASSERT_EQ(store.WriteData(kId, 2, small.data(), 50, 1), 0);
      FaultInjector::Arm(FaultPoint::kWrite, n, true, EIO);
      int code = store.WriteData(kId, 1, large.data(), 500, 2);
      FaultInjector::Disarm();
      int found = 0;
      uint32_t number = 0;
      for (int rc = store.FindFirst(kId, number); rc == 0 && found < 10;
           rc = store.FindNext(kId, number)) {
        ++found;
      }
      EXPECT_EQ(found, 2) << "code " << code;
      EXPECT_EQ(store.Index().size(), 2u);
      int32_t size = 0;
      ASSERT_EQ(store.GetDataSize(kId, 1, size), 0);
      EXPECT_EQ(size, code == 0 ? 500 : 50);
    }
    {
      CResFile store(path.c_str(), false, nullptr, false, false, false);
      ASSERT_EQ(store.GetError(), 0);
      EXPECT_EQ(store.Index().size(), 2u);
      ASSERT_EQ(store.DeleteResource(kId, 1, true), 0);
      EXPECT_FALSE(store.Exists(kId, 1));
    }
    CResFile store(path.c_str(), false, nullptr, false, false, true);
    EXPECT_FALSE(store.Exists(kId, 1));
    EXPECT_TRUE(store.Exists(kId, 2));
  }
}

// Failed opens and reads reach the store's read-error branches.
TEST(BinaryStoreFaultsTest, FailedOpensAndReadsGiveTheirCodes) {
  TempDir dir;
  std::string path = dir.File("s");
  {
    CResFile store(path.c_str(), true, nullptr, false, false, false);
    std::string data(100, 'a');
    ASSERT_EQ(store.WriteData(kId, 1, data.data(), 100, 1), 0);
  }
  struct Case {
    const char* name;
    FaultPoint point;
    int failAt;
    bool atOpen;  // the fault hits the open (else the read after it)
    int want;
  } cases[] = {
      {"the file cannot be opened", FaultPoint::kOpen, 1, true, res::kResNotApplicable},
      {"the file header cannot be read", FaultPoint::kRead, 1, true, res::kResNotResourceFile},
      {"the index cannot be read", FaultPoint::kRead, 2, true, res::kResFileError},
      {"the data cannot be read", FaultPoint::kRead, 1, false, res::kResFileError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.atOpen) FaultInjector::Arm(c.point, c.failAt, true, EIO);
    CResFile store(path.c_str(), false, nullptr, false, false, true);
    if (c.atOpen) {
      FaultInjector::Disarm();
      EXPECT_EQ(store.GetError(), c.want);
      continue;
    }
    ASSERT_EQ(store.GetError(), 0);
    char buffer[100];
    FaultInjector::Arm(c.point, c.failAt, true, EIO);
    EXPECT_EQ(store.ReadData(kId, 1, buffer, 100), c.want);
    FaultInjector::Disarm();
  }
}

}  // namespace
