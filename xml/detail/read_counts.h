// How this process's loads were read, counted for the benchmark's report: in one pass, or by
// levels after the one pass declined. Each read of a document's text adds one to
// either count (relaxed atomics: a count, not a synchronisation); the library reads neither.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <atomic>
#include <cstdint>

namespace xml_detail {

struct ReadCounts {
  std::atomic<uint64_t> onePass{0};
  std::atomic<uint64_t> byLevels{0};
};

inline ReadCounts g_readCounts;

}  // namespace xml_detail
