// Damaged files: every one gives its error code or a tree, in bounded time, never a crash or
// a hang.
#include <gtest/gtest.h>

#include <filesystem>

#include "resfile/res_file.h"
#include "settings/conds_settings.h"
#include "tests/support/binary_store_builder.h"
#include "tests/support/testing_support.h"
#include "xml/xml.h"

namespace {

using testing_support::BinaryStoreBuilder;
using testing_support::PutLe32;
using testing_support::TempDir;
using testing_support::WriteFile;

// Opens bytes as a binary store and reads every listed resource.
int OpenAndReadAll(const TempDir& dir, const std::string& bytes, size_t* entries) {
  WriteFile(dir.File("d.ZRF"), bytes);
  CResFile store(dir.File("d").c_str(), false, nullptr, true, false, false);
  int openError = store.GetError();
  std::vector<unsigned char> buffer;
  int ordinal = 0;
  for (const RESINDEX& e : store.Index()) {
    buffer.assign(static_cast<size_t>(std::max(e.size, 0)) + 1, 0);
    EXPECT_EQ(store.ReadDataAt(ordinal++, buffer.data(), e.size), 0);
  }
  *entries = store.Index().size();
  return openError;
}

std::string WithHeaderSize(uint32_t headerSize) {
  std::string bytes = BinaryStoreBuilder().Block("COND", 0, "data").Bytes();
  std::string field;
  PutLe32(field, headerSize);
  bytes.replace(24, 4, field);
  return bytes;
}

TEST(DamagedFilesTest, BinaryStores) {
  TempDir dir;
  const std::string good =
      BinaryStoreBuilder().Block("COND", 0, "data").Block("NEXT", 1, "x").Bytes();
  struct Case {
    const char* name;
    std::string bytes;
    int error;
    size_t entries;
  } cases[] = {
      {"sound", good, 0, 2},
      {"truncated header", good.substr(0, 100), res::kResNotResourceFile, 0},
      {"empty file", "", res::kResNotResourceFile, 0},
      {"wrong magic", "q" + good.substr(1), res::kResNotResourceFile, 0},
      // A block that runs past the end of the file is a torn tail: left out, the blocks before
      // it open.
      {"size that wraps 32 bits back to its own block",
       BinaryStoreBuilder().Block("COND", 0, "ok").RawBlock("LOOP", 0xFFFFFFE0u, "").Bytes(), 0, 1},
      {"size past the end",
       BinaryStoreBuilder().Block("COND", 0, "ok").RawBlock("PAST", 100, "short").Bytes(), 0, 1},
      {"block header size of 4 GiB",
       [] {
         std::string b = BinaryStoreBuilder().Block("COND", 0, "ok").Bytes();
         std::string field;
         PutLe32(field, 0xFFFFFFFFu);
         b.replace(280 + 8, 4, field);
         return b;
       }(),
       res::kResFileError, 0},
      // A first block outside [280, file length] is a damaged header: a write into such a
      // "free block" would overwrite the file header, and a check would find nothing.
      {"first block beyond the file", WithHeaderSize(0xFFFFFFFFu), res::kResFileError, 0},
      {"first block just past the end", WithHeaderSize(static_cast<uint32_t>(good.size()) + 100),
       res::kResFileError, 0},
      {"first block at the header size field", WithHeaderSize(24), res::kResFileError, 0},
      {"first block at the end of an empty store", WithHeaderSize(280).substr(0, 280), 0, 0},
      {"first block overlapping the file header", WithHeaderSize(0), res::kResFileError, 0},
      {"first block inside the file header", WithHeaderSize(10), res::kResFileError, 0},
      {"cut in the middle of data", good.substr(0, good.size() - 3), 0, 1},
  };
  for (const Case& c : cases) {
    size_t entries = 99;
    EXPECT_EQ(OpenAndReadAll(dir, c.bytes, &entries), c.error) << c.name;
    EXPECT_EQ(entries, c.entries) << c.name;
  }
}

TEST(DamagedFilesTest, SettingsFileTruncatedAtEveryByte) {
  TempDir dir;
  std::string path = dir.File("ctlk470.datx");
  {
    CResFile store(path, true, true, false);
    CONDCHAN records[32];
    for (int i = 0; i < 32; ++i) {
      records[i] = CONDCHAN(5.0);
      if (i % 5 == 0) records[i].Gain = static_cast<float>(i + 2);
    }
    settings::WriteCondsXml(store.FindResourceElement("Conds", true, true, 0), 5.0, records, 32);
  }
  const std::string full = testing_support::ReadFile(path);
  ASSERT_GT(full.size(), 500u);
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    WriteFile(path, full.substr(0, cut));
    CResFile store(path, false, false, false);
    int code = store.GetError();
    if (code == 0) {
      XmlElement* conds = store.FindResourceElement("Conds", false, false, 0);
      CONDCHAN records[32];
      if (conds) {
        settings::ReadCondsXml(conds, 5.0, records, 32);
      } else {
        code = settings::kNoCondsElement;
      }
    }
    EXPECT_TRUE(code == 0 || code == res::kResNotApplicable || code == res::kResNotResourceFile ||
                code == settings::kNoCondsElement)
        << "cut at " << cut << " gave " << code;
    store.SetDeleteOnClose(false);
  }
}

