// A page laid out on the fixed-metrics test host, with the box lookups the
// layout tests share.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_item.h"

namespace marro {

class LayoutTest : public DocumentTest {
 protected:
  // Lays Body out in a view Width px wide with a margin-less body.
  void Lay(const std::string& Body, float Width = 500) {
    Load("<!DOCTYPE html><body style='margin:0'>" + Body + "</body>");
    Doc->Render(Width);
  }
  // The same without a doctype: the document is in quirks mode.
  void LayQuirks(const std::string& Body, float Width = 500) {
    Load("<body style='margin:0'>" + Body + "</body>");
    Doc->Render(Width);
  }
  TMarroRenderItem& Item(std::string_view Id) {
    TMarroRenderItem* Result = ById(Id).GetRenderItem();
    if (!Result) throw std::runtime_error("no box for " + std::string(Id));
    return *Result;
  }
  // The border box of a block or atomic inline, in document coordinates.
  TMarroPosition Box(std::string_view Id) {
    TMarroRenderItem& I = Item(Id);
    TMarroPosition P;
    I.GetPlacement(P);
    P.X -= I.Padding.Left + I.Borders.Left;
    P.Y -= I.Padding.Top + I.Borders.Top;
    P.Width += I.Padding.Left + I.Padding.Right + I.Borders.Left + I.Borders.Right;
    P.Height += I.Padding.Top + I.Padding.Bottom + I.Borders.Top + I.Borders.Bottom;
    return P;
  }
};

}  // namespace marro
