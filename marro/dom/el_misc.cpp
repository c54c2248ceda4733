/*
 * Gives assorted HTML elements their special behaviour. Legacy attributes become declared style
 * properties in the DeclareHints methods, while link, title, base and style hand their content to
 * the container or the document when their attributes are parsed. Script and style take in their
 * children through AppendChild instead of showing them, so a style element needs its text and
 * media before ParseAttributes runs.
 */
#include "marro/dom/el_misc.h"

#include <charconv>

#include "base/ascii.h"
#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/dom/document.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

// The whole text as a decimal integer with an optional sign.
bool WholeInteger(std::string_view Text, int32_t& Value) {
  const char* Begin = Text.data();
  const char* End = Begin + Text.size();
  if (Begin != End && *Begin == '+') ++Begin;
  // from_chars accepts a minus but no plus, hence the skip above. The end test rejects trailing
  // text, yet "12px" still writes 12 to Value before failing, so callers must reset Value when
  // this returns false.
  const auto Result = std::from_chars(Begin, End, Value);
  return Begin != End && Result.ec == std::errc() && Result.ptr == End;
}

void AddText(TMarroHtmlTag& Tag, int32_t PropId, std::string_view Text) {
  Tag.DeclaredStyle.AddPropertyText(PropId, Text, std::string(), false);
}

}  // namespace

void TMarroElBody::DeclareHints() {
  SetLegacyColorAttr(msid_background_color, GetAttr("bgcolor"));
  SetLegacyColorAttr(msid_color, GetAttr("text"));
}

void TMarroElBody::ComputeStyles(bool Recurse) {
  TMarroHtmlTag::ComputeStyles(Recurse);
  // Runs after the base call because it reads the style just computed. A nonzero overflow stays on
  // the body only if the parent has one too; a body without a parent keeps its own.
  if (Css->Overflow != 0 && Parent && Parent->GetCss()->Overflow == 0)
    GetCssWritable().Overflow = 0;
}

void TMarroElDiv::DeclareHints() {
  if (HasAttr("align")) SetAlignAttr(GetAttr("align"));
}

void TMarroElPara::DeclareHints() {
  if (HasAttr("align")) SetAlignAttr(GetAttr("align"));
}

void TMarroElFont::DeclareHints() {
  SetLegacyColorAttr(msid_color, GetAttr("color"));
  if (HasAttr("face")) AddText(*this, msid_font_family, GetAttr("face"));
  if (HasAttr("size")) {
    const std::string Size = GetAttr("size");
    int32_t N = 0;
    // A signed size is relative to 3: "+1" gives 4, "large", and "-2" gives 1, "x-small".
    // Unreadable text counts as no change, so "+x" gives 3, "medium".
    if (!Size.empty() && (Size[0] == '+' || Size[0] == '-')) {
      if (!WholeInteger(Size, N)) N = 0;
      N += 3;
    } else if (!WholeInteger(Size, N)) {
      N = 3;
    }
    static constexpr const char* kSizes[] = {"x-small", "small",   "medium",
                                             "large",   "x-large", "xx-large"};
    // Clamps to the table: 1 and below take the first entry, 6 and above the last, and those
    // between use N - 1.
    AddText(*this, msid_font_size, kSizes[N <= 1 ? 0 : N >= 6 ? 5 : N - 1]);
  }
}

void TMarroElLink::ParseAttributes() {
  const std::string Href = GetAttr("href");
  bool Handled = false;
  if (base::SameTextAscii(GetAttr("rel"), "stylesheet") && !Href.empty()) {
    const std::string Media = GetAttr("media");
    std::string Text;
    std::string BaseUrl;
    if (TMarroContainer* Container = GetContainer()) Container->ImportCss(Text, Href, BaseUrl);
    // Only a sheet that yielded text counts as handled. If the import comes back empty, the
    // element goes to the container's Link like any other kind of link.
    if (!Text.empty()) {
      if (Document) Document->AddCssText(Text, BaseUrl, Media);
      Handled = true;
    }
  }
  if (!Handled) {
    if (TMarroContainer* Container = GetContainer()) Container->Link(Document, this);
  }
  TMarroHtmlTag::ParseAttributes();
}

void TMarroElTitle::ParseAttributes() {
  std::string Text;
  AppendText(Text);
  if (TMarroContainer* Container = GetContainer()) Container->SetCaption(Text);
  TMarroHtmlTag::ParseAttributes();
}

