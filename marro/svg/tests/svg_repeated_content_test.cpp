// Drawings people make out of repeated content, drawn on the Cairo canvas
// through use and written out element by element: both must give the same
// pixels at a screen's size and at a scale-3 or scale-4 screen's, so no
// instance is dropped however large the drawing is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "marro/svg/tests/svg_pictures.h"

namespace marro::testing {
namespace {

// Content defined once, with "{id}" where its id goes, and the instances
// that draw it: each a use of the content, or the content itself written
// out inside a group that carries the use's position and attributes.
struct TDrawing {
  struct TInstance {
    std::string Id;
    double X = 0, Y = 0;
    std::string Attributes;  // the use's own, as "fill='red'"
  };
  struct TContent {
    std::string Id;
    std::string Markup;
  };
  int32_t ViewWidth = 800, ViewHeight = 400;
  std::string Defs;  // markers, patterns and the like
  std::vector<TContent> Contents;
  std::vector<TInstance> Instances;

  std::string Svg(bool WrittenOut) const {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " +
                      std::to_string(ViewWidth) + " " + std::to_string(ViewHeight) + "'><defs>" +
                      Defs;
    const auto withId = [](const std::string& Markup, const std::string& Id) {
      std::string text = Markup;
      const size_t at = text.find("{id}");
      text.replace(at, 4, Id.empty() ? "" : " id='" + Id + "'");
      return text;
    };
    for (const TContent& content : Contents) svg += withId(content.Markup, content.Id);
    svg += "</defs>";
    for (const TInstance& instance : Instances) {
      if (!WrittenOut) {
        svg += "<use href='#" + instance.Id + "' x='" + Number(instance.X) + "' y='" +
               Number(instance.Y) + "' " + instance.Attributes + "/>";
        continue;
      }
      for (const TContent& content : Contents) {
        if (content.Id != instance.Id) continue;
        svg += "<g transform='translate(" + Number(instance.X) + " " + Number(instance.Y) + ")' " +
               instance.Attributes + ">" + withId(content.Markup, "") + "</g>";
      }
    }
    return svg + "</svg>";
  }
};

// Count instances of one content in rows of Columns across the view.
TDrawing Grid(std::string Markup, int Count, int Columns, int32_t ViewWidth, int32_t ViewHeight) {
  TDrawing drawing;
  drawing.ViewWidth = ViewWidth;
  drawing.ViewHeight = ViewHeight;
  drawing.Contents.push_back({"c", std::move(Markup)});
  const int rows = (Count + Columns - 1) / Columns;
  const double cellW = double(ViewWidth) / Columns;
  const double cellH = double(ViewHeight) / rows;
  for (int i = 0; i < Count; ++i)
    drawing.Instances.push_back({"c", (i % Columns) * cellW, (i / Columns) * cellH, ""});
  return drawing;
}

// A closed outline of Segments straight segments around (Cx, Cy), its
// radius waving as a coastline or a gear does.
std::string Outline(int Segments, double Cx, double Cy, double Radius, double Wave, int Seed) {
  std::string d;
  for (int i = 0; i < Segments; ++i) {
    const double a = 2 * M_PI * i / Segments;
    const double r = Radius + Wave * std::sin(a * (7 + Seed % 5)) + 0.4 * Wave * std::sin(a * 53);
    d += (i == 0 ? "M" : "L") + Number(Cx + r * std::cos(a)) + " " + Number(Cy + r * std::sin(a));
  }
  return d + "Z";
}

struct TCase {
  const char* Name;
  TDrawing Drawing;
  int32_t LargeWidth;  // the second size drawn, besides 800 px wide
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  cases.push_back(
      {"300 translucent map pins with a one-letter label",
       Grid("<g{id} opacity='0.7'><path d='M10 30C6 22 2 19 2 11A8 8 0 0 1 18 11C18 19 14 22 10 "
            "30Z' fill='crimson' stroke='white'/><text x='10' y='15' font-size='10' "
            "text-anchor='middle' fill='white'>A</text></g>",
            300, 25, 800, 400),
       2400});
  cases.push_back({"300 translucent labels",
                   Grid("<text{id} x='2' y='14' font-size='11' opacity='0.6' "
                        "fill='navy'>Label</text>",
                        300, 20, 800, 400),
                   2400});
  cases.push_back({"600 translucent labels chosen by language",
                   Grid("<switch{id} opacity='0.6'><text systemLanguage='en' x='2' y='9' "
                        "font-size='8'>Stop</text><text x='2' y='9' font-size='8'>Halt</text>"
                        "</switch>",
                        600, 30, 800, 400),
                   2400});
  {
    TDrawing arrows = Grid(
        "<path{id} d='M4 4L30 14' stroke='darkgreen' stroke-width='2' opacity='0.6' "
        "marker-start='url(#tail)' marker-end='url(#head)'/>",
        200, 20, 800, 400);
    arrows.Defs =
        "<marker id='head' markerWidth='4' markerHeight='4' refX='1' refY='2' orient='auto'>"
        "<path d='M0 0L4 2L0 4Z' fill='darkgreen'/></marker>"
        "<marker id='tail' markerWidth='2' markerHeight='2' refX='1' refY='1'>"
        "<circle cx='1' cy='1' r='1' fill='orange'/></marker>";
    cases.push_back({"200 translucent arrows with markers", std::move(arrows), 2400});
  }
  cases.push_back({"450 translucent 30 px icons, each a nested svg",
                   Grid("<svg{id} width='30' height='30' viewBox='0 0 24 24' opacity='0.8'>"
                        "<circle cx='12' cy='12' r='10' fill='teal'/><path d='M7 12h10M12 "
                        "7v10' stroke='white' stroke-width='2'/></svg>",
                        450, 30, 900, 450),
                   2400});
  cases.push_back({"an icon sheet of 1,000 uses of a 600-segment outline",
                   Grid("<path{id} d='" + Outline(600, 10, 10, 7, 1.5, 1) +
                            "' fill='slateblue' stroke='black' stroke-width='0.5'/>",
                        1000, 40, 800, 500),
                   2400});
  // Past where scanning each instance anew would run out of the work
  // repeated content may cost (about 5,600 instances at 800 px wide and
  // 5,000 at 3200): each instance paints through the coverage of the first
  // at its place, the instances written out as well.
  cases.push_back({"a sheet of 6,000 uses of a 600-segment badge with a bold border",
                   Grid("<path{id} d='" + Outline(600, 5, 5, 3.5, 0.8, 1) +
                            "' fill='gold' stroke='black' stroke-width='3'/>",
                        6000, 100, 1000, 600),
                   3200});
  cases.push_back(
      {"200 uses of a 900-segment outline",
       Grid("<path{id} d='" + Outline(900, 20, 20, 16, 3, 2) + "' fill='peru' stroke='black'/>",
            200, 20, 800, 400),
       3200});
  {
    // Seventy regions, each drawn twice through use: its fill, then its
    // border over it.
    TDrawing map;
    map.ViewWidth = 800;
    map.ViewHeight = 600;
    for (int i = 0; i < 70; ++i) {
      const double cx = 40 + 80 * (i % 10), cy = 43 + 86 * (i / 10);
      map.Contents.push_back(
          {"r" + std::to_string(i), "<path{id} d='" + Outline(1000, cx, cy, 42, 6, i) + "'/>"});
    }
    const char* fills[] = {"khaki", "lightgreen", "lightblue", "wheat", "plum"};
    for (int i = 0; i < 70; ++i) {
      map.Instances.push_back(
          {"r" + std::to_string(i), 0, 0, std::string("fill='") + fills[i % 5] + "'"});
    }
    for (int i = 0; i < 70; ++i) {
      map.Instances.push_back(
          {"r" + std::to_string(i), 0, 0, "fill='none' stroke='dimgray' stroke-width='1.5'"});
    }
    cases.push_back(
        {"a 70-region map of 1,000-segment outlines, each used for fill and border", map, 2400});
  }
  return cases;
}

TEST(SvgRepeatedContent, UsesDrawAsTheDrawingWrittenOutAtEverySize) {
  for (const TCase& c : Cases()) {
    const std::string used = c.Drawing.Svg(false);
    const std::string writtenOut = c.Drawing.Svg(true);
    for (const int32_t width : {800, c.LargeWidth}) {
      SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(width) + " px");
      const int32_t height = width * c.Drawing.ViewHeight / c.Drawing.ViewWidth;
      const TPicture expected = Render(writtenOut, width, height);
      const TPicture actual = Render(used, width, height);
      ASSERT_EQ(actual.Width, width);
      ASSERT_EQ(expected.Width, width);
      EXPECT_GT(PaintedPixels(expected), int64_t(width) * height / 20);
      EXPECT_EQ(DifferingPixels(expected, actual), 0);
    }
  }
}

// A sheet of 15,000 uses of a 900-segment icon costs more than repeated
// content may, but shown four times over in a window on its lower right
// corner, the instances outside the window cost nothing: what shows draws
// whole, as the instances in the window written out do.
TEST(SvgRepeatedContent, WhatLiesOutsideTheClipCostsNothing) {
  const TDrawing sheet = Grid("<path{id} d='" + Outline(900, 5, 5, 4, 0.8, 3) +
                                  "' fill='seagreen' stroke='black' stroke-width='0.5'/>",
                              15000, 150, 1500, 1000);
  // The window shows x from 1125 and y from 750 on.
  TDrawing seen = sheet;
  seen.Instances.clear();
  for (const TDrawing::TInstance& instance : sheet.Instances) {
    if (instance.X + 11 >= 1125 && instance.Y + 11 >= 750) seen.Instances.push_back(instance);
  }
  ASSERT_LT(seen.Instances.size(), sheet.Instances.size() / 10);
  const TDrawOptions window{.X = -2400, .Y = -1600, .DrawWidth = 3200, .DrawHeight = 2133.33f};
  const TPicture expected = Render(seen.Svg(true), 800, 533, window);
  const TPicture actual = Render(sheet.Svg(false), 800, 533, window);
  EXPECT_GT(PaintedPixels(expected), 800 * 533 / 4);
  EXPECT_EQ(DifferingPixels(expected, actual), 0);
}

// A symbol's instance is a viewport, as a nested svg is, and clips what it
// draws to it: here the pins' mitred tips reach past their viewports'
// bottom, at positions a fraction of a pixel apart.
TEST(SvgRepeatedContent, UsesOfASymbolClipAsTheNestedSvgsWrittenOut) {
  const std::string pin =
      "<path d='M10 29C4 18 1 14 1 10A9 9 0 1 1 19 10C19 14 16 18 10 29Z' fill='crimson' "
      "fill-opacity='0.8' stroke='maroon' stroke-width='1.5'/><circle cx='10' cy='10' r='3.5' "
      "fill='white'/>";
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 400'><rect width='800' "
      "height='400' fill='linen'/>";
  std::string used =
      head + "<defs><symbol id='pin' viewBox='0 0 20 30'>" + pin + "</symbol></defs>";
  std::string writtenOut = head;
  for (int i = 0; i < 300; ++i) {
    const std::string place = "x='" + Number((i % 30) * 26.3 + 0.1 * (i % 7)) + "' y='" +
                              Number((i / 30) * 38.7 + 0.3 * (i % 3)) + "' width='20' height='30'";
    used += "<use href='#pin' " + place + "/>";
    writtenOut += "<svg " + place + " viewBox='0 0 20 30'>" + pin + "</svg>";
  }
  used += "</svg>";
  writtenOut += "</svg>";
  for (const int32_t width : {800, 3200}) {
    SCOPED_TRACE(std::to_string(width) + " px");
    EXPECT_EQ(DifferingPixels(Render(writtenOut, width, width / 2), Render(used, width, width / 2)),
              0);
  }
}

// A map of 300 regions (40 for the longest texture) filled with one texture
// the size of the drawing, as
// a pattern or as uses of the texture each clipped to its region: each
// region shows the part of the texture under it, as the texture clipped to
// the region by hand does, however many regions there are.
TEST(SvgRepeatedContent, RegionsFilledWithATextureDrawAsTheTextureClippedByHand) {
  std::string dots = "<rect width='800' height='600' fill='khaki'/>";
  for (int i = 0; i < 20; ++i) {
    dots += "<circle cx='" + std::to_string(40 + i * 173 % 760) + "' cy='" +
            std::to_string(30 + i * 97 % 560) + "' r='28' fill='olive' fill-opacity='0.6'/>";
  }
  // A walk of 1,500 steps of 25 units in turns that look random.
  std::string walk = "M400 300";
  double x = 400, y = 300;
  for (int i = 0; i < 1500; ++i) {
    const double a = 2.4 * i + std::sin(i * 0.37) * 3;
    x = std::clamp(x + 25 * std::cos(a), 10.0, 790.0);
    y = std::clamp(y + 25 * std::sin(a), 10.0, 590.0);
    walk += "L" + Number(x) + " " + Number(y);
  }
  // 1,500 strokes each across much of the drawing: too long to keep as one
  // mask at 3200 px, so each region scans the part of it inside its clip.
  std::string strokes = "M400 300";
  for (int i = 1; i <= 1500; ++i) {
    strokes += "L" + Number(10 + 780 * std::fmod(i * 0.618034, 1.0)) + " " +
               Number(10 + 580 * std::fmod(i * 0.414214, 1.0));
  }
  const auto scribbled = [](const std::string& D) {
    return "<rect width='800' height='600' fill='wheat'/><path d='" + D +
           "' fill='none' stroke='sienna' stroke-width='1.5'/>";
  };
  const struct {
    const char* Name;
    std::string Texture;
    int Regions;
  } textures[] = {{"a rect and 20 dots", dots, 300},
                  {"a 1,500-segment scribble", scribbled(walk), 300},
                  {"1,500 strokes across the drawing", scribbled(strokes), 40}};
  const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'>";
  for (const auto& texture : textures) {
    std::vector<std::string> regions;
    for (int i = 0; i < texture.Regions; ++i)
      regions.push_back(Outline(48, 20 + 40 * (i % 20), 20 + 40 * (i / 20), 17, 2.5, i));
    std::string patterned = head +
                            "<defs><pattern id='t' patternUnits='userSpaceOnUse' width='800' "
                            "height='600'>" +
                            texture.Texture + "</pattern></defs>";
    std::string clips = "<defs>";
    for (size_t i = 0; i < regions.size(); ++i)
      clips += "<clipPath id='c" + std::to_string(i) + "'><path d='" + regions[i] +
               "'/></clipPath>";
    clips += "</defs>";
    std::string clippedByHand = head + clips;
    std::string used = head + clips + "<defs><g id='t'>" + texture.Texture + "</g></defs>";
    for (size_t i = 0; i < regions.size(); ++i) {
      const std::string clip = "clip-path='url(#c" + std::to_string(i) + ")'";
      const std::string border = "<path d='" + regions[i] + "' fill='none' stroke='dimgray'/>";
      patterned += "<path d='" + regions[i] + "' fill='url(#t)' stroke='dimgray'/>";
      clippedByHand += "<g " + clip + ">" + texture.Texture + "</g>" + border;
      used += "<use href='#t' " + clip + "/>" + border;
    }
    patterned += "</svg>";
    clippedByHand += "</svg>";
    used += "</svg>";
    for (const int32_t width : {800, 3200}) {
      SCOPED_TRACE(std::string(texture.Name) + " at " + std::to_string(width) + " px");
      const TPicture expected = Render(clippedByHand, width, width * 3 / 4);
      EXPECT_GT(PaintedPixels(expected), int64_t(texture.Regions) * 400 * width / 800 * width / 800);
      EXPECT_EQ(DifferingPixels(expected, Render(patterned, width, width * 3 / 4)), 0)
          << "as a pattern";
      EXPECT_EQ(DifferingPixels(expected, Render(used, width, width * 3 / 4)), 0) << "as uses";
    }
  }
}

// The centre of the I-th of 300 hexagons that tile an 800 x 600 map.
void HexagonCentre(int I, double& X, double& Y) {
  X = 20 + 40 * (I % 20) + 20 * ((I / 20) % 2);
  Y = 20 + 36 * (I / 20);
}

// The outlines of those hexagons.
std::vector<std::string> Hexagons() {
  std::vector<std::string> hexagons;
  for (int i = 0; i < 300; ++i) {
    double cx = 0, cy = 0;
    HexagonCentre(i, cx, cy);
    std::string d;
    for (int k = 0; k < 6; ++k) {
      const double a = M_PI / 3 * k + M_PI / 6;
      d += (k ? "L" : "M") + Number(cx + 21 * std::cos(a)) + " " + Number(cy + 21 * std::sin(a));
    }
    hexagons.push_back(d + "Z");
  }
  return hexagons;
}

// Maps whose regions all share one texture of a rect and 1,000 or 2,000
// dots: drawn whole in every region, they would be hundreds of thousands
// of element draws, far past what repeated content may draw. Each region
// holds a few dots, and what its clip hides costs nothing, so every region
// shows its part of the texture as the texture clipped by hand does:
// hexagons, provinces inside countries (a clip inside a clip), and long
// diagonal bands whose boxes hold most of the drawing.
TEST(SvgRepeatedContent, RegionsSharingATextureOfThousandsOfDotsAllShowIt) {
  // Each dot a circle, or a use of one circle.
  const auto texture = [](int Dots, bool Uses) {
    std::string t = "<rect width='800' height='600' fill='khaki'/>";
    for (int i = 0; i < Dots; ++i) {
      const std::string x = Number(800 * std::fmod(i * 0.618034, 1.0));
      const std::string y = Number(600 * std::fmod(i * 0.414214 + 0.1, 1.0));
      t += Uses ? "<use href='#dot' x='" + x + "' y='" + y + "'/>"
                : "<circle cx='" + x + "' cy='" + y + "' r='4' fill='olive' fill-opacity='0.6'/>";
    }
    return t;
  };
  struct TRegion {
    std::string Outline;
    int Country = -1;  // the index of the country that clips it; -1 none
  };
  std::vector<TRegion> hexagons;
  for (const std::string& hexagon : Hexagons()) hexagons.push_back({hexagon});
  std::vector<std::string> countries;
  for (int i = 0; i < 12; ++i)
    countries.push_back(Outline(64, 100 + 200 * (i % 4), 100 + 200 * (i / 4), 125, 12, i));
  std::vector<TRegion> provinces;
  for (int i = 0; i < 240; ++i) {
    const int column = i % 20, row = i / 20;
    provinces.push_back(
        {Outline(12, 20 + 40 * column, 25 + 50 * row, 26, 2, i), column / 5 + row / 4 * 4});
  }
  std::vector<TRegion> bands;
  for (int i = 0; i < 300; ++i) {
    const double x = -600 + i * 2000.0 / 300;
    bands.push_back({"M" + Number(x) + " 0L" + Number(x + 5) + " 0L" + Number(x + 605) +
                     " 600L" + Number(x + 600) + " 600Z"});
  }
  // The twins written out are large (the whole texture in each region):
  // the two largest are drawn at 800 px only.
  const struct {
    const char* Name;
    int Dots;
    bool Uses;
    const std::vector<TRegion>& Regions;
    std::vector<int32_t> Widths;
  } maps[] = {{"300 hexagons, 1,000 dots", 1000, false, hexagons, {800, 3200}},
              {"300 hexagons, 1,000 uses of a dot", 1000, true, hexagons, {800}},
              {"240 provinces in 12 countries, 2,000 dots", 2000, false, provinces, {800}},
              {"300 diagonal bands, 1,000 dots", 1000, false, bands, {800}}};
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'><defs><circle id='dot' "
      "r='4' fill='olive' fill-opacity='0.6'/></defs>";
  for (const auto& map : maps) {
    const std::string dots = texture(map.Dots, map.Uses);
    std::string clips = "<defs>";
    for (size_t i = 0; i < countries.size(); ++i)
      clips += "<clipPath id='k" + std::to_string(i) + "'><path d='" + countries[i] +
               "'/></clipPath>";
    for (size_t i = 0; i < map.Regions.size(); ++i)
      clips += "<clipPath id='c" + std::to_string(i) + "'><path d='" + map.Regions[i].Outline +
               "'/></clipPath>";
    clips += "</defs>";
    std::string patterned = head + clips +
                            "<defs><pattern id='t' patternUnits='userSpaceOnUse' width='800' "
                            "height='600'>" +
                            dots + "</pattern></defs>";
    std::string used = head + clips + "<defs><g id='t'>" + dots + "</g></defs>";
    std::string clippedByHand = head + clips;
    for (size_t i = 0; i < map.Regions.size(); ++i) {
      const TRegion& region = map.Regions[i];
      const std::string clip = "clip-path='url(#c" + std::to_string(i) + ")'";
      const std::string open =
          region.Country < 0 ? "<g>"
                             : "<g clip-path='url(#k" + std::to_string(region.Country) + ")'>";
      const std::string border =
          "<path d='" + region.Outline + "' fill='none' stroke='dimgray' stroke-width='0.5'/>";
      patterned += open + "<path d='" + region.Outline + "' fill='url(#t)'/>" + border + "</g>";
      used += open + "<use href='#t' " + clip + "/>" + border + "</g>";
      clippedByHand += open + "<g " + clip + ">" + dots + "</g>" + border + "</g>";
    }
    patterned += "</svg>";
    used += "</svg>";
    clippedByHand += "</svg>";
    for (const int32_t width : map.Widths) {
      SCOPED_TRACE(std::string(map.Name) + " at " + std::to_string(width) + " px");
      const TPicture expected = Render(clippedByHand, width, width * 3 / 4);
      EXPECT_GT(PaintedPixels(expected), int64_t(width) * width * 3 / 4 / 2);
      EXPECT_EQ(DifferingPixels(expected, Render(patterned, width, width * 3 / 4)), 0)
          << "as a pattern";
      EXPECT_EQ(DifferingPixels(expected, Render(used, width, width * 3 / 4)), 0) << "as uses";
    }
  }
}

// Maps of 300 hexagons whose regions share a texture made of more than
// plain shapes: 800 uses of a tree symbol of three shapes, the same trees
// as a group holding a group, and 400 labels. Drawn in every region through
// a use clipped to it or a pattern, the texture costs each region what
// shows there, so every region shows it as the texture written out in
// each region does, at 800 and at 3200 px.
TEST(SvgRepeatedContent, RegionsSharingATextureOfUsesGroupsOrLabelsAllShowIt) {
  const std::string tree =
      "<rect x='4' y='8' width='2' height='6' fill='sienna'/><circle cx='5' cy='6' r='4' "
      "fill='forestgreen' fill-opacity='0.8'/><circle cx='5' cy='3' r='2.5' "
      "fill='yellowgreen'/>";
  const auto place = [](int I, std::string& X, std::string& Y) {
    X = Number(800 * std::fmod(I * 0.618034, 1.0));
    Y = Number(600 * std::fmod(I * 0.414214 + 0.1, 1.0));
  };
  const auto texture = [&](int Count, const std::string& Each) {
    std::string t = "<rect width='800' height='600' fill='khaki'/>";
    for (int i = 0; i < Count; ++i) {
      std::string x, y, item = Each;
      place(i, x, y);
      for (const auto& [from, to] : {std::pair{"{x}", x}, {"{y}", y}, {"{i}", std::to_string(i)}}) {
        if (const size_t at = item.find(from); at != std::string::npos) item.replace(at, 3, to);
      }
      t += item;
    }
    return t;
  };
  const struct {
    const char* Name;
    std::string Defs;
    std::string Texture;
  } textures[] = {
      {"800 uses of a tree symbol", "<symbol id='tree' viewBox='0 0 10 14'>" + tree + "</symbol>",
       texture(800, "<use href='#tree' x='{x}' y='{y}' width='10' height='14'/>")},
      {"800 uses of a tree as a group holding a group",
       "<g id='tree'><g transform='translate(-5 -7)'>" + tree + "</g></g>",
       texture(800, "<use href='#tree' x='{x}' y='{y}'/>")},
      {"400 labels", "",
       texture(400, "<text x='{x}' y='{y}' font-size='9' fill='navy'>Oak {i}</text>")},
  };
  const std::vector<std::string> regions = Hexagons();
  std::string clips;
  for (size_t i = 0; i < regions.size(); ++i)
    clips += "<clipPath id='c" + std::to_string(i) + "'><path d='" + regions[i] + "'/></clipPath>";
  for (const auto& t : textures) {
    const std::string head =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'><defs>" + t.Defs + clips;
    std::string patterned = head +
                            "<pattern id='t' patternUnits='userSpaceOnUse' width='800' "
                            "height='600'>" +
                            t.Texture + "</pattern></defs>";
    std::string used = head + "<g id='t'>" + t.Texture + "</g></defs>";
    std::string writtenOut = head + "</defs>";
    for (size_t i = 0; i < regions.size(); ++i) {
      const std::string clip = "clip-path='url(#c" + std::to_string(i) + ")'";
      const std::string border =
          "<path d='" + regions[i] + "' fill='none' stroke='dimgray' stroke-width='0.5'/>";
      patterned += "<path d='" + regions[i] + "' fill='url(#t)'/>" + border;
      used += "<use href='#t' " + clip + "/>" + border;
      writtenOut += "<g " + clip + ">" + t.Texture + "</g>" + border;
    }
    patterned += "</svg>";
    used += "</svg>";
    writtenOut += "</svg>";
    for (const int32_t width : {800, 3200}) {
      SCOPED_TRACE(std::string(t.Name) + " at " + std::to_string(width) + " px");
      const int32_t height = width * 3 / 4;
      const TPicture expected = Render(writtenOut, width, height);
      const TPicture viaPattern = Render(patterned, width, height);
      const TPicture viaUses = Render(used, width, height);
      ASSERT_EQ(expected.Width, width);
      const auto emptyRegions = [&](const TPicture& Picture) {
        int empty = 0;
        for (int i = 0; i < int(regions.size()); ++i) {
          double x = 0, y = 0;
          HexagonCentre(i, x, y);
          x -= 8;  // inside the hexagon, and inside the map at its right edge
          const size_t at = (size_t(y * width / 800) * width + size_t(x * width / 800)) * 4;
          empty += Picture.Bgra[at + 3] == 0;
        }
        return empty;
      };
      EXPECT_EQ(emptyRegions(expected), 0);
      EXPECT_EQ(emptyRegions(viaPattern), 0) << "as a pattern";
      EXPECT_EQ(emptyRegions(viaUses), 0) << "as uses";
      EXPECT_EQ(DifferingPixels(expected, viaPattern), 0) << "as a pattern";
      EXPECT_EQ(DifferingPixels(expected, viaUses), 0) << "as uses";
    }
  }
}

// A label whose 40 combining marks stack far above its line, its line
// below a clip's edge and its marks above it, drawn straight and through a
// use: the marks inside the clip show as the label drawn without the clip
// shows them there.
TEST(SvgRepeatedContent, MarksStackedAboveTheClipsEdgeKeepTheirInk) {
  std::string label = "a";
  for (int i = 0; i < 40; ++i) label += "\xCC\x81";  // U+0301 combining acute accent
  const std::string text =
      "<text{id} x='20' y='280' font-family='DejaVu Sans' font-size='20'>" + label + "</text>";
  const auto withId = [&](const char* Id) {
    return std::string(text).replace(text.find("{id}"), 4, Id);
  };
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 300'><defs><clipPath "
      "id='c'><rect width='200' height='150'/></clipPath>" +
      withId(" id='t'") + "</defs>";
  const TPicture unclipped = Render(head + "<use href='#t'/></svg>", 200, 300);
  int64_t inked = 0;
  for (size_t i = 3; i < size_t(200) * 150 * 4; i += 4) inked += unclipped.Bgra[i] != 0;
  ASSERT_GT(inked, 50) << "the marks reach above the clip's edge";
  const struct {
    const char* Name;
    std::string Body;
  } cases[] = {{"drawn straight", "<g clip-path='url(#c)'>" + withId("") + "</g>"},
               {"through a clipped use", "<use href='#t' clip-path='url(#c)'/>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPicture clipped = Render(head + c.Body + "</svg>", 200, 300);
    ASSERT_EQ(clipped.Bgra.size(), unclipped.Bgra.size());
    EXPECT_EQ(std::memcmp(clipped.Bgra.data(), unclipped.Bgra.data(), size_t(200) * 150 * 4), 0);
  }
}

}  // namespace
}  // namespace marro::testing
