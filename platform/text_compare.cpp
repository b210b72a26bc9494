#include "platform/text_compare.h"

#include <strings.h>

namespace platform {

int CompareIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b); }

}  // namespace platform