void TMarroElOl::DeclareHints() {
  const std::string Type = GetAttr("type");
  // Case matters here, as "a" and "A" name different styles; the unordered list lowers its type
  // first. An unknown type declares nothing, so other style rules decide.
  const char* Style = Type == "1"   ? "decimal"
                      : Type == "a" ? "lower-alpha"
                      : Type == "A" ? "upper-alpha"
                      : Type == "i" ? "lower-roman"
                      : Type == "I" ? "upper-roman"
                                    : nullptr;
  if (Style) AddText(*this, msid_list_style_type, Style);
  if (HasAttr("align")) SetAlignAttr(GetAttr("align"));
}

void TMarroElUl::DeclareHints() {
  const std::string Type = LowerCaseAscii(GetAttr("type"));
  if (Type == "disc" || Type == "circle" || Type == "square")
    AddText(*this, msid_list_style_type, Type);
  if (HasAttr("align")) SetAlignAttr(GetAttr("align"));
}

void TMarroElHr::DeclareHints() {
  const std::string Color = NormalizeLegacyColor(GetAttr("color"));
  const std::string Size = GetAttr("size");
  const std::string Width = GetAttr("width");
  const bool NoShade = HasAttr("noshade");
  if (NoShade || !Color.empty()) AddText(*this, msid_border_style, "solid");
  if (!Color.empty()) {
    AddText(*this, msid_border_color, Color);
    AddText(*this, msid_background_color, Color);
  }
  if (!Size.empty()) {
    int32_t N = -1;
    // Set back to -1 on failure because a partly numeric text such as "5px" would leave 5 in N.
    if (!WholeInteger(TrimChars(Size, kCssWhitespace), N)) N = -1;
    if (N > 0) {
      // Two pixels of the size are left to the top and bottom borders: "5" gives a height of 3,
      // and "2" gives 0.
      SetPxFromIntAttr(msid_height, std::to_string(N > 2 ? N - 2 : 0));
      // Size 1 has no room for both borders, so the bottom one is dropped when the rule is drawn
      // solid.
      if (N == 1 && (NoShade || !Color.empty())) SetPxFromIntAttr(msid_border_bottom_width, "0");
    }
  }
  if (!Width.empty()) SetLengthAttr(msid_width, Width);
}

void TMarroElBase::ParseAttributes() {
  const std::string Href = GetAttr("href");
  if (!Href.empty()) {
    if (TMarroContainer* Container = GetContainer()) Container->SetBaseUrl(Href);
  }
  TMarroHtmlTag::ParseAttributes();
}

bool TMarroElScript::AppendChild(TMarroElement* Child) {
  // Takes the child's text at once and does not store the child, but still reports it as accepted.
  if (Child) Child->AppendText(Text);
  return true;
}

int32_t TMarroElScript::GetTagId() const {
  static const int32_t kScript = NameToStringId("script");
  return kScript;
}

std::unique_ptr<TMarroRenderItem> TMarroElScript::CreateRenderItem(TMarroRenderItem*) {
  return nullptr;
}

std::unique_ptr<TMarroRenderItem> TMarroElComment::CreateRenderItem(TMarroRenderItem*) {
  return nullptr;
}

bool TMarroElStyle::AppendChild(TMarroElement* Child) {
  // Refuses anything but text. Accepted children are kept as pointers and read later in
  // ParseAttributes, so they must live until then.
  if (!Child || !Child->IsText()) return false;
  TextChildren.push_back(Child);
  return true;
}

int32_t TMarroElStyle::GetTagId() const {
  static const int32_t kStyle = NameToStringId("style");
  return kStyle;
}

void TMarroElStyle::SetAttr(std::string_view Name, std::string_view Value) {
  // Other attributes are dropped, as the base SetAttr is not called.
  if (base::SameTextAscii(Name, "media")) Media = Value;
}

void TMarroElStyle::ParseAttributes() {
  std::string Text;
  for (const TMarroElement* Child : TextChildren) Child->AppendText(Text);
  if (!Text.empty() && Document) Document->AddCssText(Text, std::string(), Media);
}

void TMarroElStyle::ComputeStyles(bool) {
  // The base computation is skipped, so no style rule can make the element visible.
  Css->Display = mdNone;
}

}  // namespace marro
