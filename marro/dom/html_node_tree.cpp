#include "marro/dom/html_parser.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marro {

namespace {

const std::string kEmptyString;

}  // namespace

TMarroHtmlNode::~TMarroHtmlNode() {
  // Deep trees (and detached ones of any shape) are freed with a work list
  // instead of recursion.
  std::vector<std::unique_ptr<TMarroHtmlNode>> doomed = std::move(Children);
  while (!doomed.empty()) {
    std::unique_ptr<TMarroHtmlNode> node = std::move(doomed.back());
    doomed.pop_back();
    for (std::unique_ptr<TMarroHtmlNode>& child : node->Children)
      doomed.push_back(std::move(child));
    node->Children.clear();
  }
}

TMarroHtmlNode* TMarroHtmlNode::AppendChild(std::unique_ptr<TMarroHtmlNode> child) {
  TMarroHtmlNode* node = child.get();
  node->Parent = this;
  // Room for three children costs no more than room for one (the smallest
  // block the allocator hands out), and spares most elements the regrowth.
  if (Children.capacity() == 0) Children.reserve(3);
  Children.push_back(std::move(child));
  return node;
}

TMarroHtmlNode* TMarroHtmlNode::InsertBefore(std::unique_ptr<TMarroHtmlNode> child,
                                             const TMarroHtmlNode* reference) {
  // The reference is nearly always one of the last children: search from the
  // end.
  for (size_t i = Children.size(); i > 0; --i) {
    if (Children[i - 1].get() == reference) {
      TMarroHtmlNode* node = child.get();
      node->Parent = this;
      Children.insert(Children.begin() + static_cast<ptrdiff_t>(i - 1), std::move(child));
      return node;
    }
  }
  return AppendChild(std::move(child));
}

std::unique_ptr<TMarroHtmlNode> TMarroHtmlNode::RemoveChild(const TMarroHtmlNode* child) {
  for (size_t i = Children.size(); i > 0; --i) {
    if (Children[i - 1].get() == child) {
      std::unique_ptr<TMarroHtmlNode> node = std::move(Children[i - 1]);
      Children.erase(Children.begin() + static_cast<ptrdiff_t>(i - 1));
      node->Parent = nullptr;
      return node;
    }
  }
  return nullptr;
}

void TMarroHtmlNode::MoveChildrenTo(TMarroHtmlNode* target) {
  if (target == nullptr || target == this) return;
  target->Children.reserve(target->Children.size() + Children.size());
  for (std::unique_ptr<TMarroHtmlNode>& child : Children) {
    child->Parent = target;
    target->Children.push_back(std::move(child));
  }
  Children.clear();
}

const std::string& TMarroHtmlNode::GetAttribute(std::string_view attributeName) const {
  for (const TMarroHtmlAttribute& a : Attributes)
    if (a.Name == attributeName) return a.Value;
  return kEmptyString;
}

bool TMarroHtmlNode::HasAttribute(std::string_view attributeName) const {
  for (const TMarroHtmlAttribute& a : Attributes)
    if (a.Name == attributeName) return true;
  return false;
}

std::unique_ptr<TMarroHtmlNode> TMarroHtmlNode::Clone() const {
  auto node = std::make_unique<TMarroHtmlNode>(Kind);
  node->Name = Name;
  node->Text = Text;
  node->Namespace = Namespace;
  node->Attributes = Attributes;
  return node;
}

}  // namespace marro
