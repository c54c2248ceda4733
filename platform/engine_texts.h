// The words both programs give for the engine's own failures (its state
// folder full, its lock not free, no answer from its service) and for a
// disk it will not save. The system's text for the same number would
// mislead: error 39 reads "The disk is full." for the engine's own state
// folder, and 596 has no text at all.
#pragma once

#include <cstdint>

#include "engine/include/zeplo.h"

namespace platform {

// The engine refuses to save a disk that lost writes
// (ERROR_LOST_WRITEBEHIND_DATA).
inline constexpr uint32_t kEngineLostWrites = 596;

// The words for the engine's error `code`; nullptr for a code that has
// none of its own (the system's text serves).
constexpr const char* EngineErrorText(uint32_t code) {
  switch (code) {
    case ZEPLO_ERROR_HANDLE_DISK_FULL:
      return "the engine's state folder is full; make room there and try again";
    case ZEPLO_ERROR_TIMEOUT:
      return "the engine lock was not free in time; the engine service's log names the call or "
             "driver that held it";
    case ZEPLO_ERROR_CALL_FAILED:
      return "the engine service did not answer the call";
    case kEngineLostWrites:
      return "the disk lost writes when its RAM folder was full; its files may be damaged, so it "
             "is not saved again";
    default:
      return nullptr;
  }
}

}  // namespace platform
