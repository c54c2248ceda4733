// What the tree builder knows about element names: the codes of the names
// the tree-construction rules mention with their categories, and the small
// helpers the insertion modes share. Internal to the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "marro/dom/html_parser.h"

namespace marro {

#define MARRO_HTML_TAGS(X)                                             \
  X(tgA, "a", kFormatting)                                             \
  X(tgAddress, "address", kSpecial)                                    \
  X(tgAnnotationXml, "annotation-xml", kSpecial | kMathScope)          \
  X(tgApplet, "applet", kSpecial | kHtmlScope)                         \
  X(tgArea, "area", kSpecial | kNestingExempt)                         \
  X(tgArticle, "article", kSpecial)                                    \
  X(tgAside, "aside", kSpecial)                                        \
  X(tgB, "b", kFormatting | kBreakOut)                                 \
  X(tgBase, "base", kSpecial | kNestingExempt)                         \
  X(tgBasefont, "basefont", kSpecial | kNestingExempt)                 \
  X(tgBgsound, "bgsound", kSpecial | kNestingExempt)                   \
  X(tgBig, "big", kFormatting | kBreakOut)                             \
  X(tgBlockquote, "blockquote", kSpecial | kBreakOut)                  \
  X(tgBody, "body", kSpecial | kBreakOut)                              \
  X(tgBr, "br", kSpecial | kBreakOut | kNestingExempt)                 \
  X(tgButton, "button", kSpecial)                                      \
  X(tgCaption, "caption", kSpecial | kHtmlScope | kImpliedThorough)    \
  X(tgCenter, "center", kSpecial | kBreakOut)                          \
  X(tgCode, "code", kFormatting | kBreakOut)                           \
  X(tgCol, "col", kSpecial | kNestingExempt)                           \
  X(tgColgroup, "colgroup", kSpecial | kImpliedThorough)               \
  X(tgDd, "dd", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough) \
  X(tgDesc, "desc", kSpecial | kSvgScope)                              \
  X(tgDetails, "details", kSpecial)                                    \
  X(tgDialog, "dialog", 0)                                             \
  X(tgDir, "dir", kSpecial)                                            \
  X(tgDiv, "div", kSpecial | kBreakOut)                                \
  X(tgDl, "dl", kSpecial | kBreakOut)                                  \
  X(tgDt, "dt", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough) \
  X(tgEm, "em", kFormatting | kBreakOut)                               \
  X(tgEmbed, "embed", kSpecial | kBreakOut | kNestingExempt)           \
  X(tgFieldset, "fieldset", kSpecial)                                  \
  X(tgFigcaption, "figcaption", kSpecial)                              \
  X(tgFigure, "figure", kSpecial)                                      \
  X(tgFont, "font", kFormatting)                                       \
  X(tgFooter, "footer", kSpecial)                                      \
  X(tgForeignObject, "foreignobject", kSpecial | kSvgScope)            \
  X(tgForm, "form", kSpecial)                                          \
  X(tgFrame, "frame", kSpecial)                                        \
  X(tgFrameset, "frameset", kSpecial)                                  \
  X(tgH1, "h1", kSpecial | kBreakOut)                                  \
  X(tgH2, "h2", kSpecial | kBreakOut)                                  \
  X(tgH3, "h3", kSpecial | kBreakOut)                                  \
  X(tgH4, "h4", kSpecial | kBreakOut)                                  \
  X(tgH5, "h5", kSpecial | kBreakOut)                                  \
  X(tgH6, "h6", kSpecial | kBreakOut)                                  \
  X(tgHead, "head", kSpecial | kBreakOut)                              \
  X(tgHeader, "header", kSpecial)                                      \
  X(tgHgroup, "hgroup", kSpecial)                                      \
  X(tgHr, "hr", kSpecial | kBreakOut | kNestingExempt)                 \
  X(tgHtml, "html", kSpecial | kHtmlScope)                             \
  X(tgI, "i", kFormatting | kBreakOut)                                 \
  X(tgIframe, "iframe", kSpecial | kNestingExempt)                     \
  X(tgImage, "image", kNestingExempt)                                  \
  X(tgImg, "img", kSpecial | kBreakOut | kNestingExempt)               \
  X(tgInput, "input", kSpecial | kNestingExempt)                       \
  X(tgKeygen, "keygen", kSpecial | kNestingExempt)                     \
  X(tgLi, "li", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough) \
  X(tgLink, "link", kSpecial | kNestingExempt)                         \
  X(tgListing, "listing", kSpecial | kBreakOut)                        \
  X(tgMain, "main", kSpecial)                                          \
  X(tgMalignmark, "malignmark", 0)                                     \
  X(tgMarquee, "marquee", kSpecial | kHtmlScope)                       \
  X(tgMath, "math", 0)                                                 \
  X(tgMenu, "menu", kSpecial | kBreakOut)                              \
  X(tgMeta, "meta", kSpecial | kBreakOut | kNestingExempt)             \
  X(tgMglyph, "mglyph", 0)                                             \
  X(tgMi, "mi", kSpecial | kMathScope)                                 \
  X(tgMn, "mn", kSpecial | kMathScope)                                 \
  X(tgMo, "mo", kSpecial | kMathScope)                                 \
  X(tgMs, "ms", kSpecial | kMathScope)                                 \
  X(tgMtext, "mtext", kSpecial | kMathScope)                           \
  X(tgNav, "nav", kSpecial)                                            \
  X(tgNobr, "nobr", kFormatting | kBreakOut)                           \
  X(tgNoembed, "noembed", kSpecial | kNestingExempt)                   \
  X(tgNoframes, "noframes", kSpecial | kNestingExempt)                 \
  X(tgNoscript, "noscript", kSpecial)                                  \
  X(tgObject, "object", kSpecial | kHtmlScope)                         \
  X(tgOl, "ol", kSpecial | kBreakOut)                                  \
  X(tgOptgroup, "optgroup", kImpliedEnd | kImpliedThorough)            \
  X(tgOption, "option", kImpliedEnd | kImpliedThorough)                \
  X(tgP, "p", kSpecial | kBreakOut | kImpliedEnd | kImpliedThorough)   \
  X(tgParam, "param", kSpecial | kNestingExempt)                       \
  X(tgPlaintext, "plaintext", kSpecial | kNestingExempt)               \
  X(tgPre, "pre", kSpecial | kBreakOut)                                \
  X(tgRb, "rb", kImpliedEnd | kImpliedThorough)                        \
  X(tgRp, "rp", kImpliedEnd | kImpliedThorough)                        \
  X(tgRt, "rt", kImpliedEnd | kImpliedThorough)                        \
  X(tgRtc, "rtc", kImpliedEnd | kImpliedThorough)                      \
  X(tgRuby, "ruby", kBreakOut)                                         \
  X(tgS, "s", kFormatting | kBreakOut)                                 \
  X(tgScript, "script", kSpecial | kNestingExempt)                     \
  X(tgSearch, "search", kSpecial)                                      \
  X(tgSection, "section", kSpecial)                                    \
  X(tgSelect, "select", kSpecial)                                      \
  X(tgSmall, "small", kFormatting | kBreakOut)                         \
  X(tgSource, "source", kSpecial | kNestingExempt)                     \
  X(tgSpan, "span", kBreakOut)                                         \
  X(tgStrike, "strike", kFormatting | kBreakOut)                       \
  X(tgStrong, "strong", kFormatting | kBreakOut)                       \
  X(tgStyle, "style", kSpecial | kNestingExempt)                       \
  X(tgSub, "sub", kBreakOut)                                           \
  X(tgSummary, "summary", kSpecial)                                    \
  X(tgSup, "sup", kBreakOut)                                           \
  X(tgSvg, "svg", 0)                                                   \
  X(tgTable, "table", kSpecial | kHtmlScope | kBreakOut)               \
  X(tgTbody, "tbody", kSpecial | kImpliedThorough)                     \
  X(tgTd, "td", kSpecial | kHtmlScope | kImpliedThorough)              \
  X(tgTemplate, "template", kSpecial | kHtmlScope)                     \
  X(tgTextarea, "textarea", kSpecial | kNestingExempt)                 \
  X(tgTfoot, "tfoot", kSpecial | kImpliedThorough)                     \
  X(tgTh, "th", kSpecial | kHtmlScope | kImpliedThorough)              \
  X(tgThead, "thead", kSpecial | kImpliedThorough)                     \
  X(tgTitle, "title", kSpecial | kSvgScope | kNestingExempt)           \
  X(tgTr, "tr", kSpecial | kImpliedThorough)                           \
  X(tgTrack, "track", kSpecial | kNestingExempt)                       \
  X(tgTt, "tt", kFormatting | kBreakOut)                               \
  X(tgU, "u", kFormatting | kBreakOut)                                 \
  X(tgUl, "ul", kSpecial | kBreakOut)                                  \
  X(tgVar, "var", kBreakOut)                                           \
  X(tgWbr, "wbr", kSpecial | kNestingExempt)                           \
  X(tgXmp, "xmp", kSpecial | kNestingExempt)

#define MARRO_TAG_ENUMERATOR(Code, Name, Flags) Code,
enum TMarroTagCode : uint8_t { tgOther = 0, MARRO_HTML_TAGS(MARRO_TAG_ENUMERATOR) tgCount };
#undef MARRO_TAG_ENUMERATOR

namespace html_rules {

// Properties of a name, as sets of the tree-construction rules.
enum : uint16_t {
  kSpecial = 1 << 0,          // the standard's special category, by name alone
  kFormatting = 1 << 1,       // formatting end tags, handled by the adoption agency
  kImpliedEnd = 1 << 2,       // closed by implied end tags
  kImpliedThorough = 1 << 3,  // closed by implied end tags, thoroughly
  kBreakOut = 1 << 4,         // a start tag that leaves SVG and MathML content
  kHtmlScope = 1 << 5,        // a scope boundary in the HTML namespace
  kMathScope = 1 << 6,        // a scope boundary in the MathML namespace
  kSvgScope = 1 << 7,         // a scope boundary in the SVG namespace
  kNestingExempt = 1 << 8,    // void and text-content elements: open past the nesting cap
};

struct TTagInfo {
  std::string_view Name;
  uint16_t Flags;
};

#define MARRO_TAG_INFO(Code, Name, Flags) {Name, Flags},
inline constexpr TTagInfo kTagInfo[tgCount] = {{"", 0}, MARRO_HTML_TAGS(MARRO_TAG_INFO)};
#undef MARRO_TAG_INFO

constexpr int CountTagsWith(uint16_t flag) {
  int count = 0;
  for (const TTagInfo& info : kTagInfo)
    if (info.Flags & flag) ++count;
  return count;
}
static_assert(CountTagsWith(kSpecial) == 91, "the special category has 91 names");
static_assert(CountTagsWith(kBreakOut) == 44, "44 start tags leave foreign content (and font)");
static_assert(CountTagsWith(kNestingExempt) == 27, "27 names pass the nesting cap");
static_assert(CountTagsWith(kFormatting) == 14, "14 formatting end tags");

// The code of a lower-case name; tgOther for names the rules do not mention.
TMarroTagCode LookupTag(std::string_view name);

inline bool HasFlag(TMarroTagCode tag, uint16_t flag) {
  return (kTagInfo[tag].Flags & flag) != 0;
}

inline std::string_view TagName(TMarroTagCode tag) {
  return kTagInfo[tag].Name;
}

inline bool IsHeading(TMarroTagCode tag) {
  return tag >= tgH1 && tag <= tgH6;
}

// Whether the text is space, tab, LF, CR and FF only.
bool IsAllSpace(std::string_view text);

// A character token of one whitespace character. Tokens of several
// characters begin with "<" or stand for a two-code-point reference, so the
// first code point decides.
inline bool IsSpaceToken(const TMarroToken& token) {
  return token.Kind == tkCharacter && base::IsAsciiWhitespace(token.CodePoint);
}

// A NUL from the data state or a CDATA section.
inline bool IsNulToken(const TMarroToken& token) {
  return token.Kind == tkCharacter && token.CodePoint == 0 && token.Data.empty();
}

// The marker entries of every list of active formatting elements.
TMarroHtmlNode* Marker();

// SVG attributes take their mixed-case names, MathML's "definitionurl" its
// capitals.
void AdjustForeignAttributes(std::vector<TMarroHtmlAttribute>& attributes,
                             TMarroHtmlNamespace elementNamespace);

// Whether two elements have the same attributes, in any order.
bool SameAttributes(const TMarroHtmlNode& a, const TMarroHtmlNode& b);

// Adds the attributes whose names the element lacks, in order ("html" and
// "body" start tags met later in the document).
void AddMissingAttributes(TMarroHtmlNode& element, const std::vector<TMarroHtmlAttribute>& added);

// An "input" start tag whose type is "hidden".
bool IsHiddenInput(const TMarroToken& token);

// Table elements in front of which foster-parented content goes.
inline bool IsTableFamily(TMarroTagCode tag) {
  return tag == tgTable || tag == tgTbody || tag == tgTfoot || tag == tgThead || tag == tgTr;
}

// The most nodes reconstruction or insertion opens, and the most the nesting
// guard allows for the exempt names.
inline constexpr size_t kNestingLimit = 512;
inline constexpr size_t kNestingExemptLimit = 520;
// An end-of-file token is processed at most this many times over.
inline constexpr int kMaxEndOfFileRounds = 576;
inline constexpr size_t kMaxActiveFormatting = 16;

}  // namespace html_rules
}  // namespace marro
