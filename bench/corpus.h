// Deterministic benchmark corpora, made at run time.
//   settings   about 20 MB: 3 to 5 levels, 3 to 12 attributes per element, numbers and short
//              texts, some entities
//   document   about 20 MB: mixed text, comments, CDATA sections
//   deepN      a chain of N nested elements
#pragma once

#include <cstddef>
#include <string>

namespace bench {

std::string SettingsCorpus(size_t targetBytes);
std::string DocumentCorpus(size_t targetBytes);
std::string DeepCorpus(size_t depth);

}  // namespace bench
