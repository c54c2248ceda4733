#include "marro/dom/native_container.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/css/background.h"
#include "marro/decoders/stream_io.h"
#include "marro/testing/recording_canvas.h"

namespace marro {
namespace {

const std::string kDataDir = MARRO_DOM_TEST_DATA;
// tests/data/tiny.png as a data: URI.
const std::string kPngDataUri =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQv8BD/kD/"
    "YURmXYAAAAASUVORK5CYII=";

std::vector<uint8_t> ReadData(const std::string& Name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(kDataDir + "/" + Name, bytes)) << Name;
  return bytes;
}

// The recording canvas with a stand-in PNG decoder: a stream or file that
// starts with the PNG signature becomes a 2 x 1 image. Animations go through
// the real GIF decoder of the canvas base.
class ImageCanvas : public TMarroRecordingCanvas {
 public:
  uint64_t LoadImageStream(std::istream* Stream) override {
    TMarroRecordingCanvas::LoadImageStream(Stream);
    char head[4] = {};
    StreamRead(*Stream, head, 4);
    return std::string_view(head, 4) == "\x89PNG" ? MakeImage() : 0;
  }
  uint64_t LoadImageFile(const std::string& FileName) override {
    TMarroRecordingCanvas::LoadImageFile(FileName);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(FileName, bytes) || bytes.size() < 4 || bytes[1] != 'P') return 0;
    return MakeImage();
  }
  // Every call that decodes image data.
  int32_t Decodes() const {
    return CountOf("LoadImageStream") + CountOf("LoadImageFile") + CountOf("LoadAnimatedImage") +
           CountOf("LoadSvgImage");
  }

 private:
  uint64_t MakeImage() {
    const uint8_t pixels[8] = {0, 0, 255, 255, 0, 0, 255, 255};
    return CreateImageFromPixels(2, 1, pixels, 8);
  }
};

class NativeContainerTest : public ::testing::Test {
 protected:
  NativeContainerTest() {
    Container.Clock = [this] { return NowMs; };
  }

  ImageCanvas Canvas;
  TMarroNativeContainer Container{&Canvas};
  int64_t NowMs = 1000000;
};

struct UrlCase {
  const char* Base;
  const char* Url;
  const char* Expected;
};

TEST(NativeContainerUrlTest, ResolvesAgainstFolderAndHttpBases) {
  const UrlCase cases[] = {
      // A URL with a scheme and an authority stands alone.
      {"C:\\site\\", "ftp://host/x.png", "ftp://host/x.png"},
      // "http://" alone is no http base: the reference is appended.
      {"http://", "img.png", "http://img.png"},
      // Network-path references: https against a folder, RFC 3986 against http.
      {"C:\\site\\", "//cdn/x.png", "https://cdn/x.png"},
      {"http://a/b/c", "//cdn/x.png", "http://cdn/x.png"},
      // Folder bases get a backslash; escapes in the reference are decoded.
      {"C:\\site", "my%20pic.png", "C:\\site\\my pic.png"},
      {"C:\\site", "100%zz.png", "C:\\site\\100%zz.png"},
      {"/home/u/site/", "img/a.png", "/home/u/site/img/a.png"},
      {"C:\\site\\", "/abs/a%41.png", "/abs/aA.png"},
      {"C:\\site\\", "D:\\pics\\b.png", "D:\\pics\\b.png"},
      {"", "rel%2Fname", "rel/name"},
      // RFC 3986 section 5.4.1, normal examples.
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      // Section 5.4.2, abnormal examples.
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
      {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http:g"},
  };
  TMarroNativeContainer container(nullptr);
  for (const UrlCase& c : cases) {
    EXPECT_EQ(container.ResolveUrl(c.Url, c.Base), c.Expected)
        << "base \"" << c.Base << "\", reference \"" << c.Url << "\"";
  }
  // An empty base stands for the container's own.
  container.BaseUrl = "https://example.org/docs/page.html";
  EXPECT_EQ(container.ResolveUrl("img/a.png", ""), "https://example.org/docs/img/a.png");
  // Resource names and data: URIs are keys as written.
  EXPECT_EQ(container.ResolveResourceUrl("#logo", "C:\\x"), "#logo");
  EXPECT_EQ(container.ResolveResourceUrl("@ICON", "C:\\x"), "@ICON");
  EXPECT_EQ(container.ResolveResourceUrl("data:,x", "C:\\x"), "data:,x");
}

TEST(NativeContainerUrlTest, FetchableUrlsAndSniffing) {
  EXPECT_TRUE(IsFetchableUrl("https://x/y"));
  EXPECT_TRUE(IsFetchableUrl("file:///tmp/x"));
  EXPECT_FALSE(IsFetchableUrl("C:\\x.png"));
  EXPECT_FALSE(IsFetchableUrl("DATA:,abc"));
  EXPECT_FALSE(IsFetchableUrl("/tmp/x.png"));

  const std::pair<std::string, TMarroImageFormat> sniffs[] = {
      {"\x89PNG\r\n", mifPng},
      {"\xFF\xD8\xFF\xE0", mifJpeg},
      {"BM..", mifBmp},
      {"GIF89a", mifGif},
      {"<svg xmlns=", mifSvg},
      {"<?xml version", mifSvg},
      {"\xEF\xBB\xBF<svg", mifSvg},
      {"<SVG xmlns=", mifUnknown},  // upper case goes to the raster decoders
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), mifWebP},
      {std::string("RIFF\x10\0\0\0WEBP", 12), mifWebP},
      {std::string("RIFF\x10\0\0\0WEB", 11), mifUnknown},
      {"GIF", mifUnknown},
  };
  for (const auto& [bytes, format] : sniffs) {
    EXPECT_EQ(SniffImageFormat(bytes), format) << bytes;
  }
}

