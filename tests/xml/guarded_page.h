// Two pages, the second unreadable: a text placed at the end of the first ends where reading
// must stop, so a scan that reads past a text's end there crashes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

class GuardedPage {
 public:
  GuardedPage() {
    m_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* map =
        ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    m_base = static_cast<char*>(map);
    if (::mprotect(m_base + m_page, m_page, PROT_NONE) != 0) {
      ::munmap(m_base, 2 * m_page);
      m_base = nullptr;
    }
  }
  ~GuardedPage() {
    if (m_base) ::munmap(m_base, 2 * m_page);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  bool Ok() const { return m_base != nullptr; }
  // Copies text so that it ends at the unreadable page.
  char* Place(const std::string& text) {
    char* at = m_base + m_page - text.size();
    std::memcpy(at, text.data(), text.size());
    return at;
  }

 private:
  size_t m_page = 0;
  char* m_base = nullptr;
};
