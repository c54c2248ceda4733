#include "engine/image_readers.h"

#include <sys/stat.h>

#include <cstdint>

#include "engine/virtual_disks.h"

namespace engine {

OpenedImage OpenImage(int fd) {
  // The raw reader takes whatever is left (a fixed VHD is a raw disk with a
  // footer, so the VHD reader comes before it).
  static const ImageReader* const kReaders[] = {&OwnReader(), &VhdxReader(), &VhdReader(),
                                                &RawReader()};
  OpenedImage out;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = 7;
    return out;
  }
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  for (const ImageReader* reader : kReaders) {
    if (!reader->Matches(fd, fileSize)) continue;
    out.reader = reader;
    out.status = reader->Open(fd, fileSize, out.layout);
    return out;
  }
  out.status = 1;
  return out;
}

}  // namespace engine
