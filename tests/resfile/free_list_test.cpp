// Writing binary stores: allocation, splitting, merging, deletion, emptying and copying.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "resfile/res_file.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::GetLe32;
using testing_support::ReadFile;
using testing_support::TempDir;

constexpr uint32_t kCond = MakeResId("COND");
constexpr uint32_t kData = MakeResId("DATA");

class FreeListTest : public ::testing::Test {
 protected:
  std::unique_ptr<CResFile> Create() {
    return std::make_unique<CResFile>(m_dir.File("s").c_str(), true, nullptr, false, false, false);
  }
  uint64_t Length() { return std::filesystem::file_size(m_dir.File("s.ZRF")); }
  std::string Bytes() { return ReadFile(m_dir.File("s.ZRF")); }
  TempDir m_dir;
};

TEST_F(FreeListTest, WritesReuseSplitAndAppend) {
  auto store = Create();
  std::string hundred(100, 'h');
  ASSERT_EQ(store->WriteData(kData, 1, hundred.data(), 100, 3), 0);
  EXPECT_EQ(Length(), 412u);
  EXPECT_EQ(store->FindEntry(kData, 1)->filePos, 280u);

  ASSERT_EQ(store->WriteData(kData, 1, hundred.data(), 100, 3), 0);  // exact fit
  EXPECT_EQ(Length(), 412u);
  EXPECT_EQ(store->FindEntry(kData, 1)->filePos, 280u);

  ASSERT_EQ(store->WriteData(kData, 1, hundred.data(), 50, 4), 0);  // split
  EXPECT_EQ(Length(), 412u);
  EXPECT_EQ(store->FindEntry(kData, 1)->filePos, 280u);
  std::string bytes = Bytes();
  EXPECT_EQ(bytes.substr(362, 4), "del ");
  EXPECT_EQ(GetLe32(bytes, 366), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(bytes, 370), 32u);
  EXPECT_EQ(GetLe32(bytes, 374), 18u);
  EXPECT_EQ(GetLe32(bytes, 378), 1u);
  ASSERT_EQ(store->FreeList().size(), 1u);
  EXPECT_EQ(store->FreeList().begin()->filePos, 362u);
  EXPECT_EQ(store->FreeList().begin()->size, 50);

  char back[50];
  EXPECT_EQ(store->ReadData(kData, 1, back, 50), 0);
  EXPECT_EQ(store->GetDataVersion(kData, 1), 4);
}

TEST_F(FreeListTest, LargerRewriteAppends) {
  auto store = Create();
  std::string data(120, 'x');
  ASSERT_EQ(store->WriteData(kData, 1, data.data(), 100, 1), 0);
  ASSERT_EQ(store->WriteData(kData, 1, data.data(), 120, 1), 0);
  EXPECT_EQ(Length(), 564u);
  EXPECT_EQ(store->FindEntry(kData, 1)->filePos, 412u);
}

TEST_F(FreeListTest, ThreeBlockMerge) {
  auto store = Create();
  std::string ten(10, 't');
  store->WriteData(MakeResId("AAAA"), 1, ten.data(), 10, 1);
  store->WriteData(MakeResId("BBBB"), 2, ten.data(), 10, 7);
  store->WriteData(MakeResId("CCCC"), 3, ten.data(), 10, 1);
  EXPECT_EQ(store->DeleteResource(MakeResId("AAAA"), 1, true), 0);
  EXPECT_EQ(store->DeleteResource(MakeResId("CCCC"), 3, true), 0);
  EXPECT_EQ(store->FreeList().size(), 2u);
  EXPECT_EQ(store->DeleteResource(MakeResId("BBBB"), 2, true), 0);
  ASSERT_EQ(store->FreeList().size(), 1u);
  const RESINDEX& merged = *store->FreeList().begin();
  EXPECT_EQ(merged.id, MakeResId("del "));
  EXPECT_EQ(merged.filePos, 280u);
  EXPECT_EQ(merged.size, 3 * 42);
  std::string bytes = Bytes();
  EXPECT_EQ(bytes.substr(280, 4), "BBBB");
  EXPECT_EQ(GetLe32(bytes, 284), 2u);
  EXPECT_EQ(GetLe32(bytes, 292), 3u * 42 - 32);
  EXPECT_EQ(GetLe32(bytes, 296), 1u);
  EXPECT_EQ(GetLe32(bytes, 300), 7u);
  // Reopened, the file shows one free block and no resource.
  store.reset();
  CResFile again(m_dir.File("s").c_str(), false, nullptr, false, false, false);
  EXPECT_EQ(again.GetError(), 0);
  EXPECT_EQ(again.Index().size(), 0u);
  EXPECT_EQ(again.FreeList().size(), 1u);
}

