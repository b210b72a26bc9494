// Text as the platform hands it on: the UTF-8 / UTF-16 conversions at every length boundary and
// for every kind of damage, and the input a command line names (a file, a FIFO, standard
// input) read whole within its limit.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/input_file.h"
#include "platform/utf.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(UtfTest, ValidTextBothWays) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII, NUL included", std::string("a\0z", 3), std::u16string(u"a\0z", 3)},
      {"U+007F, the last single byte", "\x7F", u"\u007F"},
      {"U+0080, the first of two bytes", "\xC2\x80", u"\u0080"},
      {"U+07FF, the last of two bytes", "\xDF\xBF", u"\u07FF"},
      {"U+0800, the first of three bytes", "\xE0\xA0\x80", u"\u0800"},
      {"U+D7FF, below the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"U+E000, above the surrogates", "\xEE\x80\x80", u"\uE000"},
      {"U+FFFF, the last of three bytes", "\xEF\xBF\xBF", u"\uFFFF"},
      {"U+10000, the first pair", "\xF0\x90\x80\x80", u"\U00010000"},
      {"U+1F600", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"mixed", "K\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.", u"K\u00E9\u20AC\U0001F600."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::WideFromUtf8(c.utf8), c.wide);
    EXPECT_EQ(platform::Utf8FromWide(c.wide), c.utf8);
    std::string appended = "<";
    if (c.wide.size() == 1 || (c.wide.size() == 2 && c.wide[0] >= 0xD800 && c.wide[0] < 0xDC00)) {
      char32_t cp = c.wide.size() == 1
                        ? c.wide[0]
                        : 0x10000 + ((c.wide[0] - 0xD800) << 10) + (c.wide[1] - 0xDC00);
      platform::AppendUtf8OfCodePoint(appended, cp);
      EXPECT_EQ(appended, "<" + c.utf8);
    }
  }
}

// Every Unicode scalar value goes to UTF-8 and back to UTF-16 and UTF-8 unchanged.
TEST(UtfTest, EveryScalarValueRoundTrips) {
  std::string utf8;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    platform::AppendUtf8OfCodePoint(utf8, cp);
  }
  std::u16string wide = platform::WideFromUtf8(utf8);
  EXPECT_EQ(wide.size(), 0x10000u - 0x800u + 2u * 0x100000u);
  EXPECT_EQ(wide.find(u'\uFFFD'), 0xFFFDu - 0x800u) << "U+FFFD only where it stands itself";
  EXPECT_EQ(platform::Utf8FromWide(wide), utf8);
}

// Damage becomes U+FFFD: one for each byte that cannot start or continue a character, and one
// for each lone surrogate; what follows the damage is read as if it stood alone.
TEST(UtfTest, DamageBecomesReplacementCharacters) {
  struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string wide;
  } utf8Cases[] = {
      {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"an overlong two-byte form (C0)", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"an overlong two-byte form (C1)", "\xC1\xBF", u"\uFFFD\uFFFD"},
      {"an overlong three-byte form", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"an overlong four-byte form", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a lead byte F5", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"FF", "\xFF", u"\uFFFD"},
      {"a sequence cut by an ASCII byte",
       "\xE2\x82"
       "A",
       u"\uFFFD\uFFFDA"},
      {"a sequence cut by the end", "ok\xF0\x9F\x98", u"ok\uFFFD\uFFFD\uFFFD"},
      {"a sequence cut by another lead byte", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
  };
  for (const Utf8Case& c : utf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::WideFromUtf8(c.utf8), c.wide);
  }
  const std::string kFffd = "\xEF\xBF\xBD";
  struct WideCase {
    const char* name;
    std::u16string wide;
    std::string utf8;
  } wideCases[] = {
      {"a lone high surrogate", u"a\xD800z", "a" + kFffd + "z"},
      {"a lone low surrogate", u"\xDC00", kFffd},
      {"a high surrogate at the end", u"z\xDBFF", "z" + kFffd},
      {"a pair the wrong way round", u"\xDC00\xD800", kFffd + kFffd},
      {"two high surrogates then a low one", u"\xD800\xD83D\xDE00", kFffd + "\xF0\x9F\x98\x80"},
  };
  for (const WideCase& c : wideCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Utf8FromWide(c.wide), c.utf8);
  }
  for (uint32_t bad : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    std::string out;
    platform::AppendUtf8OfCodePoint(out, bad);
    EXPECT_EQ(out, kFffd) << std::hex << bad;
  }
}

