/*
 * Turns a laid-out document into boxes and writes them as JSON. VisitBoxes starts at the root
 * render item's element and Collect recurses from there, handing one TLayoutBox per tag element to
 * a callback. CollectBoxes stores those boxes, while FormatLayoutJson and PrintLayoutJson share
 * WriteLayoutJson and differ only in where its pieces go. FormatHitJson uses the same number and
 * string helpers for a single point. PaintPage and TFixtureHost stand apart from the walk: the
 * first renders a page into a canvas capture, the second gives layout the real sizes of image
 * files.
 */
#include "tools/layout-dump/layout_dump_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

#include "marro/canvas/cairo_canvas.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_boxes.h"

namespace layoutdump {
namespace {

using namespace marro;

// The first match wins, and dynamic_cast also succeeds for classes derived from the one named. A
// derived class therefore has to be tested before its base, or it would be reported under the
// base's name.
const char* ClassName(const TMarroRenderItem& Item) {
  if (dynamic_cast<const TMarroRenderBlockContext*>(&Item)) return "TMarroRenderBlockContext";
  if (dynamic_cast<const TMarroRenderInlineContext*>(&Item)) return "TMarroRenderInlineContext";
  if (dynamic_cast<const TMarroRenderImage*>(&Item)) return "TMarroRenderImage";
  if (dynamic_cast<const TMarroRenderFlex*>(&Item)) return "TMarroRenderFlex";
  if (dynamic_cast<const TMarroRenderGrid*>(&Item)) return "TMarroRenderGrid";
  if (dynamic_cast<const TMarroRenderBlock*>(&Item)) return "TMarroRenderBlock";
  if (dynamic_cast<const TMarroRenderInline*>(&Item)) return "TMarroRenderInline";
  if (dynamic_cast<const TMarroRenderTable*>(&Item)) return "TMarroRenderTable";
  if (dynamic_cast<const TMarroRenderTableRow*>(&Item)) return "TMarroRenderTableRow";
  if (dynamic_cast<const TMarroRenderTablePart*>(&Item)) return "TMarroRenderTablePart";
  return "TMarroRenderItem";
}

// As printf's "%.6g" writes it; a page of many boxes has mostly whole ones.
std::string Number(double Value) {
  char Buffer[32];
  // The short path takes only values whose integer digits equal the "%.6g" text. From 1e6 on that
  // format switches to an exponent (1000000 gives 1e+06), and negative zero must stay "-0", so
  // both go the general way, as do negative numbers. NaN fails the first comparison and infinity
  // the second, so the cast to int64_t stays in range.
  const bool Whole = Value == std::trunc(Value) && std::fabs(Value) < 1e6 && !std::signbit(Value);
  const std::to_chars_result End =
      Whole ? std::to_chars(Buffer, Buffer + sizeof Buffer, int64_t(Value))
            : std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::general, 6);
  // to_chars writes no terminating zero, so the string is cut at the returned end pointer.
  return std::string(Buffer, End.ptr);
}

// A JSON string literal; control characters escaped.
std::string Quote(const std::string& Text) {
  std::string Out = "\"";
  for (const char C : Text) {
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (static_cast<unsigned char>(C) < 0x20) {
      char Buffer[8];
      std::snprintf(Buffer, sizeof Buffer, "\\u%04x", C);
      Out += Buffer;
    } else {
      // Bytes from 0x80 up also arrive here, as the test above compares them unsigned, so UTF-8
      // sequences pass through unchanged.
      Out += C;
    }
  }
  return Out + "\"";
}

// Top, right, bottom, left as in CSS.
std::string Sides(const TMarroMargins& M) {
  return "[" + Number(M.Top) + ", " + Number(M.Right) + ", " + Number(M.Bottom) + ", " +
         Number(M.Left) + "]";
}

// An inline box has one rectangle (its margin box) per line it crosses, in
// the coordinates of its inline formatting context; its border box is the
// union of them without the margins, as a browser's bounding rectangle.
TMarroPosition InlineBorderBox(const TMarroRenderItem& Item,
                               const std::vector<TMarroPosition>& Lines) {
  const TMarroRenderItem* Context = Item.Parent;
  // A row's rectangles are its cells', placed relative to the table.
  while (Context &&
         (dynamic_cast<const TMarroRenderInline*>(Context) || IsTableRowOrGroup(*Context)))
    Context = Context->Parent;
  // Without an enclosing context the origin stays as constructed and the rectangles are used as
  // they are.
  TMarroPosition Origin;
  if (Context) Context->GetPlacement(Origin);
  // Lines must not be empty, since its first rectangle seeds the union; Collect checks this before
  // calling.
  double Left = Lines.front().X, Top = Lines.front().Y;
  double Right = Lines.front().Right(), Bottom = Lines.front().Bottom();
  for (const TMarroPosition& Line : Lines) {
    Left = std::min<double>(Left, Line.X);
    Top = std::min<double>(Top, Line.Y);
    Right = std::max<double>(Right, Line.Right());
    Bottom = std::max<double>(Bottom, Line.Bottom());
  }
  TMarroPosition Box;
  // Margins come off the union once, not off each line. Lines spanning x 10 to 50 and 0 to 30
  // unite to 0 to 50; with left and right margins of 5 the box starts at Origin.X + 5 and is 40
  // wide.
  Box.Init(float(Origin.X + Left + Item.Margins.Left), float(Origin.Y + Top + Item.Margins.Top),
           float(Right - Left - Item.Margins.Left - Item.Margins.Right),
           float(Bottom - Top - Item.Margins.Top - Item.Margins.Bottom));
  return Box;
}

using TBoxVisitor = std::function<void(const TLayoutBox& Box)>;

// Visits an element before its children, which gives document order. Text, comments and elements
// with an empty tag name yield no box, but their children are still walked.
void Collect(const TMarroElement& Element, const TBoxVisitor& Visit) {
  if (!Element.IsText() && !Element.IsComment() && !Element.GetTagName().empty()) {
    TLayoutBox Box;
    Box.Tag = Element.GetTagName();
    Box.Id = Element.GetAttr("id");
    // An element without a render item is still visited, with an empty ClassName; the JSON writer
    // turns that into a null class.
    if (const TMarroRenderItem* Item = Element.GetRenderItem()) {
      Box.ClassName = ClassName(*Item);
      TMarroPosition P;
      Item->GetPlacement(P);
      // A fixed box keeps viewport coordinates: the document's at scroll 0.
      if (Element.GetCss()->Position == mpFixed) P = Item->Pos;
      // One buffer for every box: a box of many lines would otherwise take
      // fresh memory for its rectangles each time.
      thread_local std::vector<TMarroPosition> Lines;
      // An empty result means the item is not split into line rectangles, and its box is then
      // computed from its placement below.
      Item->GetInlineBoxes(Lines);
      if (!Lines.empty()) {
        Box.BorderBox = InlineBorderBox(*Item, Lines);
        // The recursive calls below use this same buffer, so it has to be emptied before the
        // children are visited. It is thus empty at each GetInlineBoxes call.
        Lines.clear();
        Box.Margins = Item->Margins;
        Box.Padding = Item->Padding;
        Box.Borders = Item->Borders;
        Visit(Box);
        for (const TMarroElement* Child : Element.GetChildren()) Collect(*Child, Visit);
        return;
      }
      // The placement is the content box, so padding and borders are added outwards. Content of
      // 296 x 10 at (2, 1) with padding 1px 2px and no border gives 300 x 12 at (0, 0). The sums
      // run in double and are rounded to float once.
      Box.BorderBox.Init(float(double(P.X) - Item->Padding.Left - Item->Borders.Left),
                         float(double(P.Y) - Item->Padding.Top - Item->Borders.Top),
                         float(double(P.Width) + Item->Padding.Left + Item->Padding.Right +
                               Item->Borders.Left + Item->Borders.Right),
                         float(double(P.Height) + Item->Padding.Top + Item->Padding.Bottom +
                               Item->Borders.Top + Item->Borders.Bottom));
      Box.Margins = Item->Margins;
      Box.Padding = Item->Padding;
      Box.Borders = Item->Borders;
    }
    Visit(Box);
  }
  for (const TMarroElement* Child : Element.GetChildren()) Collect(*Child, Visit);
}

// Without a root render item, or without an element on it, nothing is visited and the JSON is an
// empty array.
void VisitBoxes(const TMarroDocument& Document, const TBoxVisitor& Visit) {
  const TMarroRenderItem* RootItem = Document.GetRootRenderItem();
  if (RootItem && RootItem->Element) Collect(*RootItem->Element, Visit);
}

// The JSON array of the boxes, handed to Write piece by piece, so that a
// page of many boxes is never held whole.
void WriteLayoutJson(const TMarroDocument& Document,
                     const std::function<void(const std::string& Piece)>& Write) {
  Write("[");
  bool First = true;
  VisitBoxes(Document, [&](const TLayoutBox& Box) {
    // The comma goes in front of each object but the first, so no trailing comma is left and the
    // count need not be known ahead.
    std::string Out = First ? "\n  {" : ",\n  {";
    First = false;
    Out += "\"tag\": " + Quote(Box.Tag);
    if (!Box.Id.empty()) Out += ", \"id\": " + Quote(Box.Id);
    // An element without a box ends here, as its position and sides would carry no meaning.
    if (Box.ClassName.empty()) {
      Out += ", \"class\": null}";
      Write(Out);
      return;
    }
    Out += ", \"class\": " + Quote(Box.ClassName);
    Out += ", \"x\": " + Number(Box.BorderBox.X) + ", \"y\": " + Number(Box.BorderBox.Y) +
           ", \"width\": " + Number(Box.BorderBox.Width) +
           ", \"height\": " + Number(Box.BorderBox.Height);
    Out += ", \"margin\": " + Sides(Box.Margins) + ", \"padding\": " + Sides(Box.Padding) +
           ", \"border\": " + Sides(Box.Borders) + "}";
    Write(Out);
  });
  Write("\n]\n");
}

}  // namespace

