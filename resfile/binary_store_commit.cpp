// Changes to a binary store's file, each made whole or not at all: the list changes an
// operation makes are recorded so that a failure can undo them, its writes are gathered, and
// the commit makes them in the file behind the rollback journal (see resfile/res_file.h for
// the protocol and resfile/detail/journal.h for the record).
#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/paths.h"
#include "resfile/binary_format.h"
#include "resfile/detail/binary_store.h"

namespace res::detail {

using namespace res::format;

void BinaryStore::BeginChange() {
  m_change.writes.clear();
  m_change.bytes.clear();
  m_change.cut = false;
  m_undo.clear();
  m_inChange = true;
}

unsigned char* BinaryStore::AddWrite(uint64_t position, size_t length) {
  size_t at = m_change.bytes.size();
  m_change.bytes.resize(at + length);
  m_change.writes.push_back(Write{position, at, length});
  return m_change.bytes.data() + at;
}

void BinaryStore::AddHeaderWrite(uint64_t position, const BlockHeader& header, size_t length) {
  unsigned char bytes[kBlockHeaderSize];
  EncodeBlockHeader(header, bytes);
  std::memcpy(AddWrite(position, length), bytes, length);
}

void BinaryStore::FreeListInsert(const RESINDEX& entry) {
  if (FreeAt(entry.filePos)) FreeListErase(entry.filePos);
  if (m_inChange) m_undo.push_back({Undo::kFreeAdded, entry});
  m_freeList.Insert(PackedEntry::From(entry));
  m_freeBySize.Insert(SizeKey(entry.size, entry.filePos));
}

void BinaryStore::FreeListErase(uint64_t filePos) {
  const PackedEntry* e = FreeAt(filePos);
  if (!e) return;
  const RESINDEX entry = e->Unpacked();
  if (m_inChange) m_undo.push_back({Undo::kFreeRemoved, entry});
  m_freeBySize.Erase(SizeKey(entry.size, entry.filePos));
  m_freeList.Erase(static_cast<uint32_t>(entry.filePos));
}

void BinaryStore::ClearFreeList() {
  m_freeList.Clear();
  m_freeBySize.Clear();
}

void BinaryStore::UndoListChanges() {
  m_inChange = false;
  for (auto u = m_undo.rbegin(); u != m_undo.rend(); ++u) {
    switch (u->kind) {
      case Undo::kFreeAdded: {
        FreeListErase(u->entry.filePos);
        break;
      }
      case Undo::kFreeRemoved:
        FreeListInsert(u->entry);
        break;
      case Undo::kIndexAdded:
        if (const RESINDEX* e = IndexAt(u->entry.filePos)) RemoveIndexEntry(*e);
        break;
      case Undo::kIndexRemoved: {
        BlockHeader h{u->entry.id,
                      u->entry.number,
                      kBlockHeaderSize,
                      static_cast<uint32_t>(u->entry.size),
                      0,
                      u->entry.dataVersion};
        AddIndexEntry(h, u->entry.filePos);
        break;
      }
    }
  }
  m_undo.clear();
}

int BinaryStore::RefuseChange() const {
  if (m_state.readOnly) return kResReadOnly;
  if (m_writesBlocked) return kResFileError;
  return kResOk;
}

size_t BinaryStore::ReadFileAt(uint64_t position, void* buffer, size_t count) {
  if (!m_readingThrough) return m_file.ReadAt(position, buffer, count);
  // The file as it was before the change the journal holds: its old length, its saved bytes.
  const uint64_t end = m_readThrough.oldLength;
  if (position >= end) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, end - position));
  size_t got = m_file.ReadAt(position, buffer, count);
  for (const Journal::Range& r : m_readThrough.ranges) {
    uint64_t from = std::max(position, r.position);
    uint64_t to = std::min(position + got, r.position + r.saved);
    if (from < to) {
      std::memcpy(static_cast<unsigned char*>(buffer) + (from - position),
                  m_readThrough.bytes.data() + r.at + (from - r.position),
                  static_cast<size_t>(to - from));
    }
  }
  return got;
}

