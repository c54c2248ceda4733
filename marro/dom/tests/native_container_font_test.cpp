#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/css/font_face.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"
#include "marro/testing/recording_canvas.h"

namespace marro {
namespace {

const std::string kFontDir = "/usr/share/fonts/truetype/dejavu/";

// Accepts every font file handed over, so that the choice of face can be
// read off the faces' load flags and the family list CreateFont receives.
class FontCanvas : public TMarroRecordingCanvas {
 public:
  bool LoadMemoryFont(const void* Data, uint32_t Size, uint64_t& Handle) override {
    TMarroRecordingCanvas::LoadMemoryFont(Data, Size, Handle);
    Handle = ++loaded_;
    return true;
  }

 private:
  uint64_t loaded_ = 1000;
};

void AddFace(TMarroDocument& Doc, const std::string& Family, int32_t Weight, bool Italic,
             std::vector<TMarroFontFaceSrc> Sources) {
  auto face = std::make_unique<TMarroFontFaceEntry>();
  face->Family = Family;
  face->Weight = Weight;
  face->Italic = Italic;
  face->Sources = std::move(Sources);
  face->BaseUrl = kFontDir;
  Doc.FontFaces.Entries.push_back(std::move(face));
}

// The family list the canvas was asked for by the last CreateFont.
std::string LastFamily(const TMarroRecordingCanvas& Canvas) {
  std::string family;
  for (const TMarroRecordedCall& call : Canvas.Calls) {
    if (call.Op == "CreateFont") family = call.Text;
  }
  return family;
}

TEST(NativeContainerFontTest, ChoosesTheFaceByWeightAndStyle) {
  const struct {
    int32_t Weight;
    uint8_t Style;
    int32_t Chosen;  // index of the face that gets loaded
  } cases[] = {
      {600, 0, 1},  // 700 is 100 away, 400 is 200
      {550, 0, 0},  // a tie goes to the face declared first
      {400, 1, 0},  // only upright faces: the nearest weight still wins
      {800, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "weight " << c.Weight << " style " << int(c.Style));
    FontCanvas canvas;
    TMarroNativeContainer container(&canvas);
    {
      TMarroDocument doc(&container);
      AddFace(doc, "Page Sans", 400, false, {{"DejaVuSans.ttf", ""}});
      AddFace(doc, "Page Sans", 700, false, {{"DejaVuSans-Bold.ttf", "truetype"}});
      TMarroFontDescription description;
      description.Family = "'page sans', serif";
      description.Size = 16;
      description.Weight = c.Weight;
      description.Style = c.Style;
      TMarroFontMetrics metrics;
      container.CreateFont(description, &doc, metrics);
      EXPECT_EQ(LastFamily(canvas), "\"DejaVu Sans\", serif");
      EXPECT_TRUE(doc.FontFaces.Entries[c.Chosen]->Loaded);
      EXPECT_FALSE(doc.FontFaces.Entries[1 - c.Chosen]->Loaded);
    }
    // The document gave its loaded face back.
    EXPECT_EQ(canvas.CountOf("FreeMemoryFont"), 1);
  }
}

TEST(NativeContainerFontTest, FamilyListsAndSourceFormats) {
  FontCanvas canvas;
  TMarroNativeContainer container(&canvas);
  TMarroDocument doc(&container);
  AddFace(doc, "Two Sources", 400, false,
          {{"DejaVuSerif.woff2", "woff2"}, {"DejaVuSerif.ttf", "truetype"}});
  AddFace(doc, "Woff Only", 400, false, {{"DejaVuSerif.woff2", "woff2"}});
  AddFace(doc, "Missing", 400, false, {{"no-such-file.ttf", ""}});
  const struct {
    const char* Family;
    const char* Sent;
  } cases[] = {
      {"'Nothing Here', sans-serif", "'Nothing Here', sans-serif"},
      {"Woff Only,  monospace", "Woff Only,  monospace"},
      {"Missing", "Missing"},
      {" , Two Sources,, 'My Font' ", "\"DejaVu Serif\", \"My Font\""},
  };
  for (const auto& c : cases) {
    TMarroFontDescription description;
    description.Family = c.Family;
    description.Size = 12;
    TMarroFontMetrics metrics;
    container.CreateFont(description, &doc, metrics);
    EXPECT_EQ(LastFamily(canvas), c.Sent) << c.Family;
  }
  EXPECT_TRUE(doc.FontFaces.Entries[0]->Loaded);
  EXPECT_FALSE(doc.FontFaces.Entries[1]->Loaded);
  EXPECT_TRUE(doc.FontFaces.Entries[1]->LoadAttempted);  // never tried again
  EXPECT_FALSE(doc.FontFaces.Entries[2]->Loaded);
  // Only the truetype file reached the canvas.
  EXPECT_EQ(canvas.CountOf("LoadMemoryFont"), 1);
}

TEST(NativeContainerFontTest, TextMeasuresWithTheLoadedFace) {
  TMarroCairoCanvas canvas;
  TMarroNativeContainer container(&canvas);
  TMarroDocument doc(&container);
  AddFace(doc, "Page Mono", 400, false, {{"DejaVuSansMono.ttf", "truetype"}});
  TMarroFontDescription description;
  description.Size = 20;
  TMarroFontMetrics metrics;
  description.Family = "Page Mono, serif";
  const uint64_t loaded = container.CreateFont(description, &doc, metrics);
  description.Family = "Unknown Face, serif";
  const uint64_t fallback = container.CreateFont(description, &doc, metrics);
  ASSERT_NE(loaded, 0u);
  ASSERT_NE(fallback, 0u);
  EXPECT_TRUE(doc.FontFaces.Entries[0]->Loaded);
  EXPECT_EQ(doc.FontFaces.Entries[0]->FontFamilyName, "DejaVu Sans Mono");
  // Every glyph of a monospaced face has the same advance; a serif face's
  // "i" and "m" differ.
  EXPECT_FLOAT_EQ(container.TextWidth("iiii", loaded), container.TextWidth("mmmm", loaded));
  EXPECT_NE(container.TextWidth("iiii", fallback), container.TextWidth("mmmm", fallback));
  container.DeleteFont(loaded);
  container.DeleteFont(fallback);
}

}  // namespace
}  // namespace marro
