// The XML reader the SVG view and the settings migration read files with.
#include <cstddef>
#include <cstdint>

#include "marro/base/data_uri.h"
#include "marro/base/simple_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marro::TReadOnlyStream stream(data, size);
  marro::ReadXmlDocument(&stream);
  return 0;
}
