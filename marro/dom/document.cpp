/*
 * Turns parsed HTML into elements, matches the master, author and user sheets against them and
 * builds a render tree from the result. CreateFromString does this once in a fixed order; Restyle
 * repeats the styling on the elements that exist, and RebuildRenderTree renews only the boxes,
 * lazily from Render. The Elements vector owns the elements, while Root, the child lists and the
 * hover, focus and selection fields are bare pointers, so an element must pass through
 * ForgetElement before it is freed. Rebuilding and DispatchDepth hold back invalidations and
 * restyles that arrive while either kind of work is running.
 */
#include "marro/dom/document.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/dom/el_anchor.h"
#include "marro/dom/el_details.h"
#include "marro/dom/el_image.h"
#include "marro/dom/el_input.h"
#include "marro/dom/el_misc.h"
#include "marro/dom/el_progress.h"
#include "marro/dom/el_range.h"
#include "marro/dom/el_svg.h"
#include "marro/dom/el_table.h"
#include "marro/dom/el_text.h"
#include "marro/dom/el_text_input.h"
#include "marro/dom/element.h"
#include "marro/dom/generated_content.h"
#include "marro/dom/html_tag.h"
#include "marro/dom/master_css.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

// Sets Flag for the lifetime of the guard, also when an exception leaves.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& AFlag) : Flag_(AFlag) { Flag_ = true; }
  // Writes false and does not restore an earlier value, so two guards on the same flag must not
  // nest: the inner one would clear it while the outer one still runs.
  ~TFlagGuard() { Flag_ = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& Flag_;
};

// Anonymous table cells carry a tag name of their own, so the flag decides.
bool IsAnonymousBox(const TMarroElement* Element) {
  // A tag id of -1 counts only on a TMarroHtmlTag; the cast keeps elements of other classes with
  // that id from being taken for boxes.
  return Element->Anonymous ||
         (Element->GetTagId() == -1 && dynamic_cast<const TMarroHtmlTag*>(Element) != nullptr);
}

// Walks the parser's nodes rather than the elements, because an element is linked to its parent
// only after its whole subtree has been made. The search begins at the parent, so an svg node is
// not its own ancestor.
bool HasSvgAncestor(const TMarroHtmlNode& Node) {
  for (const TMarroHtmlNode* N = Node.Parent; N; N = N->Parent) {
    if (N->Kind == nkElement && N->Name == "svg") return true;
  }
  return false;
}

// The class of an input element, by its lower-cased type.
std::unique_ptr<TMarroElement> MakeInputOfType(const std::vector<TMarroHtmlAttribute>& Attributes,
                                               TMarroDocument* Document) {
  // Stays empty when there is no type attribute; IsTextInputType then decides between a text field
  // and the plain tag.
  std::string Type;
  for (const TMarroHtmlAttribute& Attribute : Attributes) {
    if (base::SameTextAscii(Attribute.Name, "type")) {
      Type = base::ToAsciiLower(Attribute.Value);
      break;
    }
  }
  if (Type == "checkbox") return std::make_unique<TMarroElCheckbox>(Document);
  if (Type == "radio") return std::make_unique<TMarroElRadio>(Document);
  if (Type == "range") return std::make_unique<TMarroElRange>(Document);
  if (Type == "submit" || Type == "button" || Type == "reset")
    return std::make_unique<TMarroElInputButton>(Document);
  if (IsTextInputType(Type)) return std::make_unique<TMarroElTextInput>(Document);
  return std::make_unique<TMarroHtmlTag>(Document);
}

