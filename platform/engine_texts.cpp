#include "platform/engine_texts.h"

namespace platform {

bool EngineStateReads() {
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  const bool listed = ZeploGetVolumes(&count, &handles);
  if (handles != nullptr) ZeploFree(&handles);
  return listed || ZeploGetErrorCode() != ZEPLO_ERROR_FILE_CORRUPT;
}

const char* EngineImageCallErrorText(uint32_t code) {
  if (code == ZEPLO_ERROR_FILE_CORRUPT && EngineStateReads()) return kEngineImageChanged;
  return EngineErrorText(code);
}

}  // namespace platform
