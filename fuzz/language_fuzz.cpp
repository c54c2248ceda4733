// The language table: parsed, every language selected, and a few keys
// translated (with and without a trailing "...").
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/general_lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    core::TLanguageEx language(std::string(reinterpret_cast<const char*>(data), size));
    language.Load();
    std::vector<std::string> names;
    language.GetLanguageNames(names);
    for (const std::string& name : names) {
      language.SetLanguage(name);
      language.Translate("OK");
      language.Translate("Mounting...");
      language.Translate(name);
    }
  } catch (const base::Exception&) {
  }
  return 0;
}
