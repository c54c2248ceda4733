// zeploctl: resets, dumps and steers the stand-in engine (for tests and for
// the boot-time mount).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "engine/errors.h"
#include "engine/volume_operations.h"
#include "engine/zeploctl/operations.h"

namespace {

const char kUsage[] =
    "Usage: zeploctl <command> [arguments]\n"
    "  reset                        unmount every volume and start a fresh engine state\n"
    "  dump                         print the engine state as JSON\n"
    "  fail FUNCTION CODE [TIMES]   fail the next TIMES calls (default 1, 0 = every call)\n"
    "                               of FUNCTION with Win32 error CODE; CODE 0 clears\n"
    "  busy LETTER on|off           make the volume on LETTER refuse unmounting without force\n"
    "  emit TYPE VALUE              send notification TYPE with VALUE to every process\n"
    "  admin on|off|auto            act as administrator, as standard user, or by uid\n"
    "  limits [NAME=VALUE ...]      show or set memory-cap (bytes), max-volumes,\n"
    "                               highest-numa, system-letters, fuse (on|off)\n"
    "  boot                         mount the boot-time list as at system start\n"
    "  trim                         let RAM disks with TRIM give their free blocks back now\n"
    "                               (the engine thread does it every few seconds)\n"
    "Environment: ZEPLO_ROOT, ZEPLO_RAM_DIR, ZEPLO_DRIVES, ZEPLO_TOOL_PATH.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParseU64(const char* text, uint64_t& out) {
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  out = std::strtoull(text, &end, 0);
  return end && *end == '\0';
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& cmd = args[0];
  if (cmd == "reset" && args.size() == 1) {
    engine::ResetEngine();
    return 0;
  }
  if (cmd == "dump" && args.size() == 1) {
    std::fputs(engine::DumpEngine().c_str(), stdout);
    return 0;
  }
  if (cmd == "fail" && (args.size() == 3 || args.size() == 4)) {
    uint64_t code = 0, times = 1;
    if (!ParseU64(args[2].c_str(), code) || code > 0xFFFFFFFF ||
        (args.size() == 4 && (!ParseU64(args[3].c_str(), times) || times > 0xFFFFFFFF))) {
      return Usage();
    }
    if (!engine::InjectFault(args[1], static_cast<uint32_t>(code), static_cast<uint32_t>(times))) {
      std::fprintf(stderr, "zeploctl: unknown function %s\n", args[1].c_str());
      return 1;
    }
    return 0;
  }
  if (cmd == "busy" && args.size() == 3 && args[1].size() == 1 &&
      (args[2] == "on" || args[2] == "off")) {
    const char letter = base::ToAsciiUpper(args[1][0]);
    if (!base::IsAsciiUpper(letter)) return Usage();
    engine::SetLetterBusy(letter, args[2] == "on");
    return 0;
  }
  if (cmd == "emit" && args.size() == 3) {
    uint64_t type = 0, value = 0;
    if (!ParseU64(args[1].c_str(), type) || type > 0xFFFFFFFF ||
        !ParseU64(args[2].c_str(), value)) {
      return Usage();
    }
    engine::EmitEvent(static_cast<uint32_t>(type), value);
    return 0;
  }
  if (cmd == "admin" && args.size() == 2) {
    if (args[1] == "on")
      engine::SetAdminOverride(1);
    else if (args[1] == "off")
      engine::SetAdminOverride(0);
    else if (args[1] == "auto")
      engine::SetAdminOverride(-1);
    else
      return Usage();
    return 0;
  }
  if (cmd == "limits") {
    if (args.size() > 1) {
      const std::string error =
          engine::ApplyLimits(std::vector<std::string>(args.begin() + 1, args.end()));
      if (!error.empty()) {
        std::fprintf(stderr, "zeploctl: %s\n", error.c_str());
        return 1;
      }
    }
    std::fputs(engine::DescribeLimits().c_str(), stdout);
    return 0;
  }
  if (cmd == "trim" && args.size() == 1) {
    std::printf("%llu bytes freed\n", static_cast<unsigned long long>(engine::TrimVolumes()));
    return 0;
  }
  if (cmd == "boot" && args.size() == 1) {
    bool ok = true;
    for (const auto& line : engine::BootMount(ok)) std::printf("%s\n", line.c_str());
    return ok ? 0 : 1;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const engine::EngineError& e) {
    std::fprintf(stderr, "zeploctl: %s (error %u)\n", e.what(), e.code());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zeploctl: %s\n", e.what());
  }
  return 1;
}
