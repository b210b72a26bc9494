// The command line: the panel run without options; --list [--json], --apply, --set, --import
// and --undo for scripts and test rigs; --settings FILE to use one settings file per setup;
// -q/--quiet for scripts; -h/--help and -V/--version. Options that take a value take it
// attached too (--settings=FILE); "--" ends the options.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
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
    "usage: ctlk470 [-q] [--settings FILE] [--list [--json] | --apply]\n"
    "       ctlk470 [-q] [--settings FILE] --set CHANNEL FIELD=VALUE... [--set ...]\n"
    "       ctlk470 [-q] [--settings FILE] --import FILE|- | --undo\n"
    "       ctlk470 -h|--help | -V|--version";

const char* const kHelp =
    "ctlk470 - adjust the K470 signal conditioners on up to 32 channels\n"
    "\n"
    "usage: ctlk470 [-q] [--settings FILE] [--list [--json] | --apply]\n"
    "       ctlk470 [-q] [--settings FILE] --set CHANNEL FIELD=VALUE... [--set ...]\n"
    "       ctlk470 [-q] [--settings FILE] --import FILE|- | --undo\n"
    "       ctlk470 -h|--help | -V|--version\n"
    "\n"
    "Without options: loads the saved channel settings, loads the conditioner\n"
    "library libqorcond.so, sends each channel that has a conditioner its settings\n"
    "and opens the library's control panel. When the panel is closed and a\n"
    "conditioner was found, the settings are saved.\n"
    "\n"
    "  --list           print the saved settings of the 32 channels as a table (the\n"
    "                   conditioner library is not loaded)\n"
    "  --json           with --list: the same as JSON, one object per channel\n"
    "  --apply          send each channel that has a conditioner its saved settings\n"
    "                   and end, without the panel and without saving (as after a\n"
    "                   power cycle)\n"
    "  --set CHANNEL FIELD=VALUE...\n"
    "                   change fields of one channel (0 to 31), save, and send the\n"
    "                   channel its record; fields as --list --json names them:\n"
    "                   units scale offset gain offs mode source lfilt hfilt lfset\n"
    "                   hfset feat0..feat7. Several --set groups are one change and\n"
    "                   one save\n"
    "  --import FILE    take the channels in FILE (- for standard input), JSON as\n"
    "                   --list --json prints it: all 32 channels or some, all fields\n"
    "                   or some; save, and send every channel that has a conditioner\n"
    "                   its record\n"
    "  --undo           put the previous settings back (the current ones become the\n"
    "                   previous ones, so a second --undo redoes) and send them\n"
    "  --settings FILE  use FILE instead of the settings folders (made by the first\n"
    "                   save; no import of older settings)\n"
    "  -q, --quiet      for scripts: no line per channel sent and no notes, only the\n"
    "                   failures (and that the conditioners are simulated)\n"
    "  -h, --help       this text\n"
    "  -V, --version    the program's version\n"
    "An option's value may also be attached: --settings=FILE, --import=FILE,\n"
    "--set=CHANNEL. -- ends the options.\n"
    "\n"
    "The conditioner library libqorcond.so is looked for beside the program, then\n"
    "through the loader's search (LD_LIBRARY_PATH, the system's library folders),\n"
    "then as the file that library= names in /etc/ctlk470/ctlk470.conf, and last as\n"
    "the simulated library of the ctlk470-sim package; a run on the simulation says\n"
    "so.\n"
    "\n"
    "The settings are ctlk470.datx in the machine's folder /var/lib/QOR/CtlK470/\n"
    "where it exists (root and group ctlk470 change them, other users read them),\n"
    "else in the first existing, writable folder of:\n"
    "  $XDG_CONFIG_HOME/QOR/CtlK470/ (unset or relative: ~/.config/QOR/CtlK470/)\n"
    "  the program's own folder (never one under /usr)\n"
    "When none of them can take the file, root's run makes the machine's folder and\n"
    "another user's run the per-user folder (mode 0700).\n"
    "Settings of older versions are imported once from CtlK470.dat beside the\n"
    "program.\n"
    "Every save that replaces the settings keeps the previous ones beside them as\n"
    "ctlk470.datx~ (FILE~ for --settings FILE), for --undo.\n"
    "\n"
    "One settings file has one run at a time (the panel, --apply): a second run\n"
    "says the settings are in use and ends. Only regular files are read or\n"
    "replaced; FIFOs, devices, folders and links that another user planted in a\n"
    "shared sticky folder are reported and left alone.\n"
    "\n"
    "Examples:\n"
    "  ctlk470 --list --json > channels.json\n"
    "  ctlk470 --settings ~/rig/strain.datx          # the panel over one setup\n"
    "  ctlk470 --settings ~/rig/strain.datx --apply  # restore it without a screen\n"
    "  ctlk470 --set 3 gain=10 units=mV\n"
    "  ctlk470 --list --json > strain.json; ctlk470 --import strain.json\n"
    "  ctlk470 --undo\n"
    "\n"
    "--set, --import and --undo send nothing without the library or to a channel\n"
    "without a conditioner; they save, say so on standard error and count it no\n"
    "failure.\n"
    "\n"
    "Exit status: 0 when no failure message was shown, 1 otherwise (also when\n"
    "standard output could not be written), 69 for a panel run or --apply without\n"
    "a K470 conditioner library, 64 for a bad command line (with --set and --import\n"
    "also a bad field, value or channel, or malformed JSON; the settings are then\n"
    "left as they were).\n";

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
  bool quiet = false;
  std::string importName;
  bool importing = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--") {
      // The end of the options; the program takes no other arguments.
      if (i + 1 < args.size()) return Usage("unexpected argument '" + args[i + 1] + "'");
      break;
    }
    // --OPTION=VALUE is --OPTION VALUE.
    std::optional<std::string> attached;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      attached = arg.substr(equals + 1);
      arg.resize(equals);
    }
    bool takesValue = arg == "--set" || arg == "--import" || arg == "--settings";
    if (attached && !takesValue) {
      bool known = arg == "--help" || arg == "--version" || arg == "--list" || arg == "--json" ||
                   arg == "--apply" || arg == "--undo" || arg == "--quiet";
      if (known) return Usage(arg + " takes no value");
      return Usage("unknown argument '" + args[i] + "'");
    }
    // The value of an option that takes one: attached, or the next argument.
    std::string value;
    bool hasValue = true;
    if (attached) {
      value = *attached;
    } else if (takesValue && i + 1 < args.size()) {
      value = args[++i];
    } else {
      hasValue = false;
    }
    if (arg == "--help" || arg == "-h") {
      if (args.size() != 1) return Usage(arg + " takes nothing else");
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (arg == "--version" || arg == "-V") {
      if (args.size() != 1) return Usage(arg + " takes nothing else");
      std::printf("ctlk470 %s\n", CTLK470_VERSION);
      return kExitOk;
    }
    if (arg == "--list") {
      list = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--apply") {
      apply = true;
    } else if (arg == "--quiet" || arg == "-q") {
      quiet = true;
    } else if (arg == "--undo") {
      // One run goes back one save; a second --undo would be a redo, so two are no one step.
      if (undo) return Usage("--undo may be given once (a second --undo redoes)");
      undo = true;
    } else if (arg == "--set") {
      if (!hasValue) return Usage("--set needs CHANNEL FIELD=VALUE...");
      std::vector<std::string> assignments;
      // FIELD=VALUE arguments up to the next option (a field name never starts with '-').
      while (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
        assignments.push_back(args[++i]);
      }
      std::string why = app::ReadSetGroup(value, assignments, m_change);
      if (!why.empty()) return Usage(why);
      set = true;
    } else if (arg == "--import") {
      if (!hasValue || value.empty()) {
        return Usage("--import needs a FILE (or - for standard input)");
      }
      if (importing) return Usage("--import may be given once");
      importName = value;
      importing = true;
    } else if (arg == "--settings") {
      if (!hasValue || value.empty()) return Usage("--settings needs a FILE");
      if (!m_settingsFile.empty()) return Usage("--settings may be given once");
      m_settingsFile = value;
      if (platform::ProbeFile(m_settingsFile).kind == platform::FileKind::kDirectory) {
        return Usage("'" + m_settingsFile + "' is a folder, not a settings file");
      }
    } else {
      return Usage("unknown argument '" + arg + "'");
    }
  }
  if (json && !list) return Usage("--json goes with --list");
  if (list && apply) return Usage("--list and --apply do not go together");
  if (int(list) + int(apply) + int(set) + int(importing) + int(undo) > 1) {
    return Usage("--list, --apply, --set, --import and --undo do not go together");
  }
  platform::SetNotesQuiet(quiet);
  if (importing) {
    int status = ReadImport(importName);
    if (status >= 0) return status;
  }
  m_mode = list               ? (json ? RunMode::kListJson : RunMode::kList)
           : apply            ? RunMode::kApply
           : set || importing ? RunMode::kChange
           : undo             ? RunMode::kUndo
                              : RunMode::kPanel;
  return -1;
}