std::vector<TLayoutBox> CollectBoxes(const TMarroDocument& Document) {
  std::vector<TLayoutBox> Boxes;
  // The visited box is a local of Collect, so it is copied to outlive the callback.
  VisitBoxes(Document, [&](const TLayoutBox& Box) { Boxes.push_back(Box); });
  return Boxes;
}

std::string FormatLayoutJson(const TMarroDocument& Document) {
  std::string Out;
  WriteLayoutJson(Document, [&](const std::string& Piece) { Out += Piece; });
  return Out;
}

void PrintLayoutJson(const TMarroDocument& Document, std::FILE* Out) {
  WriteLayoutJson(
      Document, [&](const std::string& Piece) { std::fwrite(Piece.data(), 1, Piece.size(), Out); });
}

std::string FormatHitJson(TMarroDocument& Document, float X, float Y) {
  std::string Out = "{\"x\": " + Number(X) + ", \"y\": " + Number(Y) + ", \"hit\": ";
  TMarroRenderItem* RootItem = Document.GetRootRenderItem();
  // The point is passed twice because with scroll offsets of 0 its document and view coordinates
  // are the same.
  const TMarroElement* Hit = RootItem ? RootItem->GetElementByPoint(X, Y, X, Y, {}) : nullptr;
  if (!Hit) return Out + "null}\n";
  Out += "{\"tag\": " + Quote(Hit->GetTagName());
  const std::string Id = Hit->GetAttr("id");
  if (!Id.empty()) Out += ", \"id\": " + Quote(Id);
  // Two braces close the hit object and the outer one; the null result above needs only one.
  return Out + "}}\n";
}

