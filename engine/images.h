// Image files: the readers that recognise a file and lay out where its
// content lies, and the writer of the engine's own format. The own format
// has a 4096-byte header area (magic at 0, content size at 88, the fields
// below) followed by the content; a raw file is content from its first byte.
// A virtual hard disk (VHD, VHDX) holds a whole disk: its content is the
// disk's one data partition (virtual_disks.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/context.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/sys_util.h"

namespace engine {

// Fields of the own header after the magic (offsets in the header):
//   4 u32 version (1; 0 = a header without the fields below)
//   8 u32 header size (4096)
//  12 u32 kind: 1 volume, 2 hard disk
//  16 u32 format word of the content
//  24 char[64] label, NUL-padded
//  88 u64 content size
constexpr uint32_t kOwnImageVersion = 1;

// The file format of an image; also ProbeInfo.Recognised of a usable one.
enum ImageFormat : uint32_t { kFormatPlain = 0, kFormatVhd = 1, kFormatVhdx = 2 };

// Calls back for each run of a disk range whose bytes lie in the image file:
// (disk offset, length, file offset).
using RunFn = std::function<void(uint64_t, uint64_t, uint64_t)>;

// Where a virtual hard disk keeps the bytes of its disk. Ranges that no run
// covers read as zeros.
class DiskMap {
 public:
  virtual ~DiskMap() = default;
  // Visits the runs of [offset, offset + length), in disk order.
  virtual void ForEachRun(int fd, uint64_t offset, uint64_t length, const RunFn& run) const = 0;
  // Reads the disk's bytes; false when the file is short.
  bool Read(int fd, void* buffer, size_t size, uint64_t offset) const;
};

struct ImageLayout {
  uint32_t format = kFormatPlain;  // known even when the image cannot be used
  uint64_t contentOffset = 0;      // where the content starts in the file, when contiguous
  uint64_t contentSize = 0;
  bool contiguous = true;  // the content lies in one run and can be served in place
  bool ownFormat = false;
  bool headerKnown = false;  // the header says kind, format word and label
  bool hardDisk = false;
  uint32_t formatWord = 0;
  std::string label;
  // Virtual hard disks: the disk, its size, and the place of the content in it.
  std::shared_ptr<const DiskMap> disk;
  uint64_t diskSize = 0;
  uint64_t diskOffset = 0;
  bool fullyAllocated = false;  // a fixed disk: every block has its place in the file
  std::string problem;          // which check refused the image, where the reader says
};

// One image format.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // True when the file is of this format.
  virtual bool Matches(int fd, uint64_t fileSize) const = 0;
  // Lays out the content; returns the image-status code (0 = usable).
  virtual uint32_t Open(int fd, uint64_t fileSize, ImageLayout& layout) const = 0;
  // Copies the content into dst from dstOffset (its range reads as zeros);
  // returns the bytes of data copied.
  virtual uint64_t CopyContent(int fd, const ImageLayout& layout, int dst,
                               uint64_t dstOffset) const;
};

struct OpenedImage {
  uint32_t status = 0;  // image-status code
  ImageLayout layout;
  const ImageReader* reader = nullptr;
};

// An image file opened for probing, loading or saving; EngineError 87 when it
// is not a regular file (a FIFO or a device is refused without waiting), and
// never through a link. For the service's own files (RAM files, scratch
// files): a user's file is opened again with OpenStoredImage.
Fd OpenImageFile(const std::string& path, int flags);

// The image file a client named: the descriptor it handed over only names
// it (O_PATH); it is opened again here, with this thread's rights, for
// reading (and writing, with `forWriting`), and checked as OpenImageFile
// checks (EngineError 87 for anything but a regular file, which is never
// opened). The client's failure to name it, or this open's failure, is
// thrown as "cannot open the image" with its errno (87 for no path).
Fd TakeClientFile(wire::FileArg& file, bool forWriting = false);

// The readers of the engine's own format and of a raw file (which matches
// every file). The virtual hard disks' readers are in virtual_disks.h, and
// the order they are all tried in is OpenImage's (image_readers.h).
const ImageReader& OwnReader();
const ImageReader& RawReader();

