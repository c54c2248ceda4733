// One HTML page: its element tree built from the parser's nodes, the master,
// author and user style sheets matched against it, the fonts it uses, and the
// render tree built from the computed styles. The document reaches the world
// only through the host container it was created with.
//
// The element list owns every element, text run and comment, in document
// order; child lists only refer to them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "marro/base/css_length.h"
#include "marro/base/font_description.h"
#include "marro/base/types.h"
#include "marro/css/font_face.h"
#include "marro/css/media_query.h"
#include "marro/css/style_element.h"
#include "marro/css/stylesheet.h"
#include "marro/dom/container.h"
#include "marro/dom/css_record.h"
#include "marro/dom/html_parser.h"

namespace marro {

class TMarroElement;
class TMarroRenderItem;

// One author CSS text with the URL its relative references resolve against
// and the media attribute of its element.
struct TMarroCssText {
  std::string Text;
  std::string BaseUrl;
  std::string Media;
};

struct TMarroFontItem {
  uint64_t Font = 0;
  TMarroFontMetrics Metrics;
};

class TMarroDocument : public TMarroStyleDocument {
 public:
  explicit TMarroDocument(TMarroContainer* AContainer);
  ~TMarroDocument() override;
  TMarroDocument(const TMarroDocument&) = delete;
  TMarroDocument& operator=(const TMarroDocument&) = delete;

  // Parses Text, builds the elements, applies the master (MasterCss, or the
  // built-in one when empty), author and user sheets and builds the render
  // tree. An exception on the way frees the half-built document and
  // propagates.
  static std::unique_ptr<TMarroDocument> CreateFromString(std::string Text,
                                                          TMarroContainer* Container,
                                                          std::string_view MasterCss = {},
                                                          std::string_view UserCss = {});

  // The element for a tag (the host's own, else the class of the tag),
  // registered with the document; none when the host refuses the tag.
  TMarroElement* CreateElement(std::string_view TagName,
                               const std::vector<TMarroHtmlAttribute>& Attributes);
  // Appends the elements made from one parser node (and its subtree) to
  // Output.
  void CreateElementsFromNode(const TMarroHtmlNode& Node, std::vector<TMarroElement*>& Output,
                              bool SplitText);
  // Takes Element over, at the end of the element list.
  TMarroElement* AddElement(std::unique_ptr<TMarroElement> Element);
  // Frees Element and its descendants.
  void RemoveElement(TMarroElement* Element);
  // Clears every reference the document holds to Element (it stays listed).
  void ForgetElement(TMarroElement* Element);
  // Called by style and link elements while they read their attributes.
  void AddCssText(std::string_view Text, std::string_view BaseUrl, std::string_view Media);
  void AddFixedBox(const TMarroPosition& Box) { FixedBoxes.push_back(Box); }
  void AddTabularItem(TMarroRenderItem* Item) { TabularItems.push_back(Item); }
  TMarroRenderItem* GetRootRenderItem() const { return RootRenderItem.get(); }
  float GetHeight() const { return Height; }

  // Lays the render tree out for MaxWidth; the used width.
  float Render(float MaxWidth);
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition& Clip);

  // Marks the render tree stale and tells the owner, once.
  void InvalidateRenderTree();
  void RebuildRenderTree();
  // Restyles now, or when the event dispatch running now returns, so that
  // no element an event handler still uses is freed under it.
  void RequestRestyle();
  // Applies every style sheet again and rebuilds the render tree.
  void Restyle();
  // The host's media features now change the outcome of a media condition.
  bool MediaChanged();

  // Event operations wrap their dispatch in this; restyles requested meanwhile
  // run when the outermost dispatch returns.
  void BeginEventDispatch() { ++DispatchDepth; }
  void EndEventDispatch();

  // --- input: hover, press, focus, keys, wheel (document_events.cpp) ---
  // Points are document CSS px; ViewX, ViewY the same point in the view.
  // Each operation that can change pseudo-class state answers whether
  // anything changed (the caller repaints) and then lets the root restyle
  // what depends on that state. Changed is for the rectangles to repaint;
  // the view repaints everything, so nothing is added to it today.
  bool OnMouseOver(float X, float Y, float ViewX, float ViewY,
                   std::vector<TMarroPosition>& Changed);
  bool OnMouseLeave(std::vector<TMarroPosition>& Changed);
  bool OnLButtonDown(float X, float Y, float ViewX, float ViewY,
                     std::vector<TMarroPosition>& Changed);
  // A click when the release hits the pressed element, an ancestor or a
  // descendant of it.
  bool OnLButtonUp(float X, float Y, float ViewX, float ViewY,
                   std::vector<TMarroPosition>& Changed);
  // None removes the focus.
  void SetFocus(TMarroElement* El);
  TMarroElement* GetFocusedElement() const { return Focused; }
  // The caret of the focused element in document px; false when it has none.
  bool GetCaretPos(float& X, float& Y, float& Height) const;
  // Delivered to the focused element; false without one.
  bool OnKeyDown(uint16_t Key, uint32_t Shift);
  bool OnTextInput(std::string_view Text);
  bool FocusedDblClick();
  bool FocusedMouseMove(float X, float Y);
  // Tab order is document order; true when the focus moved.
  bool FocusNext(bool Wrap);
  bool FocusPrev(bool Wrap);
  // Delta in wheel units (120 a notch, positive away from the user). The
  // element under the point, else the nearest box on its ancestor chain
  // that can still scroll that way; false leaves the turn to the view.
  bool OnMouseWheel(float X, float Y, int32_t Delta);

