// The systemd unit that starts the machine's engine service with the
// machine. Where systemd does not run the machine (no /run/systemd/system)
// nothing is written: the service then starts on demand, when root's first
// program calls the engine. A private service writes the unit only below
// the stand-in root its tests give it (ZEPLO_SYSTEMD_ROOT), never into the
// machine's folders.
#pragma once

#include <cstddef>
#include <string>

namespace engine::service {

// The tasks (processes and threads) that users other than root can make the
// service hold at most, in its own process and in everything it starts: the
// fronts, the processes refusing their connections, the threads serving
// their connections with the work of their calls, their workers, the
// door and its one process that frees held refusers (unit.cpp adds them
// up). The kernel charges the fronts' and
// refusers' tasks to their users, but they run in the service's control
// group, which the unit caps.
constexpr size_t kOtherUsersTasks = 3778;
// What root's own calls need beside them: its connections kept from other
// users with their calls' work, its workers, the disks' drivers and
// watches (at the default limit of disks), the service's own threads and
// its launchers.
constexpr size_t kRootTasks = 1248;
// The unit's TasksMax: above both together, with room for a raised limit
// of disks (a disk costs 17 tasks at most), and stated so that the unit
// does not take a machine's default (15 % of the process ids, 4,915 on
// many), which counted only for the fronts' old bound.
constexpr size_t kTasksMax = 8192;

// How long systemd waits for the service to stop (TimeoutStopSec) before
// it kills it, its saves with it.
constexpr int kStopTimeoutMinutes = 30;

// The unit's text for the service program at `program`.
std::string ServiceUnitText(const std::string& program);

// Writes the unit and enables it (the wants link of multi-user.target);
// true when it did, false where systemd does not run the machine. Throws
// EngineError when the files cannot be written.
bool InstallServiceUnit();

// Removes the unit and its link, if any.
void RemoveServiceUnit();

}  // namespace engine::service
