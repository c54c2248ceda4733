// A corpus of real-world-like style sheets for the CSS benchmarks, built by
// code so that the tree keeps no megabytes of text: the rule mix of a site's
// style sheet (resets, layout with flex and grid, components with class and
// attribute selectors, states, media and supports rules, font faces, custom
// properties with var(), comments, gradients and url()s, the odd escape and
// string). The text is deterministic: one seed, one sheet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cssbench {

// A small deterministic generator (xorshift); the standard engines differ
// between library versions in how distributions draw.
class Random {
 public:
  // The seed must not be zero: the shifts and xors in Next map zero to zero, so each draw would
  // then be 0.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // Drops the low 11 bits and keeps the next 32, that is bits 11 to 42 of the state.
    return static_cast<uint32_t>(state_ >> 11);
  }
  // Gives 0 to n - 1, so n must not be zero. The remainder favours small results slightly, which
  // does not matter for bounds as small as those used here.
  uint32_t Below(uint32_t n) { return Next() % n; }
  // N is deduced from the argument, which may be a named table or a braced list. A braced list is
  // a temporary array, but the returned pointer refers to a string literal and so outlives it.
  // Changing the length of a table changes what the same draw picks, and with it the text for a
  // given seed.
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

inline const char* const kWords[] = {
    "header", "nav",   "menu",    "item",    "card",    "title", "content", "footer",
    "button", "icon",  "sidebar", "list",    "link",    "badge", "modal",   "overlay",
    "form",   "input", "label",   "grid",    "row",     "col",   "hero",    "banner",
    "avatar", "media", "body",    "wrapper", "toolbar", "tab",   "panel",   "tooltip"};
inline const char* const kModifiers[] = {"active", "primary",  "large", "small",      "dark",
                                         "open",   "disabled", "lg",    "is-visible", "selected"};
inline const char* const kTags[] = {"a",  "p",     "div", "span",  "ul",     "li",  "h1",
                                    "h2", "table", "td",  "input", "button", "img", "section"};
inline const char* const kPseudo[] = {
    ":hover",   ":focus",  ":first-child",    ":last-child",    ":nth-child(2n+1)",
    "::before", "::after", ":not(.disabled)", ":focus-visible", ":checked"};
// The var() entry here and the one in kLengths name custom properties that MakeCorpus defines in
// its opening :root rule; keep the names in step.
inline const char* const kColors[] = {"#333",
                                      "#fff",
                                      "#1a73e8",
                                      "rgba(0, 0, 0, 0.5)",
                                      "rgb(255 255 255 / 80%)",
                                      "transparent",
                                      "currentColor",
                                      "hsl(210, 50%, 40%)",
                                      "var(--color-primary)",
                                      "#e0e0e0",
                                      "red",
                                      "inherit"};
inline const char* const kLengths[] = {
    "0",         "1px", "4px",  "8px",  "12px", "16px", "1rem", "1.5em",
    "0.25rem",   "50%", "100%", "auto", "2vw",  "24px", "-1px", "calc(100% - 2rem)",
    "var(--gap)"};

inline void AppendDeclaration(Random& random, std::string& out) {
  out += "  ";
  // Below(24) gives 0 to 23 and the cases cover 0 to 22, so default is taken for 23 alone. A new
  // case needs a larger bound, or it takes the place of default.
  switch (random.Below(24)) {
    case 0:
      out += "color: ";
      out += random.Pick(kColors);
      break;
    case 1:
      out += "background-color: ";
      out += random.Pick(kColors);
      break;
    case 2:
      out += "margin: ";
      // Draws stay in separate statements because C++ leaves the order of operands in a chain of +
      // open; joined into one expression, the same seed could give different text with another
      // compiler.
      out += random.Pick(kLengths);
      out += ' ';
      out += random.Pick(kLengths);
      break;
    case 3:
      out += "padding: ";
      out += random.Pick(kLengths);
      out += ' ';
      out += random.Pick(kLengths);
      out += ' ';
      out += random.Pick(kLengths);
      break;
    case 4:
      out += "font: 400 14px/1.5 \"Helvetica Neue\", Arial, sans-serif";
      break;
    case 5:
      out += "font-size: ";
      out += random.Pick(kLengths);
      break;
    case 6:
      out += "border: 1px solid ";
      out += random.Pick(kColors);
      break;
    case 7:
      out += "border-radius: ";
      out += random.Pick(kLengths);
      break;
    case 8:
      out += "display: ";
      out += random.Pick({"block", "flex", "inline-block", "none", "grid", "inline-flex"});
      break;
    case 9:
      out += "width: ";
      out += random.Pick(kLengths);
      break;
    case 10:
      out += "height: ";
      out += random.Pick(kLengths);
      break;
    case 11:
      out += "background: url(\"../img/";
      out += random.Pick(kWords);
      out += ".png\") no-repeat center / cover";
      break;
    case 12:
      out += "background-image: linear-gradient(to bottom, ";
      out += random.Pick(kColors);
      out += " 0%, ";
      out += random.Pick(kColors);
      out += " 100%)";
      break;
    case 13:
      out += "box-shadow: 0 2px 4px rgba(0, 0, 0, .2), 0 0 0 1px ";
      out += random.Pick(kColors);
      break;
    case 14:
      out += "transition: opacity .2s ease-in-out, transform 150ms cubic-bezier(.4, 0, .2, 1)";
      break;
    case 15:
      out += "transform: translate(-50%, -50%) rotate(45deg)";
      break;
    case 16:
      out += "grid-template-columns: repeat(3, minmax(0, 1fr)) 200px";
      break;
    case 17:
      // Some cases write several declarations. They separate them with semicolons themselves and
      // leave the last semicolon to the shared end of the function.
      out += "justify-content: space-between; align-items: center";
      break;
    case 18:
      out += "position: ";
      out += random.Pick({"relative", "absolute", "fixed", "sticky"});
      out += "; top: 0; left: 0";
      break;
    case 19:
      out += "line-height: 1.42857143";
      break;
    case 20:
      // The digit follows a bare point, giving .0 to .9, so the number has no integer part.
      out += "opacity: .";
      out += std::to_string(random.Below(10));
      break;
    case 21:
      out += "z-index: ";
      out += std::to_string(random.Below(1000));
      break;
    case 22:
      // The doubled backslash writes a single one, and the digit completes a four-digit hex
      // escape: a draw of 3 gives content: "\f103".
      out += "content: \"\\f10";
      out += std::to_string(random.Below(10));
      out += "\"";
      break;
    default:
      out += "text-decoration: none; cursor: pointer";
      break;
  }
  // About one line in 40 gets the flag. Where a case wrote several declarations, it applies to the
  // last of them only.
  if (random.Below(40) == 0) out += " !important";
  out += ";\n";
}

