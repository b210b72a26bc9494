// Opening and reading binary stores, from hand-made files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "resfile/res_file.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::BinaryStoreBuilder;
using testing_support::GetLe32;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr uint32_t kCond = MakeResId("COND");
constexpr uint32_t kAbcd = MakeResId("ABCD");

class BinaryStoreTest : public ::testing::Test {
 protected:
  // Writes bytes as <dir>/X.ZRF and opens it (any attached name unless told otherwise).
  std::unique_ptr<CResFile> Open(const std::string& bytes, bool anyName = true,
                                 bool readOnly = false) {
    WriteFile(m_dir.File("X.ZRF"), bytes);
    return std::make_unique<CResFile>(m_dir.File("X").c_str(), false, nullptr, anyName, false,
                                      readOnly);
  }
  TempDir m_dir;
};

TEST_F(BinaryStoreTest, FileNamesAndCreation) {
  {
    CResFile missing(m_dir.File("none").c_str(), false, "dat", false, false, false);
    EXPECT_EQ(missing.GetError(), res::kResNotApplicable);
  }
  EXPECT_FALSE(testing_support::Exists(m_dir.File("none.dat")));
  {
    CResFile made(m_dir.File("x.old").c_str(), false, nullptr, false, true, false);
    EXPECT_EQ(made.GetError(), 0);
    EXPECT_EQ(made.GetPath(), m_dir.File("x.ZRF"));
  }
  std::string bytes = ReadFile(m_dir.File("x.ZRF"));
  ASSERT_EQ(bytes.size(), 280u);
  EXPECT_EQ(bytes.substr(0, 20), std::string("QORResourceFile \r\n\x1A\0", 20));
  EXPECT_EQ(bytes.substr(28, 3), std::string("x.\0", 3));
  EXPECT_EQ(GetLe32(bytes, 24), 280u);
  // The attached name is compared case-blind; another name gives -10.
  std::rename(m_dir.File("x.ZRF").c_str(), m_dir.File("X.ZRF").c_str());
  {
    CResFile same(m_dir.File("X").c_str(), false, "ZRF", false, false, false);
    EXPECT_EQ(same.GetError(), 0);
  }
  std::rename(m_dir.File("X.ZRF").c_str(), m_dir.File("y.ZRF").c_str());
  CResFile other(m_dir.File("y").c_str(), false, nullptr, false, false, false);
  EXPECT_EQ(other.GetError(), res::kResWrongName);
}

// The name attached in the header is cut to its field; a store made on a long base name opens
// again under the same name.
TEST_F(BinaryStoreTest, LongBaseNamesReopen) {
  for (size_t length : {250u, 251u, 252u, 253u}) {
    SCOPED_TRACE(length);
    std::string base = m_dir.File(std::string(length, 'n'));
    {
      CResFile store(base.c_str(), true, "x", false, false, false);
      ASSERT_EQ(store.GetError(), 0);
    }
    CResFile reopened(base.c_str(), false, "x", false, false, true);
    EXPECT_EQ(reopened.GetError(), 0);
    std::filesystem::remove(base + ".x");
  }
}

TEST_F(BinaryStoreTest, OpenChecks) {
  struct Case {
    const char* name;
    std::string bytes;
    int error;
    size_t entries;
  } cases[] = {
      {"empty store", BinaryStoreBuilder().Bytes(), 0, 0},
      {"truncated header", BinaryStoreBuilder().Bytes().substr(0, 279), res::kResNotResourceFile,
       0},
      {"wrong magic", "X" + BinaryStoreBuilder().Bytes().substr(1), res::kResNotResourceFile, 0},
      {"version 2.1", BinaryStoreBuilder(0x0201).Bytes(), res::kResBadVersion, 0},
      {"version 1 with old headers",
       BinaryStoreBuilder(0x0100).OldBlock("ABCD", 1, std::string(16, 'a')).Bytes(), 0, 1},
      {"old header in a 2.0 file",
       BinaryStoreBuilder().Block("COND", 0, "x").OldBlock("ABCD", 1, std::string(16, 'a')).Bytes(),
       res::kResFileError, 1},
      {"old block at the end with 11 data bytes",
       BinaryStoreBuilder(0x0100).OldBlock("ABCD", 1, std::string(11, 'a')).Bytes(),
       res::kResFileError, 0},
      // A file that ends inside a block is a torn tail: the blocks before it open.
      {"block running past the end",
       BinaryStoreBuilder().Block("COND", 0, "ok").RawBlock("ABCD", 0xFFFFFFF0u, "short").Bytes(),
       0, 1},
      {"cut inside a block header", BinaryStoreBuilder().Block("COND", 0, "ok").Bytes() + "ABCD", 0,
       1},
  };
  for (const Case& c : cases) {
    auto store = Open(c.bytes);
    EXPECT_EQ(store->GetError(), c.error) << c.name;
    EXPECT_EQ(store->Index().size(), c.entries) << c.name;
  }
}

