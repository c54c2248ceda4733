// voladm commands on RAM disks by drive letter and on the engine settings:
// create, destroy, list, status, resize, resize-image, save, save-all,
// get-settings and set-settings. Each takes the arguments after its command
// word and returns the exit status.
#pragma once

#include <cstdint>

#include "cli/command_line.h"

namespace cli {

// The options of create, and of the image commands that take some of them.
// Every field starts empty or zero.
struct DiskOptions {
  uint64_t size = 0;                    // "--size" in bytes; 0 = not given
  int fsCode = kFsRaw;                  // "--fs"
  bool compressed = false;              // "--fs" named a compressed file system
  bool fsGiven = false;                 // "--fs" appeared, whatever its value
  char letter[kMaxText + 1] = {};       // "--letter" or "--label"
  char volumeLabel[kMaxText + 1] = {};  // "--volume-label"; empty = none
  uint32_t clusterSize = 0;             // "--cluster-size" in bytes; 0 = default
  int numaNode = -1;                    // "--numa"; -1 = none
  bool hardDisk = false;                // "--hdd"
  bool dynamic = false;                 // "--dynamic"
  bool trim = false;                    // "--trim"
};

// The options a command accepts (ParseDiskOptions).
enum : unsigned {
  kOptSize = 1u << 0,
  kOptFs = 1u << 1,
  kOptLetter = 1u << 2,
  kOptVolumeLabel = 1u << 3,
  kOptClusterSize = 1u << 4,
  kOptNuma = 1u << 5,
  kOptHdd = 1u << 6,
  kOptDynamic = 1u << 7,
  kOptTrim = 1u << 8,
};

// Reads argv[first..] as options of `command`. Returns -1 when all were read;
// otherwise the exit status after reporting the argument that was refused.
// With `compressedMessage`, a compressed "--fs" name prints it and is refused.
int ParseDiskOptions(int argc, char** argv, int first, unsigned allowed, const char* command,
                     const char* compressedMessage, DiskOptions& options);

// Links a volume the engine has just made to `letter`; when that fails the
// volume is removed again and the link's error returned.
int LinkVolume(uint64_t handle, char16_t letter);

int RunCreate(int argc, char** argv);
int RunDestroy(int argc, char** argv);
int RunList(int argc, char** argv);
int RunStatus(int argc, char** argv);
int RunResize(int argc, char** argv);
int RunResizeImage(int argc, char** argv);
int RunSave(int argc, char** argv);
int RunSaveAll(int argc, char** argv);
int RunGetSettings(int argc, char** argv);
int RunSetSettings(int argc, char** argv);

// destroy and unmount-image: removes the engine volume on a letter, a RAM
// disk or a mounted image. `doneFormat` is the success line, with the letter
// argument as its one conversion.
int RunRemoveCommand(int argc, char** argv, const char* command, const char* doneFormat);

}  // namespace cli