TEST_F(NativeContainerTest, EveryUrlFormIsDecodedOnce) {
  Container.AddImage("tiny", ReadData("tiny.png"));
  const std::vector<uint8_t> png = ReadData("tiny.png");
  int32_t fetches = 0;
  Container.OnFetchUrl = [&](TMarroNativeContainer&, const std::string& Url,
                             std::vector<uint8_t>& Stream, bool& Success) {
    ++fetches;
    EXPECT_EQ(Url, "https://example.org/img/tiny.png");
    Stream = png;
    Success = true;
  };
  const std::pair<std::string, std::string> urls[] = {
      {"#tiny", ""},
      {"@tiny.png", ""},
      {kPngDataUri, ""},
      {"tiny.png", "https://example.org/img/page.html"},
      {"../img/tiny.png", "https://example.org/page/"},  // the same resolved key
      {kDataDir + "/tiny.png", ""},
  };
  for (const auto& [url, base] : urls) {
    SCOPED_TRACE(url.substr(0, 40));
    const int32_t before = Canvas.Decodes();
    const uint64_t image = Container.LoadImage(url, base);
    ASSERT_NE(image, 0u);
    TMarroSizeF size;
    Container.GetImageSize(url, base, size);
    EXPECT_EQ(size.Width, 2);
    EXPECT_EQ(size.Height, 1);
    TMarroBackgroundLayer layer;
    layer.ClipBox.Init(0, 0, 10, 10);
    layer.ImageRect.Init(0, 0, 2, 1);
    layer.Repeat = 3;
    Container.DrawBackgroundImage(nullptr, layer, url, base, 0, 0);
    EXPECT_EQ(Container.LoadImage(url, base), image);
    EXPECT_LE(Canvas.Decodes() - before, 1);
  }
  EXPECT_EQ(fetches, 1);
  // The in-memory bytes are gone once decoded: only the image remains.
  EXPECT_TRUE(Container.MemoryImages.empty());
}

