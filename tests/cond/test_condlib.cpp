// A conditioner library for tests: exports the entry points not switched off with
// OMIT_<Name>, logs every call as one line to the file named by QORCOND_TEST_LOG, and
// behaves as the QORCOND_TEST_* variables say:
//   QORCOND_TEST_TYPE      GetCondType result (default 1)
//   QORCOND_TEST_INIT      InitCond result (default 0)
//   QORCOND_TEST_CHANNELS  comma-separated channels with a conditioner (default "3,17")
//   QORCOND_TEST_MENU_GAIN DoCondMenu sets Gain of every fitted channel to this value
//   QORCOND_TEST_THROW     DoCondMenu raises an exception with this text
//   QORCOND_TEST_MENU_UNITS DoCondMenu sets Units of every fitted channel to this text
//   QORCOND_TEST_SET_UNITS SetCondChan sets the record's Units to this text
// Built with SET_LOCALE_AT_LOAD, it calls setlocale(LC_ALL, "") when it is loaded, as a
// panel built on a GUI toolkit does, and logs "locale <name> decimal point <point>" (or
// "locale not set"); its DoCondMenu then reads QORCOND_TEST_MENU_GAIN in that locale.
// Built with HANG_IN_INIT, InitCond never returns.
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "cond/qorcond.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  const char* path = std::getenv("QORCOND_TEST_LOG");
  if (!path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

[[maybe_unused]] bool Fitted(int channel) {
  const char* list = std::getenv("QORCOND_TEST_CHANNELS");
  std::string text = list ? list : "3,17";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (!item.empty() && std::atoi(item.c_str()) == channel) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

[[maybe_unused]] void SetUnits(CONDCHAN& record, const char* text) {
  std::memset(record.Units, 0, sizeof record.Units);
  std::strncpy(record.Units, text, sizeof record.Units - 1);
}

#ifdef SET_LOCALE_AT_LOAD
__attribute__((constructor)) void SetLocaleAtLoad() {
  const char* name = std::setlocale(LC_ALL, "");
  if (name) {
    Log("locale %s decimal point %s", name, std::localeconv()->decimal_point);
  } else {
    Log("locale not set");
  }
}
#endif

}  // namespace

#ifndef OMIT_InitCond
TEST_EXPORT int InitCond(int mode) {
  Log("InitCond(%d)", mode);
#ifdef HANG_IN_INIT
  // A maker's library whose initialisation never comes back (a conditioner that does not
  // answer on a port that never times out): until a signal ends the process.
  for (;;) ::pause();
#endif
  return EnvInt("QORCOND_TEST_INIT", 0);
}
#endif
#ifndef OMIT_PostLoadCond
TEST_EXPORT int PostLoadCond(int flag) {
  Log("PostLoadCond(%d)", flag);
  return 0;
}
#endif
#ifndef OMIT_PreUnloadCond
TEST_EXPORT int PreUnloadCond(int flag) {
  Log("PreUnloadCond(%d)", flag);
  return 0;
}
#endif
#ifndef OMIT_KillCond
TEST_EXPORT int KillCond(int mode) {
  Log("KillCond(%d)", mode);
  return 0;
}
#endif
#ifndef OMIT_GetCondType
TEST_EXPORT int GetCondType(void) {
  Log("GetCondType()");
  return EnvInt("QORCOND_TEST_TYPE", 1);
}
#endif
#ifndef OMIT_SetM640Proc
TEST_EXPORT int SetM640Proc(void*) {
  Log("SetM640Proc()");
  return 7;
}
#endif
#ifndef OMIT_CondOnChan
TEST_EXPORT int CondOnChan(int channel, int flag) {
  Log("CondOnChan(%d,%d)", channel, flag);
  return Fitted(channel) ? 1 : 0;
}
#endif
#ifndef OMIT_SetCondChan
TEST_EXPORT int SetCondChan(int channel, CONDCHAN* record) {
  Log("SetCondChan(%d,gain=%g)", channel, record->Gain);
  if (const char* units = std::getenv("QORCOND_TEST_SET_UNITS")) SetUnits(*record, units);
  // QORCOND_TEST_REFUSE: a channel whose conditioner refuses its record (code -2).
  const char* refuse = std::getenv("QORCOND_TEST_REFUSE");
  return refuse && std::atoi(refuse) == channel ? -2 : 0;
}
#endif
#ifndef OMIT_DoCondMenu
TEST_EXPORT int DoCondMenu(CONDCHAN* records, int16_t count, int option1, int option2,
                           QorWindow parent) {
  Log("DoCondMenu(%d,%d,%d,%s)", count, option1, option2, parent ? "window" : "desktop");
  // The units before a raise: a panel may fail after it changed records.
  if (const char* units = std::getenv("QORCOND_TEST_MENU_UNITS")) {
    for (int i = 0; i < count; ++i) {
      if (records[i].OnChan) SetUnits(records[i], units);
    }
  }
  if (const char* text = std::getenv("QORCOND_TEST_THROW")) throw std::runtime_error(text);
  if (const char* gain = std::getenv("QORCOND_TEST_MENU_GAIN")) {
    for (int i = 0; i < count; ++i) {
      if (records[i].OnChan) records[i].Gain = static_cast<float>(std::atof(gain));
    }
  }

  return 0;
}
#endif
#ifndef OMIT_GetCondChan
TEST_EXPORT int GetCondChan(int, CONDCHAN*) {
  Log("GetCondChan()");
  return 0;
}
#endif
#ifndef OMIT_SetMenuScaling
TEST_EXPORT int SetMenuScaling(int, float, float) {
  Log("SetMenuScaling()");
  return 9;
}
#endif
#ifndef OMIT_SetADCRange
TEST_EXPORT void SetADCRange(double range) { Log("SetADCRange(%g)", range); }
#endif
#ifndef OMIT_KillCondMenu
TEST_EXPORT void KillCondMenu(void) { Log("KillCondMenu()"); }
#endif
#ifndef OMIT_CondGainChange
TEST_EXPORT int CondGainChange(int, int) {
  Log("CondGainChange()");
  return 11;
}
#endif
#ifndef OMIT_CondOffsChange
TEST_EXPORT int CondOffsChange(int, int) {
  Log("CondOffsChange()");
  return 12;
}
#endif
#ifndef OMIT_CondGainTo
TEST_EXPORT int CondGainTo(float, int, int) {
  Log("CondGainTo()");
  return 13;
}
#endif
#ifndef OMIT_CondOffsTo
TEST_EXPORT int CondOffsTo(float, int, int) {
  Log("CondOffsTo()");
  return 14;
}
#endif
#ifndef OMIT_GetCondInfo2
TEST_EXPORT int GetCondInfo2(int, char*, int) {
  Log("GetCondInfo2()");
  return 15;
}
#endif

#ifdef SIMULATION_MARK
// The mark of the simulated library, which makes the program say that it runs on simulated
// conditioners.
TEST_EXPORT const char QorCondSimulation[] = "test simulation";
#endif
