// The rollback journal of a binary store: writing, clearing, reading and playing back records
// (layout in resfile/detail/journal.h).
#include "resfile/detail/journal.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform/coding.h"
#include "platform/exceptions.h"

namespace res::detail {
namespace {

constexpr unsigned char kMagic[16] = {'Q', 'O', 'R', 'S', 't', 'o', 'r', 'e',
                                      'J', 'o', 'u', 'r', 'n', 'a', 'l', 0};
constexpr uint32_t kVersion = 2;
constexpr uint32_t kOldVersion = 1;
constexpr uint32_t kBirthKnown = 1;
constexpr size_t kSumOffset = 56;

uint64_t Get64(const unsigned char* p) {
  return uint64_t{platform::DecodeFixed32(p)} | (uint64_t{platform::DecodeFixed32(p + 4)} << 32);
}

void Put64(unsigned char* p, uint64_t value) {
  platform::EncodeFixed32(p, static_cast<uint32_t>(value));
  platform::EncodeFixed32(p + 4, static_cast<uint32_t>(value >> 32));
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0x7FB5D329728EA185ull;
  h ^= h >> 27;
  return h;
}

}  // namespace

uint64_t RangeSum(const unsigned char* bytes, size_t count, uint64_t seed) {
  constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  // Four lanes, so that the multiplications of one word do not wait on the word before.
  uint64_t lane[4] = {seed ^ count, seed + kPrime, ~seed, seed ^ 0x5851F42D4C957F2Dull};
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t word;
      std::memcpy(&word, bytes + i + 8 * k, 8);
      lane[k] = (lane[k] ^ word) * kPrime;
      lane[k] ^= lane[k] >> 32;
    }
  }
  uint64_t h = Mix(lane[0]) ^ Mix(lane[1] + 1) ^ Mix(lane[2] + 2) ^ Mix(lane[3] + 3);
  for (; i < count; ++i) h = (h ^ bytes[i]) * kPrime;
  return Mix(h ^ count);
}

int Journal::Open(const std::string& storePath, platform::File& store, bool create, bool durable) {
  int error = m_file.OpenCompanion(PathFor(storePath), store, create, durable);
  if (error == 0 && m_file.ReadOnly()) {
    m_file.Close();
    return EACCES;
  }
  return error;
}

void Journal::Encode(Record& out, const std::vector<Range>& ranges,
                     const std::vector<unsigned char>& saved) {
  std::vector<unsigned char>& b = out.bytes;
  b.assign(kRecordHeaderSize + kRangeHeaderSize * ranges.size() + saved.size(), 0);
  std::memcpy(b.data(), kMagic, sizeof kMagic);
  platform::EncodeFixed32(b.data() + 16, kVersion);
  platform::EncodeFixed32(b.data() + 20, static_cast<uint32_t>(ranges.size()));
  out.version = kVersion;
  Put64(b.data() + 24, out.identity.inode);
  Put64(b.data() + 32, out.oldLength);
  Put64(b.data() + 40, out.newLength);
  Put64(b.data() + 48, out.newSum);
  Put64(b.data() + 64, out.identity.device);
  Put64(b.data() + 72, static_cast<uint64_t>(out.identity.birthSeconds));
  platform::EncodeFixed32(b.data() + 80, out.identity.birthNanoseconds);
  platform::EncodeFixed32(b.data() + 84, out.identity.birthKnown ? kBirthKnown : 0);
  unsigned char* p = b.data() + kRecordHeaderSize;
  out.ranges = ranges;
  for (Range& r : out.ranges) {
    Put64(p, r.position);
    Put64(p + 8, r.written);
    Put64(p + 16, r.saved);
    p += kRangeHeaderSize;
    if (r.saved > 0) std::memcpy(p, saved.data() + r.at, static_cast<size_t>(r.saved));
    r.at = static_cast<size_t>(p - b.data());
    p += r.saved;
  }
  uint64_t sum = RangeSum(b.data(), kSumOffset, 0);
  sum = RangeSum(b.data() + kOldRecordHeaderSize, b.size() - kOldRecordHeaderSize, sum);
  Put64(b.data() + kSumOffset, sum);
}

void Journal::Write(const Record& record, bool sync) {
  m_file.WriteAt(0, record.bytes.data(), record.bytes.size());
  if (sync) m_file.Sync();
}

void Journal::Clear(bool sync) {
  static constexpr unsigned char kZero[kClearedSize] = {};
  m_file.WriteAt(0, kZero, sizeof kZero);
  if (sync) m_file.Sync();
}

