// HTML: the tokenizer to the end of the input, then the tree builder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "marro/dom/html_parser.h"
#include "marro/dom/html_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    marro::TMarroTokenizer tokenizer(text);
    marro::TMarroToken token;
    // Every call consumes input or ends it; the bound only guards a loop.
    for (size_t i = 0; i <= 4 * size + 16; ++i) {
      tokenizer.NextToken(token);
      if (token.Kind == marro::tkEndOfFile) break;
    }
    if (token.Kind != marro::tkEndOfFile) __builtin_trap();
  }
  marro::ParseHtml(text);
  return 0;
}
