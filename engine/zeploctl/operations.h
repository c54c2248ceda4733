// Operations of zeploctl on the engine state: reset, dump, fault injection,
// busy letters, events, the administrator switch, limits and the boot-time
// mount. Each prints nothing; zeploctl reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Unmounts every volume (forced) and starts a fresh state; handles and event
// numbers keep counting so that none is reused.
void ResetEngine();

// The state as JSON: volumes, letters, boot-time list, settings, limits,
// faults and busy letters.
std::string DumpEngine();

// Lets the next `times` calls (0 = every call) of `function` fail with
// `code`; code 0 removes the function's faults. False for an unknown name.
bool InjectFault(const std::string& function, uint32_t code, uint32_t times);

void SetLetterBusy(char letter, bool busy);
void EmitEvent(uint32_t type, uint64_t value);
// 1 administrator, 0 standard user, -1 the effective uid decides.
void SetAdminOverride(int value);

// Applies "name=value" settings of the limits; returns the error text of the
// first bad one ("" when all applied).
std::string ApplyLimits(const std::vector<std::string>& settings);
std::string DescribeLimits();

// Mounts every boot-time entry that is to be mounted at start-up, as the
// engine does when the machine starts. Returns one line per entry.
std::vector<std::string> BootMount(bool& allOk);

// The exported functions whose calls can be made to fail.
const std::vector<std::string>& FaultableFunctions();

}  // namespace engine