void PaintPage(std::string Text, const std::string& Folder, int32_t Width, int32_t Height,
               marro::TMarroCanvas& Canvas, int32_t Scale) {
  marro::TMarroNativeContainer Container(&Canvas);
  // A slash is added so that relative URLs resolve inside the folder; an empty folder stays empty
  // rather than becoming "/".
  Container.BaseUrl = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
  Container.ViewportWidth = float(Width);
  Container.ViewportHeight = float(Height);
  // The capture is sized in device pixels while layout keeps px: a 200 x 120 view at Scale 2 gives
  // a 400 x 240 capture, and the transform below enlarges the drawing to fill it.
  Canvas.BeginCapture(Width * Scale, Height * Scale, marro::TMarroWebColor{255, 255, 255, 255});
  Canvas.ApplyTransform(float(Scale), 0, 0, float(Scale), 0, 0);
  // The document is given a pointer to Container, so it is declared after it and destroyed first.
  const auto Document = marro::TMarroDocument::CreateFromString(std::move(Text), &Container);
  Document->Render(float(Width));
  marro::TMarroPosition Clip;
  Clip.Init(0, 0, float(Width), float(Height));
  Document->Draw(nullptr, 0, 0, Clip);
}

// Images_ is built from the raw canvas pointer, which relies on Canvas_ being declared before it
// in the class.
TFixtureHost::TFixtureHost(const std::string& Folder)
    : Canvas_(marro::CreateCairoCanvas()),
      Images_(std::make_unique<marro::TMarroNativeContainer>(Canvas_.get())) {
  Images_->BaseUrl = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
}

TFixtureHost::~TFixtureHost() {
  // The images belong to the canvas: the container frees them first.
  Images_.reset();
}

uint64_t TFixtureHost::LoadImage(const std::string& Url, const std::string& BaseUrl) {
  return Images_->LoadImage(Url, BaseUrl);
}

void TFixtureHost::GetImageSize(const std::string& Url, const std::string& BaseUrl,
                                marro::TMarroSizeF& Size) {
  Images_->GetImageSize(Url, BaseUrl, Size);
}

}  // namespace layoutdump
