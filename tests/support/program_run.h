// Runs a real program (ctlk470 by default) as a child process: chosen environment, standard
// input from a text, standard output and error captured, optionally as the ordinary user, and
// killed when it does not end in time.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

struct ProgramRun {
  std::string program = std::string(TEST_BINARY_DIR) + "/ctlk470";
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=VALUE, besides PATH and the line-command panel
  std::string input;             // standard input; ended after it
  bool asOrdinaryUser = false;
  int seconds = 30;  // then the child is killed
  // Run as this user (and group of the same number) when the tests run as root; -1: as
  // asOrdinaryUser says.
  int user = -1;
  int umask = -1;   // the child's umask, or -1 to keep the test's
  std::string cwd;  // the child's current folder, or empty to keep the test's
  // Where standard output goes: captured; /dev/full (every write fails with ENOSPC); closed.
  enum class Output { kCaptured, kFull, kClosed } output = Output::kCaptured;
};

struct ProgramResult {
  int status = -1;  // exit status, or -1 when it was killed or died of a signal
  std::string out;
  std::string err;
};

// In a child about to run the program: on a machine whose own settings folder exists (the
// package is installed), the program would take it ahead of the test's folders, so as root
// the child gets a mount namespace where /var/lib/QOR is an empty folder of its own. Ends the
// child (status 124) when that cannot be had.
inline void HideMachineSettings() {
  struct stat machine;
  if (geteuid() == 0 && lstat("/var/lib/QOR", &machine) == 0 && S_ISDIR(machine.st_mode) &&
      (unshare(CLONE_NEWNS) != 0 ||
       mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
       mount("tmpfs", "/var/lib/QOR", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)) {
    _exit(124);
  }
}

// Starts the child; standard input comes from inputFd, output goes to the two files.
inline pid_t StartProgram(const ProgramRun& run, int inputFd, const std::string& outPath,
                          const std::string& errPath) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  dup2(inputFd, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (run.output == ProgramRun::Output::kFull) {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
    close(full);
  } else if (run.output == ProgramRun::Output::kClosed) {
    close(1);
  }
  close(out);
  close(err);
  setsid();  // no controlling terminal: the program sees no terminal at all
  HideMachineSettings();
  int user = run.user >= 0 ? run.user : run.asOrdinaryUser ? static_cast<int>(kOrdinaryUser) : -1;
  if (user >= 0 && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 ||
       setuid(static_cast<uid_t>(user)) != 0)) {
    _exit(126);
  }
  if (run.umask >= 0) ::umask(static_cast<mode_t>(run.umask));
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(125);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QORCOND_SIM_LINES=1"};
  env.insert(env.end(), run.env.begin(), run.env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {run.program};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execve(run.program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Waits for the child, killing it after `seconds`. The exit status, or -1.
inline int WaitProgram(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline ProgramResult RunProgram(const ProgramRun& run) {
  TempDir io;
  chmod(io.Path().c_str(), 0777);
  WriteFile(io.File("in"), run.input);
  int in = open(io.File("in").c_str(), O_RDONLY);
  pid_t pid = StartProgram(run, in, io.File("out"), io.File("err"));
  close(in);
  ProgramResult result;
  result.status = WaitProgram(pid, run.seconds);
  result.out = ReadFile(io.File("out"));
  result.err = ReadFile(io.File("err"));
  return result;
}

}  // namespace testing_support
