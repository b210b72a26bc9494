// A settings file made of any bytes, read as the program reads it: the XML store's load, then
// the channel records from "Conds".
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "resfile/res_file.h"
#include "settings/conds_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteFuzzFile("s.datx", data, size);
  CResFile store(path, false, false, false);
  if (store.GetError() == 0) {
    if (XmlElement* conds = store.FindResourceElement("Conds", false, false, 0)) {
      CONDCHAN records[kChannelCount];
      settings::ReadCondsXml(conds, kFullScale, records, kChannelCount);
    }
  }
  store.SetDeleteOnClose(true);
  return 0;
}
