#include "cond/cond_binding.h"

#include "platform/dynamic_library.h"
#include "platform/message_box.h"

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

template <typename Fn>
void Bind(Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(platform::GetLibrarySymbol(g_lib.handle, name));
}

bool Loaded() { return g_lib.handle != nullptr; }

}  // namespace

int LoadCondLib() {
  FreeCondLib();
  g_lib.handle = platform::LoadLibrary(kCondLibraryFile);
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
}

bool IsCondLibLoaded() { return Loaded(); }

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
