// The simulated conditioner library: reports conditioner type 1 (K470), simulates
// conditioners on the channels named by QORCOND_SIM_CHANNELS, and keeps each channel's
// settings as sent. InitCond returns QORCOND_SIM_INIT when that is set. SetCondChan refuses a
// record that a K470 refuses (its panel refuses the same values).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cond/qorcond.h"
#include "sim/sim_state.h"

#define QOR_EXPORT extern "C" __attribute__((visibility("default")))

using sim::State;

namespace {
bool ValidChannel(int channel) { return channel >= 0 && channel < kChannelCount; }
}  // namespace

// The mark that tells the program it runs on simulated conditioners, so that it says so.
QOR_EXPORT const char QorCondSimulation[] = "CtlK470 simulated conditioners";

QOR_EXPORT int InitCond(int) {
  sim::ConfigureFromEnvironment();
  State().initialised = State().initCode == 0;
  return State().initCode;
}
QOR_EXPORT int PostLoadCond(int) { return 0; }
QOR_EXPORT int PreUnloadCond(int) { return 0; }
QOR_EXPORT int KillCond(int) {
  State().initialised = false;
  return 0;
}
QOR_EXPORT int GetCondType(void) { return 1; }
QOR_EXPORT int SetM640Proc(void*) { return 0; }
QOR_EXPORT int CondOnChan(int channel, int) {
  return State().initialised && ValidChannel(channel) && State().fitted[channel] ? 1 : 0;
}
// 0 when the conditioner took the record; -1 without a conditioner there, -2 when it refuses a
// value (what its panel refuses): the conditioner then keeps what it held.
QOR_EXPORT int SetCondChan(int channel, CONDCHAN* record) {
  if (!ValidChannel(channel) || !record || !State().fitted[channel]) return -1;
  if (!sim::CheckRecord(*record).empty()) return -2;
  sim::SendToConditioner(channel, *record);
  return 0;
}
QOR_EXPORT int DoCondMenu(CONDCHAN* records, int16_t count, int, int, QorWindow) {
  if (!records || count <= 0) return 0;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !std::getenv("QORCOND_SIM_LINES")) {
    return sim::RunScreenPanel(records, count);
  }
  return sim::RunLinePanel(records, count);
}
QOR_EXPORT int GetCondChan(int channel, CONDCHAN* record) {
  if (!ValidChannel(channel) || !record) return -1;
  *record = State().sent[channel];
  return 0;
}
QOR_EXPORT int SetMenuScaling(int, float, float) { return 0; }
QOR_EXPORT void SetADCRange(double) {}
QOR_EXPORT void KillCondMenu(void) {}
QOR_EXPORT int CondGainChange(int, int) { return 0; }
QOR_EXPORT int CondOffsChange(int, int) { return 0; }
QOR_EXPORT int CondGainTo(float, int, int) { return 0; }
QOR_EXPORT int CondOffsTo(float, int, int) { return 0; }
QOR_EXPORT int GetCondInfo2(int channel, char* text, int size) {
  if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "K470 sim ch %d", channel);
  return 0;
}
