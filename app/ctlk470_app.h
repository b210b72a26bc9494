// CCtlK470App: start here.
//
// The program has no main window. Everything happens in InitInstance(): it works out the
// executable's folder, loads the 32 channel records from the settings file, runs the
// conditioner library's control panel over them, saves them when a conditioner was found,
// and returns false so that the framework ends the program.
//
// Exactly one object exists in the program, as a global (app/the_app.cpp); tests make their own.
#pragma once

#include <array>
#include <set>
#include <string>
#include <vector>

#include "app/script_changes.h"
#include "cond/condchan.h"
#include "platform/app_base.h"
#include "platform/backup_file.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "settings/conds_settings.h"

class CCtlK470App : public platform::AppBase {
 public:
  // Every record becomes the default record for the full-scale value 5.0.
  CCtlK470App();
  ~CCtlK470App() override;

  // --list [--json], --apply, --set, --import, --undo, --settings FILE; --help and --version
  // print and end with 0; a bad command line is reported with the usage and ends with 64
  // (app/command_line.cpp).
  int HandleCommandLine(int argc, char** argv) override;

  // Folder, lock, load, panel run, save when a conditioner was found. Returns false in every
  // case; a run whose settings are in use by another run ends after saying so. --list loads
  // and prints; --apply loads and sends the records, without panel and save.
  bool InitInstance() override;

  // Loads the conditioner library, initialises it, sends each channel that has a conditioner
  // its record and opens the library's control panel over all 32 records. True when at least
  // one channel with a conditioner was found (also when a failure came after that).
  bool RunCondPanel();

  // The settings file given with --settings, or empty for the settings folders.
  std::string m_settingsFile;

  // Where the settings live and how they are read and written (app/settings_location.cpp).
  // SettingsPath is the file a run loads: the --settings file, or ctlk470.datx in the
  // settings folder.
  std::string SettingsPath();
  std::string GetSettingsFolder(bool common);
  static bool IsUsableFolder(const std::string& path);
  static bool FileExists(const std::string& path);
  void LoadSettings();
  // True when the settings file was written. A save that replaces a file keeps the file it
  // replaces as NAME~ beside it (app/settings_backup.cpp).
  bool SaveSettings();

  // Takes the lock that keeps other runs off the settings file at path, for the rest of the
  // run: every run that changes the settings or touches the conditioners (the panel run,
  // --apply) calls it first and ends when it gives false. False (after telling the user) when
  // another run holds it, or when it cannot be taken (a link, FIFO or folder planted under the
  // lock file's name, a lock file this user may not open); true without a lock only when no
  // settings file is at path and none can be made there.
  bool LockSettings(const std::string& path);

  CONDCHAN m_conds[kChannelCount];
  std::string m_exeFolder;  // ends with '/', or empty when unknown

 private:
  enum class RunMode { kPanel, kList, kListJson, kApply, kChange, kUndo };

  // --set and --import (app/script_runs.cpp): lock, load, m_change applied, save, and the
  // changed channels (--set) or all channels (--import) sent their records.
  void RunScriptChange();
  // --import FILE: reads and checks FILE into m_change (app/command_line.cpp). -1 to go on,
  // else the exit status (64 for a fault in the JSON, 1 when FILE cannot be read).
  int ReadImport(const std::string& name);
  // --undo: lock, NAME~ and the settings swapped, the restored records sent.
  void RunUndo();
  // Sends the records of the chosen channels that have a conditioner, each refusal reported
  // (kept says what happens to that channel's settings, or nullptr). A missing library, or no
  // conditioner where one was asked for (noteEach: on each chosen channel; else on all), is a
  // note, not a failure: returned (to show once the change is saved), not shown.
  struct Sent {
    std::array<bool, kChannelCount> taken{};
    std::array<bool, kChannelCount> refused{};
    std::vector<std::string> notes;
  };
  Sent SendRecords(const std::array<bool, kChannelCount>& chosen, bool noteEach, const char* kept);
  // A note on standard error: no failure.
  static void Note(const std::string& text);

  // The previous settings (app/settings_backup.cpp). BackupPath is the name they are kept
  // under beside the settings file target. PrepareBackup copies the settings file before a
  // save replaces it (false after telling the user why it cannot); CommitBackup puts the copy
  // in place once the save went through.
  static std::string BackupPath(const std::string& target);
  bool PrepareBackup(const std::string& target, platform::BackupCopy& backup);
  void CommitBackup(const std::string& target, platform::BackupCopy& backup);
  // Tells the user why the backup at path was not used; false.
  bool ReportBackup(platform::BackupResult result, const std::string& path);
  // True when the file at path reads as settings (a "Conds" element in a settings store).
  static bool ReadsAsSettings(const std::string& path, const std::string& content);
  // For settings at path that cannot be read: where the previous ones are and how to put them
  // back, when their backup reads as settings; else empty.
  std::string BackupHint(const std::string& path);
  // --list and --apply on settings that are there but cannot be read: nothing is listed or
  // sent; the user is told (with where the previous settings are). True when so.
  bool RefuseUnreadable(const char* message);
  // The line after a message about the settings file at path: which file, and why (code: the
  // store's, or the system's errno when error is not 0).
  static std::string SettingsDetail(const std::string& path, int code, int error);
  // The same after an exception: which file, or nothing when even that cannot be said (no
  // memory) or the file is not known yet.
  static std::string SettingsDetailAfter(const std::string& path) noexcept;
  // The line after "No K470 conditioner support DLL found": what was looked for where.
  static std::string LibraryDetail();

