#include "engine/service/unit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/service/connection_bounds.h"
#include "engine/service/front.h"
#include "engine/service/front_door.h"
#include "engine/sys_util.h"
#include "engine/workers/worker.h"
#include "system/atomic_file.h"
#include "system/process.h"

namespace engine::service {

namespace {

constexpr char kUnitName[] = "zeplod.service";

// What persons other than root can make the service hold: the tasks the
// door gives their fronts in all (each front's main thread and its
// threads), the processes refusing their connections, the threads of
// their connections (those kept for root aside), each with at most one
// worker, tool or step of its call at a time beside it, their workers
// still under way or waiting (those outlive a call), the door, and the one
// process at a time that frees refusers held in their users' FUSE mounts.
constexpr size_t kOthersConnections = kMaxConnections - kReservedForRoot;
static_assert(kOtherUsersTasks ==
              kFrontsTasks + kMaxRefusersInAll + 2 * kOthersConnections + Worker::kOthersInAll + 2);
// Root's: its kept connections with their calls' work, its workers once
// some wait (fewer are under way otherwise), 64 disks (the default limit)
// each with a FUSE driver of up to 16 threads and one thread that saves,
// mounts or watches it, and the service's own threads (its main, events,
// fronts, timer, boot and reaper threads, a stop) and its two launchers.
constexpr size_t kDisks = 64;
constexpr size_t kOwnTasks = 32;
static_assert(kRootTasks ==
              2 * kReservedForRoot + Worker::kRootInAll + kDisks * (16 + 1) + kOwnTasks);
static_assert(kOtherUsersTasks + kRootTasks < kTasksMax);

// The folder that stands for "/": the machine's own, or a private test's.
// Empty when this service may not install itself.
std::string SystemRoot() {
  const ServiceConfig& c = Service();
  if (c.mode == ServiceMode::Machine) return "/";
  if (c.mode == ServiceMode::Private && !c.systemdRoot.empty()) return c.systemdRoot + "/";
  return {};
}

std::string UnitFolder(const std::string& root) {
  return root + "etc/systemd/system";
}

std::string OwnProgram() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("/usr/libexec/zeplod");
}

// Tells systemd of the changed unit files (on the machine only).
void ReloadSystemd() {
  if (Service().mode != ServiceMode::Machine) return;
  const std::string systemctl = FindTool("systemctl");
  if (systemctl.empty()) return;
  const sys::TToolResult r = sys::RunTool({systemctl, "daemon-reload"});
  if (!r.Started || r.ExitCode != 0) LogFailure("systemctl daemon-reload failed: " + r.Output);
}

}  // namespace

std::string ServiceUnitText(const std::string& program) {
  return "[Unit]\n"
         "Description=Zeplo RAM disk engine\n"
         "# Images live on local and remote file systems: the service stops (and\n"
         "# saves the disks that ask for it) before they go.\n"
         "After=local-fs.target remote-fs.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         program +
         "\n"
         "# The file-system drivers it starts serve the RAM disks: a plain stop\n"
         "# leaves them running, and the next start takes them over.\n"
         "KillMode=process\n"
         "# Every task the service and what it starts may hold, other users' at\n"
         "# most " +
         std::to_string(kOtherUsersTasks) +
         ", with room for root's calls.\n"
         "TasksMax=" +
         std::to_string(kTasksMax) +
         "\n"
         "TimeoutStopSec=" +
         std::to_string(kStopTimeoutMinutes) +
         "min\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool InstallServiceUnit() {
  const std::string root = SystemRoot();
  if (root.empty()) return false;
  struct stat st;
  if (::stat((root + "run/systemd/system").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    LogFailure(
        "systemd does not run this machine: the engine service starts when a program "
        "of root's first calls it");
    return false;
  }
  const std::string folder = UnitFolder(root);
  const std::string wants = folder + "/multi-user.target.wants";
  MakeDirs(wants, 0755);
  const std::string unit = folder + "/" + kUnitName;
  if (!sys::WriteFileAtomically(unit, ServiceUnitText(OwnProgram()), 0644)) {
    FailErrno("cannot write", unit);
  }
  const std::string link = wants + "/" + kUnitName;
  ::unlink(link.c_str());
  if (::symlink((std::string("../") + kUnitName).c_str(), link.c_str()) != 0) {
    FailErrno("cannot enable", unit);
  }
  ReloadSystemd();
  return true;
}

void RemoveServiceUnit() {
  const std::string root = SystemRoot();
  if (root.empty()) return;
  const std::string folder = UnitFolder(root);
  const bool had = ::unlink((folder + "/multi-user.target.wants/" + kUnitName).c_str()) == 0;
  if (::unlink((folder + "/" + kUnitName).c_str()) == 0 || had) ReloadSystemd();
}

}  // namespace engine::service
