// Where the settings live and how they are loaded and saved.
//
// The settings file is "ctlk470.datx" in the first usable folder of: the per-user folder
// ($XDG_CONFIG_HOME or ~/.config) + "QOR/CtlK470/", the all-users folder (/var/lib) +
// "QOR/CtlK470/", the executable's folder. When none of them can take the file at save time,
// the per-user folder is made (mode 0700), as Linux programs make their own folder. On a
// machine without that file the old program's "CtlK470.dat" beside the executable is imported
// once. Loading only reads; a run holds a lock on its settings file, so that two runs never
// overwrite each other's changes; only regular files are read or replaced.
#include <cerrno>
#include <exception>
#include <vector>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/termination_signals.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"

std::string CCtlK470App::GetSettingsFolder(bool common) {
  std::string result;
  std::string base = common ? platform::CommonDataFolder() : platform::PerUserDataFolder();
  if (!base.empty()) {
    if (base.back() != '/') base += '/';
    result = base + kSettingsSubfolder;
    if (!IsUsableFolder(result)) result.clear();
  }
  if (result.empty() && !common) result = GetSettingsFolder(true);
  if (result.empty()) result = m_exeFolder;
  return result;
}

bool CCtlK470App::IsUsableFolder(const std::string& path) {
  return platform::IsWritableDirectory(path);
}

bool CCtlK470App::FileExists(const std::string& path) { return platform::FileStatusExists(path); }

std::string CCtlK470App::SettingsPath() {
  return m_settingsFile.empty() ? GetSettingsFolder(false) + kSettingsFileName : m_settingsFile;
}

std::string CCtlK470App::SaveFolder() {
  std::string folder = GetSettingsFolder(false);
  if (IsUsableFolder(folder)) return folder;
  std::string base = platform::PerUserDataFolder();
  if (base.empty()) return folder;
  if (base.back() != '/') base += '/';
  std::string own = base + kSettingsSubfolder;
  return platform::MakeFolders(own, 0700) ? own : folder;
}

bool CCtlK470App::LockSettings(const std::string& path) {
  if (path == m_lockedPath) return true;
  m_lockedPath.clear();
  // The lock sits beside the file a save replaces, the end of the path's links, as the backup
  // does: runs that name one settings file by a link and by its own name share one lock.
  std::string target;
  std::string locked = path;
  if (platform::ResolveLinks(path, target) == platform::LinkCheck::kResolved) locked = target;
  // A name too long to take ".lock" gets a shortened lock name of its own.
  std::string lockPath =
      platform::FolderOf(locked) + platform::SideFileName(platform::NameOf(locked), ".lock", 0);
  switch (m_settingsLock.Acquire(lockPath)) {
    case platform::RunLock::Result::kLocked:
      m_lockedPath = path;
      return true;
    case platform::RunLock::Result::kInUse:
      platform::ShowMessage(platform::FormatText(app::msg::kSettingsInUse, path.c_str()));
      return false;
    case platform::RunLock::Result::kNotALockFile:
      platform::ShowMessage(
          platform::FormatText(app::msg::kSettingsLockPlanted, path.c_str(), lockPath.c_str()));
      return false;
    case platform::RunLock::Result::kCannotMake:
      // No settings file there and none can be made there by this user: there is nothing to
      // keep other runs off, and a save goes to a folder of its own, locked then.
      if (!FileExists(path)) return true;
      break;
    case platform::RunLock::Result::kCannotLock:
      break;
  }
  platform::ShowMessage(platform::FormatText(app::msg::kCannotLockSettings, path.c_str(),
                                             lockPath.c_str(), m_settingsLock.ErrorText().c_str()));
  return false;
}

bool CCtlK470App::IsSettingsFileAcceptable(const std::string& path, platform::FileProbe& probe,
                                           std::string& target) {
  const char* refusal = nullptr;
  switch (platform::ResolveLinks(path, target)) {
    case platform::LinkCheck::kResolved:
      break;
    case platform::LinkCheck::kUntrustedLink:
      refusal = app::msg::kSettingsStrangersLink;
      break;
    case platform::LinkCheck::kTooManyLinks:
      refusal = app::msg::kSettingsNotRegular;
      break;
  }
  if (!refusal) {
    probe = platform::ProbeFile(path);
    if (probe.kind == platform::FileKind::kDirectory || probe.kind == platform::FileKind::kOther) {
      refusal = app::msg::kSettingsNotRegular;
    }
  }
  if (!refusal) return true;
  RefuseOnce(refusal, path);
  return false;
}

void CCtlK470App::RefuseOnce(const char* message, const std::string& path) {
  if (m_refusedPaths.insert(path).second) {
    platform::ShowMessage(platform::FormatText(message, path.c_str()));
  }
}

