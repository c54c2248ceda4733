#include "marro/dom/element.h"

namespace marro {

TMarroElement::TMarroElement(TMarroDocument* ADocument) : Document(ADocument) {}

TMarroElement::~TMarroElement() = default;

bool TMarroElement::AppendChild(TMarroElement*) {
  return false;
}

bool TMarroElement::InsertChildBefore(TMarroElement*, TMarroElement*) {
  return false;
}

bool TMarroElement::RemoveChild(TMarroElement*) {
  return false;
}

int32_t TMarroElement::GetIdAtom() const {
  return -1;
}

int32_t TMarroElement::GetTagId() const {
  return -1;
}

std::string TMarroElement::GetTagName() const {
  return std::string();
}

void TMarroElement::SetTagName(std::string_view) {}

void TMarroElement::SetAttr(std::string_view, std::string_view) {}

std::string TMarroElement::GetAttr(std::string_view, std::string_view Default) const {
  return std::string(Default);
}

const TMarroStyle* TMarroElement::GetDeclaredStyle() const {
  return nullptr;
}

const TMarroCssElement* TMarroElement::GetCssParent() const {
  return Parent;
}

}  // namespace marro
