// The open index of a binary store (resfile/detail/open_index.h) with its header and checksums
// right but its body made of the input, as only someone who forges it could write it: opening
// the store read-only and for writing, reading every resource by ordinal and by key,
// enumerating, writing and deleting one never crashes, loops or reads outside the file; and
// when the open took the index, every listed resource lies inside the file, its data are the
// bytes of its block there, and a resource listed as its block's header names it reads what
// the store holds under that name. (A read by key may answer with another block or none: the
// key table is not checked against the resources at open.)
//
// Input: flags, four signed changes of the counts (resources, free blocks, slots, further
// positions), a 16-bit offset into the body, then bytes copied over the store's real body from
// that offset. flags bit 0: the bytes also cover the copy of the store's file header (kept
// otherwise, so that most inputs reach the lists).
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "resfile/binary_format.h"
#include "resfile/detail/journal.h"
#include "resfile/detail/open_index.h"
#include "resfile/res_file.h"

namespace {

namespace oi = res::detail::open_index;

using Key = std::pair<uint32_t, uint32_t>;

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 14];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

int64_t ChangedNs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// The store made once: a few dozen resources and some free blocks, closed with its index.
struct Fixture {
  std::string base;
  std::string file;
  std::string index;
  std::string storeBytes;  // the store file as closed
  std::string indexBytes;  // its index as the close wrote it
  oi::Header header;
  std::map<Key, std::string> held;
  bool ok = false;
};

constexpr uint32_t kIds[] = {MakeResId("FUZA"), MakeResId("FUZB")};

Fixture& TheFixture() {
  static Fixture fx = [] {
    Fixture f;
    f.base = FuzzFolder() + "store";
    f.file = f.base + ".ZRF";
    f.index = oi::PathFor(f.file);
    {
      CResFile store(f.base.c_str(), true, nullptr, true, false, false);
      store.SetSyncWrites(false);
      store.SetOpenIndexMinimum(1);
      for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t id = kIds[i % 2];
        std::string data((i * 37) % 61, '\0');
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(i * 7 + k);
        store.WriteData(id, i, data.data(), static_cast<int32_t>(data.size()), int32_t(i));
        f.held[{id, i}] = data;
      }
      for (uint32_t i : {5u, 6u, 17u, 30u}) {  // 5 and 6 neighbours: one merged free block
        store.DeleteResource(kIds[i % 2], i, true);
        f.held.erase({kIds[i % 2], i});
      }
      store.Close();
    }
    f.storeBytes = ReadAll(f.file);
    f.indexBytes = ReadAll(f.index);
    f.ok = f.indexBytes.size() >= oi::kHeaderSize &&
           oi::DecodeHeader(reinterpret_cast<const unsigned char*>(f.indexBytes.data()), f.header);
    if (!f.ok) std::abort();  // the store must write its index
    return f;
  }();
  return fx;
}

// The body the input makes of the real one, and the header's counts to go with it.
std::string ForgedBody(const Fixture& fx, const uint8_t* data, size_t size, oi::Header& h) {
  h = fx.header;
  const std::string real = fx.indexBytes.substr(oi::kHeaderSize);
  if (size < 7) return real;
  auto change = [](uint64_t count, uint8_t delta, uint64_t cap) {
    const int64_t c = static_cast<int64_t>(count) + static_cast<int8_t>(delta);
    return static_cast<uint64_t>(std::clamp<int64_t>(c, 0, static_cast<int64_t>(cap)));
  };
  h.resourceCount = static_cast<uint32_t>(change(h.resourceCount, data[1], 200));
  h.freeCount = static_cast<uint32_t>(change(h.freeCount, data[2], 200));
  h.slotCount = change(h.slotCount, data[3], 400);
  h.furtherCount = change(h.furtherCount, data[4], 100);
  uint64_t length = 0;
  oi::BodyLength(h, UINT64_MAX, length);
  std::string body = real;
  body.resize(static_cast<size_t>(length), '\0');
  if (body.empty()) return body;
  const size_t offset = (size_t{data[5]} | size_t{data[6]} << 8) % body.size();
  const size_t n = std::min(size - 7, body.size() - offset);
  std::memcpy(body.data() + offset, data + 7, n);
  if (!(data[0] & 1)) std::memcpy(body.data(), real.data(), res::format::kFileHeaderSize);
  return body;
}

