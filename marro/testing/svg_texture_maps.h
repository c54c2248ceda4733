// Maps whose regions share one texture of thousands of dots the size of
// the map, made by a generator rather than kept as files: each drawn as a
// map maker draws it (a use of the texture clipped to each region, or the
// regions filled with the texture as a pattern) and written out (each
// region a clipped group holding the part of the texture that can show
// there, in the same order), the drawing the first must equal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace marro::testing {

struct TTextureMapSpec {
  int Regions = 300;
  int Dots = 3000;
  bool Pattern = false;  // regions filled with a pattern, else clipped uses
  bool Labels = false;   // a label in each region
  // Each region's group sets a font size (even regions) or a stroke width
  // (odd ones), which the texture inherits and none of its dots reads.
  bool RegionProperties = false;
  // Before the regions, the texture and the labels once more in a layer
  // switched off (visibility hidden), as a map's second language is.
  bool HiddenLayer = false;
  // The dots stroked with the pen width the regions pass down, so that
  // every region's texture has an extent of its own.
  bool StrokedDots = false;
  // What the texture's items are: dots, uses of a tree symbol of three
  // shapes, uses of the tree as a group holding a group, or labels.
  enum TItems { tiDots, tiTreeSymbols, tiTreeGroups, tiLabels } Items = tiDots;
};

struct TTextureMap {
  std::string Drawn;
  std::string WrittenOut;
};

inline std::string MapNumber(double Value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", Value);
  return text;
}

