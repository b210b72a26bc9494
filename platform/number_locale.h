// Numbers written and read the same way whatever the process locale.
//
// The conditioner maker's library may call setlocale() when it loads (a panel built on a GUI
// toolkit does), and a locale with a decimal comma would then change every printf- and
// strtod-style conversion of the process: "0.25" written as "0,25", and "0.25" read as 0.
// While a ClassicNumbers object lives, the calling thread converts numbers in the "C" locale;
// the process locale, which the library's panel may rely on, is left as the library set it.
#pragma once

namespace platform {

class ClassicNumbers {
 public:
  ClassicNumbers();
  ~ClassicNumbers();
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

 private:
  void* m_previous;  // the thread's locale before (a locale_t), put back by the destructor
};

}  // namespace platform
