// CSS: a style sheet parsed and matched against media, a declaration list,
// and the computed style of a small element tree that uses both.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "marro/css/media_query.h"
#include "marro/css/style.h"
#include "marro/css/stylesheet.h"
#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string base = "http://example.com/styles/";
  {
    marro::TMarroStylesheet sheet;
    sheet.Parse(text, base, size ? data[0] % 3 : 0);
    marro::TMarroMediaValues media;
    media.MediaType = 3;
    media.Width = media.DeviceWidth = 800;
    media.Height = media.DeviceHeight = 600;
    media.Color = 8;
    media.Resolution = 96;
    sheet.UpdateMedia(media);
    media.Width = 300;
    media.ColorScheme = 1;
    sheet.MediaChanged(media, media);
    sheet.UpdateMedia(media);
  }
  {
    marro::TMarroStyle style;
    style.ParseDeclarations(text, base);
  }
  // Inside a style element the text ends at "</style"; the sheet is what
  // matters here, so that stays a possibility and is not worked around.
  std::string page = "<!DOCTYPE html><style>";
  page.append(text);
  page +=
      "</style><body><div id=a class='b c'><p>Text <span>run</span> "
      "<a href=x>link</a></p><ul><li>one<li>two</ul><table><tr><td>cell</table>"
      "<img alt=i width=10 height=10></div></body>";
  marro::TMarroTestHost host;
  auto document = marro::TMarroDocument::CreateFromString(std::move(page), &host);
  document->Render(640);
  return 0;
}
