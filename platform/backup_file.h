// The previous version of a file kept beside it, as editors keep "NAME~".
//
// A save keeps the version it replaces before it replaces it: Prepare copies the file as it
// is into a new hidden file beside the backup (synced) and puts that copy in place as the
// backup at once, keeping the backup it replaces aside under a hidden name; the save then
// replaces the file; Commit drops the older backup kept aside, and a save that did not replace
// the file puts it back. A kill at any moment therefore leaves every version in a file: the
// file old or new, and the backup, never newer than the file, the version the file held
// before the save as soon as the file holds the new one. The hidden files ".~bak-XXXXXX" of a
// run that was killed are removed by the next Prepare in that folder (a file in use is locked
// by its run).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class BackupResult {
  kDone,
  kNoBackup,       // SwapWithBackup: there is no backup file
  kStrangersLink,  // the backup's name is a link another user made in a shared sticky folder
  kNotRegular,     // the backup's name is a FIFO, device, folder or a loop of links
  kStrangersFile,  // SwapWithBackup: the backup belongs to neither the file's owner, this
                   // process's user nor root (planted in a shared folder)
  kRejected,       // SwapWithBackup: the backup's content is not taken by the caller's check
  kFailed,         // a system error; errno tells which
};

class BackupCopy {
 public:
  BackupCopy() = default;
  // Without a Commit: when the file at Prepare's source is still the one that was copied (the
  // save did not replace it), the backup kept aside is put back (or, when there was none, the
  // one made is removed); otherwise it is dropped.
  ~BackupCopy();
  BackupCopy(const BackupCopy&) = delete;
  BackupCopy& operator=(const BackupCopy&) = delete;

  // Copies the regular file source into a new hidden file in the folder of the backup (the end
  // of backupPath's links, followed as ResolveLinks does), synced, with the source's permission
  // bits (never an execute bit, always the owner's read and write) and, where this process may,
  // its owner and group, and puts it in place as the backup (durably). A backup that was there
  // is kept aside under the copy's hidden name until Commit or the destructor. Anything but
  // kDone leaves the backup's name as it was and nothing behind; what is at backupPath is only
  // ever replaced when it is a regular file.
  BackupResult Prepare(const std::string& source, const std::string& backupPath);

  // The save went through: the backup kept aside is removed.
  BackupResult Commit();

  bool IsPrepared() const { return m_prepared; }

 private:
  void Finish(bool saved);

  bool m_prepared = false;
  int m_olderFd = -1;                          // the backup kept aside, locked while it lives
  std::string m_older;                         // its hidden name, or empty when there was no backup
  uint64_t m_madeDevice = 0, m_madeInode = 0;  // the backup made of the copy
  std::string m_target;                        // the backup's name (links resolved)
  std::string m_folder;                        // its folder
  std::string m_source;                        // the file copied, and what it was then
  uint64_t m_sourceDevice = 0, m_sourceInode = 0;
  int64_t m_sourceSize = 0, m_sourceSeconds = 0, m_sourceNanoseconds = 0;
};

// Swaps the regular file `file` (links already resolved by the caller) with its backup, so that
// the file holds what the backup held and the backup what the file held. Where the file system
// can exchange two names in one step (renameat2 RENAME_EXCHANGE) that is done; elsewhere
// synced copies are renamed, the backup first, so that the file always holds one whole version.
// Without a file the backup is renamed to it. kNoBackup when there is no backup.
//
// Only a backup that belongs to the file's owner, to this process's user or to root is taken
// (kStrangersFile otherwise: another user may have planted it in a shared folder before the
// first save); and, when check is given, only one whose content (read through the descriptor
// that the swap then moves, at most limit bytes) check accepts (kRejected otherwise, also for
// a larger one). Nothing is changed unless the result is kDone.
using BackupCheck = std::function<bool(const std::string& content)>;
BackupResult SwapWithBackup(const std::string& file, const std::string& backupPath,
                            const BackupCheck& check = {}, uint64_t limit = uint64_t{64} << 20);

// Test hook: with true, SwapWithBackup works as on a file system that cannot exchange names.
void SetNameExchangeUnsupportedForTesting(bool unsupported);

}  // namespace platform