TEST_F(NativeContainerTest, FailedLoadsBackOffForFiveSeconds) {
  int32_t fetches = 0;
  Container.OnFetchUrl = [&](TMarroNativeContainer&, const std::string&, std::vector<uint8_t>&,
                             bool& Success) {
    ++fetches;
    Success = false;
  };
  EXPECT_EQ(Container.LoadImage("https://example.org/missing.png", ""), 0u);
  NowMs += 4999;
  EXPECT_EQ(Container.LoadImage("https://example.org/missing.png", ""), 0u);
  EXPECT_EQ(fetches, 1);
  NowMs += 1;
  EXPECT_EQ(Container.LoadImage("https://example.org/missing.png", ""), 0u);
  EXPECT_EQ(fetches, 2);
  // A clock that went back counts by the distance too.
  NowMs -= 10000;
  EXPECT_EQ(Container.LoadImage("https://example.org/missing.png", ""), 0u);
  EXPECT_EQ(fetches, 3);
}

// A picture whose bytes did not decode is not decoded again when the page
// asks for it after the back-off while its bytes are the same: finding a
// large picture damaged costs decoding it, and a page asks for its pictures
// as it lays out and again as it paints. New bytes are decoded.
TEST_F(NativeContainerTest, BytesThatDidNotDecodeAreNotDecodedAgain) {
  std::string dir = "/tmp/native-container-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/damaged.png";
  std::vector<uint8_t> served = {'N', 'o', 'P', 'i', 'c', 't', 'u', 'r', 'e'};
  const auto serve = [&] {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(served.data()), std::streamsize(served.size()));
  };
  Container.OnFetchUrl = [&](TMarroNativeContainer&, const std::string&,
                             std::vector<uint8_t>& Bytes, bool& Success) {
    Bytes = served;
    Success = true;
  };
  for (const std::string& url : {std::string("https://example.org/damaged.png"), file}) {
    SCOPED_TRACE(url);
    served = {'N', 'o', 'P', 'i', 'c', 't', 'u', 'r', 'e'};
    serve();
    EXPECT_EQ(Container.LoadImage(url, ""), 0u);
    const int32_t decodes = Canvas.Decodes();
    NowMs += 6000;
    EXPECT_EQ(Container.LoadImage(url, ""), 0u);
    EXPECT_EQ(Canvas.Decodes(), decodes) << "the same bytes";
    served = ReadData("tiny.png");
    serve();
    NowMs += 6000;
    EXPECT_NE(Container.LoadImage(url, ""), 0u);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(NativeContainerTest, AddImageRetriesFailedNamesAtOnce) {
  EXPECT_EQ(Container.LoadImage("#late", ""), 0u);
  EXPECT_TRUE(Container.FailedLoads.contains("#late"));
  Container.AddImage("late", ReadData("tiny.png"));
  EXPECT_TRUE(Container.FailedLoads.empty());
  EXPECT_NE(Container.LoadImage("#late", ""), 0u);

  // ClearImageCache keeps in-memory images, drops the rest.
  EXPECT_NE(Container.LoadImage(kPngDataUri, ""), 0u);
  Container.ClearImageCache();
  EXPECT_TRUE(Container.ImageCache.contains("#late"));
  EXPECT_FALSE(Container.ImageCache.contains(kPngDataUri));
  Container.RemoveImage("late");
  EXPECT_TRUE(Container.ImageCache.empty());
  EXPECT_EQ(Canvas.LiveImageCount(), 0);
}

TEST_F(NativeContainerTest, AnimatedGifAnimatesExceptFromResources) {
  const std::string file = kDataDir + "/two_frames.gif";
  std::vector<std::string> announced;
  Container.OnAnimatedImageLoaded = [&](TMarroNativeContainer&, const std::string& Key,
                                        TMarroAnimatedImage*) { announced.push_back(Key); };
  EXPECT_NE(Container.LoadImage(file, ""), 0u);
  TMarroAnimatedImage* animation = Container.GetAnimatedImage(file, "");
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->FrameCount(), 2);
  EXPECT_EQ(announced, std::vector<std::string>{file});

  Container.AddImage("anim", ReadData("two_frames.gif"));
  EXPECT_NE(Container.LoadImage("#anim", ""), 0u);
  EXPECT_NE(Container.GetAnimatedImage("#anim", ""), nullptr);

  const uint64_t still = Container.LoadImage("@two_frames.gif", "");
  EXPECT_NE(still, 0u);
  EXPECT_EQ(Container.GetAnimatedImage("@two_frames.gif", ""), nullptr);
  EXPECT_EQ(Container.ImageCache["@two_frames.gif"], still);
  // Two frames for each animation, one for the resource image.
  EXPECT_EQ(Canvas.LiveImageCount(), 5);
}

