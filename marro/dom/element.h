// The base class of every node of a document's element tree: HTML tag
// elements and their descendants, text runs, comments, scripts and style
// elements. It holds the tree links and declares the operations through which
// the document, the selector matcher and the style code talk to every kind of
// element; most of them answer "no" here and are given meaning by the classes
// that override them.
//
// Elements belong to their document's element list, which frees them; child
// lists only refer to their elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marro/css/css_element.h"

namespace marro {

class TMarroDocument;
class TMarroStyle;

class TMarroElement : public TMarroCssElement {
 public:
  explicit TMarroElement(TMarroDocument* ADocument = nullptr);
  ~TMarroElement() override;

  TMarroElement* GetParent() const { return Parent; }
  void SetParent(TMarroElement* Element) { Parent = Element; }
  TMarroDocument* GetDocument() const { return Document; }
  const std::vector<TMarroElement*>& GetChildren() const { return Children; }
  // True when the element has no parent.
  bool IsRoot() const { return Parent == nullptr; }

  // Tree editing; the base class takes no children (false).
  virtual bool AppendChild(TMarroElement* Child);
  virtual bool InsertChildBefore(TMarroElement* Child, TMarroElement* Before);
  virtual bool RemoveChild(TMarroElement* Child);

  // The string ids of the element's id attribute and tag; -1 for none.
  virtual int32_t GetIdAtom() const;
  virtual int32_t GetTagId() const;
  // Empty for an element without a tag.
  virtual std::string GetTagName() const;
  virtual void SetTagName(std::string_view Name);
  virtual void SetAttr(std::string_view Name, std::string_view Value);
  // The value of the attribute named exactly Name, else Default.
  virtual std::string GetAttr(std::string_view Name, std::string_view Default = {}) const;

  // For the style code: elements of this class declare nothing.
  const TMarroStyle* GetDeclaredStyle() const override;
  const TMarroCssElement* GetCssParent() const override;

  // None for the root and a detached element; not owned.
  TMarroElement* Parent = nullptr;
  // Set by the document on the anonymous table boxes it creates.
  bool Anonymous = false;
  TMarroDocument* Document;
  // In document order; not owned.
  std::vector<TMarroElement*> Children;
};

}  // namespace marro
