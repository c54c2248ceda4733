#include "marro/dom/generated_content.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "marro/base/utf8.h"
#include "marro/css/css_tokenizer.h"
#include "marro/css/style_vars.h"
#include "marro/dom/document.h"
#include "marro/dom/el_image.h"
#include "marro/dom/el_text.h"

namespace marro {

namespace {

bool IsContentBlank(char C) {
  return C == ' ' || C == '\n' || C == '\r' || C == '\t' || C == '\f';
}

std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && IsContentBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsContentBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

std::string LowerAscii(std::string_view Text) {
  std::string lower(Text);
  for (char& c : lower) c = base::ToAsciiLower(c);
  return lower;
}

// The pieces of a function's argument text split at commas outside double
// quotes, each trimmed.
std::vector<std::string> SplitArguments(std::string_view Text) {
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  for (char c : Text) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      pieces.emplace_back(TrimBlanks(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  pieces.emplace_back(TrimBlanks(piece));
  return pieces;
}

bool IsQuoteKeyword(std::string_view Text) {
  return Text == "none" || Text == "normal" || Text == "open-quote" || Text == "close-quote" ||
         Text == "no-open-quote" || Text == "no-close-quote";
}

TMarroElement* CreateBeforeAfterElement(TMarroDocument* Document, bool IsBefore) {
  std::unique_ptr<TMarroElement> element;
  if (IsBefore) {
    element = std::make_unique<TMarroElBefore>(Document);
  } else {
    element = std::make_unique<TMarroElAfter>(Document);
  }
  if (!Document) return element.release();  // the caller's to own; no document frees it
  return Document->AddElement(std::move(element));
}

}  // namespace

void InstallGeneratedContentFactory() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  BeforeAfterFactory = &CreateBeforeAfterElement;
}

std::string ReadCssStringContent(std::string_view Text, size_t& Pos, char Quote) {
  std::string out;
  while (Pos < Text.size()) {
    const char c = Text[Pos];
    if (c == Quote) {
      ++Pos;
      break;
    }
    if (c != '\\') {
      out.push_back(c);
      ++Pos;
      continue;
    }
    ++Pos;
    if (Pos >= Text.size()) break;  // a backslash at the end ends the string
    const char next = Text[Pos];
    if (base::HexDigitValue(next) >= 0) {
      uint32_t value = 0;
      int digits = 0;
      while (Pos < Text.size() && digits < 6 && base::HexDigitValue(Text[Pos]) >= 0) {
        value = value * 16 + static_cast<uint32_t>(base::HexDigitValue(Text[Pos]));
        ++Pos;
        ++digits;
      }
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = 0xFFFD;
      AppendUtf8Char(out, value);
      if (Pos + 1 < Text.size() && Text[Pos] == '\r' && Text[Pos + 1] == '\n') {
        Pos += 2;
      } else if (Pos < Text.size() && IsContentBlank(Text[Pos])) {
        ++Pos;
      }
    } else if (next == '\n' || next == '\r' || next == '\f') {
      ++Pos;
      if (next == '\r' && Pos < Text.size() && Text[Pos] == '\n') ++Pos;
    } else {
      out.push_back(next);
      ++Pos;
    }
  }
  return out;
}

TMarroElBeforeAfterBase::TMarroElBeforeAfterBase(TMarroDocument* ADocument, bool IsBefore)
    : TMarroHtmlTag(ADocument) {
  TagId = IsBefore ? msid__tag_before : msid__tag_after;
}

// The content children go with content_; the document already forgot them
// when it removed this element.
TMarroElBeforeAfterBase::~TMarroElBeforeAfterBase() {
  Children.clear();
}

TMarroElement* TMarroElBeforeAfterBase::AddOwnedChild(std::unique_ptr<TMarroElement> Child) {
  TMarroElement* raw = Child.get();
  content_.push_back(std::move(Child));
  AppendChild(raw);
  return raw;
}

void TMarroElBeforeAfterBase::ClearRenderItems() {
  TMarroHtmlTag::ClearRenderItems();
  for (TMarroElement* child : Children) child->ClearRenderItems();
}

std::string TMarroElBeforeAfterBase::ChildSignature() const {
  std::string signature;
  for (const TMarroElement* child : Children) {
    if (child->IsText()) {
      child->AppendText(signature);
    } else {
      signature += '\x01';
      signature += child->GetAttr("src");
      signature += '\x01';
    }
  }
  return signature;
}

void TMarroElBeforeAfterBase::AddStyle(const TMarroStyle& Style) {
  TMarroHtmlTag::AddStyle(Style);
  const TMarroPropertyValue& value = Style.GetProperty(msid_content);
  std::string text;
  if (value.Kind == pvkString) {
    text = value.Text();
  } else if (value.Kind == pvkTokens) {
    text = std::string(TrimBlanks(SubstituteVarsInText(CssTokensToText(value.Tokens()), this)));
  }
  // attr() content is always rebuilt: the attribute may have changed.
  if (!Children.empty() && text == ContentText &&
      LowerAscii(text).find("attr") == std::string::npos) {
    return;
  }
  BuildContent(text);
}

void TMarroElBeforeAfterBase::BuildContent(std::string_view Text) {
  const std::string oldSignature = ChildSignature();
  std::vector<TMarroElement*> oldChildren = std::move(Children);
  Children.clear();
  std::vector<std::unique_ptr<TMarroElement>> oldContent = std::move(content_);
  content_.clear();

  std::string pending;
  if (!Text.empty() && !IsQuoteKeyword(Text)) {
    std::string name;
    size_t pos = 0;
    while (pos < Text.size()) {
      const char c = Text[pos];
      if (c == '"' || c == '\'') {
        name.clear();
        ++pos;
        AddTextContent(pending, ReadCssStringContent(Text, pos, c));
      } else if (c == '(') {
        const size_t close = Text.find(')', pos + 1);
        const size_t end = close == std::string_view::npos ? Text.size() : close;
        AddFunction(pending, LowerAscii(TrimBlanks(name)), Text.substr(pos + 1, end - pos - 1));
        pos = close == std::string_view::npos ? Text.size() : close + 1;
        name.clear();
      } else {
        name.push_back(c);
        ++pos;
      }
    }
  }

  FlushTextContent(pending);
  if (Children.empty()) {
    // Nothing usable: the old content stays.
    content_ = std::move(oldContent);
    Children = std::move(oldChildren);
    return;
  }
  if (oldChildren.empty() || ChildSignature() != oldSignature) {
    ContentText = Text;
    for (auto& child : oldContent) {
      if (Document) Document->ForgetElement(child.get());
      child->SetParent(nullptr);
      RetiredContent.push_back(std::move(child));
    }
    if (!oldChildren.empty() && Document) Document->InvalidateRenderTree();
    return;
  }
  // Same content as before: keep the old children and what refers to them.
  ContentText = Text;
  Children.clear();
  content_ = std::move(oldContent);
  Children = std::move(oldChildren);
}

// The texts of neighbouring items are joined before they become children:
// "a" counter(c) "b" is one word as it would be written in the page, and a
// long run of counters makes one text run, not a child per counter.
void TMarroElBeforeAfterBase::AddTextContent(std::string& Pending, std::string_view Text) {
  Pending += Text;
}

void TMarroElBeforeAfterBase::FlushTextContent(std::string& Pending) {
  const std::string Text = std::move(Pending);
  Pending.clear();
  size_t wordStart = 0;
  for (size_t i = 0; i <= Text.size(); ++i) {
    const bool atEnd = i == Text.size();
    if (!atEnd && !IsContentBlank(Text[i])) continue;
    if (i > wordStart) {
      AddOwnedChild(
          std::make_unique<TMarroElText>(Text.substr(wordStart, i - wordStart), Document));
    }
    if (!atEnd) AddOwnedChild(std::make_unique<TMarroElSpace>(Text.substr(i, 1), Document));
    wordStart = i + 1;
  }
}

void TMarroElBeforeAfterBase::AddFunction(std::string& Pending, std::string_view Name,
                                          std::string_view Arguments) {
  TMarroElement* owner = GetParent();
  if (Name == "attr") {
    if (!owner) return;
    const std::string value = owner->GetAttr(LowerAscii(TrimBlanks(Arguments)));
    if (!value.empty()) AddTextContent(Pending, value);
  } else if (Name == "counter") {
    const std::vector<std::string> pieces = SplitArguments(Arguments);
    std::string text;
    GetCounterText(text, pieces[0], pieces.size() >= 2 ? pieces[1] : std::string());
    AddTextContent(Pending, text);
  } else if (Name == "counters") {
    std::string text;
    GetCountersText(text, SplitArguments(Arguments));
    AddTextContent(Pending, text);
  } else if (Name == "url") {
    std::string_view address = TrimBlanks(Arguments);
    if (!address.empty() && (address.front() == '"' || address.front() == '\'')) {
      address.remove_prefix(1);
    }
    if (!address.empty() && (address.back() == '"' || address.back() == '\'')) {
      address.remove_suffix(1);
    }
    if (address.empty()) return;
    FlushTextContent(Pending);
    auto image = std::make_unique<TMarroElImage>(Document);
    image->SetTagName("img");
    image->SetAttr("src", address);
    image->SetAttr("style", "display:inline-block");
    AddOwnedChild(std::move(image))->ParseAttributes();
  }
}

}  // namespace marro
