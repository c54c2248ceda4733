// What the service's requests, the drive queries and zeploctl's verbs share;
// internal to the engine service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/state.h"

namespace engine {

// True when the caller counts as an administrator: in a private service the
// override set by `zeploctl admin`, else a caller (or, without one, this
// process) of uid 0.
bool IsAdministrator(const State& state);

// The exported functions whose calls can be made to fail.
const std::vector<std::string>& FaultableFunctions();

// Consumes one injected failure of `function`, if any: throws its EngineError.
void CheckInjectedFault(const char* function);

// UTF-8 form of a letter's folder.
std::string LetterFolder(char16_t letter);
// True when a letter's folder cannot take a mount: it holds files, has
// something mounted on it, or is not a folder.
bool LetterFolderTaken(const std::string& folder);
// The folder with every symbolic link resolved (as the mount table shows it).
std::string RealFolder(const std::string& folder);

// ---- Checks at the boundary; each throws EngineError.

// The upper-case drive letter A-Z.
char16_t LetterArg(char16_t c);
void RequireManage(const State& s);
void RequireAdmin(const State& s);
Volume& VolumeArg(State& s, uint64_t handle);

// The identity stored with a volume's image or a boot-time entry
// (Identity::ToText); "" stands for this process.
Identity StoredIdentity(const std::string& text);

}  // namespace engine
