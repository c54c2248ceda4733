// Bringing back the disks whose record the state lost (a damaged or missing
// state, a line an older engine could not read): a RAM file that no volume
// names is adopted whole, never deleted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/state.h"

namespace engine {

// Adds a volume to `state` for each RAM file in `files`: its size from the
// file, its file system (and whether it is an emulated disk) from its
// content, its letter and mount from the letter folder it is still mounted
// on, else from its record in `known` (the readable lines of a damaged
// state, matched by file) when that letter is free, else the first free
// letter that no entry of the boot-time list names (that letter is its
// disk's, mounted or not), on which `mountOnLetter` mounts it (as a link
// does: the volume operations' MountOnLetter, which lie above). Returns one
// line per disk saying what it became and where its letter came from.
using MountOnLetterCall = std::function<void(const State& state, Volume& volume)>;
std::vector<std::string> AdoptRamFiles(State& state, const std::vector<std::string>& files,
                                       const std::vector<Volume>& known,
                                       const MountOnLetterCall& mountOnLetter);

// A state taken from its copy may lag one write behind the disks (a service
// killed between the two writes, then the state damaged): each memory volume
// is matched to its RAM file. A file larger than the volume is a resize that
// finished, and gives the size (one still recorded as under way is left to
// its own finish); a volume whose file is gone was destroyed, and leaves the
// list. The mount on each volume's letter folder that serves its file (a
// served image's too, known by its recorded device and inode) gives its
// driver, which a resize or a revival may have replaced since. Returns one
// line per volume changed, for the log.
std::vector<std::string> MatchVolumesToRamFiles(State& state);

// True when the file system mounted on `point` reads a RAM file that no
// volume of `state` names and that it does not discard: the mount of a disk
// whose record was lost, kept for its adoption.
bool ServesUnnamedRamFile(const State& state, const std::string& point);

}  // namespace engine
