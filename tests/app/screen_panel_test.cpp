// The program with the simulated library's full-screen panel, driven through a
// pseudo-terminal as a user at an 80x24 terminal drives it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

const std::string kDown = "\x1bOB";
const std::string kRight = "\x1bOC";

class Terminal {
 public:
  explicit Terminal(const std::string& configHome, const char* term = "xterm",
                    bool lineCommands = false, std::vector<std::string> args = {}) {
    struct winsize size = {24, 80, 0, 0};
    m_pid = forkpty(&m_fd, nullptr, nullptr, &size);
    if (m_pid == 0) {
      testing_support::HideMachineSettings();
      setenv("TERM", term, 1);
      setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      setenv("QORCOND_SIM_CHANNELS", "0-3", 1);
      if (lineCommands) setenv("QORCOND_SIM_LINES", "1", 1);
      else unsetenv("QORCOND_SIM_LINES");
      unsetenv("QORCOND_SIM_INIT");
      std::string program = std::string(TEST_BINARY_DIR) + "/ctlk470";
      args.insert(args.begin(), program);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) close(m_fd);
  }

  // Reads the terminal's output until it shows `text` (true) or 10 seconds pass.
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_screen.find(text, m_seen) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      m_screen.append(buffer, static_cast<size_t>(n));
    }
    m_seen = m_screen.find(text, m_seen) + text.size();
    return true;
  }

  // Reads the terminal's output until something new arrives (true) or 10 seconds pass: the
  // screen's answer to a key, whatever part of the screen it changes (the screen library
  // sends only what changed, so the words of a line are not always there to wait for).
  bool WaitForOutput() {
    struct pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, 10 * 1000) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_screen.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // Types keys without waiting for an answer (line input, or the keys that end the run).
  void Type(const std::string& keys) {
    ASSERT_EQ(write(m_fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Presses keys and waits until the panel has taken them: until the screen shows `shows`, or
  // (without it) until the screen answers at all, so that each group of keys is read on its own.
  void Press(const std::string& keys, const std::string& shows = "") {
    Type(keys);
    if (shows.empty()) {
      ASSERT_TRUE(WaitForOutput()) << "no answer to " << testing::PrintToString(keys) << "\n"
                                   << m_screen;
    } else {
      ASSERT_TRUE(WaitFor(shows)) << m_screen;
    }
  }

  int Wait() {
    for (int i = 0; i < 100; ++i) {
      char buffer[4096];
      struct pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0 && read(m_fd, buffer, sizeof buffer) <= 0) break;
      int status;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    int status;
    waitpid(m_pid, &status, 0);
    m_exited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Screen() const { return m_screen; }
  pid_t Pid() const { return m_pid; }

  // The terminal goes away, as when an ssh session drops or its window is closed.
  void HangUp() {
    close(m_fd);
    m_fd = -1;
  }

  // Sends the signal again and again (every 0.2 ms) until the program ends, as a closing
  // terminal window or an impatient user may: its exit status, or -1 when a signal ended it
  // or it did not end within `seconds`.
  int SignalUntilEnd(int signal, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      kill(m_pid, signal);
      int status;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (m_fd >= 0) {  // keep the terminal drained, so the program never waits to write
        char buffer[4096];
        struct pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && read(m_fd, buffer, sizeof buffer) <= 0) HangUp();
      }
      usleep(200);
    }
    return -1;
  }

  // Waits up to `seconds` for the program to end: its exit status, or -1 when it did not.
  int WaitWithoutTerminal(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10 * 1000);
    }
    return -1;
  }

 private:
  int m_fd = -1;
  pid_t m_pid = -1;
  bool m_exited = false;
  std::string m_screen;
  size_t m_seen = 0;
};

TEST(ScreenPanelTest, ChangeAGainAndKeepIt) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("QOR/CtlK470"));
  Terminal terminal(dir.Path());
  // First start: the settings message waits for Enter.
  ASSERT_TRUE(terminal.WaitFor("[Enter = OK]")) << terminal.Screen();
  terminal.Press("\r", "K470 signal conditioners");
  terminal.Press(kDown);
  terminal.Press(kDown);
  for (int i = 0; i < 3; ++i) terminal.Press(kRight);  // units, scale, offset, gain
  terminal.Press("\r");
  terminal.Press("3");
  terminal.Press("\r", "Refused");
  terminal.Press("\r");
  terminal.Press("10");
  terminal.Press("\r", "set to 10");
  terminal.Type("q");
  EXPECT_EQ(terminal.Wait(), 0);  // the first start's message waits, but is no failure

  std::string saved = ReadFile(dir.File("QOR/CtlK470/ctlk470.datx"));
  size_t channel = saved.find("<c id=\"2\"");
  ASSERT_NE(channel, std::string::npos) << saved;
  EXPECT_NE(saved.find("Gain=\"10\"", channel), std::string::npos) << saved;
  EXPECT_NE(saved.find("Count=\"1\""), std::string::npos) << saved;
}

