// The ::before and ::after pseudo-elements. A generated element is a real
// child of the element it belongs to (first for ::before, last for ::after),
// so layout and painting treat it like any other child. It builds its own
// children from the `content` value of the rules that reach it: words and
// spaces of quoted strings, attr() values, counter() and counters() texts,
// and url() images.
//
// The generated element is registered with the document, which frees it;
// its content children are not registered: it owns them itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroElBeforeAfterBase : public TMarroHtmlTag {
 public:
  TMarroElBeforeAfterBase(TMarroDocument* ADocument, bool IsBefore);
  ~TMarroElBeforeAfterBase() override;

  void AddStyle(const TMarroStyle& Style) override;
  void ClearRenderItems() override;
  // Frees the content children replaced since the last call; the document
  // calls it once the render tree that may still show them is gone.
  void ClearRetiredContent() { RetiredContent.clear(); }

  // The content value the current children were built from.
  std::string ContentText;
  std::vector<std::unique_ptr<TMarroElement>> RetiredContent;

 private:
  void BuildContent(std::string_view Text);
  // Text items are added to Pending, whose text becomes children when it
  // is flushed.
  static void AddTextContent(std::string& Pending, std::string_view Text);
  void FlushTextContent(std::string& Pending);
  void AddFunction(std::string& Pending, std::string_view Name, std::string_view Arguments);
  TMarroElement* AddOwnedChild(std::unique_ptr<TMarroElement> Child);
  std::string ChildSignature() const;

  // The current content children (in Children too).
  std::vector<std::unique_ptr<TMarroElement>> content_;
};

class TMarroElBefore : public TMarroElBeforeAfterBase {
 public:
  explicit TMarroElBefore(TMarroDocument* ADocument) : TMarroElBeforeAfterBase(ADocument, true) {}
};

class TMarroElAfter : public TMarroElBeforeAfterBase {
 public:
  explicit TMarroElAfter(TMarroDocument* ADocument) : TMarroElBeforeAfterBase(ADocument, false) {}
};

// Installs the element base's ::before/::after factory (once per process).
void InstallGeneratedContentFactory();

// The text of a CSS string that starts after its opening quote at Pos, with
// escapes replaced; Pos ends after the closing quote (or at the end).
std::string ReadCssStringContent(std::string_view Text, size_t& Pos, char Quote);

}  // namespace marro
