// A second (third, ...) process for the multi-process engine tests: runs one
// engine operation through libzeplo.so and prints its results.
//   create LETTER SIZE FORMATWORD FLAGS [LABEL]   -> "handle N"
//   find LETTER                                   -> "handle N" and "info HEX" (152 bytes)
//   save-as LETTER PATH                           -> ZeploSaveImageEx kind 1
//   save LETTER                                   -> ZeploSaveImage
//   load LETTER PATH                              -> "handle N"
//   mount LETTER PATH                             -> ZeploMountImage, "handle N"
//   probe - PATH                                  -> ZeploProbeImage, "status N"
//   probes - PATH COUNT                           -> COUNT probes at once, each on a
//       thread (and a connection) of its own: one line each, "status N" or
//       "error CODE"
//   unmount LETTER [force]                        -> "handle N"
//   link LETTER NEWLETTER                         -> ZeploCreateLink to NEWLETTER
//   create-then-link LETTER SIZE                  -> makes a RAM disk of SIZE bytes,
//       prints "made N", waits for a line on standard input and only then
//       links it to LETTER ("handle N"): a volume that stays without a
//       letter for as long as the test likes, in a process that lives on
//   save-and-list LETTER PATH                     -> ZeploSaveImageEx on a thread of its
//       own, stopped by the service at its "save" pause point; meanwhile this
//       thread lists the volumes ("listed N while saving"); then the process
//       ends without waiting for the save, which the service completes
// Exit status 0 on success; otherwise "error CODE" on standard output and 1.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "engine/include/zeplo.h"

