// The rollback journal of a binary store: NAME-journal beside the store file NAME. Before a
// change overwrites bytes of the store, the original bytes of every range it writes go into
// one record here, with the store's length before and after; the record is synced before the
// store is touched, and cleared once the change is in the store. See resfile/res_file.h for
// the whole protocol. Private to resfile/.
//
// Record, at offset 0 of the journal, all integers little-endian:
//   offset size field
//   0      16   magic          "QORStoreJournal" and a NUL
//   16     4    version        1
//   20     4    rangeCount     ranges that follow the record header
//   24     8    identity       the store file's identity (platform::File::Identity)
//   32     8    oldLength      the store's length before the change
//   40     8    newLength      the store's length after it
//   48     8    newSum         checksum of the store's bytes over every range after the change
//   56     8    recordSum      checksum of bytes 0..55 and of every range that follows
//   64     ...  ranges, each:  8 position, 8 written length, 8 saved length, the saved bytes
//                              (the store's bytes at position before the change, up to
//                              oldLength)
// A cleared journal begins with 64 zero bytes. A record is only played back when its
// checksum holds and it names the store by identity with a length the store can have had:
// a torn, stale or foreign record is never played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace res::detail {

// A checksum of a byte range, eight bytes at a time: it tells a range whole from one torn or
// overwritten, it is no defence against someone who means harm.
uint64_t RangeSum(const unsigned char* bytes, size_t count, uint64_t seed);

class Journal {
 public:
  static constexpr size_t kRecordHeaderSize = 64;
  static constexpr size_t kRangeHeaderSize = 24;

  struct Range {
    uint64_t position = 0;
    uint64_t written = 0;  // bytes the change writes at position
    uint64_t saved = 0;    // of them, the bytes the store had before (below oldLength)
    size_t at = 0;         // where the saved bytes lie in Record::bytes
  };
  struct Record {
    uint64_t identity = 0;
    uint64_t oldLength = 0;
    uint64_t newLength = 0;
    uint64_t newSum = 0;
    std::vector<Range> ranges;
    std::vector<unsigned char> bytes;  // the whole record as stored
  };

  enum class Found {
    kNone,      // no journal, or a cleared one
    kForeign,   // a journal that is not ours to read (another user's, a link, unreadable)
    kTorn,      // a record that does not check out: never played
    kStale,     // a whole record that does not belong to this store file as it is
    kComplete,  // a record whose change reached the store whole: nothing to undo
    kPending,   // a record whose change may be half done: to be played back
  };

  static std::string PathFor(const std::string& storePath) { return storePath + "-journal"; }

  // Opens (or makes) the journal of the store for writing records.
  int Open(const std::string& storePath, platform::File& store, bool create);
  bool IsOpen() const { return m_file.IsOpen(); }
  void Close() { m_file.Close(); }
  const std::string& Path() const { return m_file.Path(); }

  // Builds a record into out.bytes from the ranges (positions and written lengths) and the
  // saved bytes laid out in order, with the header fields of out.
  static void Encode(Record& out, const std::vector<Range>& ranges,
                     const std::vector<unsigned char>& saved);
  // Writes the record at the start of the journal and, with sync, makes it durable. Raises
  // platform::FileException.
  void Write(const Record& record, bool sync);
  // Clears the journal (zeroes its record header); with sync durably. Raises FileException.
  void Clear(bool sync);

  // Reads the journal of the store at storePath and says what it holds; a pending record is
  // left in record. The store is read, never written.
  static Found Inspect(const std::string& storePath, platform::File& store, Record& record);
  // Plays a pending record back into the store: the saved bytes are written back, the store
  // is cut to its old length and synced. Raises FileException.
  static void PlayBack(const Record& record, platform::File& store);

 private:
  platform::File m_file;
};

}  // namespace res::detail
