// The systemd unit that starts the machine's engine service with the
// machine. Where systemd does not run the machine (no /run/systemd/system)
// nothing is written: the service then starts on demand, when root's first
// program calls the engine. A private service writes the unit only below
// the stand-in root its tests give it (ZEPLO_SYSTEMD_ROOT), never into the
// machine's folders.
#pragma once

#include <string>

namespace engine::service {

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