// The element class of a tag the host does not make itself.
std::unique_ptr<TMarroElement> MakeElementOfTag(std::string_view TagName, bool TitleInSvg,
                                                const std::vector<TMarroHtmlAttribute>& Attributes,
                                                TMarroDocument* Document) {
  // The comparisons are exact, so TagName has to arrive in lower case; "BR" would fall through to
  // the plain tag at the end.
  if (TagName == "br") return std::make_unique<TMarroElBreak>(Document);
  if (TagName == "p") return std::make_unique<TMarroElPara>(Document);
  if (TagName == "link") return std::make_unique<TMarroElLink>(Document);
  // With TitleInSvg set, a title passes every test below as well and becomes a plain
  // TMarroHtmlTag.
  if (TagName == "title" && !TitleInSvg) return std::make_unique<TMarroElTitle>(Document);
  if (TagName == "a") return std::make_unique<TMarroElAnchor>(Document);
  if (TagName == "style") return std::make_unique<TMarroElStyle>(Document);
  if (TagName == "base") return std::make_unique<TMarroElBase>(Document);
  if (TagName == "body") return std::make_unique<TMarroElBody>(Document);
  if (TagName == "hr") return std::make_unique<TMarroElHr>(Document);
  if (TagName == "div") return std::make_unique<TMarroElDiv>(Document);
  if (TagName == "script") return std::make_unique<TMarroElScript>(Document);
  if (TagName == "font") return std::make_unique<TMarroElFont>(Document);
  if (TagName == "ol") return std::make_unique<TMarroElOl>(Document);
  if (TagName == "ul") return std::make_unique<TMarroElUl>(Document);
  if (TagName == "details") return std::make_unique<TMarroElDetails>(Document);
  if (TagName == "summary") return std::make_unique<TMarroElSummary>(Document);
  if (TagName == "table") return std::make_unique<TMarroElTable>(Document);
  if (TagName == "tr") return std::make_unique<TMarroElTr>(Document);
  if (TagName == "td" || TagName == "th") return std::make_unique<TMarroElTd>(Document);
  if (TagName == "img") return std::make_unique<TMarroElImage>(Document);
  if (TagName == "video" || TagName == "audio") return std::make_unique<TMarroElVideo>(Document);
  if (TagName == "svg") return std::make_unique<TMarroElSvg>(Document);
  if (TagName == "input") return MakeInputOfType(Attributes, Document);
  if (TagName == "label") return std::make_unique<TMarroElLabel>(Document);
  if (TagName == "button") return std::make_unique<TMarroElButton>(Document);
  if (TagName == "progress") return std::make_unique<TMarroElProgress>(Document);
  if (TagName == "meter") return std::make_unique<TMarroElMeter>(Document);
  if (TagName == "textarea") return std::make_unique<TMarroElTextArea>(Document);
  return std::make_unique<TMarroHtmlTag>(Document);
}

}  // namespace

bool IsGeneratedElement(const TMarroElement* Element) {
  return IsBeforeAfterTag(Element->GetTagId()) || IsAnonymousBox(Element);
}

// A null container is accepted: the calls to it in here are made only after a test. The three
// sheets exist from the start, so the styling steps use them without one.
TMarroDocument::TMarroDocument(TMarroContainer* AContainer)
    : Container(AContainer),
      DocumentSheet(std::make_unique<TMarroStylesheet>()),
      MasterSheet(std::make_unique<TMarroStylesheet>()),
      UserSheet(std::make_unique<TMarroStylesheet>()) {
  InstallGeneratedContentFactory();
}

TMarroDocument::~TMarroDocument() {
  Hovered = Pressed = Focused = nullptr;
  SelStart = SelEnd = WordAnchor = nullptr;
  Root = nullptr;
  // The render tree goes while the elements it was built from still exist; these are freed last,
  // after the set of bare pointers to them is emptied.
  RootRenderItem.reset();
  if (Container) {
    for (auto& [Key, Item] : Fonts) Container->DeleteFont(Item.Font);
    for (auto& Face : FontFaces.Entries) {
      // Faces that were never loaded have nothing to hand back to the host.
      if (Face->Loaded) Container->DeleteFontFace(*Face);
    }
  }
  Selected.clear();
  Elements.clear();
}

