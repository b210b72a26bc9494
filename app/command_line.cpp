// The command line: the panel run without options; --list [--json], --apply, --set, --import
// and --undo for scripts and test rigs; --settings FILE to use one settings file per setup;
// --help and --version.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ctlk470_app.h"
#include "app/messages.h"
#include "platform/input_file.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "settings/channel_fields.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

const char* const kUsage =
    "usage: ctlk470 [--settings FILE] [--list [--json] | --apply]\n"
    "       ctlk470 [--settings FILE] --set CHANNEL FIELD=VALUE... [--set CHANNEL ...]\n"
    "       ctlk470 [--settings FILE] --import FILE|- | --undo\n"
    "       ctlk470 --help | --version";

const char* const kHelp =
    "ctlk470 - adjust the K470 signal conditioners on up to 32 channels\n"
    "\n"
    "usage: ctlk470 [--settings FILE] [--list [--json] | --apply]\n"
    "       ctlk470 [--settings FILE] --set CHANNEL FIELD=VALUE... [--set CHANNEL ...]\n"
    "       ctlk470 [--settings FILE] --import FILE|- | --undo\n"
    "       ctlk470 --help | --version\n"
    "\n"
    "Without options: loads the saved channel settings, loads the conditioner library\n"
    "libqorcond.so (beside the program, else through the normal library search), sends each\n"
    "channel that has a conditioner its settings and opens the library's control panel. When\n"
    "the panel is closed and a conditioner was found, the settings are saved.\n"
    "\n"
    "  --list           print the saved settings of the 32 channels as a table (the\n"
    "                   conditioner library is not loaded)\n"
    "  --json           with --list: the same as JSON, one object per channel\n"
    "  --apply          send each channel that has a conditioner its saved settings and end,\n"
    "                   without the panel and without saving (as after a power cycle)\n"
    "  --set CHANNEL FIELD=VALUE...\n"
    "                   change fields of one channel (0 to 31), save, and send the channel\n"
    "                   its record; fields as --list --json names them: units scale offset\n"
    "                   gain offs mode source lfilt hfilt lfset hfset feat0..feat7. Several\n"
    "                   --set groups are one change and one save\n"
    "  --import FILE    take the channels in FILE (- for standard input), JSON as --list\n"
    "                   --json prints it: all 32 channels or some, all fields or some;\n"
    "                   save, and send every channel that has a conditioner its record\n"
    "  --undo           put the previous settings back (the current ones become the\n"
    "                   previous ones, so a second --undo redoes) and send them\n"
    "  --settings FILE  use FILE instead of the settings folders (made by the first save;\n"
    "                   no import of older settings)\n"
    "  --help, --version\n"
    "\n"
    "The settings are ctlk470.datx in the machine's folder /var/lib/QOR/CtlK470/\n"
    "where it exists (root and group ctlk470 change them, other users read them),\n"
    "else in the first existing, writable folder of:\n"
    "  $XDG_CONFIG_HOME/QOR/CtlK470/ (unset or relative: ~/.config/QOR/CtlK470/)\n"
    "  the program's own folder (never one under /usr)\n"
    "When none of them can take the file, root's run makes the machine's folder and\n"
    "another user's run the per-user folder (mode 0700).\n"
    "Settings of older versions are imported once from CtlK470.dat beside the program.\n"
    "Every save that replaces the settings keeps the previous ones beside them as\n"
    "ctlk470.datx~ (FILE~ for --settings FILE), for --undo.\n"
    "\n"
    "One settings file has one run at a time (the panel, --apply): a second run says the\n"
    "settings are in use and ends. Only regular files are read or replaced; FIFOs, devices,\n"
    "folders and links that another user planted in a shared sticky folder are reported and\n"
    "left alone.\n"
    "\n"
    "Examples:\n"
    "  ctlk470 --list --json > channels.json\n"
    "  ctlk470 --settings ~/rig/strain.datx          # the panel over one setup's settings\n"
    "  ctlk470 --settings ~/rig/strain.datx --apply  # restore that setup without a screen\n"
    "  ctlk470 --set 3 gain=10 units=mV\n"
    "  ctlk470 --list --json > strain.json; ctlk470 --import strain.json\n"
    "  ctlk470 --undo\n"
    "\n"
    "--set, --import and --undo send nothing without the library or to a channel without a\n"
    "conditioner; they save, say so on standard error and count it no failure.\n"
    "\n"
    "Exit status: 0 when no failure message was shown, 1 otherwise (also when standard\n"
    "output could not be written), 64 for a bad command line (with --set and --import also\n"
    "a bad field, value or channel, or malformed JSON; the settings are then left as they\n"
    "were).\n";

