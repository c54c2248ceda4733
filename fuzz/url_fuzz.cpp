// URLs: parsing, resolving a reference against a base (the input holds both,
// split at its first line break), percent-decoding and data: URIs.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "marro/base/data_uri.h"
#include "marro/base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  const std::string_view baseText = text.substr(0, split);
  const std::string_view refText = split == std::string_view::npos ? text : text.substr(split + 1);
  marro::TMarroUrl base, ref;
  base.Parse(baseText);
  ref.Parse(refText);
  const marro::TMarroUrl resolved = marro::ResolveUrl(base, ref);
  marro::TMarroUrl rebuilt;
  rebuilt.Build(resolved.Scheme, resolved.Authority, resolved.Path, resolved.Query,
                resolved.Fragment);
  if (marro::IsAbsoluteUrlPath(ref.Path)) marro::RemoveDotSegments(ref.Path);
  marro::MergeUrlPaths(base.Path, ref.Path);
  marro::UrlDecode(text);
  std::vector<uint8_t> bytes;
  marro::DecodeDataUri(text, bytes);
  return 0;
}