// Writes the forged index with its sums right and the store's stamp, its change time after the
// store's.
void WriteIndex(const Fixture& fx, oi::Header h, const std::string& body) {
  struct stat st;
  if (::stat(fx.file.c_str(), &st) != 0) std::abort();
  h.storeLength = static_cast<uint64_t>(st.st_size);
  h.storeDevice = static_cast<uint64_t>(st.st_dev);
  h.storeInode = static_cast<uint64_t>(st.st_ino);
  h.storeChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  h.storeModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  uint64_t sum = 0;
  for (size_t at = 0; at < body.size(); at += oi::kSumPiece) {
    sum = res::detail::RangeSum(b + at, std::min(oi::kSumPiece, body.size() - at), sum);
  }
  h.bodySum = sum;
  unsigned char headerBytes[oi::kHeaderSize];
  oi::EncodeHeader(h, headerBytes);
  std::remove(fx.index.c_str());
  WriteAll(fx.index, std::string(reinterpret_cast<char*>(headerBytes), oi::kHeaderSize) + body);
  // A coarse file clock may give both the same change time: touch the index until it ticks.
  for (int tries = 0; tries < 50 && ChangedNs(fx.index) <= h.storeChangedNs; ++tries) {
    struct timespec pause = {0, 500000};
    ::nanosleep(&pause, nullptr);
    ::utimensat(AT_FDCWD, fx.index.c_str(), nullptr, 0);
  }
}

// Reads everything the store lists; with the index taken, checks the reads against the file.
void ReadEverything(const Fixture& fx, CResFile& store) {
  if (!store.IsOpen()) return;
  const bool taken = store.GetOpenReport().openIndexUsed;
  const uint64_t fileLength = fx.storeBytes.size();
  std::string buffer;
  RESINDEX e;
  for (int i = 0; store.GetEntry(i, e) == 0; ++i) {
    int32_t size = 0;
    if (store.GetDataSizeAt(i, size) != 0) continue;
    if (taken &&
        (size != e.size || size < 0 ||
         e.filePos + res::format::kBlockHeaderSize + uint64_t(uint32_t(size)) > fileLength)) {
      std::abort();  // a listed resource outside the file
    }
    buffer.assign(static_cast<size_t>(std::max(size, 0)), '\0');
    const int code = store.ReadDataAt(i, buffer.data(), size);
    store.GetDataVersionAt(i);
    if (!taken || code != 0) continue;
    if (fx.storeBytes.compare(e.filePos + res::format::kBlockHeaderSize, buffer.size(), buffer) !=
        0) {
      std::abort();  // data that are not those of the block listed
    }
    const auto held = fx.held.find({e.id, e.number});
    const res::format::BlockHeader named = res::format::DecodeBlockHeader(
        reinterpret_cast<const unsigned char*>(fx.storeBytes.data() + e.filePos), true);
    if (held != fx.held.end() && named.id == e.id && named.number == e.number && named.free == 0 &&
        named.dataSize == uint32_t(size) && held->second != buffer) {
      std::abort();  // a resource that reads other than the store holds
    }
  }
  for (uint32_t id : kIds) {
    uint32_t number = 0;
    int steps = 0;
    for (int code = store.FindFirst(id, number); code == 0 && steps < 1000;
         code = store.FindNext(id, number)) {
      ++steps;
    }
    if (steps >= 1000) std::abort();  // enumeration that does not end
  }
  for (const auto& [key, data] : fx.held) {
    int32_t size = 0;
    if (store.GetDataSize(key.first, key.second, size) != 0 || size < 0) continue;
    buffer.assign(static_cast<size_t>(size), '\0');
    const int code = store.ReadData(key.first, key.second, buffer.data(), size);
    store.Exists(key.first, key.second);
    (void)code;  // a forged key table may send a key to another block or to none
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& fx = TheFixture();
  static bool storeChanged = false;
  if (storeChanged) {  // the file as made, in place (the same inode)
    WriteAll(fx.file, fx.storeBytes);
    storeChanged = false;
  }
  oi::Header h;
  const std::string body = ForgedBody(fx, data, size, h);
  WriteIndex(fx, h, body);
  {
    CResFile store(fx.base.c_str(), false, nullptr, true, false, true);
    ReadEverything(fx, store);
  }
  {
    CResFile store(fx.base.c_str(), false, nullptr, true, false, false);
    store.SetSyncWrites(false);
    store.SetOpenIndexMinimum(1);
    ReadEverything(fx, store);
    if (store.IsOpen() && store.GetError() == 0) {
      store.WriteData(MakeResId("FUZN"), 1, "abcdef", 6, 1);
      store.DeleteResource(MakeResId("FUZN"), 1, false);
      store.DeleteResource(kIds[1], 7, false);
      storeChanged = true;
    }
  }
  return 0;
}
