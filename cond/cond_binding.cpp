#include "cond/cond_binding.h"

#include <cstdio>

#include "cond/library_search.h"
#include "platform/config_file.h"
#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace cond {
namespace {

struct CondLib {
  platform::LibraryHandle handle = nullptr;
  InitCondFn initCond = nullptr;
  PostLoadCondFn postLoadCond = nullptr;
  PreUnloadCondFn preUnloadCond = nullptr;
  KillCondFn killCond = nullptr;
  GetCondTypeFn getCondType = nullptr;
  SetM640ProcFn setM640Proc = nullptr;
  CondOnChanFn condOnChan = nullptr;
  SetCondChanFn setCondChan = nullptr;
  DoCondMenuFn doCondMenu = nullptr;
  GetCondChanFn getCondChan = nullptr;
  SetMenuScalingFn setMenuScaling = nullptr;
  SetADCRangeFn setADCRange = nullptr;
  KillCondMenuFn killCondMenu = nullptr;
  CondGainChangeFn condGainChange = nullptr;
  CondOffsChangeFn condOffsChange = nullptr;
  CondGainToFn condGainTo = nullptr;
  CondOffsToFn condOffsTo = nullptr;
  GetCondInfo2Fn getCondInfo2 = nullptr;
};

CondLib g_lib;
CondLibraryFound g_found;

// Says that the conditioners are simulated: even under --quiet, since a script's user must
// not take them for real ones either.
void WarnSimulated(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", platform::AppName().c_str(), text.c_str());
  std::fflush(stderr);
}

std::string ExecutableFolder() {
  std::string exe = platform::ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// The library that "library=" of the machine's settings file names; a value that cannot be
// used is reported, and the search goes on.
platform::LibraryHandle LoadNamedLibrary(std::string& path) {
  std::optional<std::string> named = platform::MachineSetting("library");
  if (!named || named->empty()) return nullptr;
  path = *named;
  if (path[0] != '/') {
    platform::ShowNotice(
        platform::FormatText("library=%s in %s is not an absolute path; it is not used",
                             path.c_str(), platform::kMachineConfigFile));
    return nullptr;
  }
  platform::LibraryHandle handle = platform::LoadLibraryFile(path);
  if (!handle) {
    std::string why = platform::LibraryLoadError();
    platform::ShowNotice(platform::FormatText(
        "the conditioner library %s named in %s cannot be loaded (%s)", path.c_str(),
        platform::kMachineConfigFile, why.empty() ? "not found" : why.c_str()));
  }
  return handle;
}

// Walks the search of cond/library_search.h and records where the library was found.
platform::LibraryHandle FindLibrary() {
  g_found = CondLibraryFound();
  std::string folder = ExecutableFolder();
  platform::LibraryHandle handle = platform::LoadLibrary(kCondLibraryFile);
  if (handle) {
    g_found.path = platform::LibraryFilePath(handle);
    bool beside = !folder.empty() && g_found.path.rfind(folder, 0) == 0 &&
                  g_found.path.find('/', folder.size()) == std::string::npos;
    g_found.source = beside ? CondLibrarySource::kBesideProgram : CondLibrarySource::kLoaderSearch;
  }
  if (!handle) {
    std::string path;
    handle = LoadNamedLibrary(path);
    if (handle) g_found = {CondLibrarySource::kMachineSetting, path, false};
  }
  for (const std::string& path : SimulationLibraryFiles(folder)) {
    if (handle) break;
    if (!platform::FileStatusExists(path)) continue;
    handle = platform::LoadLibraryFile(path);
    if (handle) g_found = {CondLibrarySource::kSimulationPackage, path, false};
  }
  if (!handle) return nullptr;
  // The simulation marks itself, wherever it was found.
  g_found.simulated = platform::GetLibrarySymbol(handle, "QorCondSimulation") != nullptr;
  // Nobody may take simulated conditioners for real ones; only the development build, whose
  // simulation sits beside the program, goes without the note.
  if (g_found.simulated && g_found.source != CondLibrarySource::kBesideProgram) {
    WarnSimulated(SimulationNote(g_found.path));
  }
  return handle;
}

template <typename Fn>
void Bind(Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(platform::GetLibrarySymbol(g_lib.handle, name));
}

bool Loaded() { return g_lib.handle != nullptr; }

}  // namespace

int LoadCondLib() {
  FreeCondLib();
  g_lib.handle = FindLibrary();
  if (!g_lib.handle) return 0;
  // Looked up in the order of the library's entry-point table.
  Bind(g_lib.initCond, "InitCond");
  Bind(g_lib.postLoadCond, "PostLoadCond");
  Bind(g_lib.preUnloadCond, "PreUnloadCond");
  Bind(g_lib.killCond, "KillCond");
  Bind(g_lib.getCondType, "GetCondType");
  Bind(g_lib.setM640Proc, "SetM640Proc");
  Bind(g_lib.condOnChan, "CondOnChan");
  Bind(g_lib.setCondChan, "SetCondChan");
  Bind(g_lib.doCondMenu, "DoCondMenu");
  Bind(g_lib.getCondChan, "GetCondChan");
  Bind(g_lib.setMenuScaling, "SetMenuScaling");
  Bind(g_lib.setADCRange, "SetADCRange");
  Bind(g_lib.killCondMenu, "KillCondMenu");
  Bind(g_lib.condGainChange, "CondGainChange");
  Bind(g_lib.condOffsChange, "CondOffsChange");
  Bind(g_lib.condGainTo, "CondGainTo");
  Bind(g_lib.condOffsTo, "CondOffsTo");
  Bind(g_lib.getCondInfo2, "GetCondInfo2");
  if (g_lib.postLoadCond) g_lib.postLoadCond(0);
  return 0;
}

void FreeCondLib() {
  if (Loaded()) {
    if (g_lib.preUnloadCond) g_lib.preUnloadCond(0);
    platform::FreeLibrary(g_lib.handle);
  }
  g_lib = CondLib();
  g_found = CondLibraryFound();
}

bool IsCondLibLoaded() { return Loaded(); }

const CondLibraryFound& LoadedCondLibrary() { return g_found; }

int InitCond(int mode) {
  KillCond(1);
  if (Loaded() && g_lib.initCond && g_lib.getCondInfo2) return g_lib.initCond(mode);
  return kCondEntryMissing;
}

void KillCond(int mode) {
  if (Loaded() && g_lib.killCond) g_lib.killCond(mode);
}

int GetCondType(std::string* name) {
  if (!Loaded()) return 0;
  int type = g_lib.getCondType ? g_lib.getCondType() : -1;
  if (name) {
    static const char* const kNames[] = {"QOR K470", "Pellis Gainbox", "PowerM640 Gain",
                                         "Orvane T12"};
    *name = (type >= 1 && type <= 4) ? kNames[type - 1] : "Unknown";
  }
  return type;
}

int SetM640Proc(void* proc) {
  if (!Loaded()) return 0;
  return g_lib.setM640Proc ? g_lib.setM640Proc(proc) : kCondEntryMissing;
}

int CondOnChan(int channel, int flag) {
  if (g_lib.condOnChan) return g_lib.condOnChan(channel, flag);
  if (flag != 0) platform::ShowMessage("No signal conditioner support; unable to link to DLL.");
  return 0;
}

int SetCondChan(int channel, CONDCHAN* record) {
  if (g_lib.setCondChan) return g_lib.setCondChan(channel, record);
  // Without the entry point the conditioner cannot apply gain and offset, so they are folded
  // into the channel's own scaling (single precision, in this order).
  record->Offset = record->Offset + record->Offs;
  record->Scale = record->Scale * record->Gain;
  record->Gain = 1.0f;
  record->Offs = 0.0f;
  return 0;
}

int DoCondMenu(CONDCHAN* records, int16_t count, int option1, int option2, QorWindow parent) {
  for (int i = 0; i < count; ++i) records[i].MenuFlag = 0;
  if (!Loaded()) return 0;
  if (!g_lib.doCondMenu) return kCondEntryMissing;
  return g_lib.doCondMenu(records, count, option1, option2, parent);
}

int GetCondChan(int channel, CONDCHAN* record) {
  if (!Loaded()) return 0;
  return g_lib.getCondChan ? g_lib.getCondChan(channel, record) : kCondEntryMissing;
}

int SetMenuScaling(int channel, float scale, float offset) {
  return g_lib.setMenuScaling ? g_lib.setMenuScaling(channel, scale, offset) : 0;
}

void SetADCRange(double range) {
  if (Loaded() && g_lib.setADCRange) g_lib.setADCRange(range);
}

void KillCondMenu() {
  if (g_lib.killCondMenu) g_lib.killCondMenu();
}

int CondGainChange(int channel, int steps) {
  if (!Loaded()) return 0;
  return g_lib.condGainChange ? g_lib.condGainChange(channel, steps) : kCondEntryMissing;
}

int CondOffsChange(int channel, int steps) {
  if (!Loaded()) return 0;
  return g_lib.condOffsChange ? g_lib.condOffsChange(channel, steps) : kCondEntryMissing;
}

int CondGainTo(float gain, int channel, int flag) {
  if (!Loaded()) return 0;
  return g_lib.condGainTo ? g_lib.condGainTo(gain, channel, flag) : kCondEntryMissing;
}

int CondOffsTo(float offset, int channel, int flag) {
  if (!Loaded()) return 0;
  return g_lib.condOffsTo ? g_lib.condOffsTo(offset, channel, flag) : kCondEntryMissing;
}

int GetCondInfo2(int channel, char* text, int size) {
  if (!Loaded()) return 0;
  return g_lib.getCondInfo2 ? g_lib.getCondInfo2(channel, text, size) : kCondEntryMissing;
}

}  // namespace cond