TEST_F(BinaryStoreTest, OldBlocksReadWithVersionZero) {
  auto store = Open(BinaryStoreBuilder(0x0100).OldBlock("ABCD", 1, std::string(16, 'q')).Bytes());
  ASSERT_EQ(store->GetError(), 0);
  EXPECT_EQ(store->GetDataVersion(kAbcd, 1), 0);
  char buffer[16];
  EXPECT_EQ(store->ReadData(kAbcd, 1, buffer, 16), 0);
  EXPECT_EQ(std::string(buffer, 16), std::string(16, 'q'));
}

// Reads out of file order take the header and the data in one read, the data straight into
// the caller's buffer; an old 20-byte header puts its data 12 bytes earlier than that read
// assumes, so such a block is read again as it is. Blocks of both kinds, read backwards,
// then forwards.
TEST_F(BinaryStoreTest, BlocksOfBothHeaderSizesReadInAnyOrder) {
  BinaryStoreBuilder builder(0x0100);
  for (uint32_t i = 0; i < 6; ++i) {
    std::string data(5 + 40 * i, static_cast<char>('a' + i));
    if (i % 2) builder.OldBlock("ABCD", i, data);
    else builder.Block("ABCD", i, data);
  }
  auto store = Open(builder.Bytes());
  ASSERT_EQ(store->GetError(), 0);
  for (uint32_t i : {5u, 4u, 3u, 2u, 1u, 0u, 0u, 1u, 2u, 3u, 4u, 5u, 1u, 4u}) {
    SCOPED_TRACE(i);
    std::string data(5 + 40 * i, '\0');
    ASSERT_EQ(store->ReadData(kAbcd, i, data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(data, std::string(data.size(), static_cast<char>('a' + i)));
  }
}

TEST_F(BinaryStoreTest, LookUpsAndReads) {
  auto store = Open(BinaryStoreBuilder()
                        .Block("COND", 0, std::string(160, 'a'), 2)
                        .Block("ABCD", 7, "seven")
                        .Block("COND", 0, std::string(160, 'b'), 3)
                        .Block("ABCD", 3, "three")
                        .Bytes());
  ASSERT_EQ(store->GetError(), 0);
  char buffer[160];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(store->ReadData(kCond, 0, buffer, 100), res::kResSizeMismatch);
  EXPECT_EQ(buffer[0], 'z');
  int32_t size = 0;
  EXPECT_EQ(store->GetDataSize(kCond, 0, size), 0);
  EXPECT_EQ(size, 160);
  EXPECT_EQ(store->ReadData(kCond, 0, buffer, 160), 0);
  EXPECT_EQ(buffer[0], 'a');  // the one nearer the start
  EXPECT_EQ(store->GetDataVersion(kCond, 0), 2);
  EXPECT_EQ(store->GetDataVersion(kCond, 9), res::kResNotFound);
  EXPECT_EQ(store->GetError(), res::kResNotFound);
  EXPECT_FALSE(store->Exists(kCond, 9));
  EXPECT_TRUE(store->Exists(kAbcd, 3));

  uint32_t number = 0;
  EXPECT_EQ(store->FindFirst(kAbcd, number), 0);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(store->FindNext(kAbcd, number), 0);
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(store->FindNext(kAbcd, number), res::kResNotFound);

  RESINDEX entry;
  EXPECT_EQ(store->GetEntry(1, entry), 0);
  EXPECT_EQ(entry.id, kAbcd);
  EXPECT_EQ(entry.filePos, 280u + 32 + 160);
  EXPECT_EQ(store->GetEntry(4, entry), res::kResBadOrdinal);
  EXPECT_EQ(store->ReadDataAt(3, buffer, 5), 0);
  EXPECT_EQ(std::string(buffer, 5), "three");
  EXPECT_EQ(store->GetDataVersionAt(2), 3);
  EXPECT_EQ(store->GetDataSizeAt(1, size), 0);
  EXPECT_EQ(size, 5);
}

TEST_F(BinaryStoreTest, AdjacentFreeBlocksMergeOnOpen) {
  std::string bytes = BinaryStoreBuilder()
                          .Block("ONE ", 1, std::string(8, 'x'), 4, 1)
                          .Block("TWO ", 2, std::string(8, 'y'), 5, 1)
                          .Block("COND", 0, "c")
                          .Bytes();
  {
    auto store = Open(bytes, true, true);  // read-only: nothing written
    ASSERT_EQ(store->FreeList().size(), 1u);
    EXPECT_EQ(store->FreeList().begin()->id, MakeResId("del "));
    EXPECT_EQ(store->FreeList().begin()->size, 80);
  }
  EXPECT_EQ(ReadFile(m_dir.File("X.ZRF")), bytes);
  {
    auto store = Open(bytes);
    EXPECT_EQ(store->GetError(), 0);
  }
  std::string after = ReadFile(m_dir.File("X.ZRF"));
  // The merged header is the freed block's header with the merged data size.
  EXPECT_EQ(after.substr(280, 4), "TWO ");
  EXPECT_EQ(GetLe32(after, 280 + 12), 80u - 32);
  EXPECT_EQ(GetLe32(after, 280 + 16), 1u);
}

// The open reads block headers through windows of the file: blocks of every size around the
// window sizes (4 KiB, 64 KiB), headers that straddle a window's end, and a block cut short
// behind a large one are all read as they are.
TEST_F(BinaryStoreTest, BlocksOfAnySizeAcrossReadWindows) {
  const std::vector<size_t> sizes = {0,      5, 4064, 4065,   4096, 70000, 3,   65504, 65505, 65536,
                                     200000, 1, 4000, 130000, 7,    65000, 900, 4095,  66000, 2};
  BinaryStoreBuilder builder;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string data(sizes[i], static_cast<char>('a' + i));
    builder.Block(i % 5 == 4 ? "del " : "DATA", static_cast<uint32_t>(i), data, 0,
                  i % 5 == 4 ? 1u : 0u);
  }
  // Small blocks in a row after the large ones: many headers in one window.
  for (uint32_t i = 0; i < 3000; ++i) builder.Block("SMAL", i, std::string(i % 40, 's'));
  const std::string bytes = builder.Bytes();
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    // Cut short: a last block of 100000 bytes that ends 10 bytes early.
    std::string file = cut ? BinaryStoreBuilder(builder)
                                 .Block("LAST", 0, std::string(100000, 'z'))
                                 .Bytes()
                                 .substr(0, bytes.size() + 32 + 100000 - 10)
                           : bytes;
    auto store = Open(file, true, true);
    ASSERT_EQ(store->GetError(), 0);
    EXPECT_EQ(store->GetOpenReport().tornTailBytes, cut ? 32u + 100000 - 10 : 0u);
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (i % 5 == 4) continue;
      int32_t size = -1;
      ASSERT_EQ(store->GetDataSize(MakeResId("DATA"), static_cast<uint32_t>(i), size), 0) << i;
      ASSERT_EQ(static_cast<size_t>(size), sizes[i]);
      std::string data(sizes[i], '\0');
      ASSERT_EQ(store->ReadData(MakeResId("DATA"), static_cast<uint32_t>(i), data.data(), size), 0);
      EXPECT_EQ(data, std::string(sizes[i], static_cast<char>('a' + i))) << i;
    }
    EXPECT_EQ(store->FreeList().size(), 4u);
    for (uint32_t i = 0; i < 3000; ++i) {
      std::string data(i % 40, '\0');
      ASSERT_EQ(store->ReadData(MakeResId("SMAL"), i, data.data(), static_cast<int32_t>(i % 40)), 0)
          << i;
      EXPECT_EQ(data, std::string(i % 40, 's'));
    }
    EXPECT_EQ(store->Index().size(), sizes.size() - 4 + 3000);
  }
}

