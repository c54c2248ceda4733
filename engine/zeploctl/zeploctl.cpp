// zeploctl: the engine service's control tool. Its verbs run inside the
// service (root's on the machine's; the owner's on a private one).
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/client/client.h"

namespace {

const char kUsage[] =
    "Usage: zeploctl <command> [arguments]\n"
    "  status                       the service: its folders, clients and last failures\n"
    "  dump                         print the engine state as JSON\n"
    "  boot                         mount the boot-time list as at system start\n"
    "  trim                         let RAM disks with TRIM give their free blocks back now\n"
    "                               (the service does it every few seconds)\n"
    "  install                      make the service start with the machine (a systemd unit)\n"
    "  uninstall                    undo install (refused while volumes exist)\n"
    "  stop                         end the service; its volumes stay for the next start\n"
    "  repair                       rebuild a damaged or missing engine state from the RAM\n"
    "                               disks in the RAM folder, each with its letter and mount\n"
    "                               (or the first free letter); prints each disk\n"
    "On a private engine (ZEPLO_ROOT) only, for tests:\n"
    "  reset                        unmount every volume and start a fresh engine state\n"
    "  fail FUNCTION CODE [TIMES]   fail the next TIMES calls (default 1, 0 = every call)\n"
    "                               of FUNCTION with Win32 error CODE; CODE 0 clears\n"
    "  busy LETTER on|off           make the volume on LETTER refuse unmounting without force\n"
    "  emit TYPE VALUE              send notification TYPE with VALUE to every process\n"
    "  admin on|off|auto            treat callers as administrator, standard user, or by uid\n"
    "  limits [NAME=VALUE ...]      show or set memory-cap (bytes), max-volumes,\n"
    "                               highest-numa, system-letters, fuse (on|off)\n"
    "  statistics                   wait for the service's next update of the statistics\n"
    "  settle                       wait for the calls under way, then do the timer's work\n"
    "                               on volumes at once (ended programs' unlinked volumes,\n"
    "                               drivers that died)\n"
    "Environment: ZEPLO_ROOT (a private engine), ZEPLO_SOCKET (the service to use).\n";

// The verbs of the usage text. Only these reach the service: anything else
// (a request for help, a typing error) is answered here, so that asking
// never starts root's service.
const char* const kVerbs[] = {"status", "dump",   "boot",       "trim",  "install", "uninstall",
                              "stop",   "repair", "reset",      "fail",  "busy",    "emit",
                              "admin",  "limits", "statistics", "settle"};

bool IsVerb(const std::string& word) {
  for (const char* verb : kVerbs) {
    if (word == verb) return true;
  }
  return false;
}

// The process of the service that answers now; 0 when none does.
pid_t RunningService() {
  uint32_t status = 0;
  std::string output, errors;
  if (!engine::client::Control({"status"}, false, status, output, errors)) return 0;
  const size_t at = output.find("\npid: ");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(&output[at + 6]));
}

// How long a stop waits for the service to end: its requests under way end
// within 30 s, and its saves each within the stall bound of progress.
constexpr int kStopWaitMs = 90000;

// True when the main thread of process `pid` has ended: the service has
// let go of its lock and its socket, though a thread of its may still wait
// in a file system that does not answer (which keeps the process until the
// file system answers).
bool MainThreadEnded(pid_t pid) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return true;
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const char* end = std::strrchr(text, ')');
  return n == 0 || !end || end[1] == '\0' || end[2] == 'Z' || end[2] == 'X';
}

// How the wait for a stopped service ended.
enum class End { kWhole, kLingering, kRunning };

// Waits (kStopWaitMs at most) for process `pid` to end.
End AwaitEnd(pid_t pid) {
  if (pid <= 0) return End::kWhole;
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return errno == ESRCH ? End::kWhole : End::kRunning;
  End end = End::kRunning;
  // The whole process ends at once, unless a thread of it waits in a file
  // system: then its main thread's end tells that the service ended.
  for (int waited = 0; waited < kStopWaitMs; waited += 250) {
    pollfd ended{process, POLLIN, 0};
    if (::poll(&ended, 1, 250) == 1) {
      end = End::kWhole;
      break;
    }
    if (MainThreadEnded(pid)) {
      // Its other threads end with it, unless one waits in a file system.
      end = ::poll(&ended, 1, 2000) == 1 ? End::kWhole : End::kLingering;
      break;
    }
  }
  ::close(process);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!IsVerb(args[0])) {
    std::fprintf(stderr, "zeploctl: unknown command: %s\n", args[0].c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Asking about the service or stopping it never starts one.
  const bool start = args[0] != "status" && args[0] != "stop";
  // A stop returns once the service has ended, so that the next call starts
  // (or finds) the next service rather than reaching the one that ends.
  const pid_t stopping = args[0] == "stop" ? RunningService() : 0;
  uint32_t status = 0;
  std::string output, errors;
  if (!engine::client::Control(args, start, status, output, errors)) {
    const uint32_t code = engine::client::LastError();
    if (!start && code == ZEPLO_ERROR_SERVICE_NOT_ACTIVE) {
      std::printf("service: not running (%s)\n", engine::client::ServiceSocket().c_str());
      return args[0] == "stop" ? 0 : 3;
    }
    if (code == 5) {
      std::fprintf(stderr, "zeploctl: only root may steer this engine service\n");
    } else if (code == ZEPLO_ERROR_SHUTDOWN_IN_PROGRESS) {
      // It stops already, and ends once its disks are saved.
      std::fprintf(stderr,
                   "zeploctl: the engine service is stopping: its saves at shutdown are under "
                   "way\n");
    } else {
      std::fprintf(stderr, "zeploctl: no engine service answers at %s (error %u)\n",
                   engine::client::ServiceSocket().c_str(), code);
    }
    return 1;
  }
  std::fputs(output.c_str(), stdout);
  std::fputs(errors.c_str(), stderr);
  if (status == 2) std::fputs(kUsage, stderr);
  if (status == 0) {
    switch (AwaitEnd(stopping)) {
      case End::kWhole:
        break;
      case End::kLingering:
        // Its lock and socket are free for the next service, but the
        // process has not ended: the stop is not done.
        std::fprintf(stderr,
                     "zeploctl: the service (process %d) let go of its socket, but a thread of "
                     "it still waits in a folder that does not answer (the service's log names "
                     "it): the process has not ended\n",
                     static_cast<int>(stopping));
        return 1;
      case End::kRunning:
        std::fprintf(stderr,
                     "zeploctl: the service (process %d) was asked to stop but still runs after "
                     "%d s\n",
                     static_cast<int>(stopping), kStopWaitMs / 1000);
        return 1;
    }
  }
  return static_cast<int>(status);
}
