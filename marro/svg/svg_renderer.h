// The SVG renderer: one parsed SVG document, the values, style rules and
// definitions derived from it, and the computation of each element's paint
// state. Drawing is expressed as a few abstract operations (path building,
// fill and stroke, clips, masks, opacity groups, transforms) that a back end
// implements on its canvas.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marro/base/matrix.h"
#include "marro/base/simple_xml.h"
#include "marro/base/web_color.h"
#include "marro/canvas/svg_renderer.h"
#include "marro/svg/svg_animation.h"

namespace marro {

using TMarroSingleArray = std::vector<float>;

// The paint state of one element: a copy of its parent's state changed by the
// element's own properties. Opacity and BlendMode start afresh per element.
struct TMarroSvgState {
  TMarroWebColor Fill;
  TMarroWebColor Stroke;
  TMarroWebColor Color;  // what currentColor stands for
  float StrokeWidth = 1;
  uint8_t LineCap = 0;          // 0 butt, 1 round, 2 square
  uint8_t LineJoin = 0;         // 0 miter, 1 round, 2 bevel
  TMarroSingleArray DashArray;  // empty: solid
  float DashOffset = 0;
  float Opacity = 1;
  bool Hidden = false;
  float FillOpacity = 1;
  float StrokeOpacity = 1;
  bool HasFill = true;
  bool HasStroke = false;
  bool EvenOdd = false;
  std::string FontFamily;
  float FontSize = 16;
  int32_t FontWeight = 400;
  bool Italic = false;
  float LetterSpacing = 0;
  uint8_t TextAnchor = 0;       // 0 start, 1 end, 2 middle
  uint32_t TextDecoration = 0;  // 1 underline, 2 overline, 4 line-through
  std::string FillUrl;
  std::string StrokeUrl;
  uint8_t BlendMode = 0;  // mix-blend-mode, 0 normal .. 15 luminosity
  bool PreserveSpace = false;
  bool StrokeFirst = false;
  float BaselineShift = 0;  // negative is up
  uint8_t DominantBaseline = 0;
  std::string MarkerStart;
  std::string MarkerMid;
  std::string MarkerEnd;
};

struct TMarroSvgGradientStop {
  float Offset = 0;
  TMarroWebColor Color;
};

// A linearGradient or radialGradient element, completed through its href
// chain when it is resolved.
class TMarroSvgGradient {
 public:
  TMarroSvgGradient(std::string Id, uint8_t Kind) : Id(std::move(Id)), Kind(Kind) {}

  std::string Id;
  uint8_t Kind = 0;  // 0 linear, 1 radial
  float X1 = 0, Y1 = 0, X2 = 1, Y2 = 0;
  float Cx = 0.5f, Cy = 0.5f, R = 0.5f;
  float Fx = -1, Fy = -1;                    // -1: not given
  std::vector<TMarroSvgGradientStop> Stops;  // document order, not sorted
  bool UserSpaceOnUse = false;
  std::string Href;       // id without "#"
  std::string Transform;  // gradientTransform text, read when painted
  bool HasUnits = false;
  bool HasGeometry = false;
  bool HasTransform = false;
  uint8_t Spread = 0;  // 0 pad, 1 repeat, 2 reflect
  bool HasSpread = false;
};

// A pattern element completed through its href chain: the tile, its
// units, the content's view box and the element that holds the content.
struct TMarroSvgPatternInfo {
  std::string ImageHref;  // the first image of the content; empty when none
  float X = 0, Y = 0, Width = 0, Height = 0;
  bool HasViewBox = false;
  float VbX = 0, VbY = 0, VbWidth = 0, VbHeight = 0;
  float ImageX = 0, ImageY = 0, ImageWidth = 0, ImageHeight = 0;
  bool UserSpaceUnits = false;   // patternUnits="userSpaceOnUse"
  bool ContentBoxUnits = false;  // patternContentUnits="objectBoundingBox"
  TDOMElement* ContentElement = nullptr;
  bool HasContent = false;
  bool HasTransform = false;
  TMarroMatrix Transform;
};

// One command of path data: the letter as written and the numbers after it.
struct TMarroSvgPathCmd {
  char Command = 0;
  TMarroSingleArray Values;
};
using TMarroSvgPathCmdList = std::vector<TMarroSvgPathCmd>;

// First and last points of a path and the points that give its direction
// there, for placing markers.
struct TMarroSvgPathEnds {
  float StartX = 0, StartY = 0;
  float EndX = 0, EndY = 0;
  float FirstX = 0, FirstY = 0;
  float PrevX = 0, PrevY = 0;
  bool HasDirection = false;
};

// Receives the outline that path data describes, in the coordinates the data
// gives: the back end's path, or whatever else wants the outline's points.
class TMarroSvgPathSink {
 public:
  virtual ~TMarroSvgPathSink() = default;
  virtual void MoveTo(float X, float Y) = 0;
  virtual void LineTo(float X, float Y) = 0;
  virtual void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) = 0;
  virtual void ClosePath() = 0;
};

