// Where the settings live and how they are loaded and saved.
//
// The conditioners belong to the machine: where the machine's settings folder (the all-users
// folder /var/lib + "QOR/CtlK470/") exists, its "ctlk470.datx" is the settings file of every
// run that names no --settings file. Root and the members of the folder's group change it;
// other users read it. The group may change settings, not become root: in that folder no link
// is followed and only regular files of root's or of a member are taken. Elsewhere the file
// is in the first usable folder of: the per-user folder ($XDG_CONFIG_HOME or ~/.config) +
// "QOR/CtlK470/", the executable's folder (never a program folder under /usr). When none of
// them can take the file at save time, root's run makes the machine's folder and another
// user's run the per-user folder (mode 0700), as Linux programs make their own folder. On a
// machine without that file the old program's "CtlK470.dat" beside the executable is imported
// once. Loading only reads; a run holds a lock on its settings file, so that two runs never
// overwrite each other's changes; only regular files are read or replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "app/value_reports.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/termination_signals.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"

namespace {

// The per-user settings folder, or empty when there is no per-user folder.
std::string PerUserSettingsFolder() {
  std::string base = platform::PerUserDataFolder();
  if (base.empty()) return base;
  if (base.back() != '/') base += '/';
  return base + kSettingsSubfolder;
}

// A program folder under /usr is never a settings folder: the file system hierarchy keeps
// /usr read-only, and root's run would write beside the installed program.
bool IsProgramFolder(const std::string& folder) { return folder.rfind("/usr/", 0) == 0; }

// The path in a form that compares as text: absolute, no "." or ".." or doubled '/'.
std::string NormalPath(const std::string& path) {
  return std::filesystem::path(platform::AbsolutePath(path)).lexically_normal().string();
}

}  // namespace

std::string CCtlK470App::MachineFolder() const {
  std::string base = platform::CommonDataFolder();
  if (base.empty()) return base;
  if (base.back() != '/') base += '/';
  return base + kSettingsSubfolder;
}

std::string CCtlK470App::GetSettingsFolder(bool common) {
  // The machine's folder, where it exists, comes first for every user (whether they may write
  // it or not): otherwise a user who may not would see and send defaults in place of the
  // machine's settings.
  std::string machine = MachineFolder();
  if (!machine.empty() &&
      platform::UseSharedFolder(machine) != platform::SharedFolderState::kMissing) {
    if (!common) PointOutOwnSettings(machine);
    return machine;
  }
  std::string result;
  if (!common) {
    result = PerUserSettingsFolder();
    if (!result.empty() && !IsUsableFolder(result)) result.clear();
  }
  // The all-users folder is the machine's, which is not there.
  if (result.empty() && !common) result = GetSettingsFolder(true);
  if (result.empty()) result = IsProgramFolder(m_exeFolder) ? NewSettingsFolder() : m_exeFolder;
  return result;
}

std::string CCtlK470App::NewSettingsFolder() {
  std::string own = PerUserSettingsFolder();
  return ::geteuid() == 0 || own.empty() ? MachineFolder() : own;
}

void CCtlK470App::PointOutOwnSettings(const std::string& machineFolder) {
  if (m_ownSettingsPointedOut) return;
  std::string own = PerUserSettingsFolder();
  if (own.empty() || NormalPath(own) == NormalPath(machineFolder)) return;
  own += kSettingsFileName;
  platform::FileProbe probe = platform::ProbeFile(own);
  if (probe.kind != platform::FileKind::kRegular) return;
  m_ownSettingsPointedOut = true;
  std::string machineFile = machineFolder + kSettingsFileName;
  std::string note = platform::FormatText(app::msg::kNoteOwnSettings, machineFile.c_str(),
                                          own.c_str(), own.c_str());
  std::fprintf(stderr, "%s: %s\n", platform::AppName().c_str(), note.c_str());
  std::fflush(stderr);
}

bool CCtlK470App::IsMachinePath(const std::string& path) {
  std::string machine = MachineFolder();
  if (machine.empty()) return false;
  return NormalPath(platform::FolderOf(NormalPath(path))) == NormalPath(machine) ||
         platform::InSharedFolder(path);
}

std::string CCtlK470App::MachineGroupName() const {
  std::string name = m_machineGroup != 0 ? platform::GroupName(m_machineGroup) : std::string();
  return name.empty() ? std::string(kMachineGroup) : name;
}

