#include "marro/dom/html_tag.h"

#include <algorithm>

#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"

namespace marro {

TMarroHtmlTag::TMarroHtmlTag(TMarroDocument* ADocument) : TMarroElement(ADocument) {}

TMarroHtmlTag::~TMarroHtmlTag() = default;

bool TMarroHtmlTag::AppendChild(TMarroElement* Child) {
  if (!Child) return false;
  Child->SetParent(this);
  Children.push_back(Child);
  return true;
}

bool TMarroHtmlTag::InsertChildBefore(TMarroElement* Child, TMarroElement* Before) {
  if (!Child) return false;
  if (!Before) return AppendChild(Child);
  const auto It = std::find(Children.begin(), Children.end(), Before);
  if (It == Children.end()) return false;
  Child->SetParent(this);
  Children.insert(It, Child);
  return true;
}

bool TMarroHtmlTag::RemoveChild(TMarroElement* Child) {
  if (!Child || Child->GetParent() != this) return false;
  Child->SetParent(nullptr);
  const auto It = std::find(Children.begin(), Children.end(), Child);
  if (It != Children.end()) Children.erase(It);
  return true;
}

std::string TMarroHtmlTag::GetTagName() const {
  return TagId == -1 ? std::string() : StringIdToName(TagId);
}

void TMarroHtmlTag::SetTagName(std::string_view Name) {
  TagId = NameToStringId(LowerCaseAscii(Name));
}

void TMarroHtmlTag::SetAttr(std::string_view Name, std::string_view Value) {
  Attributes[std::string(Name)] = std::string(Value);
  const std::string Lower = LowerCaseAscii(Name);
  if (Lower == "class") {
    ClassNames.clear();
    ClassAtoms.clear();
    SplitString(Value, ClassNames, kCssWhitespace, {}, "\"");
    for (const std::string& ClassName : ClassNames) ClassAtoms.push_back(InternStringId(ClassName));
    std::sort(ClassAtoms.begin(), ClassAtoms.end());
  } else if (Lower == "id") {
    IdAtom = InternStringId(Value);
  }
}

std::string TMarroHtmlTag::GetAttr(std::string_view Name, std::string_view Default) const {
  const auto It = Attributes.find(std::string(Name));
  return It == Attributes.end() ? std::string(Default) : It->second;
}

}  // namespace marro
