// The legacy import from a 'COND' resource of any data and version.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int32_t version = data[0] % 4;
  std::string path = FuzzFolder() + "CtlK470";
  {
    CResFile file(path.c_str(), true, "dat", true, true, false);
    if (file.GetError() != 0) return 0;
    file.WriteData(MakeResId("COND"), 0, data + 1, static_cast<int32_t>(size - 1), version);
  }
  CResFile file(path.c_str(), false, "dat", true, false, true);
  CONDCHAN records[kChannelCount];
  settings::ReadCondsLegacy(file, kFullScale, records, kChannelCount);
  return 0;
}
