// layout-dump FILE.html --width W [--height H] [--hit X,Y] [--png OUT.png]:
// lays the page out with the fixed metrics of the test host (every character
// 1 em wide, ascent 0.8 em, descent 0.2 em) in a view W px wide and H px high
// (default 600) and prints every element's box as JSON, or with --hit the
// element at the point (X, Y) of the view. Pictures load from beside the
// page. With --png the page is instead laid out and painted through the
// Cairo canvas with the real fonts of the test configuration (DejaVu) and
// the view written as a PNG picture.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "marro/canvas/cairo_canvas.h"
#include "marro/dom/document.h"
#include "marro/testing/test_host.h"
#include "tools/layout-dump/layout_dump_format.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: layout-dump FILE.html --width W [--height H] [--hit X,Y] "
               "[--png OUT.png]\n");
  return 2;
}

// A size in px: a finite number from 0 to 100000.
bool ParseSize(const char* Text, float& Value) {
  errno = 0;
  char* End = nullptr;
  const double V = std::strtod(Text, &End);
  if (errno != 0 || End == Text || *End != '\0' || !(V >= 0 && V <= 100000)) return false;
  Value = static_cast<float>(V);
  return true;
}

// "X,Y": two finite numbers from -100000 to 100000.
bool ParsePoint(const char* Text, float& X, float& Y) {
  const auto Coordinate = [](const char* Start, char Stop, const char*& End, float& Value) {
    errno = 0;
    char* Rest = nullptr;
    const double V = std::strtod(Start, &Rest);
    if (errno != 0 || Rest == Start || *Rest != Stop || !(V >= -100000 && V <= 100000))
      return false;
    Value = static_cast<float>(V);
    End = Rest;
    return true;
  };
  const char* End = nullptr;
  return Coordinate(Text, ',', End, X) && Coordinate(End + 1, '\0', End, Y);
}

// The folder of a file path, "." for a bare name.
std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string(".") : Path.substr(0, Slash + 1);
}

// Paints the page in a Width x Height view and writes the picture to Out.
int PaintToPng(std::string Text, const std::string& Folder, float Width, float Height,
               const char* Out) {
  // The fonts of the test configuration, unless the caller chose others.
  setenv("FONTCONFIG_FILE", VOL_SOURCE_DIR "/tests/fonts/fonts.conf", 0);
  const int32_t W = static_cast<int32_t>(Width);
  const int32_t H = static_cast<int32_t>(Height);
  if (W < 1 || H < 1 || W > 16384 || H > 16384) {
    std::fprintf(stderr, "layout-dump: --png needs a width and height from 1 to 16384 px\n");
    return 2;
  }
  auto Canvas = marro::CreateCairoCanvas();
  layoutdump::PaintPage(std::move(Text), Folder, W, H, *Canvas);
  const bool Saved = Canvas->SaveCapturePngFile(Out);
  Canvas->EndCapture();
  if (!Saved) {
    std::fprintf(stderr, "layout-dump: cannot write %s\n", Out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* File = nullptr;
  float Width = -1;
  float Height = 600;
  bool Hit = false;
  float HitX = 0;
  float HitY = 0;
  const char* Png = nullptr;
  for (int I = 1; I < argc; ++I) {
    const bool HasValue = I + 1 < argc;
    if (std::strcmp(argv[I], "--width") == 0 && HasValue) {
      if (!ParseSize(argv[++I], Width)) {
        std::fprintf(stderr, "layout-dump: bad width \"%s\" (0 to 100000 px)\n", argv[I]);
        return 2;
      }
    } else if (std::strcmp(argv[I], "--height") == 0 && HasValue) {
      if (!ParseSize(argv[++I], Height)) {
        std::fprintf(stderr, "layout-dump: bad height \"%s\" (0 to 100000 px)\n", argv[I]);
        return 2;
      }
    } else if (std::strcmp(argv[I], "--hit") == 0 && HasValue) {
      if (!ParsePoint(argv[++I], HitX, HitY)) {
        std::fprintf(stderr, "layout-dump: bad point \"%s\" (X,Y in px)\n", argv[I]);
        return 2;
      }
      Hit = true;
    } else if (std::strcmp(argv[I], "--png") == 0 && HasValue) {
      Png = argv[++I];
    } else if (argv[I][0] != '-' && !File) {
      File = argv[I];
    } else {
      return Usage();
    }
  }
  if (!File || Width < 0) return Usage();
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "layout-dump: cannot open %s\n", File);
    return 1;
  }
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) {
    std::fprintf(stderr, "layout-dump: cannot read %s\n", File);
    return 1;
  }
  if (Png) return PaintToPng(std::move(Text), FolderOf(File), Width, Height, Png);
  layoutdump::TFixtureHost Host(FolderOf(File));
  Host.ViewportWidth = Width;
  Host.ViewportHeight = Height;
  const auto Document = marro::TMarroDocument::CreateFromString(std::move(Text), &Host);
  Document->Render(Width);
  if (!Hit) {
    layoutdump::PrintLayoutJson(*Document, stdout);
    return 0;
  }
  const std::string Out = layoutdump::FormatHitJson(*Document, HitX, HitY);
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  return 0;
}