TEST(DamagedFilesTest, OddXmlSettingsFiles) {
  TempDir dir;
  std::string path = dir.File("ctlk470.datx");
  struct Case {
    const char* name;
    std::string content;
    int code;
  } cases[] = {
      {"stray quote",
       "<QORResources><Conds Count=\"1><c id=\"2\" Gain=\"9\"/></Conds></QORResources>", 0},
      {"'>' in a value", "<QORResources><Conds><c id=\"2\" Units=\"a>b\"/></Conds></QORResources>",
       0},
      {"'/' in a value", "<QORResources><Conds><c id=\"2\" Units=\"a/b\"/></Conds></QORResources>",
       0},
      {"unbalanced quotes", "<QORResources><Conds a=\"\"\"><c/></Conds></QORResources>", 0},
      {"binary noise", std::string("\x00\xFF<\x01>", 5), res::kResNotResourceFile},
      {"only a BOM", "\xEF\xBB\xBF", res::kResNotResourceFile},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.content);
    CResFile store(path, false, false, false);
    if (store.GetError() == 0) {
      XmlElement* conds = store.FindResourceElement("Conds", false, false, 0);
      CONDCHAN records[32];
      if (conds) {
        EXPECT_EQ(settings::ReadCondsXml(conds, 5.0, records, 32), 0) << c.name;
      }
    }
    if (c.code != 0) {
      EXPECT_EQ(store.GetError(), c.code) << c.name;
    }
  }
}

TEST(DamagedFilesTest, MillionDeepSettingsFile) {
  TempDir dir;
  std::string path = dir.File("ctlk470.datx");
  std::string text = "<QORResources><Conds>";
  const int depth = 1000000;
  text.reserve(text.size() + depth * 7 + 64);
  for (int i = 0; i < depth; ++i) text += "<c>";
  for (int i = 0; i < depth; ++i) text += "</c>";
  text += "</Conds></QORResources>";
  WriteFile(path, text);
  {
    CResFile store(path, false, false, false);
    ASSERT_EQ(store.GetError(), 0);
    XmlElement* conds = store.FindResourceElement("Conds", false, false, 0);
    ASSERT_NE(conds, nullptr);
    CONDCHAN records[32];
    EXPECT_EQ(settings::ReadCondsXml(conds, 5.0, records, 32), 0);
    EXPECT_EQ(records[0], CONDCHAN(5.0));  // the "c" child has no id
    store.SetDeleteOnClose(true);          // writing it back indented would be huge
  }
  // Unclosed at that depth: refused, not crashed.
  WriteFile(path, text.substr(0, text.size() / 2));
  CResFile store(path, false, false, false);
  EXPECT_EQ(store.GetError(), res::kResNotApplicable);
}

}  // namespace

namespace {

// Inputs the fuzzers reported. This one was a unit that timed out while the machine was
// starved (it loads in milliseconds); it is kept as a regression input all the same.
TEST(FuzzRegressionTest, ReportedInputsLoadAndWrite) {
  struct Case {
    const char* file;
    int status;
    int32_t descendants;  // -1: no root (its start tag's quoted value never closes)
  } cases[] = {{"xml_load_starved_unit.xml", 2, -1}};
  for (const Case& c : cases) {
    std::string path = std::string(TEST_DATA_DIR) + "/fuzz/" + c.file;
    XmlDocument doc(path, kLoadFile);
    EXPECT_EQ(doc.GetStatus(), c.status) << c.file;
    if (c.descendants < 0) {
      EXPECT_EQ(doc.GetRoot(), nullptr) << c.file;
    } else {
      ASSERT_NE(doc.GetRoot(), nullptr) << c.file;
      EXPECT_EQ(doc.GetRoot()->CountDescendants(-1), c.descendants) << c.file;
      EXPECT_TRUE(doc.GetRoot()->IsValid());
    }
    std::string out;
    doc.Save(out, true);
    doc.Save(out, false);
    EXPECT_FALSE(out.empty());
  }
}

}  // namespace