std::unique_ptr<TMarroDocument> TMarroDocument::CreateFromString(std::string Text,
                                                                 TMarroContainer* Container,
                                                                 std::string_view MasterCss,
                                                                 std::string_view UserCss) {
  auto Doc = std::make_unique<TMarroDocument>(Container);
  {
    // The parser's nodes live only to the end of this block, so nothing kept beyond it may point
    // into them.
    std::unique_ptr<TMarroHtmlNode> Node = ParseHtml(std::move(Text));
    Doc->QuirksMode = static_cast<uint8_t>(Node->QuirksMode);
    std::vector<TMarroElement*> TopLevel;
    for (const auto& Child : Node->Children) {
      if (Child->Kind == nkElement) Doc->CreateElementsFromNode(*Child, TopLevel, true);
    }
    // With several top-level elements the last one becomes the root; the others stay in Elements
    // but are neither styled nor rendered through it.
    if (!TopLevel.empty()) Doc->Root = TopLevel.back();
  }

  Doc->MasterSheet->Parse(MasterCss.empty() ? kMasterCss : MasterCss, std::string(),
                          Doc->QuirksMode);
  // The quirks rules join the master sheet before its single SortAndIndex call, so that the index
  // covers both texts.
  if (Doc->QuirksMode == qmQuirks)
    Doc->MasterSheet->Parse(kMasterQuirksCss, std::string(), Doc->QuirksMode);
  Doc->MasterSheet->SortAndIndex();
  if (!UserCss.empty()) {
    Doc->UserSheet->Parse(UserCss, std::string(), Doc->QuirksMode);
    Doc->UserSheet->SortAndIndex();
  }
  // A page without elements is still a valid document: Render answers 0 and Draw paints nothing.
  if (!Doc->Root) return Doc;

  if (Container) Container->GetMediaFeatures(Doc->MediaValues);
  // Has to be set before the first sheet is applied, or :root rules would find no match.
  Doc->Root->SetPseudoClass(msid_root, true);
  Doc->MasterSheet->UpdateMedia(Doc->MediaValues);
  Doc->Root->ApplyStylesheet(*Doc->MasterSheet);
  // Style and link elements hand in their CSS through AddCssText during this call, so
  // ParseCssTexts cannot run any earlier.
  Doc->Root->ParseAttributes();
  // The registry is attached to the author sheet only while this parse runs; Restyle parses its
  // new sheet without setting it.
  Doc->DocumentSheet->FontFaceTarget = &Doc->FontFaces;
  Doc->ParseCssTexts();
  Doc->DocumentSheet->FontFaceTarget = nullptr;
  Doc->DocumentSheet->SortAndIndex();
  // Media conditions are settled against MediaValues before the sheets are applied, and styles are
  // computed only when all three sheets have been matched.
  Doc->DocumentSheet->UpdateMedia(Doc->MediaValues);
  Doc->UserSheet->UpdateMedia(Doc->MediaValues);
  Doc->Root->ApplyStylesheet(*Doc->DocumentSheet);
  Doc->Root->ApplyStylesheet(*Doc->UserSheet);
  Doc->Root->ComputeStyles(true);
  Doc->CreateRenderTree();
  // Drops a mark that InvalidateRenderTree may have set during the steps above, as Rebuilding is
  // not set here; the tree just built is current, and Render would otherwise build it again.
  Doc->RenderTreeStale = false;
  return Doc;
}

void TMarroDocument::ParseCssTexts() {
  for (const TMarroCssText& Css : CssTexts) {
    std::unique_ptr<TMarroMediaQueryListList> Condition;
    // Condition stays null when there is no media text or when the query list comes back null; the
    // text is then parsed without a condition.
    if (!Css.Media.empty()) {
      if (std::unique_ptr<TMarroMediaQueryList> List = ParseMediaQueryList(Css.Media)) {
        Condition = std::make_unique<TMarroMediaQueryListList>();
        Condition->Add(std::move(List));
      }
    }
    DocumentSheet->Parse(Css.Text, Css.BaseUrl, QuirksMode, std::move(Condition));
  }
}

