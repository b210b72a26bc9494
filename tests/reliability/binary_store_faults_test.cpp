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
#include "tests/support/test_support.h"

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
        int code;
        int writes;
        {
          CResFile store(path.c_str(), true, nullptr, false, false, false);
          ASSERT_EQ(store.GetError(), 0);
          for (size_t i = 0; i < k; ++i) {
            ASSERT_EQ(changes[i].apply(store), 0);
            changes[i].model(before);
          }
          FaultInjector::Arm(FaultPoint::kWrite, n, persistent, ENOSPC);
          code = changes[k].apply(store);
          writes = FaultInjector::Count(FaultPoint::kWrite);
          FaultInjector::Disarm();
        }
        Contents after = before;
        changes[k].model(after);
        CResFile reopened(path.c_str(), false, nullptr, false, false, true);
        ASSERT_EQ(reopened.GetError(), 0);
        EXPECT_EQ(ReadAll(reopened), code == 0 ? after : before) << "code " << code;
        if (n > writes) {
          EXPECT_EQ(code, 0);  // the fault came after the last write: nothing failed
          break;
        }
        // A failed first write fails the change; a later one may be a merge header, which
        // the file can do without.
        if (n == 1) {
          EXPECT_NE(code, 0);
        }
      }
    }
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
