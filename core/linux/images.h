// Looking at an image file before it is used, and creating a new one: the
// engine's probe, the partition-table test of a raw image's first content
// sector (which tells a hard-disk image from a volume image), and the
// creator of empty formatted images.
#pragma once

#include <cstdint>
#include <string>

#include "engine/include/zeplo.h"

namespace core {

// True when the engine can load the file as an image. `info` is the
// engine's answer; when the engine cannot read the file at all, a zeroed
// record with ImageStatus 7.
bool ProbeImageFile(const std::string& fileName, ProbeInfo& info);

// True when the file's first content sector (offset 4096) could be read;
// isDisk then tells whether it holds a valid partition table. On false,
// errorText says why ("File not found", "File too small", or the read
// failure).
bool InspectRawImage(const std::string& fileName, bool& isDisk, std::string& errorText);

// Writes an empty formatted image through the engine. The caller fills the
// fields; neither the file's existence nor the size is checked here.
class TImageCreator {
 public:
  std::string FileName;
  // Passed to the engine unchanged.
  uint8_t Option = 0;
  int64_t Size = 0;
  uint32_t FormatWord = 0;
  // Already cleaned by the caller; empty = none.
  std::string VolumeLabel;
  // A hard-disk image (with a partition table) instead of a volume image.
  bool HardDisk = false;

  // Creates the file or raises EVolumeError.
  void Execute();
};

}  // namespace core
