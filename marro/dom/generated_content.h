// The ::before and ::after pseudo-elements. A generated element is a real
// child of the element it belongs to (first for ::before, last for ::after),
// so layout and painting treat it like any other child. It builds its own
// children from the `content` value of the rules that reach it: words and
// spaces of quoted strings, attr() values, counter() and counters() texts,
// and url() images.
//
// Counters are read while the rules are applied, in document order. A
// content value without var() is built as its rule is applied. One with
// var() reads custom properties that rules applied later may still set, on
// the generated element or on the element it belongs to, so it is built
// once all of that element's rules of the pass are applied, and checked
// again once the style is computed (the style attributes and the later
// passes may have changed what var() gives): a content that changed then
// is built again, its counters showing the values read before.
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
  void OwnerRulesApplied() override;
  void ComputeStyles(bool Recurse) override;
  void ClearRenderItems() override;
  // Frees the content children replaced since the last call; the document
  // calls it once the render tree that may still show them is gone.
  void ClearRetiredContent() { RetiredContent.clear(); }

  // The content value the current children were built from.
  std::string ContentText;
  std::vector<std::unique_ptr<TMarroElement>> RetiredContent;

 private:
  // The counter values read by the content built last.
  struct TCounterReads;

  // Builds the content of Text unless it gives the items the children were
  // built from (attr() content is always built: the attribute may have
  // changed). A build while rules are applied reads the counters afresh;
  // one after reads those the children were built from where it can.
  void UpdateContent(std::string_view Text, bool FreshCounters);
  void BuildContent(std::string_view Text, bool FreshCounters);
  // A counter's value, and the values counters() shows, as the content
  // built last read them, else as they are now (and kept).
  int32_t ReadCounter(int32_t Id);
  const std::vector<int32_t>& ReadCounterList(int32_t Id);
  // Text items are added to Pending, whose text becomes children when it
  // is flushed.
  static void AddTextContent(std::string& Pending, std::string_view Text);
  void FlushTextContent(std::string& Pending);
  void AddFunction(std::string& Pending, std::string_view Name, std::string_view Arguments);
  TMarroElement* AddOwnedChild(std::unique_ptr<TMarroElement> Child);
  std::string ChildSignature() const;

  // The current content children (in Children too).
  std::vector<std::unique_ptr<TMarroElement>> content_;
  // None until content with var() reads a counter.
  std::unique_ptr<TCounterReads> counterReads_;
  // A content value with var() came in the rules being applied.
  bool contentPending_ = false;
  // One came in any rules: the content is checked once the style is
  // computed, and keeps the counter values it read.
  bool contentVar_ = false;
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
