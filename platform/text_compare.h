// Comparing texts as the C locale does.
#pragma once

namespace platform {

// Case-blind comparison of two NUL-terminated texts (ASCII letters): <0, 0 or >0.
int CompareIgnoringCase(const char* a, const char* b);

}  // namespace platform