TMarroElement* TMarroDocument::CreateElement(std::string_view TagName,
                                             const std::vector<TMarroHtmlAttribute>& Attributes) {
  std::unique_ptr<TMarroElement> Element;
  // The host is asked first. A null answer means that the class is chosen from the tag name, so
  // the result is never null.
  if (Container) Element = Container->CreateElement(TagName, Attributes, this);
  if (!Element) Element = MakeElementOfTag(TagName, TitleInSvg, Attributes, this);
  Element->SetTagName(TagName);
  for (const TMarroHtmlAttribute& Attribute : Attributes)
    Element->SetAttr(Attribute.Name, Attribute.Value);
  // Runs after the loop so that the element can read its complete set of attributes.
  Element->ReadInitialState();
  return AddElement(std::move(Element));
}

void TMarroDocument::CreateElementsFromNode(const TMarroHtmlNode& Node,
                                            std::vector<TMarroElement*>& Output, bool SplitText) {
  switch (Node.Kind) {
    case nkElement: {
      // The parser gives each attribute name once, first occurrence kept.
      const bool IsTitle = Node.Name == "title";
      // TitleInSvg carries this answer to MakeElementOfTag through the member and is reset right
      // after the call. Only the first title outside an svg becomes TitleElement: once a head
      // title is recorded, a later one, inside an svg or not, gets the plain class.
      if (IsTitle) TitleInSvg = TitleElement != nullptr || HasSvgAncestor(Node);
      // Registers the element before its children are made, which keeps Elements in document
      // order: for a div holding a p, the div comes first, then the p, then the text of the p.
      TMarroElement* Element = CreateElement(Node.Name, Node.Attributes);
      if (IsTitle && !TitleInSvg) TitleElement = Element;
      TitleInSvg = false;
      if (!Element) return;
      // Script, style and title keep their text in one piece. Split is handed down the recursion
      // and can only turn off, so it stays off for the whole subtree.
      const bool Split =
          SplitText && Node.Name != "script" && Node.Name != "style" && Node.Name != "title";
      // Made first and appended together, so that the child list is
      // allocated once at its size (a paragraph has a child per word).
      std::vector<TMarroElement*> Kids;
      for (const auto& Child : Node.Children) CreateElementsFromNode(*Child, Kids, Split);
      Element->Children.reserve(Element->Children.size() + Kids.size());
      for (TMarroElement* Kid : Kids) Element->AppendChild(Kid);
      Output.push_back(Element);
      return;
    }
    case nkText:
    case nkWhitespace: {
      // Splitting is the host's work, so without a container each text node becomes a single
      // element, just as when SplitText is off.
      if (SplitText && Container) {
        // Every run starts out sharing the record of the run made before it;
        // computing its style parts it from the others where its parent
        // makes it differ.
        Container->SplitText(Node.Text, [&](std::string_view Piece, bool IsSpace) {
          // A record with another display value is replaced, not changed: writing to it would
          // alter each run that shares it.
          if (!TextRunCss.get() || TextRunCss->Display != mdInlineText) {
            TextRunCss = TMarroCssRecord::Create();
            TextRunCss->Display = mdInlineText;
          }
          std::unique_ptr<TMarroElText> Run;
          if (IsSpace) {
            Run = std::make_unique<TMarroElSpace>(Piece, this, TextRunCss);
          } else {
            Run = std::make_unique<TMarroElText>(Piece, this, TextRunCss);
          }
          Output.push_back(AddElement(std::move(Run)));
        });
      } else if (Node.Kind == nkText) {
        Output.push_back(AddElement(std::make_unique<TMarroElText>(Node.Text, this)));
      } else {
        Output.push_back(AddElement(std::make_unique<TMarroElSpace>(Node.Text, this)));
      }
      return;
    }
    case nkComment: {
      auto Comment = std::make_unique<TMarroElComment>(this);
      Comment->SetData(Node.Text);
      Output.push_back(AddElement(std::move(Comment)));
      return;
    }
    default:
      return;
  }
}