TEST_F(BinaryStoreTest, TypedReads) {
  std::string rect;
  for (uint32_t v : {1u, 2u, 3u, 4u}) testing_support::PutLe32(rect, v);
  std::string placement;
  for (uint32_t v = 0; v < 11; ++v) testing_support::PutLe32(placement, v == 0 ? 99 : v);
  auto store =
      Open(BinaryStoreBuilder().Block("RECT", 0, rect).Block("PLAC", 0, placement).Bytes());
  RECT r;
  EXPECT_EQ(store->ReadRectData(MakeResId("RECT"), 0, r), 0);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.bottom, 4);
  WINDOWPLACEMENT p;
  EXPECT_EQ(store->ReadPlacementData(MakeResId("PLAC"), 0, p), 0);
  EXPECT_EQ(p.length, 44u);
  EXPECT_EQ(p.normalPosition.bottom, 10);
  WINDOWPLACEMENT q;
  EXPECT_EQ(store->ReadPlacementData(MakeResId("NONE"), 0, q), res::kResNotFound);
  EXPECT_EQ(q.length, 44u);
}

TEST_F(BinaryStoreTest, DumpIndexText) {
  auto store = Open(BinaryStoreBuilder(0x0200, "Settings.")
                        .Block("COND", 0, std::string(160, 'a'), 2)
                        .Block("FREE", 0, "f", 0, 1)
                        .Bytes());
  std::string dump = m_dir.File("dump.txt");
  EXPECT_EQ(store->DumpIndex(dump), 0);
  EXPECT_EQ(ReadFile(dump),
            "ID          : QORResourceFile \n"
            "Revision    : 2.0\n"
            "Header size : 280\n"
            "Attached    : Settings.\n\n"
            "Resource ID :       COND      Number      : 0x00000000\n"
            "Header Size :         32      Data Size   :        160\n"
            "Data version:          2      File Posn   :        280\n\n");
}

