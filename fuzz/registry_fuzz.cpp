// Registry hive files: parsed, written back, and the text written parses to
// a tree that writes the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sys::hive::TKey root;
  if (!sys::hive::Parse(std::string_view(reinterpret_cast<const char*>(data), size), root))
    return 0;
  const std::string text = sys::hive::Format(root, sys::HKEY_CURRENT_USER);
  sys::hive::TKey again;
  if (!sys::hive::Parse(text, again) || sys::hive::Format(again, sys::HKEY_CURRENT_USER) != text)
    __builtin_trap();
  return 0;
}