int BinaryStore::CommitChange() {
  m_inChange = false;
  const Change& c = m_change;
  if (c.writes.empty() && !c.cut) {
    m_undo.clear();
    return kResOk;
  }
  DropReadWindow();
  const uint64_t oldLength = m_fileLength;
  uint64_t newLength = oldLength;
  for (const Write& w : c.writes) newLength = std::max(newLength, w.position + w.length);
  // Every change that writes is journaled, an append too: the system may write its pages in
  // any order before the sync, so a block appended at the end may reach the disk with a page
  // in its middle missing and no torn tail to show it; its record holds the old length, which
  // a play-back cuts the file to. Without syncs nothing is ordered against a power cut anyway,
  // and a killed process leaves a prefix of its write, a torn tail, which every open leaves
  // out: one block appended then needs no record. Cutting a free tail needs none either (what
  // it cuts is free).
  const bool unsyncedAppend =
      !m_sync && !c.cut && c.writes.size() == 1 && c.writes[0].position == oldLength;
  const bool journaled = !c.cut && !unsyncedAppend;

  try {
    if (journaled) {
      m_ranges.clear();
      m_saved.clear();
      uint64_t newSum = 0;
      std::vector<unsigned char> final;
      for (size_t i = 0; i < c.writes.size(); ++i) {
        const Write& w = c.writes[i];
        Journal::Range r;
        r.position = w.position;
        r.written = w.length;
        r.saved = w.position < oldLength ? std::min<uint64_t>(w.length, oldLength - w.position) : 0;
        r.at = m_saved.size();
        if (r.saved > 0) {
          m_saved.resize(r.at + static_cast<size_t>(r.saved));
          if (m_file.ReadAt(r.position, m_saved.data() + r.at, static_cast<size_t>(r.saved)) !=
              r.saved) {
            throw platform::FileException(m_state.path, 0);
          }
        }
        m_ranges.push_back(r);
        // What the range holds once the change is made: its own bytes, under any later write.
        const unsigned char* bytes = c.bytes.data() + w.at;
        for (size_t j = i + 1; j < c.writes.size(); ++j) {
          const Write& v = c.writes[j];
          uint64_t from = std::max(w.position, v.position);
          uint64_t to = std::min(w.position + w.length, v.position + v.length);
          if (from >= to) continue;
          if (bytes != final.data()) {
            final.assign(bytes, bytes + w.length);
            bytes = final.data();
          }
          std::memcpy(final.data() + (from - w.position),
                      c.bytes.data() + v.at + (from - v.position), static_cast<size_t>(to - from));
        }
        newSum = RangeSum(bytes, w.length, newSum);
      }
      m_record.identity = m_identity;
      m_record.oldLength = oldLength;
      m_record.newLength = newLength;
      m_record.newSum = newSum;
      Journal::Encode(m_record, m_ranges, m_saved);
      if (!m_journal.IsOpen()) {
        if (int error = m_journal.Open(m_state.path, m_file, true, m_sync)) {
          throw platform::FileException(Journal::PathFor(m_state.path), error);
        }
      }
      m_journalNeedsClear = true;
      m_journal.Write(m_record, m_sync);
    } else if (m_journalNeedsClear) {
      // An earlier record whose clearing may not have reached the disk would be taken for a
      // change of its own after a power cut: it is cleared for good before a change that
      // writes no record of its own.
      m_journal.Clear(m_sync);
      m_journalNeedsClear = false;
    }
  } catch (const std::exception&) {
    // The file is untouched.
    UndoListChanges();
    return kResFileError;
  }

  try {
    for (const Write& w : c.writes) m_file.WriteAt(w.position, c.bytes.data() + w.at, w.length);
    if (c.cut) m_file.SetLength(c.cutTo);
    if (m_sync) m_file.Sync();
  } catch (const std::exception&) {
    PutBackAfterFailure(journaled, oldLength);
    UndoListChanges();
    return kResFileError;
  }
  if (journaled) {
    // The change is in the file (and on the disk when synced): the record is no longer
    // needed. Should the clearing not reach the disk, the next open finds the file as the
    // record says it is after the change, and leaves it.
    try {
      m_journal.Clear(false);
    } catch (const std::exception&) {
    }
  }
  m_fileLength = c.cut ? c.cutTo : newLength;
  m_undo.clear();
  return kResOk;
}

int BinaryStore::PutBackAfterFailure(bool journaled, uint64_t oldLength) {
  try {
    if (journaled) {
      Journal::PlayBack(m_record, m_file);
      m_journal.Clear(m_sync);
      m_journalNeedsClear = false;
    } else if (m_file.Length() != oldLength) {
      m_file.SetLength(oldLength);
    }
    return kResOk;
  } catch (const std::exception&) {
  }
  // The file is in an unknown state: no further change, and reads see the file as it was,
  // through the record, which the next open plays back.
  m_writesBlocked = true;
  if (journaled) {
    m_readThrough = m_record;
    m_readingThrough = true;
  }
  return kResFileError;
}

void BinaryStore::SettleJournal() {
  Journal::Record record;
  const std::string journalPath = Journal::PathFor(m_state.path);
  const Journal::Found found = Journal::Inspect(m_state.path, m_file, record);
  // A record of the layout earlier builds wrote names its store by inode number alone; it is
  // taken on that, and said.
  if (found == Journal::Found::kPending || found == Journal::Found::kComplete ||
      found == Journal::Found::kStale) {
    m_report.journalOldLayout = record.version == 1;
  }
  switch (found) {
    case Journal::Found::kNone:
    case Journal::Found::kForeign:
      return;
    case Journal::Found::kPending:
      if (m_state.readOnly) {
        m_readThrough = std::move(record);
        m_readingThrough = true;
        m_report.journalReadThrough = true;
        return;
      }
      Journal::PlayBack(record, m_file);  // raises FileException: the open fails with -7
      m_report.journalPlayedBack = true;
      break;
    case Journal::Found::kTorn:
    case Journal::Found::kStale:
    case Journal::Found::kComplete:
      m_report.journalDiscarded = true;
      if (m_state.readOnly) return;
      break;
  }
  // Cleared for good before it goes, so that a power cut that undoes the removal finds nothing
  // to play.
  Journal journal;
  if (journal.Open(m_state.path, m_file, false, m_sync) == 0) {
    journal.Clear(true);
    journal.Close();
  }
  platform::DeleteFile(journalPath);
}

void BinaryStore::RecoverBeforeReadOnlyOpen(const std::string& path) {
  const std::string journalPath = Journal::PathFor(path);
  if (!platform::FileStatusExists(journalPath)) return;
  platform::File store;
  if (store.Open(path, platform::File::Mode::kReadWrite) != 0) return;
  Journal::Record record;
  Journal::Found found = Journal::Inspect(path, store, record);
  if (found == Journal::Found::kNone || found == Journal::Found::kForeign) return;
  try {
    if (found == Journal::Found::kPending) Journal::PlayBack(record, store);
    Journal journal;
    if (journal.Open(path, store, false, true) == 0) journal.Clear(true);
  } catch (const std::exception&) {
    return;  // the read-only open reads through it
  }
  platform::DeleteFile(journalPath);
}

}  // namespace res::detail
