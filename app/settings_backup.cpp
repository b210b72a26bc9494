// The previous settings, kept as NAME~ beside the settings file by every save that replaces
// it, and --undo, which swaps them back.
//
// The backup sits beside the file a save really replaces (the end of the settings path's
// links) and gets the checks the settings file gets: only a regular file is replaced, a link
// that another user planted in a shared folder is never followed, and a FIFO, device or folder
// there is reported and left alone. It keeps the settings file's permission bits.
#include <cerrno>
#include <cstring>
#include <exception>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/termination_signals.h"
#include "resfile/res_file.h"

namespace {

// Longest file name the file systems we run on take.
constexpr size_t kMaxNameBytes = 255;

}  // namespace

std::string CCtlK470App::BackupPath(const std::string& target) { return target + "~"; }

bool CCtlK470App::ReportBackup(platform::BackupResult result, const std::string& path) {
  const char* text = nullptr;
  switch (result) {
    case platform::BackupResult::kDone:
      return true;
    case platform::BackupResult::kNoBackup:
      text = app::msg::kNoBackup;
      break;
    case platform::BackupResult::kStrangersLink:
      text = app::msg::kBackupStrangersLink;
      break;
    case platform::BackupResult::kNotRegular:
      text = app::msg::kBackupNotRegular;
      break;
    case platform::BackupResult::kStrangersFile:
      text = app::msg::kBackupStrangersFile;
      break;
    case platform::BackupResult::kRejected:
      text = app::msg::kUndoOfUnreadable;
      break;
    case platform::BackupResult::kFailed:
      platform::ShowMessage(
          platform::FormatText(app::msg::kBackupFailed, path.c_str(), std::strerror(errno)));
      return false;
  }
  platform::ShowMessage(platform::FormatText(text, path.c_str()));
  return false;
}

bool CCtlK470App::PrepareBackup(const std::string& target, platform::BackupCopy& backup) {
  platform::FileProbe probe = platform::ProbeFile(target);
  if (probe.kind != platform::FileKind::kRegular) return true;  // nothing is replaced
  std::string backupPath = BackupPath(target);
  // A name that leaves no room for the "~" is saved without a backup: no such file can exist.
  if (platform::NameOf(backupPath).size() > kMaxNameBytes) return true;
  return ReportBackup(backup.Prepare(target, backupPath), backupPath);
}

void CCtlK470App::CommitBackup(const std::string& target, platform::BackupCopy& backup) {
  if (backup.IsPrepared()) ReportBackup(backup.Commit(), BackupPath(target));
}

bool CCtlK470App::ReadsAsSettings(const std::string& path, const std::string& content) {
  try {
    CResFile store(path, content);
    return store.GetError() == 0 &&
           store.FindResourceElement(kCondsResource, false, false, 0) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

std::string CCtlK470App::BackupHint(const std::string& path) {
  std::string target = path;
  if (platform::ResolveLinks(path, target) != platform::LinkCheck::kResolved) return std::string();
  std::string backupPath = BackupPath(target);
  std::string content;
  if (platform::ReadRegularFile(backupPath, kMaxSettingsFileSize, content) !=
          platform::ReadCheck::kRead ||
      !ReadsAsSettings(backupPath, content)) {
    return std::string();
  }
  std::string undo = m_settingsFile.empty() ? "ctlk470 --undo"
                                            : "ctlk470 --settings " + m_settingsFile + " --undo";
  if (platform::ProbeFile(target).kind != platform::FileKind::kRegular) {
    return platform::FormatText(app::msg::kBackupHintOnceRemoved, backupPath.c_str(),
                                target.c_str(), undo.c_str());
  }
  return platform::FormatText(app::msg::kBackupHint, backupPath.c_str(), undo.c_str());
}

bool CCtlK470App::RefuseUnreadable(const char* message) {
  if (!m_settingsUnreadable) return false;
  if (m_settingsRefused) return true;  // the refusal named the file and why
  std::string path = SettingsPath();
  platform::ShowMessage(platform::FormatText(message, path.c_str()), BackupHint(path));
  return true;
}

void CCtlK470App::RunUndo() {
  std::string path = SettingsPath();
  if (!LockSettings(path)) return;
  platform::FileProbe probe;
  std::string target;
  if (!IsSettingsFileAcceptable(path, probe, target)) return;
  std::string backupPath = BackupPath(target);
  if (!IsMachineFileAcceptable(backupPath)) return;
  platform::BackupResult swapped;
  {
    platform::TerminationSignalsHeld held;
    // Only settings go back in place: a damaged backup would leave the good settings, swapped
    // into NAME~, to be lost by the next save.
    swapped = platform::SwapWithBackup(
        target, backupPath,
        [&](const std::string& content) { return ReadsAsSettings(backupPath, content); },
        kMaxSettingsFileSize);
  }
  if (swapped == platform::BackupResult::kFailed) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kUndoFailed, backupPath.c_str(), std::strerror(errno)));
    return;
  }
  if (!ReportBackup(swapped, backupPath)) return;
  int shown = platform::MessagesShown();
  LoadSettings();
  // Records that did not load as they are in the file are not sent.
  if (platform::MessagesShown() != shown) return;
  std::array<bool, kChannelCount> all;
  all.fill(true);
  Sent sent = SendRecords(all, false, nullptr);
  for (const std::string& note : sent.notes) Note(note);
}