TEST(ReadCommandInputTest, WhatEachKindOfInputGives) {
  TempDir dir;
  const std::string path = dir.File("in");
  const std::string big(200000, 'b');  // more than one read's worth
  struct Case {
    const char* name;
    std::string bytes;  // what the file holds
    bool makeFile;      // false: there is no file
    uint64_t limit;
    bool ok;
    int error;
  } cases[] = {
      {"a small file", "hello", true, 5, true, 0},
      {"an empty file", "", true, 0, true, 0},
      {"one byte over the limit", "hello!", true, 5, false, EFBIG},
      {"a large file at its limit", big, true, big.size(), true, 0},
      {"a large file over the limit", big, true, big.size() - 1, false, EFBIG},
      {"missing", "", false, 5, false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    if (c.makeFile) WriteFile(path, c.bytes);
    std::string out = "stale";
    errno = 0;
    EXPECT_EQ(platform::ReadCommandInput(path, c.limit, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    } else {
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(out, "");
    }
  }

  std::string out;
  errno = 0;
  EXPECT_FALSE(platform::ReadCommandInput(dir.Path(), 100, out));
  EXPECT_EQ(errno, EISDIR);

  // A link is followed to the file it names.
  WriteFile(dir.File("target"), "linked");
  ASSERT_EQ(::symlink("target", dir.File("link").c_str()), 0);
  EXPECT_TRUE(platform::ReadCommandInput(dir.File("link"), 100, out));
  EXPECT_EQ(out, "linked");

  // A FIFO is read until its writer closes it, in as many pieces as it writes.
  const std::string fifo = dir.File("p");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (int i = 0; i < 3; ++i) {
      std::string piece = "piece " + std::to_string(i) + "\n";
      (void)!::write(fd, piece.data(), piece.size());
    }
    ::close(fd);
  });
  EXPECT_TRUE(platform::ReadCommandInput(fifo, 100, out));
  writer.join();
  EXPECT_EQ(out, "piece 0\npiece 1\npiece 2\n");

  // A FIFO that passes the limit is refused too, however it arrives.
  std::thread flood([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::string chunk(4096, 'f');
    // Stops when the reader has gone (EPIPE; the signal is ignored below).
    for (int i = 0; i < 64 && ::write(fd, chunk.data(), chunk.size()) > 0; ++i) {
    }
    ::close(fd);
  });
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_FALSE(platform::ReadCommandInput(fifo, 10000, out));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(out, "");
  flood.join();
  ::signal(SIGPIPE, oldPipe);
}

// "-" is standard input, which is read and left open.
TEST(ReadCommandInputTest, DashIsStandardInput) {
  TempDir dir;
  WriteFile(dir.File("stdin"), "from standard input");
  int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  int fd = ::open(dir.File("stdin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
  ::close(fd);
  std::string out;
  bool ok = platform::ReadCommandInput("-", 100, out);
  struct stat st;
  bool stillOpen = ::fstat(STDIN_FILENO, &st) == 0;
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "from standard input");
  EXPECT_TRUE(stillOpen);
}

// A file the user may not read is refused with the system's reason.
TEST(ReadCommandInputTest, AFileTheUserMayNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  WriteFile(dir.File("secret"), "root's");
  ASSERT_EQ(::chmod(dir.File("secret").c_str(), 0600), 0);
  EXPECT_EQ(testing_support::RunAsOrdinaryUser([&] {
              std::string out;
              errno = 0;
              if (platform::ReadCommandInput(dir.File("secret"), 100, out)) return 1;
              return errno == EACCES && out.empty() ? 0 : 2;
            }),
            0);
}

}  // namespace
