/*
 * Feeds 3,000 random texts to the parsers and to a whole document load, and checks only that each
 * call returns: no result is compared. The generator's seed is fixed, so a failing text comes up
 * again on the next run with the same standard library.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "marro/svg/tests/recording_svg_renderer.h"

namespace marro {
namespace {

// Texts made of the characters the readers care about, in random order.
std::string RandomText(std::mt19937& Random) {
  static constexpr std::string_view kAlphabet =
      "0123456789.eE+-,; \t\n()#%'\"<>/=![]{}:@*&MmLlHhVvCcSsQqTtAaZzurlgbx";
  std::uniform_int_distribution<size_t> length(0, 60);
  // Both bounds are inclusive, hence the minus one: without it the index could land one past the
  // last character.
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string text;
  for (size_t n = length(Random); n > 0; --n) text += kAlphabet[pick(Random)];
  return text;
}

TEST(SvgGarbageTest, ReadersTakeAnyText) {
  std::mt19937 random(20261213);
  testing::TRecordingSvgRenderer renderer;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomText(random);
    renderer.EmitPathCommands(TMarroSvgRenderer::ParsePathData(text));
    TMarroSvgRenderer::GetPathEnds(TMarroSvgRenderer::ParsePathData(text));
    TMarroMatrix matrix;
    TMarroSvgRenderer::ParseTransform(matrix, text);
    TMarroWebColor color;
    TMarroSvgRenderer::ParseColor("rgb(" + text, color);
    TMarroSvgRenderer::ParseColor("var(" + text, color);
    TMarroSvgRenderer::ParseDashArray(text);
    TMarroSvgState state;
    TMarroSvgRenderer::ParseFontShorthand(text, state);
    TMarroSvgRenderer::ExtractUrlId("url(" + text);
    renderer.ParseStyleSheet(text);
    // A quote or angle bracket in the text can end its entity, tag or attribute early, so the
    // loader meets broken markup too.
    const std::string document = "<!DOCTYPE svg [<!ENTITY a '" + text + "'>]><svg " + text +
                                 "><path d='" + text + "' style='" + text + "'/>&a;</svg>";
    float w = 0, h = 0;
    renderer.LoadFromText(document.data(), static_cast<int32_t>(document.size()), w, h);
    // Every seventh round has a zero x radius, and round 0 has both radii zero.
    renderer.ArcTo(0, 0, static_cast<float>(i % 7), 1e-3f * static_cast<float>(i),
                   static_cast<float>(i), i % 2 == 0, i % 3 == 0, static_cast<float>(i % 5), 1);
    renderer.Ops.clear();
  }
  SUCCEED();
}

}  // namespace
}  // namespace marro
