// A renderer back end for tests: it writes every drawing operation as a line
// of text, numbers rounded to two decimals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "marro/svg/svg_renderer.h"

namespace marro::testing {

// Turns drawing calls into lines of text in Ops, in the order they arrive, so that tests can
// compare a rendering as strings. Calls with numbers mostly go through Record and Format, while
// the others append a fixed word or the name of the mask. Some arguments leave no trace, such as
// the state given to DrawPath and the rectangle of a mask, and DrawInRect records nothing. Ops
// keeps growing until the test clears it.
class TRecordingSvgRenderer : public TMarroSvgRenderer {
 public:
  std::vector<std::string> Ops;

  void MoveTo(float X, float Y) override { Record("M", {X, Y}); }
  void LineTo(float X, float Y) override { Record("L", {X, Y}); }
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) override {
    Record("C", {X1, Y1, X2, Y2, X, Y});
  }
  void ClosePath() override { Ops.push_back("Z"); }
  void SaveState() override { Ops.push_back("save"); }
  void RestoreState() override { Ops.push_back("restore"); }
  void ApplyTransform(const TMarroMatrix& M) override {
    Record("transform", {M.A, M.B, M.C, M.D, M.E, M.F});
  }
  void DrawPath(const TMarroSvgState&) override { Ops.push_back("draw"); }
  void BeginOpacityGroup(float Opacity) override { Record("opacity", {Opacity}); }
  void BeginBoundedOpacityGroup(float Opacity, float X, float Y, float Width,
                                float Height) override {
    Record("opacity in", {Opacity, X, Y, Width, Height});
  }
  void EndOpacityGroup() override { Ops.push_back("end opacity"); }
  void ClipToPath(bool) override { Ops.push_back("clip"); }
  void PushMask(const std::string& Href, float, float, float, float) override {
    Ops.push_back("mask " + Href);
  }
  void PopMask() override { Ops.push_back("end mask"); }
  // One unit per byte, so a test can work out text positions by hand: "abc" is 3 wide.
  float MeasureText(const std::string& Text, const TMarroSvgState&) override {
    return static_cast<float>(Text.size());
  }
  void ClearImages() override { Ops.push_back("clear images"); }
  // Pictures stay in their rectangle; drawings (".svg") may not.
  bool ImageStaysInRect(const std::string& Href) override { return !Href.ends_with(".svg"); }
  bool RatioDisabled() override { return !HasIntrinsicSize(); }
  void DrawInRect(float, float, float, float) override {}

  // "FF008080": red, green, blue and alpha.
  static std::string Hex(const TMarroWebColor& Color) {
    // Two digits for each of the four channels and the closing null.
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%02X%02X%02X%02X", Color.Red, Color.Green, Color.Blue,
                  Color.Alpha);
    return buffer;
  }

  // "M 10 20", "C 6.67 6.67 13.33 6.67 20 0"
  static std::string Format(const char* Name, std::initializer_list<float> Values) {
    std::string line = Name;
    for (float v : Values) {
      char buffer[32];
      double rounded = static_cast<double>(v);
      std::snprintf(buffer, sizeof buffer, " %.2f", rounded);
      std::string number = buffer;
      while (number.back() == '0') number.pop_back();
      // The point stops the loop above, so 20.00 becomes "20." and then "20", keeping its own
      // zero. A small negative such as -0.001 ends up as "-0", which the next line turns into "0".
      if (number.back() == '.') number.pop_back();
      if (number == " -0") number = " 0";
      line += number;
    }
    return line;
  }

 private:
  void Record(const char* Name, std::initializer_list<float> Values) {
    Ops.push_back(Format(Name, Values));
  }
};

}  // namespace marro::testing
