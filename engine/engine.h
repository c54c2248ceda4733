// What the exported functions, the drive queries and zeploctl share;
// internal to the engine.
#pragma once

#include <cstdint>
#include <string>

#include "engine/include/zeplo.h"
#include "engine/state.h"

namespace engine {

// The calling thread's last error code (ZeploGetErrorCode).
void SetLastError(uint32_t code);
uint32_t LastError();

// True when the caller counts as an administrator: the override set by
// `zeploctl admin`, else an effective uid of 0.
bool IsAdministrator(const State& state);

// Consumes one injected failure of `function`, if any: throws its EngineError.
void CheckInjectedFault(const char* function);

// Mounts the file system of a linked volume on its letter's folder when a
// driver allows it (the volume's record is updated).
void MountOnLetter(const State& state, Volume& volume);

// UTF-8 form of a letter's folder.
std::string LetterFolder(char16_t letter);

}  // namespace engine