Journal::Found Journal::Inspect(const std::string& storePath, platform::File& store,
                                Record& record) {
  record = Record();
  platform::File file;
  int error = file.OpenCompanion(PathFor(storePath), store, false);
  if (error == ENOENT) return Found::kNone;
  if (error != 0) return Found::kForeign;
  try {
    std::vector<unsigned char>& b = record.bytes;
    const uint64_t length = file.Length();
    b.resize(static_cast<size_t>(std::min<uint64_t>(length, kClearedSize)));
    b.resize(file.ReadAt(0, b.data(), b.size()));
    if (std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; })) {
      return Found::kNone;
    }
    if (b.size() < kOldRecordHeaderSize || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) {
      return Found::kTorn;
    }
    record.version = platform::DecodeFixed32(b.data() + 16);
    if (record.version != kVersion && record.version != kOldVersion) return Found::kTorn;
    const size_t headerSize = record.version == kVersion ? kRecordHeaderSize : kOldRecordHeaderSize;
    if (length < headerSize) return Found::kTorn;
    // The ranges, walked within what the journal holds.
    const uint32_t count = platform::DecodeFixed32(b.data() + 20);
    b.resize(static_cast<size_t>(length));
    if (file.ReadAt(kOldRecordHeaderSize, b.data() + kOldRecordHeaderSize,
                    b.size() - kOldRecordHeaderSize) != b.size() - kOldRecordHeaderSize) {
      return Found::kTorn;
    }
    size_t p = headerSize;
    for (uint32_t i = 0; i < count; ++i) {
      if (b.size() - p < kRangeHeaderSize) return Found::kTorn;
      Range r;
      r.position = Get64(b.data() + p);
      r.written = Get64(b.data() + p + 8);
      r.saved = Get64(b.data() + p + 16);
      p += kRangeHeaderSize;
      if (r.saved > r.written || r.saved > b.size() - p) return Found::kTorn;
      r.at = p;
      p += static_cast<size_t>(r.saved);
      record.ranges.push_back(r);
    }
    uint64_t sum = RangeSum(b.data(), kSumOffset, 0);
    sum = RangeSum(b.data() + kOldRecordHeaderSize, p - kOldRecordHeaderSize, sum);
    if (sum != Get64(b.data() + kSumOffset)) return Found::kTorn;
    record.identity.inode = Get64(b.data() + 24);
    if (record.version == kVersion) {
      record.identity.device = Get64(b.data() + 64);
      record.identity.birthSeconds = static_cast<int64_t>(Get64(b.data() + 72));
      record.identity.birthNanoseconds = platform::DecodeFixed32(b.data() + 80);
      record.identity.birthKnown = (platform::DecodeFixed32(b.data() + 84) & kBirthKnown) != 0;
    }
    record.oldLength = Get64(b.data() + 32);
    record.newLength = Get64(b.data() + 40);
    record.newSum = Get64(b.data() + 48);

    // A change only ever grows the store, and no change starts while a record is pending: a
    // store of another identity, shorter than before the change or longer than after it is
    // not the one this record was written for.
    const uint64_t storeLength = store.Length();
    if (!SameFile(record.identity, store.Identity()) || storeLength < record.oldLength ||
        storeLength > std::max(record.oldLength, record.newLength)) {
      return Found::kStale;
    }
    for (const Range& r : record.ranges) {
      if (r.position + r.saved > record.oldLength) return Found::kStale;
    }
    if (storeLength == record.newLength) {
      uint64_t now = 0;
      std::vector<unsigned char> bytes;
      bool whole = true;
      for (const Range& r : record.ranges) {
        bytes.resize(static_cast<size_t>(r.written));
        if (store.ReadAt(r.position, bytes.data(), bytes.size()) != bytes.size()) {
          whole = false;
          break;
        }
        now = RangeSum(bytes.data(), bytes.size(), now);
      }
      if (whole && now == record.newSum) return Found::kComplete;
    }
    return Found::kPending;
  } catch (const platform::FileException&) {
    return Found::kForeign;
  }
}

bool Journal::SameFile(const platform::FileIdentity& recorded, const platform::FileIdentity& now) {
  if (recorded.inode != now.inode) return false;
  // A record of the earlier layout, or a file system without birth times: the inode alone, as
  // earlier builds did.
  if (!recorded.birthKnown || !now.birthKnown) return true;
  return recorded.birthSeconds == now.birthSeconds &&
         recorded.birthNanoseconds == now.birthNanoseconds;
}

void Journal::PlayBack(const Record& record, platform::File& store) {
  for (auto r = record.ranges.rbegin(); r != record.ranges.rend(); ++r) {
    if (r->saved > 0) {
      store.WriteAt(r->position, record.bytes.data() + r->at, static_cast<size_t>(r->saved));
    }
  }
  if (store.Length() != record.oldLength) store.SetLength(record.oldLength);
  store.Sync();
}

}  // namespace res::detail