inline TTextureMap MakeTextureMap(const TTextureMapSpec& Spec) {
  // Hexagons in rows across an 800 x 600 map, each row shifted by a
  // quarter of a cell, overlapping their neighbours a little.
  const int columns = std::max(1, int(std::ceil(std::sqrt(Spec.Regions * 4.0 / 3))));
  const int rows = (Spec.Regions + columns - 1) / columns;
  const double cellW = 800.0 / columns, cellH = 600.0 / rows;
  const double radius = 0.6 * std::min(cellW, cellH);
  struct TRegion {
    double X = 0, Y = 0;
    std::string Outline;
  };
  std::vector<TRegion> regions;
  for (int i = 0; i < Spec.Regions; ++i) {
    TRegion r;
    r.X = cellW * (i % columns + 0.5) + ((i / columns) % 2 ? cellW / 4 : -cellW / 4);
    r.Y = cellH * (i / columns + 0.5);
    for (int k = 0; k < 6; ++k) {
      const double a = M_PI / 3 * k + M_PI / 6;
      r.Outline += (k ? "L" : "M") + MapNumber(r.X + radius * std::cos(a)) + " " +
                   MapNumber(r.Y + radius * std::sin(a));
    }
    r.Outline += "Z";
    regions.push_back(std::move(r));
  }
  struct TDot {
    double X = 0, Y = 0;
    std::string Markup;
  };
  // Each item's box around its place (left, top, right, bottom).
  constexpr double kDotRadius = 3;
  const double reaches[][4] = {{-kDotRadius, -kDotRadius, kDotRadius, kDotRadius},
                               {0, 0, 10, 14},
                               {-5, -7, 5, 7},
                               {-2, -10, 40, 4}};
  const double(&box)[4] = reaches[Spec.Items];
  std::vector<TDot> dots;
  for (int i = 0; i < Spec.Dots; ++i) {
    TDot d;
    d.X = 800 * std::fmod(i * 0.618034, 1.0);
    d.Y = 600 * std::fmod(i * 0.414214 + 0.1, 1.0);
    const std::string x = MapNumber(d.X), y = MapNumber(d.Y);
    static const char* const kColours[] = {"olive", "darkgreen", "sienna", "teal"};
    switch (Spec.Items) {
      case TTextureMapSpec::tiDots:
        d.Markup = "<circle cx='" + x + "' cy='" + y + "' r='" + MapNumber(kDotRadius) +
                   "' fill='" + kColours[i % 4] + "' fill-opacity='0.7'" +
                   (Spec.StrokedDots ? " stroke='black'/>" : "/>");
        break;
      case TTextureMapSpec::tiTreeSymbols:
        d.Markup = "<use href='#tree' x='" + x + "' y='" + y + "' width='10' height='14'/>";
        break;
      case TTextureMapSpec::tiTreeGroups:
        d.Markup = "<use href='#tree' x='" + x + "' y='" + y + "'/>";
        break;
      case TTextureMapSpec::tiLabels:
        d.Markup = "<text x='" + x + "' y='" + y + "' font-size='9' fill='navy'>Oak " +
                   std::to_string(i) + "</text>";
        break;
    }
    dots.push_back(std::move(d));
  }
  const std::string background = "<rect width='800' height='600' fill='khaki'/>";
  std::string texture = background;
  for (const TDot& d : dots) texture += d.Markup;
  // The part of the texture whose dots can show in a region: those whose
  // box meets the region's box, widened by antialiasing's pixel.
  const auto textureUnder = [&](const TRegion& R) {
    std::string part = background;
    for (const TDot& d : dots) {
      if (d.X + box[2] + 4 >= R.X - radius && d.X + box[0] - 4 <= R.X + radius &&
          d.Y + box[3] + 4 >= R.Y - radius && d.Y + box[1] - 4 <= R.Y + radius)
        part += d.Markup;
    }
    return part;
  };
  const auto label = [&](int I) {
    return "<text x='" + MapNumber(regions[size_t(I)].X) + "' y='" +
           MapNumber(regions[size_t(I)].Y + 3) + "' text-anchor='middle' fill='navy'>R" +
           std::to_string(I) + "</text>";
  };
  const auto open = [&](int I) {
    if (!Spec.RegionProperties) return std::string("<g font-size='9'>");
    // A value of its own in each region, as a map scaled by data has.
    return I % 2 == 0 ? "<g font-size='" + MapNumber(8 + 0.01 * I) + "'>"
                      : "<g font-size='9' stroke-width='" + MapNumber(0.3 + 0.01 * I) + "'>";
  };
  std::string head = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'><defs>";
  const std::string tree =
      "<rect x='4' y='8' width='2' height='6' fill='sienna'/><circle cx='5' cy='6' r='4' "
      "fill='forestgreen' fill-opacity='0.8'/><circle cx='5' cy='3' r='2.5' fill='yellowgreen'/>";
  if (Spec.Items == TTextureMapSpec::tiTreeSymbols)
    head += "<symbol id='tree' viewBox='0 0 10 14'>" + tree + "</symbol>";
  if (Spec.Items == TTextureMapSpec::tiTreeGroups)
    head += "<g id='tree'><g transform='translate(-5 -7)'>" + tree + "</g></g>";
  for (size_t i = 0; i < regions.size(); ++i) {
    head += "<clipPath id='c" + std::to_string(i) + "'><path d='" + regions[i].Outline +
            "'/></clipPath>";
  }
  std::string labels;
  for (int i = 0; Spec.Labels && i < Spec.Regions; ++i) labels += label(i);
  std::string drawn = head, writtenOut = head;
  if (Spec.Pattern) {
    drawn += "<pattern id='t' patternUnits='userSpaceOnUse' width='800' height='600'>" + texture +
             "</pattern>";
  } else {
    drawn += "<g id='t'>" + texture + "</g>";
  }
  if (Spec.HiddenLayer) drawn += "<g id='labels' font-size='9'>" + labels + "</g>";
  drawn += "</defs>";
  writtenOut += "</defs>";
  if (Spec.HiddenLayer) {
    drawn += "<g visibility='hidden'><use href='#t'/><use href='#labels'/></g>";
    writtenOut += "<g visibility='hidden'></g>";
  }
  for (int i = 0; i < Spec.Regions; ++i) {
    const TRegion& r = regions[size_t(i)];
    const std::string clip = "clip-path='url(#c" + std::to_string(i) + ")'";
    const std::string border = "<path d='" + r.Outline + "' fill='none' stroke='dimgray'/>";
    const std::string own = Spec.Labels && !Spec.HiddenLayer ? label(i) : "";
    drawn += open(i) +
             (Spec.Pattern ? "<path d='" + r.Outline + "' fill='url(#t)'/>"
                           : "<use href='#t' " + clip + "/>") +
             border + own + "</g>";
    writtenOut += open(i) + "<g " + clip + ">" + textureUnder(r) + "</g>" + border + own + "</g>";
  }
  if (Spec.HiddenLayer) {
    drawn += "<use href='#labels'/>";
    writtenOut += "<g font-size='9'>" + labels + "</g>";
  }
  return {drawn + "</svg>", writtenOut + "</svg>"};
}

