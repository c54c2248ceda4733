/*
 * Settles whether a property is answered by the element's own style or its parent's computed
 * record, leaving defaults to the caller.
 */
#include "marro/css/style_element.h"

#include "marro/css/css_properties.h"

namespace marro {

TMarroPropertyRead TMarroStyledElement::ReadProperty(int32_t Id, TMarroPropertyValueKind Kind,
                                                     bool Inherited) const {
  TMarroPropertyRead Result;
  bool Inherit = Inherited;
  if (const TMarroStyle* Style = GetDeclaredStyle()) {
    const TMarroPropertyValue& Value = Style->GetProperty(Id);
    if (Value.Kind == Kind) {
      // Points at the style's own value, so read it before the style changes.
      Result.Declared = &Value;
      return Result;
    }
    if (Value.Kind == pvkInherit) Inherit = true;
  }
  // A non-inherited property declared inherit gets here with Inherit true; on the root both
  // pointers stay null.
  if (Inherit) {
    if (const TMarroStyledElement* Parent = GetCssParent()) Result.Parent = Parent->GetCss();
  }
  return Result;
}

std::optional<std::span<const TMarroCssLength>> TMarroStyledElement::GetLengthListProperty(
    int32_t Id) const {
  if (const TMarroStyle* Style = GetDeclaredStyle()) {
    const TMarroPropertyValue& Value = Style->GetProperty(Id);
    // An inherit marker fails this test too and gives none.
    if (Value.Kind == pvkLengthList) return Value.LengthList();
  }
  return std::nullopt;
}

}  // namespace marro