TEST_F(FreeListTest, DeletionsAndEmptying) {
  auto store = Create();
  for (uint32_t n = 0; n < 3; ++n) {
    store->WriteData(kCond, n, "c", 1, 1);
    store->WriteData(kData, n, "d", 1, 1);
  }
  EXPECT_EQ(store->DeleteResource(kData, 9, false), 0);
  EXPECT_EQ(store->DeleteResource(kData, 9, true), res::kResNotFound);
  const uint32_t keep[] = {kCond};
  EXPECT_EQ(store->DeleteAllExcept(keep, 1), 0);
  EXPECT_EQ(store->Index().size(), 3u);
  for (const RESINDEX& e : store->Index()) EXPECT_EQ(e.id, kCond);
  EXPECT_EQ(store->DeleteIdRange(kCond, 1, 2), 0);
  EXPECT_EQ(store->Index().size(), 1u);
  EXPECT_EQ(store->DeleteAllOfId(kCond), 0);
  EXPECT_EQ(store->Index().size(), 0u);
  store->WriteData(kCond, 0, "again", 5, 1);
  EXPECT_EQ(store->RemoveAll(), 0);
  EXPECT_EQ(Length(), 280u);
  EXPECT_EQ(store->Index().size(), 0u);
  EXPECT_EQ(store->FreeList().size(), 0u);
}

// A file whose header says its first block starts past 280 bytes: emptying cuts it to that
// size (not to 280, which left a file whose header points past its end), and a resource
// written afterwards is kept.
TEST_F(FreeListTest, EmptyingKeepsALargerFileHeader) {
  std::string bytes = testing_support::BinaryStoreBuilder().Bytes();
  std::string field;
  testing_support::PutLe32(field, 300);
  bytes.replace(24, 4, field);
  bytes += std::string(20, '\0');
  testing_support::WriteFile(m_dir.File("s.ZRF"), bytes);
  {
    CResFile store(m_dir.File("s").c_str(), false, nullptr, true, false, false);
    ASSERT_EQ(store.GetError(), 0);
    ASSERT_EQ(store.WriteData(kCond, 0, "before", 6, 1), 0);
    EXPECT_EQ(store.RemoveAll(), 0);
    EXPECT_EQ(Length(), 300u);
    ASSERT_EQ(store.WriteData(kData, 1, "after", 5, 1), 0);
  }
  CResFile store(m_dir.File("s").c_str(), false, nullptr, true, false, true);
  ASSERT_EQ(store.GetError(), 0);
  EXPECT_FALSE(store.Exists(kCond, 0));
  char text[5];
  ASSERT_EQ(store.ReadData(kData, 1, text, 5), 0);
  EXPECT_EQ(std::string(text, 5), "after");
}

TEST_F(FreeListTest, CopyToAndReadOnlyRefusals) {
  auto source = Create();
  source->WriteData(kCond, 0, "one", 3, 1);
  source->WriteData(kData, 0, "two", 3, 2);
  {
    CResFile target(m_dir.File("t").c_str(), true, nullptr, false, false, false);
    const uint32_t skip[] = {kData, 0};
    EXPECT_EQ(source->CopyTo(target, skip), 0);
    EXPECT_TRUE(target.Exists(kCond, 0));
    EXPECT_FALSE(target.Exists(kData, 0));
  }
  CResFile readOnly(m_dir.File("t").c_str(), false, nullptr, false, false, true);
  ASSERT_EQ(readOnly.GetError(), 0);
  EXPECT_EQ(source->CopyTo(readOnly), res::kResReadOnly);
  EXPECT_EQ(readOnly.WriteData(kCond, 1, "x", 1, 1), res::kResReadOnly);
  EXPECT_EQ(readOnly.DeleteResource(kCond, 0, true), res::kResReadOnly);
  EXPECT_TRUE(readOnly.Exists(kCond, 0));

  CResFile xml(m_dir.File("x.datx"), true, true, false);
  EXPECT_EQ(source->CopyTo(xml), res::kResNotApplicable);
  EXPECT_EQ(xml.CopyTo(*source), res::kResNotApplicable);
  xml.SetDeleteOnClose(true);
}

