// The marker of a save (or a new image) under way: while its writer works,
// a file in the engine's root folder says which temporary file it writes
// beside the image, in which folder and with whose rights, so that a later
// service removes what a writer that ended left there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/context.h"

namespace engine {

struct ImageTarget;

// What a save's marker says: who writes, in which folder (as the kernel
// named the folder's descriptor, with its device and inode), through which
// temporary file. A marker of an earlier version names no device and inode.
struct SaveMarker {
  Identity owner;
  std::string folder;
  std::string tempName;
  bool identified = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The marker file's `text` read; none when it is not a marker of a
// temporary file of the engine's.
std::optional<SaveMarker> ReadSaveMarker(const std::string& text);

// While alive, records that this process writes a save of `handle` through
// the target's temporary file, so that a later service removes the file if
// this one is killed meanwhile.
class PendingSave {
 public:
  PendingSave(const std::string& root, uint64_t handle, const ImageTarget& target);
  // The same for a target a worker reached: the user it writes as, its
  // folder as the kernel names it (with the folder's device and inode), and
  // the temporary file's name there.
  PendingSave(const std::string& root, uint64_t handle, const Identity& owner,
              const std::string& folder, const std::string& tempName, uint64_t device,
              uint64_t inode);
  ~PendingSave();
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;

  // The writer was killed: the marker stays for the pass that removes the
  // temporary file it names.
  void KeepMarker() { marker_.clear(); }

  // What the marker says; none once it is kept, or when it was not written.
  std::optional<SaveMarker> Marker() const;

 private:
  void Write(const Identity& owner, const std::string& folder, const std::string& tempName,
             uint64_t device, uint64_t inode);

  std::string marker_;
};

}  // namespace engine
