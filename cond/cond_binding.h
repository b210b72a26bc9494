// The binding to the conditioner library: it loads libqorcond.so at run time (named
// "QORCOND.DLL" in what the user sees), looks up its 18 entry points by name and offers one
// wrapper per entry point. Every wrapper has a defined result when the library is not loaded
// or the entry point is missing, so nothing ever calls through an empty address.
//
// The state (library handle and entry-point addresses) is process-wide and single-threaded.
#pragma once

#include <cstdint>
#include <string>

#include "cond/library_search.h"
#include "cond/qorcond.h"

namespace cond {

// The binding's own result for a missing entry point (or a library without GetCondInfo2).
constexpr int kCondEntryMissing = -5;
// What InitCond reports when it detected no K470 channel.
constexpr int kCondNoK470Channel = -4;
// The conditioner type this program works with.
constexpr int kCondTypeK470 = 1;
// The file name the loader looks for.
constexpr const char* kCondLibraryFile = "libqorcond.so";

// Releases any earlier library, finds and loads the library (cond/library_search.h has the
// order; a run on the simulation notes so on standard error), looks up the entry points and calls
// PostLoadCond(0) when present. Always returns 0; callers learn the outcome from GetCondType.
int LoadCondLib();
// Calls PreUnloadCond(0) when loaded and present, releases the library, empties all addresses.
void FreeCondLib();
bool IsCondLibLoaded();

// Where the loaded library came from (kNone when none is loaded); simulated when it is the
// simulation, which says so through its exported QorCondSimulation.
struct CondLibraryFound {
  CondLibrarySource source = CondLibrarySource::kNone;
  std::string path;
  bool simulated = false;
};
const CondLibraryFound& LoadedCondLibrary();

// KillCond(1) first; then -5 unless the library is loaded with InitCond and GetCondInfo2.
int InitCond(int mode);
void KillCond(int mode);
// 0 when not loaded (name untouched), -1 when GetCondType is missing; with a name output:
// "Unknown", or the type's display name for types 1 to 4.
int GetCondType(std::string* name = nullptr);
int SetM640Proc(void* proc);
// Forwards when present; otherwise returns 0 and shows a message when flag is non-zero.
int CondOnChan(int channel, int flag);
// Forwards when present; otherwise folds Gain and Offs into Scale and Offset and returns 0.
int SetCondChan(int channel, CONDCHAN* record);
// Clears MenuFlag in the first count records (count as int16; none when <= 0), then: 0 when
// not loaded, -5 when missing, else the library's result.
int DoCondMenu(CONDCHAN* records, int16_t count, int option1, int option2, QorWindow parent);
int GetCondChan(int channel, CONDCHAN* record);
int SetMenuScaling(int channel, float scale, float offset);
void SetADCRange(double range);
void KillCondMenu();
int CondGainChange(int channel, int steps);
int CondOffsChange(int channel, int steps);
int CondGainTo(float gain, int channel, int flag);
int CondOffsTo(float offset, int channel, int flag);
int GetCondInfo2(int channel, char* text, int size);

// The desktop window handle passed to DoCondMenu.
inline QorWindow DesktopWindow() { return nullptr; }

}  // namespace cond
