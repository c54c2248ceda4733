// The paint walk and hit testing over laid-out documents: the order in
// which boxes reach the canvas, the groups, clips and transforms around
// them, and which element a point finds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"
#include "marro/testing/recording_canvas.h"

namespace marro {
namespace {

class PaintHitTest : public ::testing::Test {
 protected:
  PaintHitTest() {
    Container.ViewportWidth = 500;
    Container.ViewportHeight = 400;
  }

  void Lay(const std::string& Body) {
    Doc = TMarroDocument::CreateFromString(
        "<!DOCTYPE html><html><body style='margin:0'>" + Body + "</body></html>", &Container);
    Doc->Render(500);
  }

  // The painted texts and the group, clip and transform operations, in
  // order; texts stand as they are, operations by name.
  std::vector<std::string> Paint() {
    Canvas.ClearLog();
    TMarroPosition Clip;
    Clip.Init(0, 0, 500, 400);
    Doc->Draw(nullptr, 0, 0, Clip);
    std::vector<std::string> Result;
    for (const TMarroRecordedCall& Call : Canvas.Calls) {
      if (Call.Op.rfind("DrawText", 0) == 0) {
        if (Call.Text.find_first_not_of(' ') != std::string::npos) Result.push_back(Call.Text);
      } else if (Call.Op == "PushOpacity" || Call.Op == "PopOpacity" || Call.Op == "PushClipRect" ||
                 Call.Op == "ApplyTransform") {
        Result.push_back(Call.Op);
      }
    }
    return Result;
  }

  TMarroElement* Hit(float X, float Y) {
    return Doc->GetRootRenderItem()->GetElementByPoint(X, Y, X, Y, {});
  }
  std::string HitId(float X, float Y) {
    TMarroElement* Element = Hit(X, Y);
    return Element ? Element->GetAttr("id", "(no id)") : "(nothing)";
  }
  TMarroRenderItem& Item(std::string_view Id) {
    TMarroElement* Element = Doc->FindElementById(Id);
    if (!Element || !Element->GetRenderItem())
      throw std::runtime_error("no box for " + std::string(Id));
    return *Element->GetRenderItem();
  }

  TMarroRecordingCanvas Canvas;
  TMarroNativeContainer Container{&Canvas};
  std::unique_ptr<TMarroDocument> Doc;
};

using Texts = std::vector<std::string>;

TEST_F(PaintHitTest, PaintsInStackingOrder) {
  struct Case {
    const char* Name;
    std::string Body;
    Texts Expected;
  };
  const char* Box = "position:absolute;left:0;top:0;width:100px;height:100px";
  for (const Case& C : std::vector<Case>{
           Case{"negative z below the flow, positive above",
                std::string("<div style='") + Box + ";z-index:1'>Up</div><div style='" + Box +
                    ";z-index:-1'>Down</div><div>Flow</div>",
                {"Down", "Flow", "Up"}},
           Case{"equal z-indexes keep document order",
                std::string("<div style='") + Box + ";z-index:2'>First</div><div style='" + Box +
                    ";z-index:2'>Second</div><div style='" + Box + "'>Zero</div>",
                {"Zero", "First", "Second"}},
           Case{"a float before the inline content of its block",
                "<div>Text<div style='float:left;width:50px'>Float</div></div>",
                {"Float", "Text"}},
           Case{"an opacity group holds its z-index 10 child",
                std::string("<div style='opacity:0.5'>Faded<div style='") + Box +
                    ";z-index:10'>Ten</div></div><div>After</div>",
                {"PushOpacity", "Faded", "Ten", "PopOpacity", "After"}},
           Case{"a table cell",
                "<table><tr><td>Cell</td><td style='position:relative'>Moved</td></tr></table>",
                {"Cell", "Moved"}},
       }) {
    SCOPED_TRACE(C.Name);
    Lay(C.Body);
    EXPECT_EQ(Paint(), C.Expected);
  }
}

}  // namespace
}  // namespace marro
