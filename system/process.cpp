#include "system/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "base/ascii.h"

extern char** environ;

namespace sys {
namespace {

// posix_spawn state that frees itself; the child gets default signal
// handling and an empty signal mask whatever this process has set.
class TSpawn {
 public:
  TSpawn() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~TSpawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  TSpawn(const TSpawn&) = delete;
  TSpawn& operator=(const TSpawn&) = delete;

  posix_spawn_file_actions_t* Actions() { return &actions_; }

  // Returns 0 or the error number.
  int Start(const std::string& program, const std::vector<std::string>& params, pid_t* pid) {
    std::vector<char*> argv;
    argv.reserve(params.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& p : params) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    if (program.find('/') != std::string::npos)
      return posix_spawn(pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    return posix_spawnp(pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool IsUrl(const std::string& text) {
  // A scheme of at least two characters, so that "C:" stays a path.
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!base::IsAsciiAlpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!base::IsAsciiAlphaNumeric(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

int RunProcess(const std::string& program, const std::vector<std::string>& params,
               std::string* output) {
  TSpawn spawn;
  int pipeFds[2] = {-1, -1};
  if (output) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(spawn.Actions(), pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(spawn.Actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int error = spawn.Start(program, params, &pid);
  if (output) {
    close(pipeFds[1]);
    if (error == 0) {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output->append(buffer, static_cast<size_t>(n));
      }
    }
    close(pipeFds[0]);
  }
  if (error != 0) {
    errno = error;
    return -1;
  }
  return WaitForExit(pid);
}

int RunProcessQuietly(const std::string& program, const std::vector<std::string>& params) {
  TSpawn spawn;
  posix_spawn_file_actions_addopen(spawn.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(spawn.Actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(spawn.Actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (int error = spawn.Start(program, params, &pid); error != 0) {
    errno = error;
    return -1;
  }
  return WaitForExit(pid);
}

TToolResult RunTool(const std::vector<std::string>& argv, bool captureOutput) {
  TToolResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  TSpawn spawn;
  posix_spawn_file_actions_addopen(spawn.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(spawn.Actions(), pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(spawn.Actions(), pipeFds[1], STDERR_FILENO);
  } else {
    // A tool that leaves a daemon behind must not keep our pipe open.
    posix_spawn_file_actions_addopen(spawn.Actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(spawn.Actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(spawn.Actions(), 3);

  pid_t pid = 0;
  const int error = spawn.Start(argv[0], {argv.begin() + 1, argv.end()}, &pid);
  close(pipeFds[1]);
  if (error == 0) {
    result.Started = true;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (result.Output.size() < 65536) result.Output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(pipeFds[0]);
  if (error != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool StartProcess(const std::string& program, const std::vector<std::string>& params) {
  TSpawn spawn;
  posix_spawn_file_actions_addopen(spawn.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  if (int error = spawn.Start(program, params, &pid); error != 0) {
    errno = error;
    return false;
  }
  try {
    std::thread([pid] { WaitForExit(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is left for init to collect when we end.
  }
  return true;
}

bool OpenWithDesktop(const std::string& target) {
  if (target.empty()) return false;
  return StartProcess("xdg-open", {IsUrl(target) ? target : AbsolutePath(target)});
}

bool ShowItemInFileManager(const std::string& path) {
  if (path.empty()) return false;
  std::string absolute = AbsolutePath(path);
  std::string uri = FileUri(absolute);
  // The URI is percent-encoded, so it cannot break out of the quoted literal.
  // Nothing is read from the programs: a bus daemon they might start could
  // hold a pipe open for as long as it runs.
  int status = RunProcessQuietly(
      "gdbus", {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                "--object-path", "/org/freedesktop/FileManager1", "--method",
                "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", "''"});
  if (status == -1) {
    status = RunProcessQuietly(
        "dbus-send", {"--session", "--print-reply", "--reply-timeout=10000",
                      "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"});
  }
  if (status == 0) return true;
  std::string folder = absolute.substr(0, absolute.find_last_of('/'));
  return OpenWithDesktop(folder.empty() ? "/" : folder);
}

bool PlaySoundAsync(const std::string& path) {
  if (path.empty()) return false;
  std::string absolute = AbsolutePath(path);
  if (access(absolute.c_str(), R_OK) != 0) return false;
  if (StartProcess("paplay", {absolute})) return true;
  if (StartProcess("pw-play", {absolute})) return true;
  return StartProcess("aplay", {"-q", absolute});
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd(4096, '\0');
  if (!getcwd(cwd.data(), cwd.size())) return "./" + path;
  cwd.resize(cwd.find('\0'));
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + path;
}

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool keep =
        base::IsAsciiAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  size_t i = 0, n = commandLine.size();
  while (i < n && IsBlank(commandLine[i])) ++i;
  if (i == n) return args;

  // The program name: quotes group, backslashes are plain characters.
  std::string name;
  bool quoted = false;
  for (; i < n; ++i) {
    char c = commandLine[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      name += c;
    }
  }
  args.push_back(std::move(name));

  for (;;) {
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i == n) break;
    std::string arg;
    quoted = false;
    size_t backslashes = 0;
    for (; i < n; ++i) {
      char c = commandLine[i];
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          arg += '"';  // "" inside quotes is one literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        backslashes = 0;
        continue;
      }
      arg.append(backslashes, '\\');
      backslashes = 0;
      if (!quoted && IsBlank(c)) break;
      arg += c;
    }
    arg.append(backslashes, '\\');
    args.push_back(std::move(arg));
  }
  return args;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (k > 0) line += ' ';
    if (k == 0) {
      line += '"' + arg + '"';
      continue;
    }
    bool needsQuotes = arg.empty() || arg.find_first_of(" \t\n\r\"") != std::string::npos;
    if (!needsQuotes) {
      line += arg;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
        line += '"';
        backslashes = 0;
      } else {
        line.append(backslashes, '\\');
        line += c;
        backslashes = 0;
      }
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace sys
