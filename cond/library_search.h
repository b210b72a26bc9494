// Where the conditioner library is looked for, in this order:
//  1. beside the program (the maker's setup puts it there, as the desktop platform's search
//     starts beside the executable; a development build keeps the simulation there);
//  2. the dynamic loader's normal search (LD_LIBRARY_PATH, the loader cache, the system's
//     library folders), where a maker's library installs system-wide;
//  3. the file that "library=" names in the machine's settings file
//     (/etc/ctlk470/ctlk470.conf), for a maker's library installed anywhere else;
//  4. last, the simulated library of the ctlk470-sim package, in its own folder under the
//     library folder beside the program's bin folder (/usr/lib/<triplet>/ctlk470-sim/, or
//     /usr/lib/ctlk470-sim/), where it never shadows a real library.
#pragma once

#include <string>
#include <vector>

namespace cond {

enum class CondLibrarySource {
  kNone,
  kBesideProgram,
  kLoaderSearch,
  kMachineSetting,
  kSimulationPackage
};

// The simulation package's library files for a program in exeFolder (ending with '/'), in the
// order they are tried.
std::vector<std::string> SimulationLibraryFiles(const std::string& exeFolder);

// The note a run on the simulated library shows on standard error (path: the library's file).
std::string SimulationNote(const std::string& path);

}  // namespace cond