TMarroElement* TMarroDocument::AddElement(std::unique_ptr<TMarroElement> Element) {
  // The vector may move its pointers as it grows, but not the elements they point to, so the
  // address returned stays valid until the element is erased.
  Elements.push_back(std::move(Element));
  return Elements.back().get();
}

ptrdiff_t TMarroDocument::IndexOfElement(const TMarroElement* Element) const {
  for (ptrdiff_t I = static_cast<ptrdiff_t>(Elements.size()) - 1; I >= 0; --I) {
    if (Elements[I].get() == Element) return I;
  }
  return -1;
}

void TMarroDocument::RemoveElement(TMarroElement* Element) {
  if (!Element) return;
  // A copy, because each nested call takes its element out of this child list. Descendants are
  // freed first, the last child before the others, and then Element itself, so a caller's pointers
  // into the subtree dangle afterwards.
  const std::vector<TMarroElement*> Kids = Element->GetChildren();
  for (auto It = Kids.rbegin(); It != Kids.rend(); ++It) RemoveElement(*It);
  if (TMarroElement* Parent = Element->GetParent()) Parent->RemoveChild(Element);
  ForgetElement(Element);
  // Looked up only now, since removing the children may have shifted positions. With Element at 5
  // and children at 6 and 7, the erasures run 7, 6, 5. An element that is not listed is detached
  // and forgotten, but not freed.
  const ptrdiff_t Index = IndexOfElement(Element);
  if (Index >= 0) Elements.erase(Elements.begin() + Index);
}

void TMarroDocument::ForgetElement(TMarroElement* Element) {
  // Each bare element pointer the document keeps has to appear here; a new field left out would
  // dangle after RemoveElement or DeleteAnonymousElements.
  for (TMarroElement** Ref :
       {&Hovered, &Pressed, &Focused, &SelStart, &SelEnd, &WordAnchor, &TitleElement}) {
    if (*Ref == Element) *Ref = nullptr;
  }
  if (Root == Element) Root = nullptr;
  Selected.erase(Element);
}

void TMarroDocument::AddCssText(std::string_view Text, std::string_view BaseUrl,
                                std::string_view Media) {
  // The views are copied, so they need not outlive the call. Restyle empties the list and lets the
  // elements fill it again, so a text added at another time does not survive a restyle.
  if (!Text.empty())
    CssTexts.push_back({std::string(Text), std::string(BaseUrl), std::string(Media)});
}

void TMarroDocument::CreateRenderTree() {
  // Root must not be null here; the callers test it. The root item itself may come back null, and
  // Render and Draw then do nothing.
  RootRenderItem = Root->CreateRenderItem(nullptr);
  if (RootRenderItem) {
    FixTables();
    // Init may return an item that is to stand in the root's place; the assignment frees the old
    // one.
    if (std::unique_ptr<TMarroRenderItem> Replacement = RootRenderItem->Init())
      RootRenderItem = std::move(Replacement);
  }
}

float TMarroDocument::Render(float MaxWidth) {
  if (!Root) return 0;
  // A stale tree is rebuilt here and not when it is marked, so many invalidations between two
  // renders cost one rebuild.
  if (RenderTreeStale) RebuildRenderTree();
  if (!RootRenderItem) return 0;
  TMarroPosition Viewport;
  if (Container) Container->GetViewport(Viewport);
  TMarroContainingBlock Block;
  Block.Init();
  Block.Width = MarroTypedSize(MaxWidth, mskFixed);
  Block.Height = MarroTypedSize(Viewport.Height, mskFixed);
  const float Result = RootRenderItem->Layout(0, 0, Block, nullptr, false);
  TMarroSizeF Size;
  // The first size pass also fills Walk. If it finds positioned boxes, these are laid out and the
  // size is measured again, since they can extend the document. Otherwise the first size stands,
  // and the content sizes gathered on the way update the scroll views without a second pass.
  TMarroRenderItem::TPositionedWalk Walk;
  RootRenderItem->CalcDocumentSize(Size, 0, 0, &Walk);
  if (Walk.Found) {
    FixedBoxes.clear();
    RootRenderItem->LayoutPositioned(0);
    Size = {};
    RootRenderItem->CalcDocumentSize(Size, 0, 0);
  } else {
    for (const auto& [Item, Content] : Walk.ScrollContents) Item->UpdateScrollView(Content);
  }
  Width = Size.Width;
  Height = Size.Height;
  // This is the width the root's layout reports; Width and Height hold the measured extent of the
  // document, which can differ from it.
  return Result;
}