  // Checks the loaded conditioner library's type and initialises it, saying what failed.
  // True when the conditioners are ready (KillCond and FreeCondLib end them).
  bool StartConditioners();
  // The panel run (openPanel) or --apply: library, initialisation, records sent; the panel
  // when asked. True when a channel with a conditioner was found.
  bool RunConditioners(bool openPanel);
  // One line per record a channel took, a message for one it refused (kept: the settings file
  // in which that channel keeps its previous settings, or nullptr).
  void ReportSent(int channel, int code, const char* kept = nullptr);
  // --list: the 32 records as a table or as JSON on standard output (app/settings_report.cpp).
  void PrintSettings(bool json) const;

  // The folder a save writes to: the first usable one, else the per-user folder, made now.
  std::string SaveFolder();
  // True when the settings file at path may be read (load) or replaced (save): a regular
  // file or none, and no link planted by a stranger; probe then tells what it is and target
  // is the file at the end of its links. Otherwise the user is told, once.
  bool IsSettingsFileAcceptable(const std::string& path, platform::FileProbe& probe,
                                std::string& target);
  // The machine's settings folder (app/settings_location.cpp): CommonDataFolder() +
  // "QOR/CtlK470/". Where it exists it is the folder of every run that names no --settings
  // file; root and the members of its group change the settings in it, other users read them.
  std::string MachineFolder() const;
  // True when path's folder is the machine's folder (by its name or by any other path to it).
  bool IsMachinePath(const std::string& path);
  // The folder looked at again and made the platform layer's shared folder when it is safe.
  // False (after telling the user, once) when it exists but is not safe to use.
  bool IsMachineFolderSafe();
  // A changing run (panel, --apply, --set, --import, --undo) on settings at path: true outside
  // the machine's folder; inside it only for root and the members of its group (the others
  // are told how an administrator lets them in).
  bool MayChangeSettingsAt(const std::string& path);
  // True unless path is in the machine's folder and names a link, a file with more than one
  // name or a file of someone who is neither root nor a member of its group (the user is
  // then told, once).
  bool IsMachineFileAcceptable(const std::string& path);
  // The name of the machine folder's group, as the messages give it.
  std::string MachineGroupName() const;
  // The folder a save makes where there is none: root's, the machine's; another user's own.
  std::string NewSettingsFolder();
  // Tells the user, once, that their own settings file is not the one this run uses.
  void PointOutOwnSettings(const std::string& machineFolder);
  // Shows the refusal message (%s: path) the first time a path is refused.
  void RefuseOnce(const char* message, const std::string& path);
  // The one-time import of CtlK470.dat beside the executable: 0 or a code to report, or
  // kLegacyRefused when the file is no regular file (the user has been told).
  static constexpr int kLegacyRefused = 1;
  int ImportLegacySettings(std::vector<settings::BadValue>& badValues);

  RunMode m_mode = RunMode::kPanel;
  app::SettingsChange m_change;       // --set, --import
  bool m_importing = false;           // m_change came from --import: every channel is sent
  bool m_settingsUnreadable = false;  // the settings file is there but could not be read
  bool m_settingsRefused = false;     // ... because the machine's folder rules refused it
  bool m_settingsMissing = false;     // there are no settings yet (nor older ones to import)
  bool m_settingsFromLegacy = false;  // the settings came (or were to come) from CtlK470.dat
  platform::RunLock m_settingsLock;
  std::string m_lockedPath;
  std::set<std::string> m_refusedPaths;  // refusals already shown
  unsigned m_machineGroup = 0;           // the group of the machine's folder, when it is safe
  bool m_ownSettingsPointedOut = false;
};

// The settings file names and subfolder.
inline constexpr const char* kSettingsSubfolder = "QOR/CtlK470/";
// The system group whose members may change the machine's settings; root's run makes the
// machine's folder with it where it exists.
inline constexpr const char* kMachineGroup = "ctlk470";
inline constexpr const char* kSettingsFileName = "ctlk470.datx";
inline constexpr const char* kLegacyBaseName = "CtlK470";
inline constexpr const char* kLegacyType = "dat";
inline constexpr const char* kCondsResource = "Conds";
// The exit status of a panel run or --apply without a K470 conditioner library (EX_UNAVAILABLE):
// there is nothing to send the settings to. Other situations: 0, or 1 after a failure message.
inline constexpr int kExitNoLibrary = 69;
// A settings file larger than this was not written by the program: it is damaged.
inline constexpr uint64_t kMaxSettingsFileSize = uint64_t{64} << 20;
