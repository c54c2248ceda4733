#include "core/lang.h"

namespace core {

TLanguageEx& Language() {
  static TLanguageEx language;
  return language;
}

std::string Translate(std::string_view key) {
  return Language().Translate(key);
}

}  // namespace core
