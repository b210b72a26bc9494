// A binary resource file made of any bytes: opening it and reading every resource never
// crashes, loops or reads outside the file; writing and deleting a resource keeps it sound.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "resfile/res_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteFuzzFile("f.ZRF", data, size);
  std::string base = path.substr(0, path.size() - 4);
  {
    CResFile store(base.c_str(), false, nullptr, true, false, false);
    if (store.IsOpen()) {
      std::vector<unsigned char> buffer;
      for (int i = 0; i < static_cast<int>(store.Index().size()); ++i) {
        int32_t length = 0;
        if (store.GetDataSizeAt(i, length) != 0) continue;
        buffer.assign(static_cast<size_t>(length) + 1, 0);
        store.ReadDataAt(i, buffer.data(), length);
      }
      if (store.GetError() == 0) {
        store.WriteData(MakeResId("FUZZ"), 1, "abc", 3, 1);
        store.DeleteResource(MakeResId("FUZZ"), 1, false);
      }
    }
  }
  CResFile again(base.c_str(), false, nullptr, true, false, true);
  return 0;
}