TEST_F(FreeListTest, FailedAppendLeavesNoStrayBlock) {
  auto store = Create();
  store->WriteData(kCond, 0, "keep", 4, 1);
  platform::FaultInjector::Arm(platform::FaultPoint::kWrite, 1, false, ENOSPC);
  EXPECT_EQ(store->WriteData(kData, 0, std::string(64, 'd').data(), 64, 1), res::kResFileError);
  platform::FaultInjector::Disarm();
  EXPECT_EQ(Length(), 280u + 36);
  store.reset();
  CResFile again(m_dir.File("s").c_str(), false, nullptr, false, false, false);
  EXPECT_EQ(again.GetError(), 0);
  EXPECT_TRUE(again.Exists(kCond, 0));
  EXPECT_FALSE(again.Exists(kData, 0));
}

TEST_F(FreeListTest, ManyResourcesRoundTrip) {
  {
    auto store = Create();
    for (uint32_t n = 0; n < 2000; ++n) {
      std::string data = "resource " + std::to_string(n);
      ASSERT_EQ(store->WriteData(kData, n, data.data(), static_cast<int32_t>(data.size()),
                                 static_cast<int32_t>(n)),
                0);
    }
  }
  CResFile store(m_dir.File("s").c_str(), false, nullptr, false, false, true);
  ASSERT_EQ(store.GetError(), 0);
  for (uint32_t n = 0; n < 2000; n += 97) {
    std::string want = "resource " + std::to_string(n);
    std::string got(want.size(), '\0');
    ASSERT_EQ(store.ReadData(kData, n, got.data(), static_cast<int32_t>(got.size())), 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(store.GetDataVersion(kData, n), static_cast<int32_t>(n));
  }
}

// A rectangle is written as the 16 bytes of its record (left, top, right, bottom, little-endian)
// with data version 1, and reads back whole.
TEST_F(FreeListTest, WriteRectDataStoresTheRecordAsVersionOne) {
  auto store = Create();
  const RECT rect{-1, 2, 300, 0x01020304};
  ASSERT_EQ(store->WriteRectData(kData, 7, rect), 0);
  int32_t size = 0;
  ASSERT_EQ(store->GetDataSize(kData, 7, size), 0);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(store->GetDataVersion(kData, 7), 1);
  std::string bytes(16, '\0');
  ASSERT_EQ(store->ReadData(kData, 7, bytes.data(), 16), 0);
  EXPECT_EQ(bytes, std::string("\xFF\xFF\xFF\xFF\x02\0\0\0\x2C\x01\0\0\x04\x03\x02\x01", 16));
  RECT back{};
  ASSERT_EQ(store->ReadRectData(kData, 7, back), 0);
  EXPECT_EQ(back.left, -1);
  EXPECT_EQ(back.top, 2);
  EXPECT_EQ(back.right, 300);
  EXPECT_EQ(back.bottom, 0x01020304);
}

// The block list keeps one entry per file position: an entry at a taken position replaces the
// one there, any other is inserted in order.
TEST(BlockListTest, InsertOrReplaceKeepsOneEntryPerPosition) {
  CBlkList list;
  list.InsertOrReplace({kData, 1, 64, 10, 0});
  list.InsertOrReplace({kData, 2, 32, 20, 0});
  list.InsertOrReplace({kCond, 3, 64, 30, 5});
  ASSERT_EQ(list.size(), 2u);
  auto it = list.begin();
  EXPECT_EQ(it->filePos, 32u);
  EXPECT_EQ(it->number, 2u);
  ++it;
  EXPECT_EQ(it->filePos, 64u);
  EXPECT_EQ(it->id, kCond);
  EXPECT_EQ(it->number, 3u);
  EXPECT_EQ(it->size, 30);
  EXPECT_EQ(it->dataVersion, 5);
}

}  // namespace
