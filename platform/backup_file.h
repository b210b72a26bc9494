// The previous version of a file kept beside it, as editors keep "NAME~".
//
// A backup is made in two steps around the save of the file itself: Prepare copies the file
// as it is into a new hidden file beside the backup (synced), the save replaces the file, and
// Commit renames the copy over the backup. A kill at any moment therefore leaves the file old
// or new and the backup never newer than the file; a save that fails leaves the backup alone.
// The hidden copies ".~bak-XXXXXX" of a run that was killed are removed by the next Prepare
// in that folder (a copy in use is locked by its run).
#pragma once

#include <string>

namespace platform {

enum class BackupResult {
  kDone,
  kNoBackup,       // SwapWithBackup: there is no backup file
  kStrangersLink,  // the backup's name is a link another user made in a shared sticky folder
  kNotRegular,     // the backup's name is a FIFO, device, folder or a loop of links
  kFailed,         // a system error; errno tells which
};

class BackupCopy {
 public:
  BackupCopy() = default;
  ~BackupCopy();  // removes a copy that was not committed
  BackupCopy(const BackupCopy&) = delete;
  BackupCopy& operator=(const BackupCopy&) = delete;

  // Copies the regular file source into a new hidden file in the folder of the backup (the end
  // of backupPath's links, followed as ResolveLinks does), synced, with the source's permission
  // bits (never an execute bit, always the owner's read and write) and, where this process may,
  // its owner and group. Nothing is replaced yet. Anything but kDone leaves nothing behind;
  // what is at backupPath is never touched.
  BackupResult Prepare(const std::string& source, const std::string& backupPath);

  // Renames the copy over the backup and makes the rename durable. The backup's name is looked
  // at again first: what is no longer a regular file or nothing is left alone (kNotRegular).
  BackupResult Commit();

  bool IsPrepared() const { return m_fd >= 0; }

 private:
  void Discard();

  int m_fd = -1;  // the copy, locked while it lives
  std::string m_copy;
  std::string m_target;
};

// Swaps the regular file `file` (links already resolved by the caller) with its backup, so that
// the file holds what the backup held and the backup what the file held. Where the file system
// can exchange two names in one step (renameat2 RENAME_EXCHANGE) that is done; elsewhere
// synced copies are renamed, the backup first, so that the file always holds one whole version.
// Without a file the backup is renamed to it. kNoBackup when there is no backup.
BackupResult SwapWithBackup(const std::string& file, const std::string& backupPath);

// Test hook: with true, SwapWithBackup works as on a file system that cannot exchange names.
void SetNameExchangeUnsupportedForTesting(bool unsupported);

}  // namespace platform
