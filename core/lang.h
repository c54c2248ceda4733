// The program's one language object, and Translate, through which every
// user-visible text passes.
#pragma once

#include <string>
#include <string_view>

#include "core/general_lang.h"

namespace core {

// The global language object: created on first use from the embedded table,
// with the user's language selected. The program's start-up touches it
// first, so a missing or broken table stops the program there.
TLanguageEx& Language();

// `key` in the current language (TLanguageEx::Translate of the global object).
std::string Translate(std::string_view key);

}  // namespace core
