#include "engine/pending_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/images.h"
#include "system/atomic_file.h"

namespace engine {

std::optional<SaveMarker> ReadSaveMarker(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 3 && lines.size() != 4) return std::nullopt;
  const std::optional<Identity> owner = Identity::FromText(lines[0]);
  // Only a temporary file of the engine's, by its exact name in the folder.
  if (!owner || lines[2].empty() || lines[2].find('/') != std::string::npos ||
      lines[2].find(".zeplo-") == std::string::npos) {
    return std::nullopt;
  }
  SaveMarker m{*owner, lines[1], lines[2]};
  if (lines.size() == 4) {
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (std::sscanf(lines[3].c_str(), "%llu %llu%c", &device, &inode, &rest) != 2)
      return std::nullopt;
    m.identified = true;
    m.device = device;
    m.inode = inode;
  }
  return m;
}

namespace {

// Several saves of one volume, or new images (handle 0), may run at once.
uint64_t NextMarkerNumber() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

}  // namespace

PendingSave::PendingSave(const std::string& root, uint64_t handle, const ImageTarget& target)
    : marker_(root + "/save-" + WriterTag() + "-" + std::to_string(handle) + "-" +
              std::to_string(NextMarkerNumber()) + ".pending") {
  // Who writes, in which folder, through which file. The folder is the one
  // the descriptor holds, as the kernel names it (not the client's text,
  // which may lead elsewhere by then), with its device and inode.
  char folder[PATH_MAX];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(target.dir.get())).c_str(),
                                    folder, sizeof folder - 1);
  struct stat st;
  if (length <= 0 || folder[0] != '/' || ::fstat(target.dir.get(), &st) != 0) {
    marker_.clear();
    return;
  }
  Write(target.owner, std::string(folder, static_cast<size_t>(length)), target.tempName, st.st_dev,
        st.st_ino);
}

PendingSave::PendingSave(const std::string& root, uint64_t handle, const Identity& owner,
                         const std::string& folder, const std::string& tempName, uint64_t device,
                         uint64_t inode)
    : marker_(root + "/save-" + WriterTag() + "-" + std::to_string(handle) + "-" +
              std::to_string(NextMarkerNumber()) + ".pending") {
  if (folder.empty() || folder[0] != '/' || tempName.find('/') != std::string::npos) {
    marker_.clear();
    return;
  }
  Write(owner, folder, tempName, device, inode);
}

void PendingSave::Write(const Identity& owner, const std::string& folder,
                        const std::string& tempName, uint64_t device, uint64_t inode) {
  const std::string text = owner.ToText() + "\n" + folder + "\n" + tempName + "\n" +
                           std::to_string(device) + " " + std::to_string(inode) + "\n";
  if (!sys::WriteFileAtomically(marker_, text, 0600)) marker_.clear();
}

PendingSave::~PendingSave() {
  if (!marker_.empty()) ::unlink(marker_.c_str());
}

std::optional<SaveMarker> PendingSave::Marker() const {
  const std::optional<std::string> text =
      marker_.empty() ? std::nullopt : sys::ReadWholeFile(marker_);
  return text ? ReadSaveMarker(*text) : std::nullopt;
}

}  // namespace engine