void TMarroDocument::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition& Clip) {
  // Does not look at RenderTreeStale, so it paints the tree as last built; after an invalidation
  // Render has to come first.
  if (!Root || !RootRenderItem) return;
  Root->Draw(Handle, X, Y, &Clip, RootRenderItem.get());
  RootRenderItem->DrawStackingContext(Handle, X, Y, &Clip, true);
}

void TMarroDocument::InvalidateRenderTree() {
  // Marks made during a rebuild are dropped, because the tree is being renewed anyway. Further
  // marks on a stale tree are silent, so OnChange is called once until the flag is cleared.
  if (Rebuilding || RenderTreeStale) return;
  RenderTreeStale = true;
  if (OnChange) OnChange(this);
}

void TMarroDocument::DeleteAnonymousElements() {
  // Runs backwards so that erasing an entry does not move those still to be visited.
  for (ptrdiff_t I = static_cast<ptrdiff_t>(Elements.size()) - 1; I >= 0; --I) {
    TMarroElement* Element = Elements[I].get();
    if (!IsAnonymousBox(Element)) continue;
    // Its children go back to where the box stood.
    if (TMarroElement* Parent = Element->GetParent()) {
      // Copied, as the loop empties the list it comes from. Inserting each child before the box
      // keeps the order: a, box(b, c), d becomes a, b, c, box, d and, with the box removed, a, b,
      // c, d.
      const std::vector<TMarroElement*> Kids = Element->GetChildren();
      for (TMarroElement* Kid : Kids) {
        Element->RemoveChild(Kid);
        Parent->InsertChildBefore(Kid, Element);
      }
      Parent->RemoveChild(Element);
    }
    ForgetElement(Element);
    Elements.erase(Elements.begin() + I);
  }
}

void TMarroDocument::RebuildRenderTree() {
  // Cleared before the test for a root, so that a document without one does not stay marked.
  RenderTreeStale = false;
  if (!Root) return;
  TFlagGuard Guard(Rebuilding);
  // Elements let go of their render items before the reset below frees the tree.
  for (auto& Element : Elements) Element->ClearRenderItems();
  RootRenderItem.reset();
  // Content that generated elements replaced is shown by no render item now.
  for (auto& Element : Elements) {
    if (auto* Generated = dynamic_cast<TMarroElBeforeAfterBase*>(Element.get())) {
      Generated->ClearRetiredContent();
    }
  }
  FixedBoxes.clear();
  // These are bare pointers into the tree just freed.
  TabularItems.clear();
  // FixTables wraps misplaced table boxes anew for each tree, so the wrappers of the old one have
  // to go first.
  DeleteAnonymousElements();
  CreateRenderTree();
}

void TMarroDocument::RequestRestyle() {
  if (Rebuilding) return;
  if (DispatchDepth > 0) {
    // Several requests during one dispatch collapse into this flag and cost a single restyle.
    RestylePending = true;
    return;
  }
  Restyle();
}

void TMarroDocument::EndEventDispatch() {
  if (DispatchDepth > 0) --DispatchDepth;
  // Only the outermost dispatch acts: from depth 2 the first call leaves 1 and does nothing more,
  // the second reaches 0 and restyles. The flag is cleared first, so that a dispatch started from
  // OnChange does not run the same request again.
  if (DispatchDepth == 0 && RestylePending) {
    RestylePending = false;
    RequestRestyle();
  }
}