// A map of hexagonal regions, each filled with one hatch: a pattern of
// Dots dots in a tile of TileSize units. Drawn through a pattern the size
// of the map whose tile holds the regions (a pattern inside a pattern's
// tile), and written out (the regions themselves, filled with the hatch).
struct THatchedMapSpec {
  int Regions = 5000;
  int TileSize = 12;
  int Dots = 20;
  // Each region a little larger than the one before, and the hatch's tile
  // half of a region's box, in the region's own units: no two regions
  // share a tile.
  bool OwnSizes = false;
};

inline TTextureMap MakeHatchedMap(const THatchedMapSpec& Spec) {
  const int columns = std::max(1, int(std::ceil(std::sqrt(Spec.Regions * 4.0 / 3))));
  const int rows = (Spec.Regions + columns - 1) / columns;
  const double cellW = 800.0 / columns, cellH = 600.0 / rows;
  const double radius = 0.6 * std::min(cellW, cellH);
  std::string regions;
  for (int i = 0; i < Spec.Regions; ++i) {
    const double x = cellW * (i % columns + 0.5) + ((i / columns) % 2 ? cellW / 4 : -cellW / 4);
    const double y = cellH * (i / columns + 0.5);
    const double r = Spec.OwnSizes ? radius * (0.9 + 0.1 * i / Spec.Regions) : radius;
    std::string d;
    for (int k = 0; k < 6; ++k) {
      const double a = M_PI / 3 * k + M_PI / 6;
      d += (k ? "L" : "M") + MapNumber(x + r * std::cos(a)) + " " + MapNumber(y + r * std::sin(a));
    }
    regions += "<path d='" + d + "Z' fill='url(#h)' stroke='dimgray' stroke-width='0.3'/>";
  }
  static const char* const kColours[] = {"olive", "teal", "sienna"};
  const std::string tile = std::to_string(Spec.TileSize);
  std::string head = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'><defs>";
  head += Spec.OwnSizes ? "<pattern id='h' width='0.5' height='0.5' "
                          "patternContentUnits='objectBoundingBox'>"
                        : "<pattern id='h' patternUnits='userSpaceOnUse' width='" + tile +
                              "' height='" + tile + "'>";
  const double side = Spec.OwnSizes ? 0.5 : Spec.TileSize;
  for (int i = 0; i < Spec.Dots; ++i) {
    head += "<circle cx='" + std::to_string(side * std::fmod(i * 0.618034, 1.0)) + "' cy='" +
            std::to_string(side * std::fmod(i * 0.414214 + 0.1, 1.0)) + "' r='" +
            std::to_string(side * 0.06) + "' fill='" + kColours[i % 3] + "'/>";
  }
  head += "</pattern>";
  return {head + "<pattern id='m' patternUnits='userSpaceOnUse' width='800' height='600'>" +
              regions + "</pattern></defs><rect width='800' height='600' fill='url(#m)'/></svg>",
          head + "</defs>" + regions + "</svg>"};
}

}  // namespace marro::testing
