// Starting programs and handing things to the desktop. Programs always get an
// argument vector; nothing here goes through a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// Runs `program` with parameters 1 to N `params` (parameter 0 is `program`
// itself; a program name without '/' is looked up in PATH) and waits for it. Returns its
// exit status (0-255), 128 + N when signal N ended it, or -1 with errno set
// when it could not be started. With `output` the program's standard output
// is collected there and its standard error discarded; otherwise both are
// this process's.
int RunProcess(const std::string& program, const std::vector<std::string>& params,
               std::string* output = nullptr);

// As RunProcess, with the program's standard input, output and error all
// /dev/null.
int RunProcessQuietly(const std::string& program, const std::vector<std::string>& params);

// What RunTool saw of a tool's run.
struct TToolResult {
  bool Started = false;
  int ExitCode = -1;   // -1 when a signal ended it
  std::string Output;  // standard output and error together, cut to 64 KiB;
                       // why it did not start, when it did not
  int StartError = 0;  // the error number of a start that failed
};

// Runs argv[0] (an absolute path) with the argument vector and waits for it:
// standard input /dev/null, no descriptor of this process but 0-2 (so a tool
// that leaves a daemon behind holds no socket or lock of ours). Without
// `captureOutput` its output goes to /dev/null. Started as SpawnProgram
// starts programs.
TToolResult RunTool(const std::vector<std::string>& argv, bool captureOutput = true);

// How SpawnProgram starts a program: its standard input, output and error
// (a descriptor of this process's each, -1 for /dev/null), whether it
// leads a session of its own, and the signals blocked in it (bit n-1 for
// signal n). Every signal has its default action in it, and no descriptor
// of this process's but the three reaches it.
struct TSpawnPlan {
  int Streams[3] = {-1, -1, -1};
  bool NewSession = false;
  uint64_t BlockedSignals = 0;
};

// Starts argv[0] (an absolute path) with the argument vector as `plan`
// says, without waiting; returns 0 with `pid` set (a child of this process,
// to be collected by it) or the error number. Where the launcher runs, the
// launcher starts it, and a program that has not started within its bound
// is ended (ETIMEDOUT).
int SpawnProgram(const std::vector<std::string>& argv, const TSpawnPlan& plan, pid_t& pid);

// Forks the launcher, a small process that from now on starts every program
// of SpawnProgram and RunTool for this one: a descriptor this process holds
// later never reaches the program started, nor is it closed on its way
// (closing some files waits on whoever serves them: a stalled FUSE file
// would hold up every start). A spare launcher, cloned from the first,
// takes its place at once when it ends, and the running one clones the
// next spare, so that no launcher ever comes from this process again (only
// when both end at once is one forked here). To be called once, before any
// thread and before this process holds anything of another's;
// `spawnSeconds` bounds each start. False with errno set when it could not
// be forked.
bool StartLauncher(int spawnSeconds = 10);

// Starts `program` with `params` without waiting; its standard input is
// /dev/null and its end is collected in the background. False with errno set
// when it could not be started.
bool StartProcess(const std::string& program, const std::vector<std::string>& params);

// Whether `text` starts with a URL scheme ("https:", "file:"); a drive
// letter ("C:") is no scheme.
bool IsUrl(const std::string& text);

// Opens a file, folder or URL with the desktop's handler (xdg-open). True
// when the handler was started.
bool OpenWithDesktop(const std::string& target);

// Shows `path` selected in the file manager through the freedesktop
// FileManager1 D-Bus interface; when no file manager answers, opens the folder
// that holds it instead. True when either worked.
bool ShowItemInFileManager(const std::string& path);

// Plays a sound file without waiting, with the first sound player found
// (paplay, pw-play, aplay). False when the file or a player is missing.
bool PlaySoundAsync(const std::string& path);

// `path` made absolute against the current folder (unchanged when already
// absolute), so that no program can take it for an option.
std::string AbsolutePath(const std::string& path);

// The file: URI of absolute path `path`, every byte outside the unreserved
// characters and '/' percent-encoded.
std::string FileUri(const std::string& path);

// Splits a Windows command line into its arguments by the rules Windows
// programs use (quotes group, backslashes escape quotes), the first one taken
// as a program name.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Joins arguments into a Windows command line that SplitCommandLine splits
// back into the same arguments: the program name always in double quotes (it
// must not hold one), the others quoted where they need it.
std::string JoinCommandLine(const std::vector<std::string>& args);

}  // namespace sys