TEST_F(BinaryStoreTest, TemporaryStoreLeavesNoFile) {
  std::string path;
  {
    CResFile temporary(nullptr, false, nullptr, false, false, false);
    ASSERT_EQ(temporary.GetError(), 0);
    path = temporary.GetPath();
    EXPECT_NE(path.find("/CR-"), std::string::npos);
    EXPECT_TRUE(testing_support::Exists(path));
    EXPECT_EQ(temporary.WriteData(kCond, 0, "x", 1, 1), 0);
  }
  EXPECT_FALSE(testing_support::Exists(path));
}

// What an earlier build kept beside a store of many blocks: NAME.idx, a cache of its lists,
// starting with this magic. It is never read; a store opened for writing removes it when it
// is a regular file of its own that carries the magic, and leaves anything else at that name.
TEST_F(BinaryStoreTest, AnOpenIndexLeftByAnEarlierBuildIsIgnoredAndRemovedOnlyWhenItIsOne) {
  const std::string magic("QORStoreIndex\0\0\0", 16);
  // The rest would describe no store at all: a reader that took it would list nonsense.
  const std::string leftover = magic + std::string(400, '\xFF');
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    // Puts something at idx; other is a path beside it the case may use.
    void (*make)(const std::string& idx, const std::string& other, const std::string& bytes);
    bool removed;
  };
  const Case cases[] = {
      {"a leftover index",
       [](const std::string& idx, const std::string&, const std::string& bytes) {
         WriteFile(idx, bytes);
       },
       true},
      {"a symbolic link to a leftover index",
       [](const std::string& idx, const std::string& other, const std::string& bytes) {
         WriteFile(other, bytes);
         ASSERT_EQ(symlink(other.c_str(), idx.c_str()), 0);
       },
       false},
      {"a second name of a leftover index",
       [](const std::string& idx, const std::string& other, const std::string& bytes) {
         WriteFile(other, bytes);
         ASSERT_EQ(link(other.c_str(), idx.c_str()), 0);
       },
       false},
      {"a FIFO",
       [](const std::string& idx, const std::string&, const std::string&) {
         ASSERT_EQ(mkfifo(idx.c_str(), 0600), 0);
       },
       false},
      {"a folder",
       [](const std::string& idx, const std::string&, const std::string&) {
         ASSERT_TRUE(fs::create_directory(idx));
       },
       false},
      {"another program's file without the magic",
       [](const std::string& idx, const std::string&, const std::string&) {
         WriteFile(idx, "notes kept beside the store\n");
       },
       false},
      {"a file shorter than the magic",
       [](const std::string& idx, const std::string&, const std::string& bytes) {
         WriteFile(idx, bytes.substr(0, 10));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir.File("S");
    const std::string idx = base + ".ZRF.idx";
    const std::string other = dir.File("elsewhere");
    {
      CResFile store(base.c_str(), true, nullptr, true, false, false);
      ASSERT_EQ(store.WriteData(kCond, 1, "first", 5, 1), 0);
      ASSERT_EQ(store.WriteData(kAbcd, 2, "second", 6, 1), 0);
    }
    c.make(idx, other, leftover);
    const fs::file_status before = fs::symlink_status(idx);
    const std::string bytesBefore = fs::is_regular_file(before) ? ReadFile(idx) : "";
    auto expectReads = [](CResFile& store) {
      ASSERT_EQ(store.GetError(), 0);
      ASSERT_EQ(store.Index().size(), 2u);
      char buffer[6] = {};
      ASSERT_EQ(store.ReadData(kAbcd, 2, buffer, 6), 0);
      EXPECT_EQ(std::string(buffer, 6), "second");
    };
    {
      // A read-only open reads the store by its blocks and leaves whatever lies at the name.
      CResFile store(base.c_str(), false, nullptr, true, false, true);
      expectReads(store);
    }
    EXPECT_EQ(fs::symlink_status(idx).type(), before.type());
    {
      CResFile store(base.c_str(), false, nullptr, true, false, false);
      expectReads(store);
    }
    if (c.removed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(idx)));
    } else {
      EXPECT_EQ(fs::symlink_status(idx).type(), before.type());
      if (fs::is_regular_file(before)) {
        EXPECT_EQ(ReadFile(idx), bytesBefore);
      }
    }
    if (fs::exists(other)) {
      EXPECT_EQ(ReadFile(other), leftover);  // a link's target stays
    }
  }
  // A store made anew over an old one removes its leftover index too.
  TempDir dir;
  const std::string base = dir.File("N");
  WriteFile(base + ".ZRF.idx", leftover);
  {
    CResFile store(base.c_str(), true, nullptr, true, false, false);
    ASSERT_EQ(store.GetError(), 0);
  }
  EXPECT_FALSE(testing_support::Exists(base + ".ZRF.idx"));
  // One that belongs to another user is not ours to remove (needs root to make).
  if (geteuid() == 0) {
    const std::string theirs = dir.File("T");
    { CResFile store(theirs.c_str(), true, nullptr, true, false, false); }
    WriteFile(theirs + ".ZRF.idx", leftover);
    ASSERT_EQ(chown((theirs + ".ZRF.idx").c_str(), 65534, 65534), 0);
    { CResFile store(theirs.c_str(), false, nullptr, true, false, false); }
    EXPECT_TRUE(testing_support::Exists(theirs + ".ZRF.idx"));
  }
}

}  // namespace
