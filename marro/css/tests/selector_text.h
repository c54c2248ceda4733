// Test helper: writes a parsed selector back as selector text, from the object
// model alone, so that tests can compare what was understood with what was
// written.
#pragma once

#include <string>

#include "marro/base/string_id.h"
#include "marro/css/css_selector.h"

namespace csstest {

std::string SelectorText(const marro::TMarroCssSelector& Selector);

inline std::string SelectorListText(const marro::TMarroCssSelectorList& List) {
  std::string Out;
  for (const auto& Selector : List) {
    if (!Out.empty()) Out += ", ";
    Out += SelectorText(*Selector);
  }
  return Out;
}

inline std::string AnPlusBText(int32_t A, int32_t B) {
  std::string Out = std::to_string(A) + "n";
  if (B >= 0) Out += "+";
  return Out + std::to_string(B);
}

inline std::string NamespaceText(int32_t NamespaceId) {
  if (NamespaceId == marro::EmptyStringId) return {};
  return (NamespaceId == marro::StarStringId ? std::string("*")
                                             : marro::StringIdToName(NamespaceId)) +
         "|";
}

inline std::string PartText(const marro::TMarroAttrSelector& Part) {
  using namespace marro;
  const std::string& Name = StringIdToName(Part.NameId);
  switch (Part.Kind) {
    case askClass:
      return "." + Name;
    case askId:
      return "#" + Name;
    case askAttribute: {
      std::string Out = "[" + NamespaceText(Part.NamespaceId) + Name;
      if (Part.Operator != 0) {
        if (Part.Operator != '=') Out += static_cast<char>(Part.Operator);
        Out += "=\"" + std::string(Part.Value) + "\"";
        if (Part.CaseInsensitive) Out += " i";
      }
      return Out + "]";
    }
    case askPseudoElement:
      return "::" + Name;
    default:
      break;
  }
  std::string Out = ":" + std::string(Part.IsWhere ? "where" : Name);
  if (Part.NameId == msid_lang) return Out + "(" + std::string(Part.Value) + ")";
  const bool Nth = Part.NameId >= msid_nth_child && Part.NameId <= msid_nth_last_of_type;
  if (Nth) {
    Out += "(" + AnPlusBText(Part.A, Part.B);
    if (Part.Nested) Out += " of " + SelectorListText(*Part.Nested);
    return Out + ")";
  }
  if (Part.Nested) Out += "(" + SelectorListText(*Part.Nested) + ")";
  return Out;
}

inline std::string CompoundText(const marro::TMarroCompoundSelector& Compound) {
  std::string Out = NamespaceText(Compound.NamespaceId);
  if (Compound.TagId != marro::StarStringId)
    Out += marro::StringIdToName(Compound.TagId);
  else if (Compound.Parts.empty() || !Out.empty())
    Out += "*";
  for (const auto& Part : Compound.Parts) Out += PartText(*Part);
  return Out;
}

inline std::string SelectorText(const marro::TMarroCssSelector& Selector) {
  std::string Out;
  if (Selector.Left) {
    Out = SelectorText(*Selector.Left);
    Out += Selector.Combinator == ' ' ? std::string(" ")
                                      : std::string(" ") + char(Selector.Combinator) + " ";
  }
  return Out + CompoundText(*Selector.Right);
}

inline std::string SpecificityText(const marro::TMarroSpecificity& S) {
  return "(" + std::to_string(S.C0) + "," + std::to_string(S.C1) + "," + std::to_string(S.C2) +
         "," + std::to_string(S.C3) + ")";
}

}  // namespace csstest