// A refusal quotes what it was given (a field, a value, a key of the JSON text), which may hold
// control characters: they are shown as PrintableText writes them, never sent to the terminal.
int Usage(const std::string& why) {
  std::fprintf(stderr, "ctlk470: %s\n%s\n", settings::PrintableText(why).c_str(), kUsage);
  return kExitUsage;
}

}  // namespace

int CCtlK470App::ReadImport(const std::string& name) {
  std::string text;
  std::string shown = name == "-" ? "standard input" : name;
  if (!platform::ReadCommandInput(name, kMaxSettingsFileSize, text)) {
    platform::ShowMessage(
        platform::FormatText(app::msg::kImportUnreadable, shown.c_str(), std::strerror(errno)));
    return kExitFailure;
  }
  std::string why = app::ReadImportJson(text, m_change);
  if (!why.empty()) {
    std::fprintf(stderr, "ctlk470: %s:%s; nothing was changed\n",
                 settings::PrintableText(shown).c_str(), settings::PrintableText(why).c_str());
    return kExitUsage;
  }
  m_importing = true;
  return -1;
}

int CCtlK470App::HandleCommandLine(int argc, char** argv) {
  bool list = false;
  bool json = false;
  bool apply = false;
  bool set = false;
  bool undo = false;
  const char* importName = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      if (argc != 2) return Usage("--help takes nothing else");
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (arg == "--version") {
      if (argc != 2) return Usage("--version takes nothing else");
      std::printf("ctlk470 %s\n", CTLK470_VERSION);
      return kExitOk;
    }
    if (arg == "--list") {
      list = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--apply") {
      apply = true;
    } else if (arg == "--undo") {
      // One run goes back one save; a second --undo would be a redo, so two are no one step.
      if (undo) return Usage("--undo may be given once (a second --undo redoes)");
      undo = true;
    } else if (arg == "--set") {
      if (i + 1 >= argc) return Usage("--set needs CHANNEL FIELD=VALUE...");
      std::string channel = argv[++i];
      std::vector<std::string> assignments;
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
        assignments.push_back(argv[++i]);
      }
      std::string why = app::ReadSetGroup(channel, assignments, m_change);
      if (!why.empty()) return Usage(why);
      set = true;
    } else if (arg == "--import") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return Usage("--import needs a FILE (or - for standard input)");
      }
      if (importName) return Usage("--import may be given once");
      importName = argv[++i];
    } else if (arg == "--settings") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage("--settings needs a FILE");
      if (!m_settingsFile.empty()) return Usage("--settings may be given once");
      m_settingsFile = argv[++i];
      if (platform::ProbeFile(m_settingsFile).kind == platform::FileKind::kDirectory) {
        return Usage("'" + m_settingsFile + "' is a folder, not a settings file");
      }
    } else {
      return Usage("unknown argument '" + arg + "'");
    }
  }
  if (json && !list) return Usage("--json goes with --list");
  if (list && apply) return Usage("--list and --apply do not go together");
  if (int(list) + int(apply) + int(set) + int(importName != nullptr) + int(undo) > 1) {
    return Usage("--list, --apply, --set, --import and --undo do not go together");
  }
  if (importName) {
    int status = ReadImport(importName);
    if (status >= 0) return status;
  }
  m_mode = list                ? (json ? RunMode::kListJson : RunMode::kList)
           : apply             ? RunMode::kApply
           : set || importName ? RunMode::kChange
           : undo              ? RunMode::kUndo
                               : RunMode::kPanel;
  return -1;
}
