// A parsed page laid out and painted, as layout-dump and the HTML view do:
// the input is the whole document; its first byte picks the view's width.
#include <cstddef>
#include <cstdint>
#include <string>

#include "marro/base/types.h"
#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const float width = 20.0f + 4.0f * data[0];
  marro::TMarroTestHost host;
  host.ViewportWidth = static_cast<int32_t>(width);
  host.ViewportHeight = 600;
  auto document = marro::TMarroDocument::CreateFromString(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1), &host);
  document->Render(width);
  marro::TMarroPosition clip;
  clip.Init(0, 0, width, 600);
  document->Draw(0, 0, 0, clip);
  return 0;
}
