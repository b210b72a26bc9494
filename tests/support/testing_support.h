// Helpers shared by the tests: temporary folders, captured messages, the call log of the test
// conditioner libraries, and environment variables set for one test.
#pragma once

#include <grp.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/app_base.h"
#include "platform/message_box.h"
#include "xml/detail/node_arena.h"

namespace testing_support {

// A document of `elements` elements under one root, each with two attributes, an empty child
// and a content: the loads of the node memory tests.
inline std::string ElementsDocument(int elements) {
  std::string text = "<r>";
  for (int i = 0; i < elements; ++i) {
    text += "<e a=\"" + std::to_string(i) + "\" b=\"x\"><f/>t" + std::to_string(i) + "</e>";
  }
  return text + "</r>";
}

// The heap's bytes in use; zero where the allocator does not tell (under AddressSanitizer),
// where checks against it hold trivially and the sanitizer's own leak check takes over. The
// chunks the XML library keeps free for its next load are not in use (xml/detail/node_arena.h).
inline size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  size_t used = info.uordblks + info.hblkhd;
  size_t kept = xml_detail::KeptChunks() * xml_detail::kChunkSize;
  return used > kept ? used - kept : 0;
}

// A fresh folder under the temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ctlk470-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    m_path = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }
  // The folder with a trailing '/'.
  std::string Folder() const { return m_path + "/"; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Records every message box text while it lives.
class MessageCapture {
 public:
  MessageCapture() {
    platform::ResetMessageCount();
    platform::SetExitStatus(0);
    platform::SetMessageSink(
        [this](const std::string&, const std::string& text) { m_messages.push_back(text); });
  }
  ~MessageCapture() { platform::SetMessageSink(nullptr); }
  const std::vector<std::string>& Messages() const { return m_messages; }

 private:
  std::vector<std::string> m_messages;
};

// Sets the umask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
    else unsetenv(m_name.c_str());
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// The ordinary user that permission checks run as when the tests run as root (root may read
// and write anything, so a read-only file means nothing to it).
inline constexpr uid_t kOrdinaryUser = 65534;  // nobody

// Runs fn in a child process, as kOrdinaryUser when this process is root, and returns what fn
// returned (or -1 when the child did not end normally).
inline int RunAsOrdinaryUser(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kOrdinaryUser) != 0 || setuid(kOrdinaryUser) != 0)) {
      _exit(126);
    }
    _exit(fn());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Hands a path (not following a link) to kOrdinaryUser when this process is root.
inline void GiveToOrdinaryUser(const std::string& path) {
  if (geteuid() == 0) (void)!lchown(path.c_str(), kOrdinaryUser, kOrdinaryUser);
}

// Lines of a file, without their line ends.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