TEST_F(NativeContainerTest, AnimationShownByACursorIsRetiredNotFreed) {
  bool inUse = true;
  Container.OnIsAnimationInUse = [&](TMarroAnimatedImage*) { return inUse; };
  Container.AddImage("anim", ReadData("two_frames.gif"));
  ASSERT_NE(Container.LoadImage("#anim", ""), 0u);
  Container.RemoveImage("anim");
  EXPECT_EQ(Container.RetiredAnimations.size(), 1u);
  EXPECT_EQ(Canvas.LiveImageCount(), 2);
  Container.ReleaseAnimatedImages(false);
  EXPECT_EQ(Container.RetiredAnimations.size(), 1u);
  inUse = false;
  Container.ReleaseAnimatedImages(false);
  EXPECT_TRUE(Container.RetiredAnimations.empty());
  EXPECT_EQ(Canvas.LiveImageCount(), 0);
}

TEST_F(NativeContainerTest, ImportCssFetchesOnceAndGivesTheSheetsFolder) {
  int32_t fetches = 0;
  Container.OnFetchUrl = [&](TMarroNativeContainer&, const std::string& Url,
                             std::vector<uint8_t>& Stream, bool& Success) {
    ++fetches;
    EXPECT_EQ(Url, "https://example.org/css/site.css?v=2");
    const std::string text = "p { color: red }\nb {}";
    Stream.assign(text.begin(), text.end());
    Success = true;
  };
  for (int i = 0; i < 2; ++i) {
    std::string text;
    std::string base = "https://example.org/page/index.html";
    Container.ImportCss(text, "../css/site.css?v=2", base);
    EXPECT_EQ(text, "p { color: red }\r\nb {}\r\n");
    EXPECT_EQ(base, "https://example.org/css/");
  }
  EXPECT_EQ(fetches, 1);

  // Without a fetch handler a fetchable sheet is empty; a local file reads.
  Container.OnFetchUrl = nullptr;
  std::string text, base;
  Container.ImportCss(text, "https://example.org/other.css", base);
  EXPECT_EQ(text, "");
  base = kDataDir + "/";
  Container.ImportCss(text, "missing.css", base);
  EXPECT_EQ(text, "");
}