// Where an image is written: the folder that holds it, the file's name in
// it, and the user whose rights open, create and replace files there (the
// service never works in a user's folder as root). Writes go through a
// temporary file of an unpredictable name beside the image.
struct ImageTarget {
  Fd dir;
  std::string name;
  std::string path;  // the whole path, for messages
  Identity owner;
  std::string tempName;
  // When set, called once the new file is written and synced, before it
  // takes the image's place: it throws when the new file must not (what it
  // was copied from may be torn), and the image stays as it was.
  std::function<void()> beforeReplace;
  // When set, told the new file's stat just before it claims the image's
  // place: from then on it may land, whatever its caller hears.
  std::function<void(const struct stat&)> beforeLanding;

  // The folder of `path`, a path named earlier and reached again now, opened
  // as `owner`: walked from "/" one folder at a time, never through a link,
  // and only through folders that nobody but `owner` and root may change
  // (in a sticky folder of theirs, only through entries of theirs, which
  // nobody else may move). EngineError 3 when a folder does not exist, 5
  // (the cause logged) when the way is not safe.
  static ImageTarget Open(const std::string& path, const Identity& owner);
  // The folder a client named (an O_PATH descriptor) and handed over with
  // the file's name, opened again with `owner`'s rights.
  static ImageTarget FromClient(wire::FileArg& folder, const Identity& owner);
};

// Refuses (EngineError 87) a path that ImageTarget::Open could never reach
// again: not whole (from "/"), or not ending in a file's name. A path kept
// for later is checked when it is given, not first when it is used.
void CheckStoredPath(const std::string& path);

// Follows the symbolic link `st` (lstat of the target) to the file it
// names, and so on while the target is a link; `st` is then the lstat of
// the last one. Only links of trust are followed: the writer's or root's, or
// any in a folder of the writer's that nobody else may write to. A link
// that another user placed would make the writer (root, above all) reach
// whatever file that user names (EngineError 5, the cause logged).
ImageTarget FollowLinksOfTrust(ImageTarget target, struct stat& st);

// The file an image was when it was named: its device and inode.
struct RecordedFile {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The image file at `path`, named earlier by `owner` and opened again now
// (a boot-time image, a served image): reached as ImageTarget::Open and
// FollowLinksOfTrust reach it, opened with OpenTarget's checks; with
// `recorded`, only that file will do, and a link in its place is not
// followed (EngineError 1392 otherwise).
Fd OpenStoredImage(const std::string& path, const Identity& owner, int flags,
                   const RecordedFile* recorded = nullptr);

// stat (or lstat) of the target, as its owner; false with errno set.
bool StatTarget(const ImageTarget& target, struct stat& st, bool followLink);
// Opens the existing target as its owner, never through a link in the
// target's place, and never as the process's terminal: the name is looked
// at before the file is opened, and anything but a regular file (with
// `recorded`, anything but that file) is refused without being opened
// (opening a device can do something by itself).
Fd OpenTarget(const ImageTarget& target, int flags, const RecordedFile* recorded = nullptr);

// Writes the target through its temporary file: created as the owner with
// `initialSize` bytes, filled by `fill` (given the descriptor), synced and
// renamed over the image, so a failure leaves the previous file whole. With
// noReplace an existing file is never overwritten (EngineError 183). A file
// replaced keeps its owner only where that owner is the writer or owns the
// folder; in a sticky folder that others may write to, another user's file
// is not replaced at all (EngineError 5), as the kernel refuses to open it
// there for writing.
void WriteThroughTemporary(const ImageTarget& target, uint64_t initialSize, bool noReplace,
                           const std::function<void(int)>& fill);

// Writes a new own-format image at the target from `size` bytes of src (from
// srcOffset) through a temporary file. Returns the bytes of data written.
uint64_t WriteOwnImage(const ImageTarget& target, int src, uint64_t srcOffset, uint64_t size,
                       bool hardDisk, uint32_t formatWord, const std::string& label,
                       bool noReplace);

// Writes a raw image (the content alone) the same way.
uint64_t WriteRawImage(const ImageTarget& target, int src, uint64_t srcOffset, uint64_t size);

// Rewrites the content size (and kind fields) of an own-format header in place.
void UpdateOwnHeaderSize(int fd, uint64_t contentSize);

}  // namespace engine
