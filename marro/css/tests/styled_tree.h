// A small element tree for computing styles in tests: elements carry the
// declarations an author style sheet would have given them, a host records
// what it is asked and drawn, and a document hands out fonts with plain
// metrics.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marro/css/background.h"
#include "marro/css/css_properties.h"
#include "marro/css/style_element.h"

namespace csstest {

// One call the host received, as text: "color #RRGGBBAA", "image a.png",
// "linear", "radial", "conic", "load a.png".
struct THostCall {
  std::string What;
  marro::TMarroBackgroundLayer Layer;
};

struct TImageInfo {
  marro::TMarroSizeF Size;
  bool HasRatio = false;
  float Ratio = 0;
};

class TRecordingHost : public marro::TMarroStyleHost {
 public:
  float DefaultFontSize = 16;
  std::string DefaultFontName = "serif";
  marro::TMarroMediaValues Media;
  std::map<std::string, TImageInfo> Images;
  std::vector<THostCall> Calls;

  TRecordingHost() {
    Media.MediaType = 3;
    Media.Width = Media.DeviceWidth = 1000;
    Media.Height = Media.DeviceHeight = 800;
  }

  float GetDefaultFontSize() override { return DefaultFontSize; }
  void GetDefaultFontName(std::string& Name) override { Name = DefaultFontName; }
  uint64_t LoadImage(const std::string& Url, const std::string& BaseUrl) override {
    Calls.push_back({"load " + BaseUrl + Url, {}});
    return Images.count(Url) ? 1 : 0;
  }
  bool GetImageSizeAndRatio(const std::string& Url, const std::string& /*BaseUrl*/,
                            marro::TMarroSizeF& Size, bool& HasRatio, float& Ratio) override {
    const auto It = Images.find(Url);
    const TImageInfo Info = It == Images.end() ? TImageInfo() : It->second;
    Size = Info.Size;
    HasRatio = Info.HasRatio;
    Ratio = Info.Ratio;
    return It != Images.end();
  }
  void DrawBackgroundImage(marro::TMarroPaintHandle, const marro::TMarroBackgroundLayer& Layer,
                           const std::string& Url, const std::string&, uint64_t, double) override {
    Calls.push_back({"image " + Url, Layer});
  }
  void DrawSolidColor(marro::TMarroPaintHandle, const marro::TMarroBackgroundLayer& Layer,
                      const marro::TMarroWebColor& Color) override {
    Calls.push_back({"color " + marro::TMarroWebColor::ToHex(Color), Layer});
  }
  void DrawLinearGradient(marro::TMarroPaintHandle, const marro::TMarroBackgroundLayer& Layer,
                          const marro::TMarroLinearGradientLayer&) override {
    Calls.push_back({"linear", Layer});
  }
  void DrawRadialGradient(marro::TMarroPaintHandle, const marro::TMarroBackgroundLayer& Layer,
                          const marro::TMarroRadialGradientLayer&) override {
    Calls.push_back({"radial", Layer});
  }
  void DrawConicGradient(marro::TMarroPaintHandle, const marro::TMarroBackgroundLayer& Layer,
                         const marro::TMarroConicGradientLayer&) override {
    Calls.push_back({"conic", Layer});
  }
  void GetMediaFeatures(marro::TMarroMediaValues& Values) override { Values = Media; }
};

// Fonts whose metrics are simple multiples of the size asked for.
class TTestDocument : public marro::TMarroStyleDocument {
 public:
  std::vector<marro::TMarroFontDescription> Requests;

  uint64_t GetFont(const marro::TMarroFontDescription& Description,
                   marro::TMarroFontMetrics& Metrics) override {
    Requests.push_back(Description);
    const float S = Description.Size;
    Metrics = marro::TMarroFontMetrics();
    Metrics.FontSize = S;
    Metrics.Height = S * 1.25f;
    Metrics.Ascent = S;
    Metrics.Descent = S * 0.25f;
    Metrics.XHeight = S * 0.5f;
    Metrics.ChWidth = S * 0.6f;
    Metrics.Valid = true;
    return S == 0 ? 0 : Requests.size();
  }
};

class TTestElement : public marro::TMarroStyledElement {
 public:
  TTestElement(TTestElement* Parent, marro::TMarroStyleHost* Host,
               marro::TMarroStyleDocument* Document)
      : Parent_(Parent), Host_(Host), Document_(Document) {}

  // A child declaring Declarations (the text of a rule block).
  TTestElement& Add(std::string_view Declarations, bool Replaced = false) {
    Children.push_back(std::make_unique<TTestElement>(this, Host_, Document_));
    TTestElement& Child = *Children.back();
    Child.Replaced = Replaced;
    Child.Declare(Declarations);
    return Child;
  }
  // Restyles with new declarations (the record is kept, as a restyle keeps
  // an element's record).
  void Declare(std::string_view Declarations, const std::string& BaseUrl = "") {
    Style.Clear();
    Style.ParseDeclarations(Declarations, BaseUrl);
  }
  // This element, then its descendants, parents first.
  void ComputeTree() {
    Css.Compute(*this, Document_);
    for (auto& Child : Children) Child->ComputeTree();
  }

  const TTestElement* GetCssParent() const override { return Parent_; }
  marro::TMarroCssProperties* GetCss() const override { return &Css; }
  marro::TMarroStyleDocument* GetDocument() const override { return Document_; }
  marro::TMarroStyleHost* GetContainer() const override { return Host_; }
  marro::TMarroStyle* GetDeclaredStyle() const override { return &Style; }
  bool IsReplaced() const override { return Replaced; }

  mutable marro::TMarroStyle Style;
  mutable marro::TMarroCssProperties Css;
  std::vector<std::unique_ptr<TTestElement>> Children;
  bool Replaced = false;

 private:
  TTestElement* Parent_;
  marro::TMarroStyleHost* Host_;
  marro::TMarroStyleDocument* Document_;
};

// A root element with its host and document; Document may be left out.
struct TStyledTree {
  TRecordingHost Host;
  TTestDocument Document;
  TTestElement Root;

  explicit TStyledTree(std::string_view RootDeclarations = "", bool WithDocument = true)
      : Root(nullptr, &Host, WithDocument ? &Document : nullptr) {
    Root.Declare(RootDeclarations);
  }
  void Compute() { Root.ComputeTree(); }
};

}  // namespace csstest
