// What the style-sheet code asks of an element of the document tree. The
// document model's element classes implement it (the element base answers for
// every element; HTML element objects add their declared style), so that this
// library never depends on the document model.
#pragma once

#include <cstdint>

#include "marro/css/css_tokenizer.h"

namespace marro {

class TMarroStyle;

class TMarroCssElement {
 public:
  TMarroCssElement() = default;
  TMarroCssElement(const TMarroCssElement&) = delete;
  TMarroCssElement& operator=(const TMarroCssElement&) = delete;
  virtual ~TMarroCssElement() = default;

  // The declared style of an HTML element object (the only elements that
  // hold custom properties); none for every other kind of element.
  virtual const TMarroStyle* GetDeclaredStyle() const = 0;
  // The parent element; none for the root and a detached element.
  virtual const TMarroCssElement* GetCssParent() const = 0;

  // The token list of the custom property Id as declared on this element
  // or, when it declares none (or only an inherit marker), on the nearest
  // ancestor that does, going up while the ancestors are HTML element
  // objects. Tokens is the declared list itself (it may be empty); false,
  // with Tokens none, when no element declares the property.
  bool GetCustomProperty(int32_t Id, const TMarroCssTokenList*& Tokens) const;
};

}  // namespace marro