bool CCtlK470App::IsMachineFolderSafe() {
  std::string machine = MachineFolder();
  const char* reason = nullptr;
  switch (platform::UseSharedFolder(machine, &m_machineGroup)) {
    case platform::SharedFolderState::kMissing:
    case platform::SharedFolderState::kTrusted:
      return true;
    case platform::SharedFolderState::kLink:
      reason = "a link";
      break;
    case platform::SharedFolderState::kNotAFolder:
      reason = "not a folder";
      break;
    case platform::SharedFolderState::kStrangersFolder:
      reason = "not root's (or its parent folder is not)";
      break;
    case platform::SharedFolderState::kOpenToOthers:
      reason = "open to other users' writes (or its parent folder is)";
      break;
  }
  m_machineGroup = 0;
  if (m_refusedPaths.insert(machine).second) {
    platform::ShowMessage(platform::FormatText(app::msg::kMachineFolderUnsafe, machine.c_str(),
                                               reason, MachineGroupName().c_str()));
  }
  return false;
}

bool CCtlK470App::MayChangeSettingsAt(const std::string& path) {
  if (!IsMachinePath(path)) return true;
  if (!IsMachineFolderSafe()) return false;
  if (!platform::InSharedFolder(path)) return true;  // no folder yet: root's save makes it
  // A member is a user whom the user database lists in the group, as every run checks the owner
  // of a file there, and whose process has the group. A process that has the group otherwise (a
  // service's SupplementaryGroups=, sg, a user taken out of the group since logging in) would
  // leave a lock and settings that every other run, the boot restore too, refuses as a
  // stranger's.
  if (platform::ProcessHasGroup(m_machineGroup) &&
      platform::IsGroupMember(::geteuid(), m_machineGroup) &&
      platform::IsWritableDirectory(MachineFolder())) {
    return true;
  }
  std::string group = MachineGroupName();
  platform::ShowMessage(platform::FormatText(app::msg::kMachineGroupOnly, path.c_str(),
                                             group.c_str(), group.c_str(),
                                             platform::UserName(::geteuid()).c_str()));
  return false;
}

bool CCtlK470App::IsMachineFileAcceptable(const std::string& path) {
  if (!IsMachinePath(path)) return true;
  if (!IsMachineFolderSafe()) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;  // nothing there yet
  std::string reason;
  if (S_ISLNK(st.st_mode)) {
    reason = "a link";
  } else if (!S_ISREG(st.st_mode)) {
    return true;  // a FIFO, device or folder: refused as anywhere else
  } else if (st.st_nlink != 1) {
    reason = "a file with more than one name (a hard link)";
  } else if (!platform::IsGroupMember(st.st_uid, m_machineGroup)) {
    reason = "a file of " + platform::UserName(st.st_uid) +
             ", who is neither root nor a member of the group";
  } else {
    return true;
  }
  if (m_refusedPaths.insert(path).second) {
    platform::ShowMessage(platform::FormatText(app::msg::kMachineFileRefused, path.c_str(),
                                               reason.c_str(), MachineGroupName().c_str()));
  }
  return false;
}

bool CCtlK470App::IsUsableFolder(const std::string& path) {
  return platform::IsWritableDirectory(path);
}

bool CCtlK470App::FileExists(const std::string& path) { return platform::FileStatusExists(path); }

std::string CCtlK470App::SettingsPath() {
  // Whichever file a run names, nothing in the machine's folder is followed through a link.
  platform::UseSharedFolder(MachineFolder(), &m_machineGroup);
  return m_settingsFile.empty() ? GetSettingsFolder(false) + kSettingsFileName : m_settingsFile;
}

std::string CCtlK470App::SaveFolder() {
  std::string folder = GetSettingsFolder(false);
  if (folder == MachineFolder()) {
    // Root's run makes the machine's folder again, as the package ships it: the group's.
    if (::geteuid() == 0 &&
        platform::UseSharedFolder(folder) == platform::SharedFolderState::kMissing) {
      long group = platform::GroupNumber(kMachineGroup);
      platform::MakeSharedFolder(folder, group < 0 ? 0u : static_cast<unsigned>(group));
    }
    return folder;
  }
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
  // The machine's settings are changed only by root and the group.
  if (!MayChangeSettingsAt(path) || (locked != path && !MayChangeSettingsAt(locked)) ||
      !IsMachineFileAcceptable(path) || !IsMachineFileAcceptable(locked)) {
    return false;
  }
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
  if (!IsMachineFileAcceptable(path)) return false;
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
  m_settingsRefused = false;
  m_settingsMissing = false;
  m_settingsFromLegacy = false;
  std::string path;
  try {
    path = SettingsPath();
    int code = 0;
    int error = 0;  // the system's reason, when the file could not be read
    std::vector<settings::BadValue> badValues;
    if (!IsMachineFileAcceptable(path)) {
      m_settingsUnreadable = true;
      m_settingsRefused = true;  // the refusal said why
      return;
    }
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
    app::ReportBadValues(badValues);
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
