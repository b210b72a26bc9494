#include "platform/number_locale.h"

#include <locale.h>

namespace platform {
namespace {

// Made once and kept for the life of the process. When it cannot be made (no memory), the
// thread's locale stays as it is.
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

}  // namespace

ClassicNumbers::ClassicNumbers() {
  locale_t classic = ClassicLocale();
  m_previous = classic ? uselocale(classic) : nullptr;
}

ClassicNumbers::~ClassicNumbers() {
  if (m_previous) uselocale(static_cast<locale_t>(m_previous));
}

}  // namespace platform
