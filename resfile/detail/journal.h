// The rollback journal of a binary store: NAME-journal beside the store file NAME. Before a
// change overwrites bytes of the store, the original bytes of every range it writes go into
// one record here, with the store's length before and after; the record is synced before the
// store is touched, and cleared once the change is in the store. See resfile/res_file.h for
// the whole protocol. Private to resfile/.
//
// Record, at offset 0 of the journal, all integers little-endian:
//   offset size field
//   0      16   magic          "QORStoreJournal" and a NUL
//   16     4    version        2 (1: the layout of earlier builds, below)
//   20     4    rangeCount     ranges that follow the record header
//   24     8    inode          the store file's inode number
//   32     8    oldLength      the store's length before the change
//   40     8    newLength      the store's length after it
//   48     8    newSum         checksum of the store's bytes over every range after the change
//   56     8    recordSum      checksum of bytes 0..55 and of everything from 64 to the end
//   64     8    device         the store file's device (not compared, below)
//   72     8    birthSeconds   the store file's birth time, when birthKnown
//   80     4    birthNanoseconds
//   84     4    flags          bit 0 birthKnown: the file system gave a birth time
//   88     8    reserved       0
//   96     ...  ranges, each:  8 position, 8 written length, 8 saved length, the saved bytes
//                              (the store's bytes at position before the change, up to
//                              oldLength)
// Version 1, written by earlier builds, ends its header at 64 (no device, no birth time) and its
// ranges follow there; it names the store by inode number alone.
// A cleared journal begins with 64 zero bytes. A record is only played back when its
// checksum holds and it names this very store file with a length the store can have had: a
// torn, stale or foreign record is never played. The store is named by its inode number and,
// where the file system keeps one, its birth time: an inode number freed by a removed store is
// given to the next file made, and a journal of the removed store must not play into it. The
// device is not compared: the journal lies in the store's own folder, so on the same file
// system, and a disk's device number may change from one boot to the next (the very boot after
// the power cut that left the record).
#pragma once
#ifndef CTLK470_RESFILE_INTERNALS
#error "resfile/detail/ is the store's machinery: include the headers at the top of resfile/"
#endif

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
  static constexpr size_t kRecordHeaderSize = 96;
  static constexpr size_t kOldRecordHeaderSize = 64;  // version 1
  static constexpr size_t kClearedSize = 64;          // zeroed when the record is cleared
  static constexpr size_t kRangeHeaderSize = 24;

  struct Range {
    uint64_t position = 0;
    uint64_t written = 0;  // bytes the change writes at position
    uint64_t saved = 0;    // of them, the bytes the store had before (below oldLength)
    size_t at = 0;         // where the saved bytes lie in Record::bytes
  };
  struct Record {
    uint32_t version = 2;
    platform::FileIdentity identity;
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

  // Opens (or makes) the journal of the store for writing records; with durable, a new one's
  // name is synced.
  int Open(const std::string& storePath, platform::File& store, bool create, bool durable);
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
  // left in record (record.version says which layout it had: a version 1 record names the
  // store by inode number only, and is taken on that alone). The store is read, never written.
  static Found Inspect(const std::string& storePath, platform::File& store, Record& record);
  // Whether a record written for `recorded` names the file `now`: the same inode, and the same
  // birth time where both are known.
  static bool SameFile(const platform::FileIdentity& recorded, const platform::FileIdentity& now);
  // Plays a pending record back into the store: the saved bytes are written back, the store
  // is cut to its old length and synced. Raises FileException.
  static void PlayBack(const Record& record, platform::File& store);

 private:
  platform::File m_file;
};

}  // namespace res::detail