void CCtlK470App::LoadSettings() {
  m_settingsUnreadable = false;
  m_settingsMissing = false;
  m_settingsFromLegacy = false;
  std::string path;
  try {
    path = SettingsPath();
    int code = 0;
    int error = 0;  // the system's reason, when the file could not be read
    std::vector<settings::BadValue> badValues;
    // One open reads the file and checks what it opened, so nothing can be swapped in between
    // a check and the read (a FIFO, a link to /dev/zero).
    std::string content;
    platform::ReadCheck read = platform::ReadRegularFile(path, kMaxSettingsFileSize, content);
    switch (read) {
      case platform::ReadCheck::kRead: {
        CResFile store(path, content);
        code = store.GetError();
        if (code == 0) {
          XmlElement* conds = store.FindResourceElement(kCondsResource, false, false, 0);
          code = conds
                     ? settings::ReadCondsXml(conds, kFullScale, m_conds, kChannelCount, &badValues)
                     : settings::kNoCondsElement;
        }
        m_settingsUnreadable = code != 0;
        break;
      }
      case platform::ReadCheck::kNotRegular:
        m_settingsUnreadable = true;
        RefuseOnce(app::msg::kSettingsNotRegular, path);
        return;
      case platform::ReadCheck::kStrangersLink:
        m_settingsUnreadable = true;
        RefuseOnce(app::msg::kSettingsStrangersLink, path);
        return;
      case platform::ReadCheck::kTooLarge:
        code = res::kResFileError;  // larger than any file the program writes: damaged
        error = EFBIG;
        m_settingsUnreadable = true;
        break;
      case platform::ReadCheck::kUnreadable:
        code = res::kResNotResourceFile;
        error = errno;
        m_settingsUnreadable = true;
        break;
      case platform::ReadCheck::kMissing:
        m_settingsMissing = true;
        if (!m_settingsFile.empty()) {
          code = res::kResNotApplicable;  // a setup's file is new: no import of older settings
        } else {
          m_settingsFromLegacy = true;
          code = ImportLegacySettings(badValues);
          if (code == kLegacyRefused) return;
        }
        break;
    }
    if (code != 0 && m_settingsMissing) {
      // No settings yet is no failure: the panel run says what its first run says; the
      // script options say so in a note of their own.
      if (m_mode == RunMode::kPanel) {
        platform::ShowNotice(platform::FormatText(app::msg::kCannotReadSettings, code),
                             platform::FormatText(app::msg::kDetailFirstRun, path.c_str()));
      }
    } else if (code != 0) {
      // Older settings beside the program that cannot be imported: that file is named.
      platform::ShowMessage(
          platform::FormatText(app::msg::kCannotReadSettings, code),
          m_settingsFromLegacy
              ? SettingsDetail(m_exeFolder + kLegacyBaseName + "." + kLegacyType, 0, 0)
              : SettingsDetail(path, code, error));
    }
    for (const settings::BadValue& bad : badValues) {
      platform::ShowMessage(platform::FormatText(app::msg::kValueNotFinite, bad.channel,
                                                 bad.field.c_str(), bad.text.c_str()));
    }
  } catch (const std::exception& e) {
    m_settingsUnreadable = true;
    platform::ShowMessage(
        platform::FormatText(app::msg::kLoadException, platform::ErrorText(e).c_str()),
        SettingsDetailAfter(path));
  }
}

int CCtlK470App::ImportLegacySettings(std::vector<settings::BadValue>& badValues) {
  std::string legacy = m_exeFolder + kLegacyBaseName + "." + kLegacyType;
  // Only to choose the message: the store's own open takes nothing but a regular file and
  // never waits on a FIFO, whatever is there by then.
  platform::FileKind kind = platform::ProbeFile(legacy).kind;
  if (kind == platform::FileKind::kDirectory || kind == platform::FileKind::kOther) {
    m_settingsUnreadable = true;
    m_settingsMissing = false;
    RefuseOnce(app::msg::kLegacyNotRegular, legacy);
    return kLegacyRefused;
  }
  // Older settings that are there but cannot be imported are damaged settings, not none.
  m_settingsMissing = kind == platform::FileKind::kMissing;
  CResFile file(legacy.c_str(), false, kLegacyType, true, false, true);
  int code = file.GetError();
  if (code == 0) {
    code = settings::ReadCondsLegacy(file, kFullScale, m_conds, kChannelCount, &badValues);
  }
  m_settingsUnreadable = code != 0 && !m_settingsMissing;
  return code;
}

bool CCtlK470App::SaveSettings() {
  // A signal that arrives during the save waits until it is done: the settings and NAME~ are
  // never left half way.
  platform::TerminationSignalsHeld held;
  std::string path;
  try {
    path = m_settingsFile.empty() ? SaveFolder() + kSettingsFileName : m_settingsFile;
    // The save may go to a folder made just now: that file is locked as well.
    if (!LockSettings(path)) return false;
    platform::FileProbe probe;
    std::string target;
    if (!IsSettingsFileAcceptable(path, probe, target)) return false;
    // The settings file is the user's own: one they cannot read or write (mode 000 after a
    // mishap) is made readable and writable again, keeping the other bits.
    platform::AddPermissionBits(target, 0600);
    platform::BackupCopy backup;
    PrepareBackup(target, backup);
    errno = 0;
    CResFile store(path, true, true, false);
    if (store.GetError() != 0) {
      int error = errno;
      platform::ShowMessage(platform::FormatText(app::msg::kCannotCreateSettings, store.GetError()),
                            SettingsDetail(path, store.GetError(), error));
      return false;
    }
    XmlElement* conds = store.FindResourceElement(kCondsResource, true, true, 0);
    int code = conds ? settings::WriteCondsXml(conds, kFullScale, m_conds, kChannelCount)
                     : settings::kNoCondsElement;
    if (code != 0) platform::ShowMessage(platform::FormatText(app::msg::kSaveFailed, code));
    // The document is written whatever the step above gave; a file that cannot be written is
    // reported, and the old file is then left as it was.
    errno = 0;
    int closed = store.Close();
    int error = errno;
    if (closed != 0 && code == 0) {
      platform::ShowMessage(platform::FormatText(app::msg::kSaveFailed, closed),
                            SettingsDetail(path, closed, error));
    }
    if (closed == 0) CommitBackup(target, backup);
    return closed == 0;
  } catch (const std::exception& e) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kSaveException, platform::ErrorText(e).c_str()),
        SettingsDetailAfter(path));
  }
  return false;
}
