// Image files: the readers that recognise a file and lay out where its
// content lies, and the writer of the engine's own format. The own format
// has a 4096-byte header area (magic at 0, content size at 88, the fields
// below) followed by the content; a raw file is content from its first byte.
// Virtual-hard-disk readers join the list in images.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "engine/include/zeplo.h"

namespace engine {

// Fields of the own header after the magic (offsets in the header):
//   4 u32 version (1; 0 = a header without the fields below)
//   8 u32 header size (4096)
//  12 u32 kind: 1 volume, 2 hard disk
//  16 u32 format word of the content
//  24 char[64] label, NUL-padded
//  88 u64 content size
constexpr uint32_t kOwnImageVersion = 1;

struct ImageLayout {
  uint32_t recognised = 0;     // ProbeInfo.Recognised: 0 own or raw, 1 VHD, 2 VHDX
  uint64_t contentOffset = 0;  // where the content starts in the file
  uint64_t contentSize = 0;
  bool contiguous = true;      // the content lies in one run and can be served in place
  bool ownFormat = false;
  bool headerKnown = false;    // the header says kind, format word and label
  bool hardDisk = false;
  uint32_t formatWord = 0;
  std::string label;
};

// One image format.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // True when the file is of this format.
  virtual bool Matches(int fd, uint64_t fileSize) const = 0;
  // Lays out the content; returns the image-status code (0 = usable).
  virtual uint32_t Open(int fd, uint64_t fileSize, ImageLayout& layout) const = 0;
  // Copies the content into dst from dstOffset (its range reads as zeros).
  virtual void CopyContent(int fd, const ImageLayout& layout, int dst, uint64_t dstOffset) const;
};

struct OpenedImage {
  uint32_t status = 0;  // image-status code
  ImageLayout layout;
  const ImageReader* reader = nullptr;
};

// Recognises the open file with the first reader that matches.
OpenedImage OpenImage(int fd);

// Writes a new own-format image at `path` from `size` bytes of src (from
// srcOffset): a temporary file beside it, synced, then renamed over it, so a
// failure leaves the previous file whole. With noReplace an existing file is
// never overwritten (EngineError 183).
void WriteOwnImage(const std::string& path, int src, uint64_t srcOffset, uint64_t size,
                   bool hardDisk, uint32_t formatWord, const std::string& label, bool noReplace);

// Writes a raw image (the content alone) the same way.
void WriteRawImage(const std::string& path, int src, uint64_t srcOffset, uint64_t size);

// Creates a new own-format image with freshly laid-out content.
void CreateOwnImage(const std::string& path, uint64_t size, bool hardDisk, uint32_t formatWord,
                    const std::string& label, const std::string& scratchDir);

// Rewrites the content size (and kind fields) of an own-format header in place.
void UpdateOwnHeaderSize(int fd, uint64_t contentSize);

}  // namespace engine
