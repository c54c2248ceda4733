// The element of every HTML, SVG and MathML tag, and the base of the element
// classes with behaviour of their own. On top of the element base it holds
// the tag identity, the attributes, the class list and id, the pseudo-classes
// that hold now, and the declared style into which matching rules, the
// presentational attributes and the "style" attribute are merged (the custom
// properties var() reads live there too).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "marro/css/style.h"
#include "marro/dom/element.h"

namespace marro {

class TMarroHtmlTag : public TMarroElement {
 public:
  explicit TMarroHtmlTag(TMarroDocument* ADocument = nullptr);
  ~TMarroHtmlTag() override;

  // False for none. The child's parent becomes this element.
  bool AppendChild(TMarroElement* Child) override;
  // With no Before the same as AppendChild; false when Before is not a child.
  bool InsertChildBefore(TMarroElement* Child, TMarroElement* Before) override;
  // False unless Child is a child of this element; the child is detached,
  // not freed.
  bool RemoveChild(TMarroElement* Child) override;

  int32_t GetIdAtom() const override { return IdAtom; }
  int32_t GetTagId() const override { return TagId; }
  std::string GetTagName() const override;
  // The tag id of Name lower-cased in ASCII.
  void SetTagName(std::string_view Name) override;
  // Stores Value under Name; class and id (any case) also fill the class
  // lists and the id atom.
  void SetAttr(std::string_view Name, std::string_view Value) override;
  std::string GetAttr(std::string_view Name, std::string_view Default = {}) const override;

  const TMarroStyle* GetDeclaredStyle() const override { return &DeclaredStyle; }

  // The lower-cased tag name's string id; -1 for an anonymous box.
  int32_t TagId = -1;
  // The id attribute's value, interned as written; -1 when there is none.
  int32_t IdAtom = -1;
  // The class names in attribute order, and their string ids (interned as
  // written) sorted ascending for searching by bisection.
  std::vector<std::string> ClassNames;
  std::vector<int32_t> ClassAtoms;
  TMarroStyle DeclaredStyle;
  // Every attribute as set, names kept exactly.
  std::unordered_map<std::string, std::string> Attributes;
  // String ids of the state pseudo-classes that hold now.
  std::vector<int32_t> PseudoClasses;
};

}  // namespace marro
