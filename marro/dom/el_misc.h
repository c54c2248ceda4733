// The small element classes the document makes by tag name: they turn the
// presentational attributes of old HTML into declared values, hand
// document-level information to the host and the document (title, base URL,
// linked and inline style sheets), or keep text that is never rendered
// (scripts, style sheets, comments).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"

namespace marro {

class TMarroElBody : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  bool IsBody() const override { return true; }
  // bgcolor and text.
  void DeclareHints() override;
  // The page scrolls in the view, not in the body: a body whose parent does
  // not clip keeps overflow visible.
  void ComputeStyles(bool Recurse) override;
};

class TMarroElBreak : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  bool IsBreak() const override { return true; }
};

// div and p: align.
class TMarroElDiv : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void DeclareHints() override;
};

class TMarroElPara : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void DeclareHints() override;
};

// color, face and size.
class TMarroElFont : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void DeclareHints() override;
};

// A style-sheet link delivers its CSS to the document; any other link goes
// to the host.
class TMarroElLink : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void ParseAttributes() override;
};

// The page title: its text becomes the host's caption.
class TMarroElTitle : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void ParseAttributes() override;
};

// type (case-sensitive: 1, a, A, i, I) and align.
class TMarroElOl : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void DeclareHints() override;
};

// type (disc, circle, square in any case) and align.
class TMarroElUl : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void DeclareHints() override;
};

// color, size, width and noshade.
class TMarroElHr : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void DeclareHints() override;
};

// href sets the host's base URL.
class TMarroElBase : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  void ParseAttributes() override;
};

// Keeps its source text; no children, no box.
class TMarroElScript : public TMarroElement {
 public:
  using TMarroElement::TMarroElement;
  bool AppendChild(TMarroElement* Child) override;
  int32_t GetTagId() const override;
  std::string GetTagName() const override { return "script"; }
  void ParseAttributes() override {}
  // Never gets a box.
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override { Name = "script"; }

  std::string Text;
};

// Delivers the text of its text children to the document as CSS.
class TMarroElStyle : public TMarroElement {
 public:
  using TMarroElement::TMarroElement;
  // Text runs only; they are kept, not adopted.
  bool AppendChild(TMarroElement* Child) override;
  int32_t GetTagId() const override;
  std::string GetTagName() const override { return "style"; }
  // Only media is kept.
  void SetAttr(std::string_view Name, std::string_view Value) override;
  void ParseAttributes() override;
  // Never displayed.
  void ComputeStyles(bool Recurse) override;
  void DumpGetName(std::string& Name) const override { Name = "style"; }

  std::vector<TMarroElement*> TextChildren;  // not owned
  std::string Media;
};

class TMarroElComment : public TMarroElement {
 public:
  using TMarroElement::TMarroElement;
  void SetData(std::string_view Data) override { Text += Data; }
  void AppendText(std::string& S) const override { S += Text; }
  bool IsComment() const override { return true; }
  // Never gets a box.
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override { Name = "comment"; }

  std::string Text;
};

}  // namespace marro