// Settings that exist already, so that no first-start message waits for Enter.
std::string PrepareSettings(const TempDir& dir) {
  std::filesystem::create_directories(dir.File("QOR/CtlK470"));
  std::string file = dir.File("QOR/CtlK470/ctlk470.datx");
  testing_support::WriteFile(file, "<QORResources><Conds Count=\"0\"/></QORResources>");
  return file;
}

// Channel 2's gain becomes 10 through the full-screen panel.
void SetGainOfChannelTwo(Terminal& terminal) {
  ASSERT_TRUE(terminal.WaitFor("K470 signal conditioners")) << terminal.Screen();
  terminal.Press(kDown);
  terminal.Press(kDown);
  for (int i = 0; i < 3; ++i) terminal.Press(kRight);
  terminal.Press("\r");
  terminal.Press("10");
  terminal.Press("\r", "set to 10");
}

// However the panel's session ends (the terminal hangs up, Ctrl-C, SIGTERM), the panel
// closes as 'q' closes it: the run ends and the change is saved.
TEST(ScreenPanelTest, SessionsThatEndBadlyStillSave) {
  struct Case {
    const char* name;
    std::function<void(Terminal&)> end;
  } cases[] = {
      {"hang-up", [](Terminal& t) { t.HangUp(); }},
      {"Ctrl-C", [](Terminal& t) { t.Type("\x03"); }},
      {"SIGTERM", [](Terminal& t) { kill(t.Pid(), SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string file = PrepareSettings(dir);
    Terminal terminal(dir.Path());
    SetGainOfChannelTwo(terminal);
    c.end(terminal);
    EXPECT_EQ(terminal.WaitWithoutTerminal(10), 0);
    EXPECT_NE(ReadFile(file).find("Gain=\"10\""), std::string::npos) << ReadFile(file);
  }
}

// A terminal the screen library does not know, or one that cannot move the cursor (dumb:
// an editor's shell buffer, a serial console): a one-line note, then line commands.
TEST(ScreenPanelTest, TerminalsWithoutAFullScreenFallBackToLineCommands) {
  for (const char* term : {"no-such-terminal-k470", "dumb"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    std::string file = PrepareSettings(dir);
    Terminal terminal(dir.Path(), term);
    ASSERT_TRUE(terminal.WaitFor("reading line commands instead")) << terminal.Screen();
    terminal.Press("set 2 gain 10\n", "ok");
    terminal.Type("quit\n");
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Screen();
    EXPECT_NE(ReadFile(file).find("Gain=\"10\""), std::string::npos) << terminal.Screen();
  }
}

// The signal that closes the panel is seldom alone: a closing terminal window sends more than
// one hang-up, a user presses Ctrl-C twice, a service manager repeats SIGTERM. None of them
// arriving after the panel has closed may end the run before or during the save, for the
// full-screen panel and for the line-command panel on a terminal alike.
TEST(ScreenPanelTest, RepeatedSignalsNeverLoseTheChange) {
  struct Case {
    const char* name;
    int signal;
    bool hangUp;  // the terminal goes away first
  } cases[] = {
      {"hang-up", SIGHUP, true},
      {"SIGTERM", SIGTERM, false},
      {"Ctrl-C", SIGINT, false},
  };
  for (bool lineCommands : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lineCommands ? "line commands, " : "full screen, ") + c.name);
      TempDir dir;
      std::string file = PrepareSettings(dir);
      Terminal terminal(dir.Path(), "xterm", lineCommands);
      if (lineCommands) {
        terminal.Press("set 2 gain 10\n", "ok");
      } else {
        SetGainOfChannelTwo(terminal);
      }
      if (c.hangUp) terminal.HangUp();
      EXPECT_EQ(terminal.SignalUntilEnd(c.signal, 10), 0);
      EXPECT_NE(ReadFile(file).find("Gain=\"10\""), std::string::npos) << ReadFile(file);
    }
  }
}

// Only the panel run is a dialogue. The script options, typed at a terminal or piped, say what
// failed and end: none of them waits for Enter.
TEST(ScreenPanelTest, ScriptOptionsNeverWaitForEnter) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("QOR/CtlK470"));
  testing_support::WriteFile(dir.File("QOR/CtlK470/ctlk470.datx"), "<QORResources><Conds>");
  const std::vector<std::string> options[] = {
      {"--list"}, {"--list", "--json"}, {"--apply"}, {"--set", "2", "gain=10"}, {"--undo"}};
  for (const std::vector<std::string>& args : options) {
    SCOPED_TRACE(args[0]);
    Terminal terminal(dir.Path(), "xterm", true, args);
    EXPECT_EQ(terminal.WaitWithoutTerminal(10), 1) << terminal.Screen();
    terminal.WaitFor("[Enter = OK]");  // reads what it showed
    EXPECT_EQ(terminal.Screen().find("[Enter = OK]"), std::string::npos) << terminal.Screen();
    EXPECT_NE(terminal.Screen().find("Sorry"), std::string::npos) << terminal.Screen();
  }
  // The panel run's message still waits for OK.
  Terminal panel(dir.Path(), "xterm", true);
  ASSERT_TRUE(panel.WaitFor("[Enter = OK]")) << panel.Screen();
  panel.Type("\r");
  panel.Type("quit\n");
  EXPECT_EQ(panel.Wait(), 1);
}

}  // namespace
