#include "marro/dom/generated_content.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/ascii.h"
#include "marro/base/string_id.h"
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

// "attr" occurs, the letters in either case.
bool MentionsAttr(std::string_view Text) {
  for (size_t i = 0; i + 4 <= Text.size(); ++i) {
    if (base::ToAsciiLower(Text[i]) == 'a' && base::ToAsciiLower(Text[i + 1]) == 't' &&
        base::ToAsciiLower(Text[i + 2]) == 't' && base::ToAsciiLower(Text[i + 3]) == 'r')
      return true;
  }
  return false;
}

bool IsContentWordChar(char C) {
  return !IsContentBlank(C) && C != '(' && C != ')' && C != ',' && C != '"' && C != '\'';
}

// A and B give the same content items: they differ at most in blanks
// outside strings that stand beside a parenthesis, comma or quote, or in how
// many blanks stand together there. The substitution of var() while rules
// are applied and the one of the computed style put blanks between the
// tokens they insert differently.
bool SameContentItems(std::string_view A, std::string_view B) {
  size_t i = 0, j = 0;
  char quote = 0;
  // The last character outside blanks, 0 at the start.
  char previous = 0;
  for (;;) {
    const bool endA = i == A.size(), endB = j == B.size();
    if (!endA && !endB && A[i] == B[j] && (quote != 0 || !IsContentBlank(A[i]))) {
      const char c = A[i];
      ++i;
      ++j;
      if (quote != 0) {
        if (c == '\\') {
          // The escaped character is copied as it is.
          if (i == A.size() || j == B.size()) return i == A.size() && j == B.size();
          if (A[i++] != B[j++]) return false;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      }
      previous = c;
      continue;
    }
    if (endA && endB) return true;
    if (quote != 0) return false;
    // Blanks on either side, or a difference.
    const size_t blankStartA = i, blankStartB = j;
    while (i < A.size() && IsContentBlank(A[i])) ++i;
    while (j < B.size() && IsContentBlank(B[j])) ++j;
    const bool blanksA = i > blankStartA, blanksB = j > blankStartB;
    if (!blanksA && !blanksB) return false;
    if (i == A.size() || j == B.size()) return i == A.size() && j == B.size();
    if (A[i] != B[j]) return false;
    // A blank on one side only separates two words there.
    if (blanksA != blanksB && previous != 0 && IsContentWordChar(previous) &&
        IsContentWordChar(A[i]))
      return false;
  }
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

struct TMarroElBeforeAfterBase::TCounterReads {
  // By name id: counter()'s value, and the values counters() shows
  // (innermost first).
  TMarroCounterAmounts Values;
  std::unordered_map<int32_t, std::vector<int32_t>> Lists;
};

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
  if (value.Kind == pvkTokens) {
    contentPending_ = true;
    contentVar_ = true;
  } else if (value.Kind == pvkString && !contentPending_) {
    UpdateContent(value.Text(), true);
  }
}

void TMarroElBeforeAfterBase::OwnerRulesApplied() {
  if (!contentPending_) return;
  contentPending_ = false;
  // The value the cascade chose so far, which may be one without var().
  const TMarroPropertyValue& value = DeclaredStyle.GetProperty(msid_content);
  if (value.Kind == pvkString) {
    UpdateContent(value.Text(), true);
  } else if (value.Kind == pvkTokens) {
    UpdateContent(TrimBlanks(SubstituteVarsInText(CssTokensToText(value.Tokens()), this)), true);
  }
}

void TMarroElBeforeAfterBase::ComputeStyles(bool Recurse) {
  // Content still pending came from rules that matched this element itself,
  // which no pass of its owner follows: the check below builds it.
  contentPending_ = false;
  TMarroHtmlTag::ComputeStyles(false);
  if (contentVar_) {
    // The declared style is complete now and its var() substituted; a value
    // whose substitution failed is still tokens, and shows what was there.
    const TMarroPropertyValue& value = DeclaredStyle.GetProperty(msid_content);
    if (value.Kind == pvkString) UpdateContent(value.Text(), false);
  }
  if (Recurse) ComputeChildStyles();
}

void TMarroElBeforeAfterBase::UpdateContent(std::string_view Text, bool FreshCounters) {
  if (!Children.empty() && SameContentItems(Text, ContentText) && !MentionsAttr(Text)) return;
  BuildContent(Text, FreshCounters);
}

int32_t TMarroElBeforeAfterBase::ReadCounter(int32_t Id) {
  if (!counterReads_) counterReads_ = std::make_unique<TCounterReads>();
  if (const int32_t* read = counterReads_->Values.Find(Id)) return *read;
  TMarroElement* counterOwner = nullptr;
  int32_t value = 0;
  FindCounter(Id, counterOwner, value);
  counterReads_->Values[Id] = value;
  return value;
}

const std::vector<int32_t>& TMarroElBeforeAfterBase::ReadCounterList(int32_t Id) {
  if (!counterReads_) counterReads_ = std::make_unique<TCounterReads>();
  const auto [read, added] = counterReads_->Lists.try_emplace(Id);
  if (added) GetCounterValues(Id, read->second);
  return read->second;
}

void TMarroElBeforeAfterBase::BuildContent(std::string_view Text, bool FreshCounters) {
  const std::string oldSignature = ChildSignature();
  std::vector<TMarroElement*> oldChildren = std::move(Children);
  Children.clear();
  std::vector<std::unique_ptr<TMarroElement>> oldContent = std::move(content_);
  content_.clear();
  std::unique_ptr<TCounterReads> oldCounterReads;
  if (FreshCounters) oldCounterReads = std::move(counterReads_);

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
    // Nothing usable: the old content stays, with the counters it read.
    content_ = std::move(oldContent);
    Children = std::move(oldChildren);
    if (FreshCounters) counterReads_ = std::move(oldCounterReads);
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
    const std::string style = pieces.size() >= 2 ? pieces[1] : std::string();
    std::string text;
    if (contentVar_) {
      CounterToText(text, ReadCounter(NameToStringId(pieces[0])), style);
    } else {
      GetCounterText(text, pieces[0], style);
    }
    AddTextContent(Pending, text);
  } else if (Name == "counters") {
    const std::vector<std::string> pieces = SplitArguments(Arguments);
    std::string text;
    if (!contentVar_) {
      GetCountersText(text, pieces);
    } else if (pieces.size() >= 2) {
      CountersToText(text, ReadCounterList(NameToStringId(pieces[0])), pieces);
    }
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
