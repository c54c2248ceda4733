// The transform attribute: a list of transform functions read into one
// matrix (SVG 1.1, section 7.6 "The transform attribute").
#include <cmath>

#include "base/ascii.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

using svg_internal::IsListSeparator;

// Turns the transform attribute of an element into one matrix and hands it to the canvas when it
// differs enough from the identity. ApplyElementTransform asks GetElementTransform, which reads
// the attribute and passes it to ParseTransform; that walks the list name by name and calls
// ParseTransformArgs for the numbers in brackets. Both parsers move the same position through the
// text, so the argument reader must leave it behind the closing bracket, or bracket contents would
// be read as names. Functions that are not recognised are skipped along with their arguments.
int32_t TMarroSvgRenderer::ParseTransformArgs(std::string_view Text, size_t& Pos,
                                              float (&Values)[6]) {
  int32_t count = 0;
  const size_t open = Text.find('(', Pos);
  if (open == std::string_view::npos) {
    Pos = Text.size();
    return 0;
  }
  Pos = open + 1;
  while (Pos < Text.size()) {
    const char c = Text[Pos];
    if (c == ')') {
      ++Pos;
      break;
    }
    if (IsListSeparator(c)) {
      ++Pos;
      continue;
    }
    const size_t start = Pos;
    if (Text[Pos] == '+' || Text[Pos] == '-') ++Pos;
    // A sign is taken only at the start or right after the exponent letter, so "10-20" gives the
    // two numbers 10 and -20.
    while (Pos < Text.size()) {
      const char d = Text[Pos];
      if (base::IsAsciiDigit(d) || d == '.') {
        ++Pos;
      } else if (d == 'e' || d == 'E') {
        ++Pos;
        if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) ++Pos;
      } else {
        break;
      }
    }
    if (Pos == start) {
      ++Pos;  // an unexpected character
      continue;
    }
    // Arguments after the sixth are still scanned, so that Pos reaches the bracket, but are not
    // stored; count therefore stays within Values.
    if (count < 6) Values[count++] = ParseNumber(Text.substr(start, Pos - start));
  }
  return count;
}

void TMarroSvgRenderer::ParseTransform(TMarroMatrix& Matrix, std::string_view Text) {
  Matrix = MatrixIdentity();
  size_t pos = 0;
  while (pos < Text.size()) {
    while (pos < Text.size() && IsListSeparator(Text[pos])) ++pos;
    if (pos >= Text.size()) break;
    const size_t start = pos;
    while (pos < Text.size() && base::IsAsciiAlpha(Text[pos])) ++pos;
    if (pos == start) {
      ++pos;
      continue;
    }
    const std::string name = base::ToAsciiLower(Text.substr(start, pos - start));
    float v[6] = {0, 0, 0, 0, 0, 0};
    const int32_t count = ParseTransformArgs(Text, pos, v);
    TMarroMatrix t;
    if (name == "translate") {
      t = MatrixTranslation(v[0], count < 2 ? 0 : v[1]);
    } else if (name == "scale") {
      t = MatrixScaling(v[0], count < 2 ? v[0] : v[1]);
    } else if (name == "rotate") {
      t = count < 3 ? MatrixRotation(v[0]) : MatrixRotationAt(v[0], v[1], v[2]);
    } else if (name == "skewx") {
      t = MatrixSkew(v[0], 0);
    } else if (name == "skewy") {
      t = MatrixSkew(0, v[0]);
    } else if (name == "matrix" && count >= 6) {
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else {
      continue;
    }
    // Functions are multiplied on in the order written. Matrix products do not commute, so
    // swapping the operands would change the result of a list such as "translate(5) scale(2)".
    Matrix = MatrixMultiply(Matrix, t);
  }
}

bool TMarroSvgRenderer::GetElementTransform(const TDOMElement* Element,
                                            TMarroMatrix& Matrix) const {
  Matrix = MatrixIdentity();
  const std::string text = GetAttr(Element, "transform");
  if (text.empty()) return false;
  ParseTransform(Matrix, text);
  // Near-identity transforms are not worth a canvas state change.
  const auto beyond = [](double value) { return std::fabs(value) > 1e-4; };
  // The limit is absolute for all six fields: scale(1.00005) counts as no transform, while a shift
  // of 0.001 counts.
  return beyond(Matrix.A - 1.0) || beyond(Matrix.B) || beyond(Matrix.C) || beyond(Matrix.D - 1.0) ||
         beyond(Matrix.E) || beyond(Matrix.F);
}

void TMarroSvgRenderer::ApplyElementTransform(const TDOMElement* Element) {
  TMarroMatrix matrix;
  if (GetElementTransform(Element, matrix)) ApplyTransform(matrix);
}

}  // namespace marro