  // --- text selection (document_selection.cpp) ---
  void SelectionStart(float X, float Y);
  bool SelectionExtend(float X, float Y);
  bool SelectionExtendByWord(float X, float Y);
  // Double click: the word run under the point.
  bool SelectWordAt(float X, float Y);
  void SelectionEnd() { Selecting = false; }
  void SelectAll();
  void ClearSelection();
  bool HasSelection() const { return !Selected.empty(); }
  // The selected byte range of a run's displayed text; false when none of
  // it is selected.
  bool GetSelectionRange(const TMarroElement* El, int32_t& Start, int32_t& End) const;
  // The selection as plain text: line breaks for br and between blocks,
  // white space collapsed as the runs' white-space property says.
  void GetSelectedText(std::string& Text) const;

  uint64_t GetFont(const TMarroFontDescription& Description, TMarroFontMetrics& Metrics) override;
  uint64_t CreateFont(const TMarroFontDescription& Description, TMarroFontMetrics& Metrics);
  // A CSS length in px for an element whose font has Metrics.
  float ToPixels(const TMarroCssLength& Length, const TMarroFontMetrics& Metrics,
                 float PercentBase) const;
  // The :lang() test against the root's lang attribute.
  bool MatchLang(std::string_view Lang) const;
  TMarroElement* FindElementById(std::string_view Id) const;
  // The fragment target: the element with that id, else the first one whose
  // name attribute is Name.
  TMarroElement* FindAnchor(std::string_view Name) const;

  TMarroElement* Root = nullptr;  // the html element; owned through Elements
  std::unique_ptr<TMarroRenderItem> RootRenderItem;
  TMarroContainer* Container;  // not owned
  std::unordered_map<std::string, TMarroFontItem> Fonts;
  std::vector<TMarroCssText> CssTexts;
  std::unique_ptr<TMarroStylesheet> DocumentSheet;
  std::unique_ptr<TMarroStylesheet> MasterSheet;
  std::unique_ptr<TMarroStylesheet> UserSheet;
  TMarroFontFaceRegistry FontFaces;
  float Width = 0;
  float Height = 0;
  std::vector<TMarroPosition> FixedBoxes;
  TMarroElement* Hovered = nullptr;
  TMarroElement* Pressed = nullptr;
  TMarroMediaValues MediaValues;
  uint8_t QuirksMode = 0;
  std::vector<std::unique_ptr<TMarroElement>> Elements;
  std::vector<TMarroRenderItem*> TabularItems;  // not owned
  TMarroElement* Focused = nullptr;
  float PressX = 0;
  float PressY = 0;
  std::function<void(TMarroDocument* Sender)> OnChange;
  bool Rebuilding = false;
  bool RenderTreeStale = false;
  TMarroElement* TitleElement = nullptr;
  bool TitleInSvg = false;
  // Selection ends (document events and selection).
  TMarroElement* SelStart = nullptr;
  TMarroElement* SelEnd = nullptr;
  int32_t SelStartOffset = 0;
  int32_t SelEndOffset = 0;
  int32_t SelStartIndex = -1;
  int32_t SelEndIndex = -1;
  bool Selecting = false;
  std::unordered_set<const TMarroElement*> Selected;
  TMarroElement* WordAnchor = nullptr;
  // Event dispatches running now, and a restyle asked for during one.
  int32_t DispatchDepth = 0;
  bool RestylePending = false;
  // The record of the text run made or styled last. The runs of other
  // parents start out sharing it and keep it where they would hold the same
  // values, so that a page of many short paragraphs holds a few records for
  // its runs, not one per paragraph.
  TMarroCssRecord TextRunCss;

 private:
  void CreateRenderTree();
  // Wraps misplaced table boxes into anonymous row groups, rows, cells and
  // tables (CSS 2.1 §17.2.1).
  void FixTables();
  // Parses CssTexts into DocumentSheet, each under its media condition.
  void ParseCssTexts();
  // Recomputes Selected from the two ends.
  void UpdateSelection();
  // The byte offset in a text run's displayed text nearest to document x.
  int32_t CharOffsetAt(const TMarroElement* El, float X);
  // The text run under a point, else the nearest one.
  TMarroElement* TextRunAt(float X, float Y);
  // Forgets and frees every anonymous box element.
  void DeleteAnonymousElements();
  // The index of Element in Elements, searched from the end; -1 when absent.
  ptrdiff_t IndexOfElement(const TMarroElement* Element) const;
};

// Anonymous boxes and ::before/::after elements.
bool IsGeneratedElement(const TMarroElement* Element);

}  // namespace marro