void TMarroDocument::Restyle() {
  if (!Root) return;
  {
    TFlagGuard Guard(Rebuilding);
    for (auto& Element : Elements) Element->ClearRenderItems();
    RootRenderItem.reset();
    FixedBoxes.clear();
    TabularItems.clear();
    ClearSelection();
    for (ptrdiff_t I = static_cast<ptrdiff_t>(Elements.size()) - 1; I >= 0; --I) {
      // RemoveElement frees descendants too, so the list can shrink by more than one. If an
      // element at 9, the last entry, takes its children at 7 and 8 with it, 7 entries remain and
      // the indexes 8 and 7 must be skipped.
      if (I >= static_cast<ptrdiff_t>(Elements.size())) continue;
      TMarroElement* Element = Elements[I].get();
      if (IsBeforeAfterTag(Element->GetTagId())) {
        if (TMarroElement* Parent = Element->GetParent()) Parent->RemoveChild(Element);
        RemoveElement(Element);
      }
    }
    DeleteAnonymousElements();
    // Results of the previous matching have to go, or rules that no longer match would keep their
    // effect.
    for (auto& Element : Elements) {
      Element->ClearUsedSelectors();
      Element->ClearCounters();
      Element->ResetStyle();
    }
    DocumentSheet = std::make_unique<TMarroStylesheet>();
    // ParseAttributes makes the style and link elements add their texts again; without this each
    // restyle would parse the earlier ones once more. The master and user sheets are kept and only
    // have their media conditions updated.
    CssTexts.clear();
    Root->SetPseudoClass(msid_root, true);
    Root->ApplyStylesheet(*MasterSheet);
    Root->ParseAttributes();
    ParseCssTexts();
    DocumentSheet->SortAndIndex();
    if (Container) Container->GetMediaFeatures(MediaValues);
    MasterSheet->UpdateMedia(MediaValues);
    DocumentSheet->UpdateMedia(MediaValues);
    UserSheet->UpdateMedia(MediaValues);
    Root->ApplyStylesheet(*DocumentSheet);
    Root->ApplyStylesheet(*UserSheet);
    Root->ComputeStyles(true);
    CreateRenderTree();
  }
  // Called after the guard's block has ended, so that a handler can request a restyle or
  // invalidate the tree without being ignored.
  if (OnChange) OnChange(this);
}

bool TMarroDocument::MediaChanged() {
  if (!Container) return false;
  // Fresh is not stored, so the answer stays true until Restyle takes over the new values or the
  // host's features change back.
  TMarroMediaValues Fresh;
  Container->GetMediaFeatures(Fresh);
  return DocumentSheet->MediaChanged(MediaValues, Fresh) ||
         MasterSheet->MediaChanged(MediaValues, Fresh) ||
         UserSheet->MediaChanged(MediaValues, Fresh);
}

uint64_t TMarroDocument::GetFont(const TMarroFontDescription& Description,
                                 TMarroFontMetrics& Metrics) {
  // A size of zero needs no font: the metrics are cleared, and neither the cache nor the host is
  // involved.
  if (Description.Size == 0) {
    Metrics = {};
    return 0;
  }
  const auto It = Fonts.find(FontDescriptionKey(Description));
  if (It != Fonts.end()) {
    Metrics = It->second.Metrics;
    return It->second.Font;
  }
  return CreateFont(Description, Metrics);
}

uint64_t TMarroDocument::CreateFont(const TMarroFontDescription& Description,
                                    TMarroFontMetrics& Metrics) {
  Metrics = {};
  uint64_t Font = 0;
  if (Container) Font = Container->CreateFont(Description, this, Metrics);
  // A result of 0 is stored like any other, so GetFont does not ask the host again for a font it
  // could not make.
  Fonts[FontDescriptionKey(Description)] = {Font, Metrics};
  return Font;
}