namespace {

void Ignore(uint64_t, uint32_t) {}

int Failed() {
  std::printf("error %u\n", ZeploGetErrorCode());
  return 1;
}

int CheckMount(ZeploBool ok, const MountResult& r) {
  if (!ok) return Failed();
  if (r.NtStatus != 0 || r.ImageStatus != 0) {
    std::printf("mount-status %08X %u\n", static_cast<unsigned>(r.NtStatus), r.ImageStatus);
    if (r.Handle) ZeploUnmount(r.Handle, 1);
    return 1;
  }
  return 0;
}

// Links a volume just made to `letter` and prints its handle; a volume that
// cannot be linked is unmounted again.
int LinkMounted(ZeploBool ok, const MountResult& r, char letter) {
  if (int rc = CheckMount(ok, r)) return rc;
  if (!ZeploCreateLink(r.Handle, 0, letter, 0)) {
    const int rc = Failed();
    ZeploUnmount(r.Handle, 1);
    return rc;
  }
  std::printf("handle %llu\n", static_cast<unsigned long long>(r.Handle));
  return 0;
}

bool Find(char letter, uint64_t& handle) {
  return ZeploFindVolumeByLetter(letter, &handle);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string cmd = argv[1];
  const char letter = argv[2][0];
  // The library tells of the save's pause through this pipe. The
  // environment is set before the library's threads start, which read it.
  int paused[2] = {-1, -1};
  if (cmd == "save-and-list") {
    if (::pipe(paused) != 0) return 1;
    const std::string signal = "/dev/fd/" + std::to_string(paused[1]);
    ::setenv("ZEPLO_TEST_PAUSE_AT", "save", 1);
    ::setenv("ZEPLO_TEST_PAUSE_SIGNAL", signal.c_str(), 1);
  }
  if (!ZeploInitialize(Ignore)) return Failed();

  if (cmd == "create" && argc >= 6) {
    MountResult r{};
    const ZeploBool ok = ZeploCreateMemoryVolumeEx(
        std::strtoull(argv[3], nullptr, 0), nullptr,
        static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)), 0,
        static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)), 0, argc > 6 ? argv[6] : "", &r);
    return LinkMounted(ok, r, letter);
  }
  if (cmd == "create-then-link" && argc == 4) {
    MountResult r{};
    const ZeploBool ok = ZeploCreateMemoryVolumeEx(std::strtoull(argv[3], nullptr, 0), nullptr, 0x8,
                                                   0, 0, 0, "", &r);
    if (int rc = CheckMount(ok, r)) return rc;
    std::printf("made %llu\n", static_cast<unsigned long long>(r.Handle));
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    return LinkMounted(true, r, letter);
  }
  if (cmd == "load" && argc == 4) {
    const std::u16string path = base::Utf8ToUtf16Lossy(argv[3]);
    MountResult r{};
    const ZeploBool ok = ZeploCreateMemoryVolumeEx(0, path.c_str(), 0x8, 0, 0, 0, nullptr, &r);
    return LinkMounted(ok, r, letter);
  }
  if (cmd == "mount" && argc == 4) {
    const std::u16string path = base::Utf8ToUtf16Lossy(argv[3]);
    MountResult r{};
    const ZeploBool ok = ZeploMountImage(path.c_str(), 0, &r);
    return LinkMounted(ok, r, letter);
  }
  if (cmd == "probe" && argc == 4) {
    const std::u16string path = base::Utf8ToUtf16Lossy(argv[3]);
    ProbeInfo info{};
    if (!ZeploProbeImage(path.c_str(), &info)) return Failed();
    std::printf("status %u\n", info.ImageStatus);
    return 0;
  }
  if (cmd == "probes" && argc == 5) {
    const std::u16string path = base::Utf8ToUtf16Lossy(argv[3]);
    std::vector<std::string> outcomes(std::strtoul(argv[4], nullptr, 10));
    std::vector<std::thread> threads;
    for (std::string& outcome : outcomes) {
      threads.emplace_back([&path, &outcome] {
        ProbeInfo info{};
        const bool probed = ZeploProbeImage(path.c_str(), &info);
        outcome = probed ? "status " + std::to_string(info.ImageStatus)
                         : "error " + std::to_string(ZeploGetErrorCode());
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& outcome : outcomes) std::printf("%s\n", outcome.c_str());
    return 0;
  }
  uint64_t handle = 0;
  if (!Find(letter, handle)) return Failed();
  if (cmd == "find") {
    VolumeInfo info;
    std::memset(&info, 0, sizeof info);
    if (!ZeploQueryVolumeInformation(handle, &info)) return Failed();
    std::printf("handle %llu\ninfo ", static_cast<unsigned long long>(handle));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
    return 0;
  }
  if (cmd == "link" && argc == 4) {
    if (!ZeploCreateLink(handle, 0, argv[3][0], 0)) return Failed();
    return 0;
  }
  if (cmd == "save-as" && argc == 4) {
    const std::u16string path = base::Utf8ToUtf16Lossy(argv[3]);
    if (!ZeploSaveImageEx(handle, 1, path.c_str())) return Failed();
    return 0;
  }
  if (cmd == "save-and-list" && argc == 4) {
    const std::u16string path = base::Utf8ToUtf16Lossy(argv[3]);
    std::thread saver([&] { ZeploSaveImageEx(handle, 1, path.c_str()); });
    char byte = 0;
    if (::read(paused[0], &byte, 1) != 1) return 1;
    uint32_t count = 0;
    uint64_t* handles = nullptr;
    if (!ZeploGetVolumes(&count, &handles)) return Failed();
    for (uint32_t i = 0; i < count; ++i) {
      VolumeInfo info;
      std::memset(&info, 0, sizeof info);
      if (!ZeploQueryVolumeInformation(handles[i], &info)) return Failed();
    }
    ZeploFree(&handles);
    std::printf("listed %u while saving\n", count);
    std::fflush(stdout);
    // The save is still stopped: the process ends under it.
    ::_exit(0);
  }
  if (cmd == "save") {
    if (!ZeploSaveImage(handle, 1)) return Failed();
    return 0;
  }
  if (cmd == "link" && argc == 4) {
    if (!ZeploCreateLink(handle, 0, argv[3][0], 0)) return Failed();
    return 0;
  }
  if (cmd == "unmount") {
    if (!ZeploUnmount(handle, argc > 3 && std::strcmp(argv[3], "force") == 0)) return Failed();
    std::printf("handle %llu\n", static_cast<unsigned long long>(handle));
    return 0;
  }
  return 2;
}
