// The application framework: one global application object, started by main().
//
// The program defines exactly one object of a class derived from AppBase at namespace scope.
// Its constructor registers it; main() (platform/main.cpp) lets it look at the command line,
// then calls InitInstance() and ends the process when that returns.
#pragma once

namespace platform {

class AppBase {
 public:
  AppBase();
  virtual ~AppBase();
  AppBase(const AppBase&) = delete;
  AppBase& operator=(const AppBase&) = delete;

  // Looks at the command-line arguments before start-up. Returns -1 to go on with
  // InitInstance(), or the exit status with which the process ends at once.
  virtual int HandleCommandLine(int argc, char** argv);

  // The start-up hook. The framework ignores its result; when it returns, the program ends.
  virtual bool InitInstance();

  // The registered application object, or nullptr.
  static AppBase* Current();
};

// The process's exit status after start-up: the one a run asked for with SetExitStatus, else
// 0 when no message box was shown, 1 otherwise.
int ExitStatusAfterRun();
// The status the run ends with, whatever messages were shown (a situation with a status of
// its own); 0 gives the choice back to the messages.
void SetExitStatus(int status);

// The whole run as main() performs it; exposed so that tests can drive it. Standard output
// that is not a terminal is flushed at the end; when anything written to it was lost (a full
// disk, a closed descriptor) the run says so on standard error ("<name>: cannot write to
// standard output: <why>") and its exit status is 1 at least.
int RunApplication(int argc, char** argv);

// The main() of a command-line tool: run(argc, argv), with running out of memory reported as
// "<name>: out of memory" and exit status 1, like any other failure of the tool; after a run
// that succeeded, standard output is flushed and checked as RunApplication does.
int RunTool(const char* name, int (*run)(int, char**), int argc, char** argv);

// A standard descriptor (0, 1, 2) that the process was started without is taken by /dev/null
// opened for reading, so that no file the program opens later becomes standard output.
void KeepStandardDescriptorsTaken();

// Flushes standard output. True when everything written to it arrived; otherwise says so on
// standard error, with name as the caller, and returns false.
bool StandardOutputWasWritten(const char* name);

}  // namespace platform
