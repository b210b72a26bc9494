// The searches of xml/detail/scan.h without SSE2: this file is compiled with -U__SSE2__, and
// the header's names are moved to a namespace of their own so that they do not meet the
// build's versions of the same inline functions.
#ifdef __SSE2__
#error "compile scan_portable.cpp with -U__SSE2__"
#endif
#define xml_detail xml_detail_portable
#include "xml/detail/scan.h"
#undef xml_detail

#include "tests/xml/scan_functions.h"

ScanFunctions PortableScan() {
  using namespace xml_detail_portable;
  return {"portable",     MatchMask,   FindAnyOf,  FindByte,
          FindByteBefore, FindSpecial, SkipBlanks, SkipUsualName};
}
