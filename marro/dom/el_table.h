// The elements of HTML tables: table, tr, and td/th. They turn the
// presentational attributes of tables into declared values (HTML Standard,
// "Tables" under "Rendering"), so that table layout reads computed CSS only.
// Row groups, columns and captions are plain tag elements whose table roles
// come from the master style sheet.
#pragma once

#include <string>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroElTable : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  // Takes captions, column groups and row groups, and the children that
  // never render (style, script, template, hidden inputs) so that a style
  // sheet the parser placed in a table still applies; refuses the rest,
  // text included.
  bool AppendChild(TMarroElement* Child) override;
  // width, height, cellspacing, border, bgcolor, align, frame, rules and
  // cellpadding.
  void DeclareHints() override;

  // The rules attribute lower-cased, and cellpadding and border as written;
  // the cells read them.
  std::string Rules;
  std::string CellPadding;
  std::string Border;
};

class TMarroElTr : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  // height, align, valign and bgcolor.
  void DeclareHints() override;
};

// td and th.
class TMarroElTd : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  // width, height, background, bgcolor, align (else the row's), valign, and
  // the padding, borders and rules of the nearest table.
  void DeclareHints() override;
};

}  // namespace marro