// Opens `Fifo` for writing, again and again, once a bound has passed
// without Finish: a reader stuck opening it is let go, so that a fault fails
// the test instead of hanging it.
class TFifoRelease {
 public:
  explicit TFifoRelease(const std::string& Fifo)
      : thread_([this, Fifo] {
          std::unique_lock lock(lock_);
          auto bound = std::chrono::seconds(10);
          while (!changed_.wait_for(lock, bound, [this] { return done_; })) {
            released_ = true;
            const int fd = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            bound = std::chrono::seconds(1);
          }
        }) {}
  ~TFifoRelease() { Finish(); }
  // True when a reader had to be let go.
  bool Finish() {
    {
      std::lock_guard lock(lock_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return released_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  bool released_ = false;
  std::thread thread_;
};

TEST_F(NativeContainerTest, ALocalPathThatIsNoFileIsRefusedWithoutWaiting) {
  std::string dir = "/tmp/native-container-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fifo = dir + "/pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    TFifoRelease release(fifo);
    EXPECT_EQ(Container.LoadImage(fifo, ""), 0u);
    EXPECT_EQ(Container.LoadImage(dir, ""), 0u) << "a folder";
    std::string text, base = dir + "/";
    Container.ImportCss(text, "pipe.png", base);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(release.Finish()) << "opening the FIFO waited for a writer";
  }
  std::filesystem::remove_all(dir);
}

// A picture file a page names is read from disk once: the canvas decodes
// the bytes the container read and keeps them, to decode the picture when
// first drawn (a large one beyond the picture budget, only checked when
// loaded) or again after it gave its pixels back.
TEST(NativeContainerCairoTest, LocalPictureFilesAreReadOnce) {
  std::string dir = "/tmp/native-container-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::unique_ptr<TMarroCanvas> canvas = CreateCairoCanvas();
  auto& cairo = static_cast<TMarroCairoCanvas&>(*canvas);
  const std::string large = dir + "/large.png";
  canvas->BeginCapture(600, 500, TMarroWebColor{0, 0, 255, 255, false});
  ASSERT_TRUE(canvas->SaveCapturePngFile(large));
  canvas->EndCapture();
  cairo.DecodedImageBudget = 600 * 500 * 4 - 1;
  {
    TMarroNativeContainer container(canvas.get());
    const uint64_t small = container.LoadImage(kDataDir + "/tiny.png", "");
    const uint64_t big = container.LoadImage(large, "");
    ASSERT_NE(small, 0u);
    ASSERT_NE(big, 0u);
    EXPECT_EQ(cairo.PicturesDecoded, 1u) << "the small one decoded, the large one checked";
    canvas->BeginCapture(10, 10, TMarroWebColor::White());
    // The large one at its size: shown smaller, it would keep a shrunk one.
    for (int round = 0; round < 2; ++round) {
      canvas->DrawImage(big, 0, 0, 600, 500);
      canvas->DrawImage(small, 0, 0, 10, 10);
    }
    canvas->EndCapture();
    EXPECT_EQ(cairo.PicturesDecoded, 5u) << "each decoded again whenever drawn after the other";
    EXPECT_EQ(cairo.PictureFilesRead, 0u) << "the canvas decoded the bytes the container read";
  }
  std::filesystem::remove_all(dir);
}

TEST_F(NativeContainerTest, BackgroundRepeatAndRoundedClip) {
  Container.AddImage("tiny", ReadData("tiny.png"));
  TMarroBackgroundLayer layer;
  layer.ClipBox.Init(0, 0, 100, 50);
  layer.ImageRect.Init(10, 20, 2, 1);
  layer.Repeat = 1;
  Canvas.ClearLog();
  Container.DrawBackgroundImage(nullptr, layer, "#tiny", "", 0, 0);
  ASSERT_EQ(Canvas.CountOf("DrawImageTiled"), 1);
  for (const TMarroRecordedCall& call : Canvas.Calls) {
    if (call.Op != "DrawImageTiled") continue;
    // The tile, then the area: the clip box's width within the tile's row.
    EXPECT_EQ(std::vector<double>(call.Numbers.begin() + 1, call.Numbers.end()),
              (std::vector<double>{10, 20, 2, 1, 0, 20, 100, 1}));
  }
  EXPECT_EQ(Canvas.CountOf("PushPathClip"), 0);

  layer.Radii.TopLeftX = layer.Radii.TopLeftY = 5;
  layer.Repeat = 3;
  Canvas.ClearLog();
  Container.DrawBackgroundImage(nullptr, layer, "#tiny", "", 0, 0);
  EXPECT_EQ(Canvas.CountOf("DrawImage"), 1);
  EXPECT_EQ(Canvas.CountOf("PushPathClip"), 1);
  EXPECT_EQ(Canvas.CountOf("SaveState"), Canvas.CountOf("RestoreState"));
}

TEST_F(NativeContainerTest, ListMarkersAndSolidColours) {
  TMarroListMarker marker;
  marker.Pos.Init(4, 6, 10, 8);
  marker.Color = TMarroWebColor::Create(0, 0, 255, 255);
  const struct {
    uint8_t Type;
    uint64_t Font;
    const char* Op;
  } cases[] = {
      {1, 0, "StrokeEllipse"}, {2, 0, "FillEllipse"}, {3, 0, "FillRect"},
      {4, 7, "DrawText"},      {4, 0, nullptr},
  };
  for (const auto& c : cases) {
    marker.MarkerType = c.Type;
    marker.Font = c.Font;
    marker.Index = 12;
    Canvas.ClearLog();
    Container.DrawListMarker(nullptr, marker);
    if (!c.Op) {
      EXPECT_TRUE(Canvas.Calls.empty());
      continue;
    }
    ASSERT_EQ(Canvas.Calls.size(), 1u);
    EXPECT_EQ(Canvas.Calls[0].Op, c.Op);
    if (c.Type == 4) {
      EXPECT_EQ(Canvas.Calls[0].Text, "12.");
    } else {
      // A square of the smaller side at the marker's corner.
      EXPECT_EQ(
          std::vector<double>(Canvas.Calls[0].Numbers.begin(), Canvas.Calls[0].Numbers.begin() + 4),
          (std::vector<double>{4, 6, 8, 8}));
    }
  }

  // A marker picture fills the marker box; one that does not load leaves
  // the list style type's marker, and none leaves nothing.
  marker.Index = -1;
  const struct {
    uint8_t Type;
    std::string Url;
    std::vector<std::string> Drawn;
  } pictures[] = {{2, kPngDataUri, {"DrawImage 4 6 10 8"}},
                  {2, "missing.png", {"FillEllipse 4 6 8 8"}},
                  {0, "missing.png", {}}};
  for (const auto& c : pictures) {
    marker.MarkerType = c.Type;
    marker.ImageUrl = c.Url;
    Canvas.ClearLog();
    Container.DrawListMarker(nullptr, marker);
    std::vector<std::string> drawn;
    for (const auto& call : Canvas.Calls) {
      if (call.Op != "DrawImage" && call.Op != "FillEllipse" && call.Op != "DrawText") continue;
      // The place and size, after the image handle of DrawImage.
      const size_t first = call.Op == "DrawImage" ? 1 : 0;
      char text[96];
      std::snprintf(text, sizeof text, "%s %g %g %g %g", call.Op.c_str(), call.Numbers[first],
                    call.Numbers[first + 1], call.Numbers[first + 2], call.Numbers[first + 3]);
      drawn.push_back(text);
    }
    EXPECT_EQ(drawn, c.Drawn) << c.Url;
  }

  TMarroBackgroundLayer layer;
  layer.BorderBox.Init(0, 0, 20, 10);
  Canvas.ClearLog();
  Container.DrawSolidColor(nullptr, layer, TMarroWebColor::Create(255, 0, 0, 0));
  EXPECT_TRUE(Canvas.Calls.empty());
  Container.DrawSolidColor(nullptr, layer, TMarroWebColor::Create(255, 0, 0, 255));
  EXPECT_EQ(Canvas.CountOf("FillRoundRect"), 1);
  EXPECT_EQ(Canvas.CountOf("SaveState"), Canvas.CountOf("RestoreState"));
}

TEST_F(NativeContainerTest, TextTransformAndMedia) {
  const struct {
    const char* Text;
    int32_t Mode;
    const char* Expected;
  } cases[] = {
      {"hello world", 1, "Hello World"},
      {"(quoted) word", 1, "(quoted) Word"},
      {"tab\tnext\nline", 1, "Tab\tNext\nLine"},
      {"straße é", 2, "STRASSE É"},
      {"ÉCOLE", 3, "école"},
      {"keep", 0, "keep"},
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    Container.TransformText(text, c.Mode);
    EXPECT_EQ(text, c.Expected) << c.Text << " mode " << c.Mode;
  }

  TMarroMediaValues media;
  Container.ViewportWidth = 800;
  Container.ViewportHeight = 600;
  Container.ColorScheme = mcsDark;
  Container.GetMediaFeatures(media);
  EXPECT_EQ(media.MediaType, 3);
  EXPECT_EQ(media.Width, 800);
  EXPECT_EQ(media.DeviceHeight, 600);
  EXPECT_EQ(media.Resolution, 96);
  EXPECT_EQ(media.ColorScheme, 1);
  Container.ColorScheme = mcsAuto;
  Container.OnIsSystemDark = [] { return false; };
  Container.GetMediaFeatures(media);
  EXPECT_EQ(media.ColorScheme, 0);
}

}  // namespace
}  // namespace marro
