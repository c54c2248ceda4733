// zeploctl's verbs, run inside the service: status, dump, boot, trim,
// install, uninstall and stop for root on any service; the test verbs
// (reset, fail, busy, emit, admin, limits, statistics, settle) only on a
// private one.
#pragma once

#include <string>
#include <vector>

#include "engine/protocol.h"

namespace engine::service {

// Runs the verb in args[0] with its arguments; the results of the Control
// request: exit status (2: a usage error), standard output, standard error.
wire::Values RunControl(const std::vector<std::string>& args);

// Unmounts every volume (forced) and starts a fresh state; handles and event
// numbers keep counting so that none is reused.
void ResetEngine();

}  // namespace engine::service
