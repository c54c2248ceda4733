// Telling SVG text from other text, and loading it into a renderer.
#include <sstream>

#include "base/ascii.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

using svg_internal::Trim;

namespace {

// Characters that entity values may add to a document in all; it keeps
// entities that refer to each other from growing the text without end.
constexpr size_t kEntityGrowthBudget = 1048576;

// IsSvgBuffer passes on at most this many bytes, so the root tag has to begin within them to be
// recognised there.
constexpr size_t kSniffLimit = 4096;

// Position after the ">" that closes the declaration at Pos ("<!..."),
// skipping quoted text, comments and bracketed sections; npos at the end.
size_t SkipDeclaration(std::string_view Text, size_t Pos) {
  // Counts open square brackets, because a ">" inside the internal subset does not end the
  // declaration. In <!DOCTYPE svg [<!ENTITY a "b">]> the first ">" is met at depth 1 and passed
  // over; the last one is met at depth 0 and ends the scan.
  int32_t depth = 0;
  size_t i = Pos + 2;
  while (i < Text.size()) {
    const char c = Text[i];
    // A quoted value is jumped over whole, so brackets and ">" inside it do not count. An unclosed
    // quote gives npos, which IsSvgContent answers with false.
    if (c == '"' || c == '\'') {
      const size_t end = Text.find(c, i + 1);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 1;
      continue;
    }
    // Comments are skipped as a unit, since an apostrophe in their prose would otherwise open a
    // quoted text.
    if (Text.substr(i, 4) == "<!--") {
      const size_t end = Text.find("-->", i + 4);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 3;
      continue;
    }
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      // A stray "]" is ignored, so the depth never goes below zero.
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

// Value is the raw text between the quotes; references to other entities in it are still
// unexpanded.
struct TEntity {
  std::string Name;
  std::string Value;
};

// The internal general entities with a quoted value, in declaration order.
std::vector<TEntity> ReadEntities(std::string_view Subset) {
  std::vector<TEntity> entities;
  static constexpr std::string_view kKeyword = "<!ENTITY";
  // The cast keeps bytes above 127, as in UTF-8 names, from counting as blanks where char is
  // signed.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) < '!'; };
  size_t pos = 0;
  while ((pos = Subset.find(kKeyword, pos)) != std::string_view::npos) {
    size_t i = pos + kKeyword.size();
    while (i < Subset.size() && blank(Subset[i])) ++i;
    const size_t nameStart = i;
    while (i < Subset.size() && !blank(Subset[i]) && Subset[i] != '"' && Subset[i] != '\'') ++i;
    const std::string_view name = Subset.substr(nameStart, i - nameStart);
    while (i < Subset.size() && blank(Subset[i])) ++i;
    // Only a quote directly after the name marks an internal entity. In <!ENTITY logo SYSTEM "a">
    // an S follows the name, and in <!ENTITY % p "v"> the name read is "%" and a p follows, so
    // both are passed over.
    if (i >= Subset.size() || (Subset[i] != '"' && Subset[i] != '\'')) {
      pos += 1;  // an external or parameter entity
      continue;
    }
    const size_t end = Subset.find(Subset[i], i + 1);
    // An unclosed value ends the reading; the entities found before it are kept.
    if (end == std::string_view::npos) break;
    if (!name.empty())
      entities.push_back({std::string(name), std::string(Subset.substr(i + 1, end - i - 1))});
    // Going on behind the closing quote keeps a keyword inside the value from being read as a
    // declaration.
    pos = end + 1;
  }
  return entities;
}

// Zero stands for "not given": empty and percentage sizes return it, and LoadFromText then works
// the size out from other values.
float ReadRootSize(const TDOMElement* Root, std::string_view Name) {
  const std::string text(Trim(Root->GetAttributeAnsi(Name)));
  if (text.empty() || text.back() == '%') return 0;
  return TMarroSvgRenderer::ParseLength(text);
}

}  // namespace

// Walks over blanks, processing instructions, comments and declarations until the first element,
// whose name decides the answer. Text that is cut off inside one of these gives false.
bool IsSvgContent(std::string_view Text) {
  if (Text.size() < 4) return false;
  size_t pos = Text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (pos < Text.size()) {
    while (pos < Text.size() && static_cast<unsigned char>(Text[pos]) < 33) ++pos;
    if (pos + 4 <= Text.size() && Text[pos] == '<' &&
        base::StartsWithNoCase(Text.substr(pos + 1), "svg"))
      return true;
    // The blank loop stops at the end of the text at the latest, so the subtraction cannot wrap
    // around.
    if (Text.size() - pos < 2 || Text[pos] != '<') return false;
    size_t next;
    if (Text[pos + 1] == '?') {
      next = Text.find("?>", pos + 2);
      if (next != std::string_view::npos) next += 2;
    } else if (Text.substr(pos, 4) == "<!--") {
      // Comments need their own branch before the "!" one: SkipDeclaration starts two characters
      // in, would miss the opening mark and would stumble over quotes in the comment.
      next = Text.find("-->", pos + 4);
      if (next != std::string_view::npos) next += 3;
    } else if (Text[pos + 1] == '!') {
      next = SkipDeclaration(Text, pos);
    } else {
      return false;  // another element comes first
    }
    if (next == std::string_view::npos) return false;
    pos = next;
  }
  return false;
}

// The size is tested before the cast, as a negative one would turn into a huge size_t.
bool IsSvgBuffer(const void* Data, int32_t Size) {
  if (!Data || Size < 1) return false;
  const size_t size = std::min(static_cast<size_t>(Size), kSniffLimit);
  return IsSvgContent(std::string_view(static_cast<const char*>(Data), size));
}

// Replaces references behind the DOCTYPE, one entity after another in declaration order. With a =
// "1&b;" declared before b = "2", "&a;" becomes "1&b;" in the first pass and "12" in the second.
// Text up to DoctypeEnd is left alone, so the caller's positions stay valid.
void TMarroSvgRenderer::ExpandEntities(std::string& Text, size_t DoctypeStart, size_t DoctypeEnd) {
  const size_t open = Text.find('[', DoctypeStart);
  if (open == std::string::npos || open >= DoctypeEnd) return;
  const size_t close = Text.find(']', open + 1);
  if (close == std::string::npos || close >= DoctypeEnd) return;
  const std::vector<TEntity> entities =
      ReadEntities(std::string_view(Text).substr(open + 1, close - open - 1));
  size_t growth = 0;
  for (const TEntity& entity : entities) {
    const std::string reference = "&" + entity.Name + ";";
    // One pass per entity that copies the text once: inserted values are not
    // scanned again for this entity.
    std::string expanded;
    size_t copied = 0;
    size_t pos = DoctypeEnd + 1;
    bool budgetSpent = false;
    while ((pos = Text.find(reference, pos)) != std::string::npos) {
      // Tested before inserting, and counted over all entities together. A value of 600000
      // characters goes in once; a second time would make 1200000 and stops the expansion.
      if (growth + entity.Value.size() > kEntityGrowthBudget) {
        budgetSpent = true;
        break;
      }
      growth += entity.Value.size();
      expanded.append(Text, copied, pos - copied);
      expanded += entity.Value;
      pos += reference.size();
      copied = pos;
    }
    // Without a replacement the text is left untouched. After a spent budget the rest is still
    // appended, with its remaining references unexpanded.
    if (copied > 0) {
      expanded.append(Text, copied, std::string::npos);
      Text = std::move(expanded);
    }
    if (budgetSpent) return;
  }
}

// Both sizes are zero whenever this returns false. Null or empty input returns before Clear and so
// leaves the loaded document alone.
bool TMarroSvgRenderer::LoadFromText(const char* Text, int32_t Length, float& Width,
                                     float& Height) {
  Width = 0;
  Height = 0;
  if (!Text || Length < 1) return false;
  Clear();
  std::string text(Text, static_cast<size_t>(Length));

  const size_t doctype = text.find("<!DOCTYPE");
  if (doctype != std::string::npos) {
    size_t end = doctype + 9;
    while (end < text.size() && text[end] != '>') {
      if (text[end] == '[') {
        // Jumps to the "]" so that the ">" of an entity declaration does not end the DOCTYPE. If
        // there is none, end becomes npos and the text is parsed as it stands.
        end = text.find(']', end);
        if (end == std::string::npos) break;
      }
      ++end;
    }
    if (end < text.size()) {
      ExpandEntities(text, doctype, end);
      // Has to follow the expansion, which reads the entity values from the declaration removed
      // here.
      text.erase(doctype, end - doctype + 1);
    }
  }

  std::istringstream stream(std::move(text));
  std::unique_ptr<TXMLDocument> document = ReadXmlDocument(&stream);
  if (!document || !document->DocumentElement) return false;
  // Points into the document, and stays valid when ownership moves to the Document member below.
  TDOMElement* root = document->DocumentElement.get();

  ParseViewBox(root->GetAttributeAnsi("viewBox"), ViewBoxX, ViewBoxY, ViewBoxWidth, ViewBoxHeight);
  float w = ReadRootSize(root, "width");
  float h = ReadRootSize(root, "height");
  // Must be set before the sizes are completed: it records whether the root itself gave both.
  IntrinsicSize = w > 0 && h > 0;
  OverflowVisible = base::ToAsciiLower(Trim(root->GetAttributeAnsi("overflow"))) != "hidden";

  // The size the document asks for, completed from the view box and the
  // 300 x 150 default of replaced elements (CSS 2.1 section 10.3.2).
  float& vw = ViewBoxWidth;
  // References to the members, so the last two fallbacks below change the view box itself.
  float& vh = ViewBoxHeight;
  // The missing side follows the view box ratio: a 200 x 100 view box with height 50 gives width
  // 100. The negated tests also catch values that are not numbers.
  if (!(w > 0) && h > 0 && vw > 0 && vh > 0) w = vw * h / vh;
  if (!(h > 0) && w > 0 && vw > 0 && vh > 0) h = vh * w / vw;
  if (!(w > 0) && vw > 0) w = vw;
  if (!(h > 0) && vh > 0) h = vh;
  // With one side known and no view box to help, the result is square. The 300 x 150 default is
  // thus reached only when neither side is known.
  if (!(w > 0) && h > 0) w = h;
  if (!(h > 0) && w > 0) h = w;
  if (!(w > 0)) w = 300;
  if (!(h > 0)) h = 150;
  // By now w and h are above zero, so the view box sizes are too, and can be divided by.
  if (!(vw > 0)) vw = w;
  if (!(vh > 0)) vh = h;

  const TMarroSvgState defaults = LoadingDefaults();
  RootState = defaults;
  Language = "en";
  Document = std::move(document);
  Root = root;
  CollectDefinitions(Root);
  PrepareAnimations();
  // The color held in DefaultState outlives the reset to the loading defaults, and is what the
  // root's state is computed from.
  const TMarroWebColor currentColor = DefaultState.Color;
  DefaultState = defaults;
  DefaultState.Color = currentColor;
  ComputeState(RootState, Root, DefaultState);
  Width = w;
  Height = h;
  return true;
}

}  // namespace marro
