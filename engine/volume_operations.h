// The volume operations behind the exported functions; each throws
// EngineError. Internal to the engine.
#pragma once

#include <cstdint>
#include <string>

#include "engine/include/zeplo.h"
#include "engine/state.h"
#include "engine/sys_util.h"

namespace engine {

void CreateMemoryVolume(uint64_t size, const char16_t* imagePath, uint32_t flags, uint32_t numaNode,
                        uint32_t formatWord, uint32_t compress, const char* label,
                        MountResult* result);
void MountImageFile(const char16_t* imagePath, uint32_t flags, MountResult* result);
void Resize(uint64_t handle, uint64_t newSize, uint64_t* resultingSize);

// A new fixed VHDX of `size` bytes whose one partition at 1 MiB holds a
// freshly formatted volume.
void CreateVhdxImage(const std::string& path, uint64_t size, uint32_t formatWord,
                     const std::string& label);

void FillVolumeInfo(const Volume& v, VolumeInfo* info);

// Saves the volume to `explicitTarget`, or to its bound image when that is
// null, with the save events around the work.
void SaveWithEvents(uint64_t handle, const std::string* explicitTarget, uint32_t mode,
                    uint32_t kind);

// Unlinks and forgets the volume (its RAM file too); `force` ignores a busy
// letter and a file system in use.
void RemoveVolume(Transaction& t, uint64_t handle, bool force);

// Unmounts the file system from the volume's letter folder, if mounted.
void UnmountFromLetter(Volume& v, bool force);

// Mounts the file system of a linked volume on its letter's folder when a
// driver allows it (the volume's record is updated).
void MountOnLetter(const State& state, Volume& volume);

}  // namespace engine
