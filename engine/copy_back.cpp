/*
 * Moves a range of a volume's file out to a scratch file and back, with a small text record on
 * disk naming the copy under way. ScratchCopy's constructor copies the range out, a tool changes
 * the scratch by its path, and Land syncs it, writes the record and copies it over the target.
 * After an interruption, ReadCopyBack and RedoCopyBack repeat the copy, and DropCopyBack ends it.
 * GrowVolumeFileSystem and CheckVolumeFileSystem drive these steps, or work in place when the file
 * system starts at offset 0 of a file with a path.
 */
#include "engine/copy_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/fd.h"
#include "engine/images.h"
#include "engine/sys_util.h"
#include "system/atomic_file.h"

namespace engine {

namespace {

// Records and scratches share this prefix: "copy-back-7" is a record,
// "copy-back-resize-....scratch" is not, because a number must fill the rest of a record's name.
constexpr char kRecordPrefix[] = "copy-back-";
constexpr char kScratchSuffix[] = ".scratch";

// The record's fields, once for the writer and the reader.
struct RecordField {
  const char* name;
  std::string CopyBack::*text;
  uint64_t CopyBack::*number;
};
// The row order is the file format: ParseRecord expects the lines in just this order, so moving or
// adding a row makes records already on disk unreadable. A row sets either the text or the number
// member and leaves the other null.
constexpr RecordField kRecordFields[] = {
    {"handle", nullptr, &CopyBack::handle},
    {"kind", &CopyBack::kind, nullptr},
    {"resizing-to", nullptr, &CopyBack::resizingTo},
    {"scratch", &CopyBack::scratch, nullptr},
    {"offset", nullptr, &CopyBack::offset},
    {"length", nullptr, &CopyBack::length},
};

std::string CopyBackRecordPath(const std::string& root, uint64_t handle) {
  return root + "/" + kRecordPrefix + std::to_string(handle);
}

// Writes one "name value" line per row, such as "handle 7" then "kind resize". An empty scratch
// gives "scratch " with nothing after the space. A text value must hold no newline, since that
// ends its field.
std::string SerializeRecord(const CopyBack& record) {
  std::string text;
  for (const RecordField& f : kRecordFields) {
    text += f.name;
    text += ' ';
    text += f.text ? record.*f.text : std::to_string(record.*f.number);
    text += '\n';
  }
  return text;
}

bool ParseRecord(const std::string& text, CopyBack& record) {
  size_t at = 0;
  for (const RecordField& f : kRecordFields) {
    const size_t end = text.find('\n', at);
    // The space belongs to the compared name, so a longer name that merely begins with this one
    // does not match.
    const std::string name = std::string(f.name) + ' ';
    if (end == std::string::npos || text.compare(at, name.size(), name) != 0) return false;
    const std::string value = text.substr(at + name.size(), end - at - name.size());
    if (f.text) {
      record.*f.text = value;
    } else {
      char* stop = nullptr;
      record.*f.number = std::strtoull(value.c_str(), &stop, 10);
      // An empty value needs its own test: strtoull then stops at the terminator, which looks like
      // a number read to its end.
      if (value.empty() || *stop != '\0') return false;
    }
    at = end + 1;
  }
  // Text after the last field fails the record too, so a file with extra lines is not half
  // understood.
  return at == text.size() && (record.kind == "resize" || record.kind == "check");
}

void SyncCopyOrFail(int fd, const std::string& what) {
  if (::fsync(fd) != 0) FailErrno("cannot sync", what);
}

}  // namespace

void CopyScratchOver(int scratch, int fd, uint64_t offset, uint64_t length) {
  // Rounds the first half down to whole sectors; the second call takes the rest. A length of 5
  // sectors is split into 2 and 3, and one below 2 sectors goes wholly into the second call.
  const uint64_t half = length / 2 / kSectorSize * kSectorSize;
  ReplaceRange(scratch, 0, fd, offset, half);
  TestPausePoint("copy-back");
  ReplaceRange(scratch, half, fd, offset + half, length - half);
  SyncCopyOrFail(fd, "the volume's file");
}

void SetVolumeFileEnd(int fd, uint64_t end, bool grow, uint64_t headerSize) {
  struct stat st;
  if (::fstat(fd, &st) != 0) FailErrno("cannot inspect", "the volume's file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The file only ever moves towards `end`, so a repeated call finds nothing to truncate and goes
  // on to the header.
  if ((grow ? size < end : size > end) && ::ftruncate(fd, static_cast<off_t>(end)) != 0) {
    if (grow && (errno == EFBIG || errno == ENOSPC)) {
      Fail(223, "the image cannot hold a volume of this size");
    }
    FailErrno(grow ? "cannot grow" : "cannot shrink", "the volume's file");
  }
  if (headerSize) UpdateOwnHeaderSize(fd, headerSize);
}

void OwnVolumeFile::CopyOut(uint64_t offset, uint64_t length, int scratch) {
  SparseCopy(fd_, offset, scratch, 0, length);
}

void OwnVolumeFile::CopyOver(const CopyBack& record, int scratch) {
  CopyScratchOver(scratch, fd_, record.offset, record.length);
}

void OwnVolumeFile::SetEnd(uint64_t end, bool grow, uint64_t headerSize) {
  SetVolumeFileEnd(fd_, end, grow, headerSize);
}

ScratchCopy::ScratchCopy(VolumeFile& target, uint64_t offset, uint64_t length,
                         const std::string& dir, const char* what)
    : target_(target), offset_(offset), length_(length) {
  std::random_device rd;
  // The writer tag lets RemoveUnrecordedScratches find out whether the process that made the file
  // still runs.
  path_ = dir + "/" + kRecordPrefix + what + "-" + WriterTag() + "-" + std::to_string(rd()) +
          kScratchSuffix;
  try {
    Fd tmp = OpenOrFail(path_, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (::ftruncate(tmp.get(), static_cast<off_t>(length)) != 0) FailErrno("cannot size", path_);
    target.CopyOut(offset, length, tmp.get());
  } catch (...) {
    ::unlink(path_.c_str());
    throw;
  }
}

ScratchCopy::~ScratchCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

CopyBack ScratchCopy::Land(const std::string& root, CopyBack record) {
  // What the record names must outlive a crash of the machine too.
  const Fd done = OpenOrFail(path_, O_RDONLY | O_NOFOLLOW);
  // Syncing comes before recording, as a record must not name content that a crash could still
  // lose. If either step throws, path_ is still set and the destructor removes the scratch.
  SyncCopyOrFail(done.get(), path_);
  record.scratch = path_;
  record.offset = offset_;
  record.length = length_;
  RecordCopyBack(root, record);
  path_.clear();  // the record's from now on
  // With path_ already cleared, a failure here leaves the scratch on disk, where the record can
  // have the copy repeated.
  target_.CopyOver(record, done.get());
  return record;
}

void RecordCopyBack(const std::string& root, const CopyBack& record) {
  const std::string path = CopyBackRecordPath(root, record.handle);
  if (!sys::WriteFileAtomically(path, SerializeRecord(record), 0600)) {
    FailErrno("cannot record the copy", path);
  }
}

std::optional<CopyBack> ReadCopyBack(const std::string& root, uint64_t handle) {
  const std::string path = CopyBackRecordPath(root, handle);
  const std::optional<std::string> text = sys::ReadWholeFile(path);
  if (!text) return std::nullopt;
  CopyBack record;
  // A record whose own handle differs from the one in its file name counts as unreadable.
  if (!ParseRecord(*text, record) || record.handle != handle) {
    LogFailure("the record " + path + " cannot be read: it is left as it is");
    return std::nullopt;
  }
  return record;
}

void RedoCopyBack(const CopyBack& record, VolumeFile& target) {
  // An empty scratch marks a growth without content to copy, so the record alone is enough.
  if (record.scratch.empty()) return;
  const Fd scratch = OpenOrFail(record.scratch, O_RDONLY | O_NOFOLLOW);
  target.CopyOver(record, scratch.get());
}

void DropCopyBack(const std::string& root, const CopyBack& record) {
  const std::string path = CopyBackRecordPath(root, record.handle);
  // A record already gone counts as removed, so its scratch is still cleaned up.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    // Left, it is dropped at the next clean-up: the state has decided.
    LogFailure("cannot remove " + path + ": " + std::strerror(errno));
    return;
  }
  // The removal is made durable before the scratch goes; otherwise a crash could bring back a
  // record whose scratch no longer exists.
  SyncParent(path);
  if (!record.scratch.empty()) ::unlink(record.scratch.c_str());
}

std::vector<uint64_t> HandlesWithCopyBacks(const std::string& root) {
  std::vector<uint64_t> handles;
  // sizeof counts the terminating null: 11 for "copy-back-", hence a prefix of 10.
  const size_t prefix = sizeof kRecordPrefix - 1;
  for (const std::string& name : NamesIn(root)) {
    if (name.compare(0, prefix, kRecordPrefix) != 0 || name.size() == prefix) continue;
    char* stop = nullptr;
    const uint64_t handle = std::strtoull(name.c_str() + prefix, &stop, 10);
    // "copy-back-12" gives 12. "copy-back-012" is passed over, as CopyBackRecordPath would not
    // build that name from 12, and so is a scratch, where the number stops at a letter.
    if (*stop == '\0' && name[prefix] != '0') handles.push_back(handle);
  }
  return handles;
}

bool RemoveUnrecordedScratches(const std::string& root, const std::string& dir) {
  std::vector<std::string> recorded;
  for (const uint64_t handle : HandlesWithCopyBacks(root)) {
    if (const std::optional<CopyBack> record = ReadCopyBack(root, handle)) {
      recorded.push_back(record->scratch);
    }
  }
  bool working = false;
  const size_t prefix = sizeof kRecordPrefix - 1;
  for (const std::string& name : NamesIn(dir)) {
    if (name.compare(0, prefix, kRecordPrefix) != 0 || name.size() < sizeof kScratchSuffix ||
        name.compare(name.size() - (sizeof kScratchSuffix - 1), std::string::npos,
                     kScratchSuffix) != 0) continue;
    const std::string path = dir + "/" + name;
    bool named = false;
    for (const std::string& r : recorded) named = named || r == path;
    if (named) continue;
    // copy-back-<what>-<writer>-<random>.scratch
    size_t at = name.find('-', prefix);
    if (at == std::string::npos) continue;
    pid_t pid = 0;
    uint64_t start = 0;
    // For "copy-back-resize-..." the dash is at 16, so the tag is read from 17. A file without a
    // readable tag is kept, and does not count as working.
    if (!ReadWriterTag(name, ++at, pid, start)) continue;
    if (WriterEnded(pid, start)) {
      ::unlink(path.c_str());
    } else {
      working = true;
    }
  }
  return working;
}

bool GrowVolumeFileSystem(uint64_t handle, VolumeFile& target, const std::string& path,
                          uint64_t offset, uint64_t newSize, uint32_t fs,
                          const std::string& scratchDir, const std::string& root) {
  if (offset == 0 && !path.empty()) {
    GrowFileSystem(path, newSize, fs);
    return false;
  }
  CopyBack record;
  record.handle = handle;
  record.kind = "resize";
  record.resizingTo = newSize;
  // Without a file system there is nothing for a tool to grow. The record keeps an empty scratch,
  // which makes RedoCopyBack return at once.
  if (fs == 0) {
    RecordCopyBack(root, record);
    return true;
  }
  // The scratch spans the new size, not the old one, so the tool has the room it grows into.
  ScratchCopy scratch(target, offset, newSize, scratchDir, "resize");
  GrowFileSystem(scratch.path(), newSize, fs);
  scratch.Land(root, record);
  return true;
}

FileSystemCheck CheckVolumeFileSystem(uint64_t handle, VolumeFile& target, const std::string& path,
                                      uint64_t offset, uint64_t size, uint32_t fs,
                                      const std::string& scratchDir, const std::string& root) {
  const std::vector<std::string> command = CheckerCommand(fs);
  if (command.empty()) return {};
  if (offset == 0 && !path.empty()) return RunChecker(command, path, fs);
  ScratchCopy scratch(target, offset, size, scratchDir, "check");
  const FileSystemCheck check = RunChecker(command, scratch.path(), fs);
  // Only a repair is copied back. Otherwise the scratch is deleted at the end of its scope and the
  // volume's file stays untouched.
  if (check.repaired) {
    CopyBack record;
    record.handle = handle;
    record.kind = "check";
    DropCopyBack(root, scratch.Land(root, record));
  }
  return check;
}

}  // namespace engine