inline void AppendSelector(Random& random, std::string& out) {
  const uint32_t parts = 1 + random.Below(3);
  for (uint32_t i = 0; i < parts; ++i) {
    // The first part has no combinator and makes no draw for one. Later parts follow a child
    // combinator one time in four, otherwise a descendant space.
    if (i > 0) out += random.Below(4) == 0 ? " > " : " ";
    // Draws 3, 4 and 5 all reach default, so about half of the parts are class selectors.
    switch (random.Below(6)) {
      case 0:
        out += random.Pick(kTags);
        break;
      case 1:
        out += '#';
        out += random.Pick(kWords);
        break;
      case 2:
        out += random.Pick(kTags);
        out += '[';
        // The choices differ in form on purpose of variety: double quotes, single quotes, no
        // value, and an unquoted value.
        out += random.Pick({"type=\"text\"", "href^='http'", "data-toggle", "aria-hidden=true"});
        out += ']';
        break;
      default:
        out += '.';
        out += random.Pick(kWords);
        if (random.Below(2) == 0) {
          out += "--";
          out += random.Pick(kModifiers);
        }
        break;
    }
    if (random.Below(5) == 0) out += random.Pick(kPseudo);
  }
}

inline void AppendStyleRule(Random& random, std::string& out, std::string_view indent) {
  // The indent goes before each selector line, each declaration and the closing brace.
  // AppendDeclaration adds two spaces of its own, so a rule inside a media block has its
  // declarations four spaces deep.
  out += indent;
  AppendSelector(random, out);
  // The count is drawn once, in the initializer, and gives 0 to 2 further selectors after the
  // first.
  for (uint32_t more = random.Below(3); more > 0; --more) {
    out += ",\n";
    out += indent;
    AppendSelector(random, out);
  }
  out += " {\n";
  for (uint32_t n = 1 + random.Below(7); n > 0; --n) {
    out += indent;
    AppendDeclaration(random, out);
  }
  out += indent;
  out += "}\n";
}

// About Bytes of style sheet text (a little more: whole rules are kept).
inline std::string MakeCorpus(size_t bytes, uint64_t seed = 0x9E3779B97F4A7C15ull) {
  Random random(seed);
  std::string out;
  // The spare 4096 bytes leave room for the piece that passes the requested size, so that the
  // string rarely has to grow.
  out.reserve(bytes + 4096);
  // @charset has to come first in a sheet. This opening is written even when bytes is 0, so the
  // result is never empty.
  out +=
      "@charset \"utf-8\";\n:root {\n  --color-primary: #1a73e8;\n  --gap: 16px;\n"
      "  --font-stack: -apple-system, \"Segoe UI\", Roboto, sans-serif;\n}\n";
  // The size is checked only between whole pieces, so no rule or block is cut off. It affects
  // nothing but when to stop: with the same seed, a shorter sheet is the beginning of a longer
  // one.
  while (out.size() < bytes) {
    // Kinds 0 to 3 come up once in 40 each; the other 36 values give a plain style rule, about
    // nine in ten.
    const uint32_t kind = random.Below(40);
    if (kind == 0) {
      out += "/* ---------------------------------------------------------------\n * ";
      out += random.Pick(kWords);
      out += " component\n * --------------------------------------------------------------- */\n";
    } else if (kind == 1) {
      out += "@media (max-width: ";
      // Gives widths from 480 to 1280 in steps of 160; a draw of 2 gives 800px.
      out += std::to_string(480 + 160 * random.Below(6));
      out += "px) and (min-resolution: 2dppx) {\n";
      for (uint32_t n = 1 + random.Below(4); n > 0; --n) AppendStyleRule(random, out, "  ");
      out += "}\n";
    } else if (kind == 2) {
      out += "@supports (display: grid) and (not (display: inline-grid)) {\n";
      AppendStyleRule(random, out, "  ");
      out += "}\n";
    } else if (kind == 3) {
      out += "@font-face {\n  font-family: \"";
      out += random.Pick(kWords);
      out +=
          " Sans\";\n  src: url(fonts/face.woff2) format(\"woff2\"), url('fonts/face.woff') "
          "format('woff');\n  font-weight: 400;\n  font-display: swap;\n}\n";
    } else {
      AppendStyleRule(random, out, "");
    }
  }
  return out;
}

}  // namespace cssbench
