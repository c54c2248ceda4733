// JSON: load from bytes; a document that loads writes itself as compact text
// that loads back to the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/exception.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::TJsonDocument document;
  try {
    if (!document.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size)))
      return 0;
  } catch (const base::Exception&) {  // not JSON, or not UTF-8
    return 0;
  }
  const std::u16string compact = document.ToString(false);
  core::TJsonDocument again;
  again.Parse(compact);  // a throw here is a find
  if (again.ToString(false) != compact || document.ToString(true) != again.ToString(true))
    __builtin_trap();
  return 0;
}