float TMarroDocument::ToPixels(const TMarroCssLength& Length, const TMarroFontMetrics& Metrics,
                               float PercentBase) const {
  // Keyword values carry no number and count as 0.
  if (Length.IsPredefined()) return 0;
  const double N = Length.Value();
  // The viewport size is the one last read from the host, so these units follow a resize only
  // after a restyle.
  const double W = MediaValues.Width;
  const double H = MediaValues.Height;
  double Px;
  switch (Length.Units()) {
    case cssUnitsPercentage:
      return Length.Resolve(PercentBase);
    case cssUnitsIn:
      Px = N * 96;
      break;
    case cssUnitsCm:
      // Absolute units go through 96 px to the inch: 2.54cm gives 96, 12pt gives 12 * 96 / 72 =
      // 16, and 6pc gives 96.
      Px = N * 96 / 2.54;
      break;
    case cssUnitsMm:
      Px = N * 96 / 25.4;
      break;
    case cssUnitsEm:
      Px = N * Metrics.FontSize;
      break;
    case cssUnitsEx:
      Px = N * Metrics.XHeight;
      break;
    case cssUnitsCh:
      Px = N * Metrics.ChWidth;
      break;
    case cssUnitsPt:
      Px = N * 96 / 72;
      break;
    case cssUnitsPc:
      Px = N * 16;
      break;
    case cssUnitsRem:
      // Relative to the root's computed font size, with 16 as the fallback: 1.5rem is 30 px under
      // a root of 20 px and 24 px without a root.
      Px = N * (Root ? Root->GetCss()->GetFontSize() : 16);
      break;
    case cssUnitsVw:
    // Container query units are resolved against the viewport like vw and vh; no query container
    // is looked up.
    case cssUnitsCqw:
    case cssUnitsCqi:
      Px = N * W / 100;
      break;
    case cssUnitsVh:
    case cssUnitsCqh:
    case cssUnitsCqb:
      Px = N * H / 100;
      break;
    case cssUnitsVmin:
    case cssUnitsCqmin:
      // For a viewport of 800 by 600, 10vmin gives 60 and 10vmax gives 80.
      Px = N * std::min(W, H) / 100;
      break;
    case cssUnitsVmax:
    case cssUnitsCqmax:
      Px = N * std::max(W, H) / 100;
      break;
    default:
      Px = N;
      break;
  }
  return ClampCssValue(static_cast<float>(Px));
}

bool TMarroDocument::MatchLang(std::string_view Lang) const {
  const std::string Attr = Root ? Root->GetAttr("lang") : std::string();
  if (Attr.empty()) return false;
  if (base::SameTextAscii(Attr, Lang)) return true;
  // A prefix counts only up to a hyphen: "en" matches "en-US" but not "english", whose third
  // character is a "g". The size test comes first and keeps the index inside the string.
  return Attr.size() > Lang.size() && Attr[Lang.size()] == '-' &&
         base::SameTextAscii(std::string_view(Attr).substr(0, Lang.size()), Lang);
}

TMarroElement* TMarroDocument::FindElementById(std::string_view Id) const {
  // Ids are compared as atoms. Quirks mode folds the wanted id to lower case before interning it,
  // so "Top" is looked up as "top".
  const int32_t Atom =
      InternStringId(QuirksMode == qmQuirks ? LowerCaseAscii(Id) : std::string(Id));
  for (const auto& Element : Elements) {
    // The list is in document order for parsed elements, so the first of several with the same id
    // wins.
    if (Element->GetIdAtom() == Atom && !IsGeneratedElement(Element.get())) return Element.get();
  }
  return nullptr;
}

TMarroElement* TMarroDocument::FindAnchor(std::string_view Name) const {
  // An id match anywhere in the page beats a name attribute on an earlier element. Names are
  // compared with case in both modes; only ids are folded.
  if (TMarroElement* Element = FindElementById(Name)) return Element;
  for (const auto& Element : Elements) {
    const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(Element.get());
    // HasAttr keeps an empty Name from matching elements that have no name attribute at all.
    if (Tag && !IsGeneratedElement(Tag) && Tag->HasAttr("name") && Tag->GetAttr("name") == Name)
      return Element.get();
  }
  return nullptr;
}

}  // namespace marro
