#include "cond/library_search.h"

#include "platform/message_box.h"

namespace cond {

std::vector<std::string> SimulationLibraryFiles(const std::string& exeFolder) {
  // /usr/bin/ -> /usr/: the prefix the program was installed under.
  if (exeFolder.size() < 2 || exeFolder.back() != '/') return {};
  size_t slash = exeFolder.rfind('/', exeFolder.size() - 2);
  if (slash == std::string::npos) return {};
  std::string lib = exeFolder.substr(0, slash + 1) + "lib/";
  std::vector<std::string> files;
#ifdef CTLK470_LIBRARY_ARCH
  files.push_back(lib + CTLK470_LIBRARY_ARCH + "/ctlk470-sim/libqorcond.so");
#endif
  files.push_back(lib + "ctlk470-sim/libqorcond.so");
  return files;
}

std::string SimulationNote(const std::string& path) {
  return platform::FormatText(
      "the conditioners are simulated: QORCOND.DLL is the simulation %s, so no real "
      "conditioner is adjusted (install the maker's library to use the real ones)",
      path.c_str());
}

}  // namespace cond