// True when the first element of Text is an svg element.
bool IsSvgContent(std::string_view Text);
// IsSvgContent of at most the first 4096 bytes.
bool IsSvgBuffer(const void* Data, int32_t Size);

// The document-holding half of every SVG renderer. The canvas sees it through
// TMarroSvgRendererBase; a back end derives from it and draws.
class TMarroSvgRenderer : public TMarroSvgRendererBase {
 public:
  TMarroSvgRenderer();
  ~TMarroSvgRenderer() override;

  // --- Drawing operations of the back end ---
  virtual void MoveTo(float X, float Y) = 0;
  virtual void LineTo(float X, float Y) = 0;
  virtual void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) = 0;
  virtual void ClosePath() = 0;
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  // Applied to coordinates before the current transform.
  virtual void ApplyTransform(const TMarroMatrix& Matrix) = 0;
  // Paints the current path with the state's fill and stroke; the path is
  // empty afterwards.
  virtual void DrawPath(const TMarroSvgState& State) = 0;
  // What scanning an outline costs: its steps, the length of its edges
  // (across plus down, control points included) and its box, in user units.
  struct TOutlineCost {
    size_t Steps = 0;
    double Length = 0;
    double Left = 0, Top = 0, Width = 0, Height = 0;
  };
  // False when an outline of that cost painted with State would not show,
  // or would not be drawn for what nested content has already cost: the
  // walk then does not build it.
  virtual bool OutlineWithinBudget(const TOutlineCost& /*Cost*/, const TMarroSvgState& /*State*/) {
    return true;
  }
  virtual void BeginOpacityGroup(float Opacity) = 0;
  // An opacity group over content known to lie inside the box (current user
  // space): a back end may keep the group's layer to it.
  virtual void BeginBoundedOpacityGroup(float Opacity, float X, float Y, float Width, float Height);
  virtual void EndOpacityGroup() = 0;
  virtual void ClipToPath(bool EvenOdd) = 0;
  // ClipToPath for content known to lie inside the box (current user
  // space): a back end may keep the clip's work to it.
  virtual void ClipToPathInRect(bool EvenOdd, float X, float Y, float Width, float Height);
  virtual void PushMask(const std::string& Href, float X, float Y, float Width, float Height) = 0;
  virtual void PopMask() = 0;
  virtual void DrawText(const std::string& Text, float X, float Y, const TMarroSvgState& State);
  // The box (left, top, right, bottom; left above right when nothing) that
  // DrawText of the same run paints in; false when the back end cannot tell.
  virtual bool TextRunBox(const std::string& /*Text*/, float /*X*/, float /*Y*/,
                          const TMarroSvgState& /*State*/, std::array<float, 4>& /*Box*/) {
    return false;
  }
  virtual void DrawTextRun(const std::string& Text, float X, float Y, const TMarroSvgState& State);
  virtual float MeasureText(const std::string& Text, const TMarroSvgState& State) = 0;
  virtual void DrawImage(const std::string& Href, float X, float Y, float Width, float Height);
  virtual void ClearImages();
  virtual void RenderTextElement(TDOMElement* Element, const TMarroSvgState& State);
  virtual void Clear();

  // --- Loading ---
  // False, with Width and Height 0, when no root element can be read.
  bool LoadFromText(const char* Text, int32_t Length, float& Width, float& Height) override;
  bool HasIntrinsicSize() const { return IntrinsicSize; }
  float GetAspectRatio() override;
  // The colour currentColor stands for at the root.
  void SetCurrentColor(const TMarroWebColor& Color) override;
  // Replaces "&name;" references after the DOCTYPE that ends at DoctypeEnd by
  // the internal entities declared in it (0-based positions of its "<" and ">").
  void ExpandEntities(std::string& Text, size_t DoctypeStart, size_t DoctypeEnd);

  // --- Attributes ---
  // The element's attribute (or its animated value); Default when empty.
  std::string GetAttr(const TDOMElement* Element, std::string_view Name,
                      std::string_view Default = {}) const;
  std::string GetHref(const TDOMElement* Element) const { return GetAttr(Element, "href"); }
  static std::string LowerNodeName(const TDOMNode* Node);

  // --- Values ---
  static float ParseNumber(std::string_view Token);
  static float ParseLength(std::string_view Text);
  static float ParseLengthPercent(std::string_view Text, float Reference);
  float ViewportDiagonal() const;
  static bool TryParseNumberValue(std::string_view Text, float& Value);
  static float ParseFontSizeValue(std::string_view Text, float Current);
  // The font-size property: a length, or a keyword of CSS Fonts "font-size";
  // other text keeps Current.
  static float ParseFontSizeProperty(std::string_view Text, float Current);
  static bool IsRelativeFontSize(std::string_view Text);
  static void ParseViewBox(std::string_view Text, float& X, float& Y, float& Width, float& Height);
  static TMarroSingleArray ParseNumberList(std::string_view Text);
  static TMarroSingleArray ParseDashArray(std::string_view Text);
  static bool ParseColor(std::string_view Text, TMarroWebColor& Color);
  static void ParseFontShorthand(std::string_view Text, TMarroSvgState& State);
  static std::string NormalizeFontFamily(std::string_view Text);

  // --- Style rules and paint states ---
  void ParseStyleSheet(std::string_view Text);
  void AddStyleRule(std::string_view Selector, std::string_view Body);
  void StoreStyleRule(const std::string& Key, std::string_view Body);
  std::string GetElementStyleText(const TDOMElement* Element) const;
  // The color property that applies to Element (for currentColor outside a
  // paint state, as in stop-color): its own or its nearest ancestor's.
  TMarroWebColor InheritedColor(const TDOMElement* Element) const;
  static void ParseDeclarations(std::unordered_map<std::string, std::string>& Dictionary,
                                std::string_view Text);
  static std::string GetStyleProperty(std::string_view Text, std::string_view Name);
  static std::string LookupProperty(const std::unordered_map<std::string, std::string>& Dictionary,
                                    std::string_view Name);
  void ComputeState(TMarroSvgState& State, const TDOMElement* Element,
                    const TMarroSvgState& Parent);

  // --- Transforms ---
  static void ParseTransform(TMarroMatrix& Matrix, std::string_view Text);
  // Reads the argument list at Pos (up to six numbers) and moves Pos past ")".
  static int32_t ParseTransformArgs(std::string_view Text, size_t& Pos, float (&Values)[6]);
  bool GetElementTransform(const TDOMElement* Element, TMarroMatrix& Matrix) const;
  void ApplyElementTransform(const TDOMElement* Element);

  // --- Path data ---
  static TMarroSvgPathCmdList ParsePathData(std::string_view Text);
  // One step of an outline as built: Op 'M', 'L', 'C' or 'Z' and its
  // points (one for M and L, three for C).
  struct TOutlineStep {
    char Op = 'M';
    float P[6] = {};
  };
  // Element's path data, its outline as built (arcs and relative commands
  // resolved) and its ends, made once per Render however often use, markers
  // or patterns draw it; each drawing replays the outline.
  struct TParsedPath {
    TMarroSvgPathCmdList Commands;
    std::vector<TOutlineStep> Outline;
    TMarroSvgPathEnds Ends;
  };
  const TParsedPath& ElementPathData(const TDOMElement* Element);
  // The points of a polyline or polygon, read once per Render.
  const TMarroSingleArray& ElementPoints(const TDOMElement* Element);
  // Replays a built outline into the back end's path.
  void EmitOutline(const std::vector<TOutlineStep>& Outline);
  // The outline of the commands into the back end's path, or into Sink.
  void EmitPathCommands(const TMarroSvgPathCmdList& Commands);
  static void EmitPathCommands(const TMarroSvgPathCmdList& Commands, TMarroSvgPathSink& Sink);
  static TMarroSvgPathEnds GetPathEnds(const TMarroSvgPathCmdList& Commands);
  void ArcTo(float X1, float Y1, float Rx, float Ry, float Angle, bool LargeArc, bool Sweep,
             float X2, float Y2);
  static void ArcTo(float X1, float Y1, float Rx, float Ry, float Angle, bool LargeArc, bool Sweep,
                    float X2, float Y2, TMarroSvgPathSink& Sink);

  // --- Definitions ---
  void CollectDefinitions(TDOMElement* Element);
  void CollectGradients(TDOMElement* Element);
  void ParseGradient(TDOMElement* Element, uint8_t Kind);
  TMarroSvgGradient* FindGradient(const std::string& Id);
  // The gradient completed through its href chain; null when it has no stops.
  TMarroSvgGradient* ResolveGradient(const std::string& Id);
  static std::string ExtractUrlId(std::string_view Text);
  static std::string GetTextContent(const TDOMNode* Element);

  // --- Render walk ---
  // use elements nest at most this deep; deeper ones draw nothing.
  static constexpr int32_t kMaxUseDepth = 10;
  // Offsets, sizes and scale changes this small are left out of viewports.
  static constexpr float kEpsilon = 1e-4f;
  // Draws the whole document through the back end's operations.
  void Render();
  void RenderChildren(TDOMElement* Element, const TMarroSvgState& Parent);
  void RenderNode(TDOMElement* Element, const TMarroSvgState& State);
  void RenderUse(TDOMElement* Element, const TMarroSvgState& State);
  void RenderSwitch(TDOMElement* Element, const TMarroSvgState& State);
  // The child a switch draws; null when none.
  TDOMElement* SwitchChoice(TDOMElement* Element) const;
  // A nested svg's viewport: its rectangle, its view box and whether it
  // clips to the rectangle.
  struct TNestedViewport {
    float X = 0, Y = 0, Width = 0, Height = 0;
    float VbX = 0, VbY = 0, VbWidth = 0, VbHeight = 0;
    bool Clip = false;
  };
  TNestedViewport NestedViewport(TDOMElement* Element) const;
  // Whether a nested svg or a symbol clips what it draws to its viewport:
  // unless its overflow is visible.
  bool ClipsToViewport(TDOMElement* Element) const;
  // Clips to the viewport (0, 0, Width, Height) in the current user space.
  void ClipToViewport(float Width, float Height);
  // Makes the nested svg's view box (or else its size) the viewport that
  // lengths in percent inside it resolve against.
  void EnterNestedViewport(const TNestedViewport& Viewport);
  // The transform from the nested svg's content to the user space the
  // element's own transform sets up.
  static TMarroMatrix NestedContentMatrix(const TNestedViewport& Viewport);
  bool MatchesLanguage(std::string_view List) const;
  void RenderNestedSvg(TDOMElement* Element, const TMarroSvgState& State);
  void BeginOpacity(const TMarroSvgState& State, bool& Pushed);
  // BeginOpacity for Element (its own transform applied already), bounded
  // by what it draws where that is known.
  void BeginBoundedOpacity(TDOMElement* Element, const TMarroSvgState& State, bool& Pushed);
  // Extends Box (left, top, right, bottom) by what Element draws in the user
  // space its own transform sets up, mapped by Matrix, strokes included;
  // what its children and the content it uses draw comes from
  // ElementExtent. False when that is not known cheaply (markers past
  // their nesting, switch, unclipped nested viewports, images that may
  // draw outside their rectangle, use chains past kMaxUseDepth) or
  // BoundsBudget runs out.
  bool AddElementBounds(TDOMElement* Element, const TMarroSvgState& State,
                        const TMarroMatrix& Matrix, float (&Box)[4]);
  // What a shape's own outline and pen reach (markers left out) in the user
  // space its own transform sets up, mapped by Matrix: NotAShape for other
  // elements, Unknown where that cannot be told cheaply (an image that may
  // draw outside its rectangle).
  enum class TShapeExtent : uint8_t { NotAShape, Known, Unknown };
  TShapeExtent AddShapeBounds(TDOMElement* Element, const std::string& Name,
                              const TMarroSvgState& State, const TMarroMatrix& Matrix,
                              float (&Box)[4]);
  // True when nothing drawn inside the rectangle (current user space) can
  // show; false when the back end cannot tell.
  virtual bool BoxOutsideClip(float X, float Y, float Width, float Height);
  // The markers of a path, line or polyline at the ends that have one.
  bool AddMarkerBounds(TDOMElement* Element, const std::string& Name, const TMarroSvgState& State,
                       const TMarroMatrix& Matrix, float (&Box)[4]);
  // ElementExtent of each of Parent's children drawn from State, mapped by
  // Matrix.
  bool AddContentBounds(TDOMElement* Parent, const TMarroSvgState& State,
                        const TMarroMatrix& Matrix, float (&Box)[4]);
  // Sets up a walk of the document, drawing or measuring: the animation's
  // values now, the walk's memories emptied, its budgets and viewport anew.
  void BeginWalk();

  // --- What each element draws, measured once a walk ---
  // What an element's drawing reaches is a fact of its geometry: the ink it
  // would have if shown, whether it shows or not (visibility decides what
  // is drawn, never what an extent holds). Besides the element, it depends
  // only on the inherited properties that move its content's ink: a shape's
  // pen, a text's font, fill and spacing, the markers a path places, the
  // viewport percentages resolve against, the context paints markers draw
  // with and how deep markers nest. InkReads tells which of them an
  // element's content reads; the key of a parent state projected on them
  // stands for the rest, so content drawn from parents that differ
  // elsewhere (a region's font size over a texture of dots) is measured
  // once, however many uses, markers, pattern tiles or clipped regions
  // draw it. The invariant: an extent is reused only under the same values
  // of everything that moves its ink, wherever in the element's own content
  // that is read (a text's tspans, a group's children, a use's target).
  enum TInkReads : uint8_t {
    irPen = 1,      // whether it strokes, and the pen's width when it does
    irPaint = 2,    // whether it fills: a text's ink, the context fill of markers
    irFont = 4,     // the font, letter spacing, anchor, baseline, decoration, white space
    irMarkers = 8,  // the markers a path, line or polyline places, and their scale
    // Something in the content sets its own stroke or markers: the pen's
    // width counts even from a parent that does not stroke.
    irSetsPen = 16,
    irAll = 31,
  };
  uint8_t InkReads(TDOMElement* Element);
  struct TGeometryKey {
    bool HasFill = false, HasStroke = false, Italic = false, PreserveSpace = false;
    bool HasContextFill = false, HasContextStroke = false;
    // Whether fill and stroke are paint servers: markers take no context
    // paint from them.
    bool FillIsUrl = false, StrokeIsUrl = false;
    uint8_t TextAnchor = 0, DominantBaseline = 0;
    int32_t FontWeight = 0, MarkerDepth = 0;
    uint32_t TextDecoration = 0;
    float StrokeWidth = 0, FontSize = 0, LetterSpacing = 0;
    float ViewportWidth = 0, ViewportHeight = 0;
    std::string FontFamily, MarkerStart, MarkerMid, MarkerEnd;
    bool operator==(const TGeometryKey&) const = default;
  };
  struct TGeometryKeyHash {
    size_t operator()(const TGeometryKey& Key) const;
  };
  // The number, during one walk, of Parent's key projected on Reads.
  uint32_t GeometryKeyId(const TMarroSvgState& Parent, uint8_t Reads);
  // The key Element is measured by when drawn from Parent.
  uint32_t ExtentKeyId(TDOMElement* Element, const TMarroSvgState& Parent) {
    return GeometryKeyId(Parent, InkReads(Element));
  }
  // What an element drawn with the state computed from Parent reaches: Box
  // in the user space its own transform sets up, Outer in Parent's (each
  // left above right when it draws nothing). Unknown (Known false) where
  // AddElementBounds cannot tell, and while it is being measured, so a
  // content that uses itself is measured no further.
  struct TElementExtent {
    bool Known = false;
    // A defs or gradient element, read where the walk meets it: never
    // skipped.
    bool Defines = false;
    std::array<float, 4> Box = {};
    std::array<float, 4> Outer = {};
  };
  // Key is ExtentKeyId(Element, Parent). A measure the bounds budget cut
  // short is not kept: the next one may tell.
  const TElementExtent& ElementExtent(TDOMElement* Element, const TMarroSvgState& Parent,
                                      uint32_t Key);
  // Inside use, marker and pattern content: true when Element, drawn from
  // Parent, would draw nothing that the clip lets through. It is then not
  // drawn; in nested content (NestedContent) it is counted in SkipBudget,
  // and past it as a draw (SpendNestedDraw): a fan-out of content that lies
  // in the clip's box but not under its shape ends there.
  bool SkippedOutsideClip(TDOMElement* Element, const TMarroSvgState& Parent, uint32_t Key);
  bool SkippedOutsideClip(const TElementExtent& Extent);
  // Content below the first level of a use or a marker, or in a pattern
  // drawn inside a pattern's tile: instances of instances, the only content
  // that the cost budgets may cut. The first level of a use, a marker or a
  // pattern's tile, and what the file writes out, are drawn whole whatever
  // they cost.
  bool NestedContent() const { return UseDepth > 1 || MarkerDepth > 1 || PatternDepth > 1; }
  // Counts one element or tile drawn in nested content: below the first
  // level of a use or a marker in DrawBudget; in a pattern inside a
  // pattern's tile, which is drawn once for each size and reused by every
  // shape it fills (so only content drawn afresh comes here), in
  // TileContentBudget. False, counting nothing, when that budget is spent.
  bool SpendNestedDraw();
  // Whether the budget SpendNestedDraw would count in is spent; what is
  // then not drawn counts in BudgetRefusals.
  bool NestedDrawsSpent();
  // Counts content a cost budget refused, and returns false.
  bool RefusedByBudget() {
    ++BudgetRefusals;
    return false;
  }
  // The children of a large group, container or use target indexed by
  // their extents in a uniform grid, built once a walk for each key of the
  // state they are drawn from: a region's clip then visits only the
  // children under its box, not the whole texture it shares with the
  // other regions.
  struct TContentIndex {
    std::vector<TDOMElement*> Children;  // document order
    std::vector<TElementExtent> Extents;
    std::vector<uint32_t> Always;  // visited wherever the clip is
    float Left = 0, Top = 0, CellWidth = 1, CellHeight = 1;
    int32_t Columns = 0, Rows = 0;
    std::vector<uint32_t> CellStart;  // Columns x Rows + 1 offsets into Cells
    std::vector<uint32_t> Cells;      // child numbers, cell after cell
    std::vector<uint32_t> Seen;       // per child: the last query that found it
    uint32_t Queries = 0;
  };
  // Groups with fewer children are walked child by child.
  static constexpr int32_t kIndexedChildren = 48;
  // The index of Element's children drawn from Parent; null when it has
  // too few or cannot be built.
  TContentIndex* ContentIndex(TDOMElement* Element, const TMarroSvgState& Parent);
  // The box (left, top, right, bottom, current user space) outside which
  // nothing drawn can show, widened by a device pixel of antialiasing;
  // false when the back end cannot tell.
  virtual bool VisibleBox(std::array<float, 4>& /*Box*/) { return false; }
  // The numbers of the index's children that may show in Box, in document
  // order.
  void IndexedChildren(TContentIndex& Index, const std::array<float, 4>& Box,
                       std::vector<uint32_t>& Found);
  // Off only in tests: the walk then measures nothing and culls nothing
  // (no extents, no index, unbounded layers and clips, every run and path
  // handed to the canvas), the plain drawing the culled one must equal.
  bool Culling = true;
  // Whether display is none by the attribute, the style attribute or the
  // style rules, in that order.
  bool DisplayNone(const TDOMElement* Element) const;
  // The box of a path's or a polyline's outline, its control points
  // included, read once per Render. Empty (left above right) when it draws
  // nothing.
  const std::array<float, 4>& OutlineBox(TDOMElement* Element, const std::string& Name);
  // The cost of a path's, a polyline's or a polygon's outline, its length
  // read once per Render.
  TOutlineCost OutlineCost(TDOMElement* Element, const std::string& Name);
  // True when an image element draws nothing outside its rectangle; a back
  // end that can tell raster pictures from drawings answers for its images.
  virtual bool ImageStaysInRect(const std::string& Href);

  // --- Shapes ---
  void DrawRect(TDOMElement* Element, const TMarroSvgState& State);
  void DrawCircle(TDOMElement* Element, const TMarroSvgState& State);
  void DrawEllipse(TDOMElement* Element, const TMarroSvgState& State);
  void DrawLine(TDOMElement* Element, const TMarroSvgState& State);
  void DrawPoly(TDOMElement* Element, const TMarroSvgState& State, bool Closed);
  void DrawPathElement(TDOMElement* Element, const TMarroSvgState& State);
  void DrawImageElement(TDOMElement* Element, const TMarroSvgState& State);

  // --- Clip paths and masks ---
  // False when the element names a clip path that leaves nothing visible:
  // the caller then draws nothing of the element. Given the element's
  // State, the clip's work keeps to the box of what the element draws.
  bool ApplyClipPath(const TDOMElement* Element, const TMarroSvgState* State = nullptr);
  void ApplyMask(const TDOMElement* Element, bool& MaskPushed);
  // The outline of a clipPath's or mask's content, in the user space of
  // what it clips: each step a path operation ('M', 'L', 'C' or 'Z') and
  // its points.
  struct TClipOutline {
    struct TStep {
      char Op = 'M';
      float P[6] = {};
    };
    std::vector<TStep> Steps;
    float ViewportWidth = 0, ViewportHeight = 0;  // percentages in it count against these
  };
  // The outline of the content of Clip (a clipPath or mask element), made
  // once per Render for each viewport size and kept for every element it
  // clips.
  const TClipOutline& ClipOutlineOf(const TDOMElement* Clip);
  // Adds Element's outline under Matrix to Outline.
  void AddClipGeometry(const TDOMElement* Element, const TMarroMatrix& Matrix,
                       TClipOutline& Outline);
  // Whether Element is a use whose content (as far as a small use's) holds
  // text, whose ink a box need not hold, or another use: a clip of it is
  // not bounded by it.
  bool UsesText(const TDOMElement* Element) const;
  // Builds Outline as the path to clip to; false when it holds nothing.
  bool BuildClipOutline(const TClipOutline& Outline);

  // --- Markers ---
  // Where a path, line or polyline places its start and end markers, and
  // their directions in degrees; false for other elements or when it draws
  // nothing.
  struct TMarkerPlaces {
    float StartX = 0, StartY = 0, EndX = 0, EndY = 0;
    float StartAngle = 0, EndAngle = 0;
  };
  bool MarkerPlaces(TDOMElement* Element, const std::string& Name, TMarkerPlaces& Places);
  // The marker element of Id and the transform from its content to the
  // user space of the shape that places it; null when it draws nothing.
  TDOMElement* PlacedMarker(const std::string& Id, float X, float Y, float Angle, float StrokeWidth,
                            bool IsStart, TMarroMatrix& Matrix);
  void RenderMarkers(const TMarroSvgState& State, float StartX, float StartY, float EndX,
                     float EndY, float StartAngle, float EndAngle);
  void RenderMarker(const std::string& Id, float X, float Y, float Angle, float StrokeWidth,
                    const TMarroSvgState& State, bool IsStart);

  // --- Pattern definitions ---
  bool IsPatternRef(const std::string& Id) const;
  bool GetPatternInfo(const std::string& Id, TMarroSvgPatternInfo& Info);
  void ApplyPatternAttributes(TDOMElement* Element, TMarroSvgPatternInfo& Info);
  TDOMElement* FindImageElement(TDOMElement* Element, int32_t Depth);

  // --- Text layout ---
  // The box a text element's runs paint in, in its own user space; false
  // when the back end cannot tell.
  bool TextBox(TDOMElement* Element, const TMarroSvgState& State, std::array<float, 4>& Box);
  // Whether a run of text laid out with State goes to DrawTextRun: a hidden
  // run draws nothing, but while a text is measured its runs count whether
  // hidden or not, for the ink a text would have if shown is what every
  // instance of it measures.
  bool Shows(const TMarroSvgState& State) const { return !State.Hidden || MeasuredText; }
  void RenderAnchoredChunk(TDOMElement* Element, const TMarroSvgState& State, float& X, float& Y);
  void RenderTextRuns(TDOMElement* Element, const TMarroSvgState& State, float& X, float& Y);
  float MeasureChunk(TDOMElement* Element, const TMarroSvgState& State);
  void DrawPositionedChars(TDOMElement* Element, const TMarroSvgState& State,
                           const TMarroSingleArray& Xs, const TMarroSingleArray& Ys, float DX,
                           float DY, float& X, float& Y);
  static std::string ProcessTextNode(const TDOMNode* Node, bool Preserve);
  // ProcessTextNode's answer, made once per Render however often use draws
  // the text.
  const std::string& TextRun(const TDOMNode* Node, bool Preserve);
  // Whether the element holds text other than white space, read once per
  // Render.
  bool HoldsText(const TDOMElement* Element);
  static std::string NormalizeSpace(std::string_view Text, bool Preserve);
  static bool DropsTrailingSpace(const TDOMNode* Node, bool OnlySpace);

  // --- Animation ---
  // The host runs the clock: it sets the document time before every draw.
  // NaN and negative times count as 0, times above 10,000,000 s as that.
  void SetAnimationTime(double Seconds) override;
  // Evaluates the animations when the time changed since the last call.
  void ApplyAnimationTime();
  bool HasAnimations() const override { return AnimationSet != nullptr; }
  uint64_t DrawingRevision() const override { return Revision; }
  // Before the start and from the end on (+infinity: never) nothing changes.
  double GetAnimationStartTime() const override;
  double GetAnimationEndTime() const override;
  // The attribute's value before animation, inherited or defaulted for the
  // properties that animation composes with.
  std::string GetBaseValue(const TDOMElement* Element, std::string_view AttributeName) const;

  // --- Document and derived data ---
  std::unique_ptr<TXMLDocument> Document;
  TDOMElement* Root = nullptr;
  TMarroSvgState RootState;
  float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
  bool IntrinsicSize = false;
  bool OverflowVisible = true;
  std::map<std::string, std::unique_ptr<TMarroSvgGradient>> Gradients;
  std::unordered_map<std::string, TMarroSvgPatternInfo> Patterns;
  std::unordered_map<std::string, TDOMElement*> Elements;
  std::map<std::string, std::string> StyleRules;
  std::unordered_map<std::string, std::string> Properties;
  int32_t UseDepth = 0;
  // OutlineBox's answers during one Render: nested translucent groups ask
  // for the same outlines again.
  std::unordered_map<const TDOMElement*, std::array<float, 4>> OutlineBoxes;
  std::unordered_map<const TDOMElement*, double> OutlineLengths;
  // While TextBox lays a text out: the box its runs paint in, grown by
  // DrawTextRun in place of drawing them, and whether it is known.
  struct TTextExtent {
    bool Known = true;
    std::array<float, 4> Box = {};
  };
  TTextExtent* MeasuredText = nullptr;
  struct TExtentKeyHash {
    size_t operator()(const std::pair<const TDOMElement*, uint32_t>& Key) const {
      return std::hash<const void*>()(Key.first) ^ (size_t(Key.second) * 0x9E3779B97F4A7C15ull);
    }
  };
  // GeometryKeyId's, InkReads', ElementExtent's and ContentIndex's answers
  // during one walk.
  std::unordered_map<TGeometryKey, uint32_t, TGeometryKeyHash> GeometryKeys;
  std::unordered_map<const TDOMElement*, uint8_t> InkReadsMemo;
  std::unordered_map<std::pair<const TDOMElement*, uint32_t>, TElementExtent, TExtentKeyHash>
      Extents;
  std::unordered_map<std::pair<const TDOMElement*, uint32_t>, std::unique_ptr<TContentIndex>,
                     TExtentKeyHash>
      ContentIndexes;
  // Measures the bounds budget refused during one walk.
  int64_t BoundsRefused = 0;
  // Children the indexes of one walk may still hold: past it, groups are
  // walked child by child (slower, the same drawing), so that a texture
  // drawn from many keys holds no index for each.
  int64_t IndexBudget = 0;
  // Uses and markers entered while measuring one element.
  int32_t ExtentDepth = 0;
  // Elements (each with its key) one walk may still measure; past it, what
  // is not measured yet is not known: layers go unbounded and repeated
  // content is drawn, so the drawing is slower, never smaller (nested
  // content then counts each such element as a draw).
  int32_t BoundsBudget = 0;
  // Elements and pattern tiles one Render may still draw below the first
  // level of a use or a marker: instances of instances, which can fan out
  // exponentially.
  int32_t DrawBudget = 0;
  // Elements and pattern tiles one Render may still draw afresh in a
  // pattern inside a pattern's tile. Tiles are reused, so a drawing spends
  // here only for each pattern and size (a hatch inside a map's tile: its
  // dots once); what reaches the end is a fan-out of distinct sizes.
  int32_t TileContentBudget = 0;
  // Elements of nested content that one Render may still skip, for the
  // clip hides them, before each costs a draw: a use's fan-out of content
  // that lies in the clip's box but not under its shape ends there too.
  int64_t SkipBudget = 0;
  // Grows with every piece of content a cost budget refuses: a pattern's
  // tile drawn while it grew lacks what the plain drawing of it may show.
  int64_t BudgetRefusals = 0;
  // Grows wherever context-fill or context-stroke is read: a tile drawn
  // while it grew shows its marker's paint.
  mutable int64_t ContextPaintReads = 0;
  // ElementPathData's and ElementPoints' answers during one Render.
  std::unordered_map<const TDOMElement*, TParsedPath> PathData;
  std::unordered_map<const TDOMElement*, TMarroSingleArray> PointLists;
  // TextRun's and HoldsText's answers during one Render.
  std::unordered_map<const TDOMNode*, std::string> TextRuns[2];
  std::unordered_map<const TDOMElement*, bool> TextHeld;
  int32_t MarkerDepth = 0;
  int32_t PatternDepth = 0;
  int32_t ClipUseDepth = 0;
  // ClipOutlineOf's answers during one Render, and the outlines it made
  // over the renderer's life.
  std::unordered_map<const TDOMElement*, TClipOutline> ClipOutlines;
  uint64_t ClipOutlinesMade = 0;
  // Elements one clip or mask may still visit: use elements in clip content
  // can name content that names them again many times over.
  int32_t ClipGeometryBudget = 0;
  float ViewportWidth = 0;
  float ViewportHeight = 0;
  int32_t ImageSearchBudget = 0;
  std::string Language;
  TMarroWebColor ContextFill;
  TMarroWebColor ContextStroke;
  bool HasContextFill = false;
  bool HasContextStroke = false;
  std::unique_ptr<TMarroSvgAnimationSet> AnimationSet;
  double AnimationTime = 0;
  // Counts the changes of document, current colour and time (DrawingRevision).
  uint64_t Revision = 0;
  bool AnimationTimeChanged = false;
  bool PaintServersAnimated = false;
  TMarroSvgState DefaultState;

  // The paint state every document starts from.
  static TMarroSvgState LoadingDefaults();

 protected:
  // Animation hooks: registration of animation elements found by the
  // definitions pass, their preparation after loading, and the animated
  // values that replace attributes and properties.
  void ParseAnimationElement(TDOMElement* Element, TDOMElement* Parent, TMarroSvgAnimKind Kind);
  void PrepareAnimations();
  bool GetAnimatedValue(const TDOMElement* Element, std::string_view Name,
                        std::string& Value) const;
  void AddAnimatedProperties(const TDOMElement* Element);

 private:
  void ApplyPaint(std::string_view Value, TMarroWebColor& Paint, bool& HasPaint, std::string& Url,
                  const TMarroWebColor& CurrentColor) const;
};

}  // namespace marro
