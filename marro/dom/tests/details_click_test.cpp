// A click on the disclosure marker of a summary: the marker is generated
// content that the restyle after the toggle replaces, so the restyle must
// wait until the click has bubbled out, and nothing may touch the old
// marker's elements afterwards (run under AddressSanitizer in CI).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "marro/dom/document.h"
#include "marro/dom/el_details.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"
#include "marro/layout/render_item.h"
#include "marro/testing/test_host.h"

namespace marro {
namespace {

std::string TextOf(const TMarroElement* Element) {
  std::string Text;
  if (Element) Element->GetText(Text);
  return Text;
}

TEST(DetailsClickTest, ClickingTheSummaryMarkerTogglesTheDetailsAfterTheDispatch) {
  TMarroTestHost Host;
  auto Doc = TMarroDocument::CreateFromString(
      "<!DOCTYPE html><html><body style='margin:0;font-size:10px'><details id=d>"
      "<summary id=s>more</summary><p>hidden</p></details></body></html>",
      &Host);
  Doc->Render(400);
  auto& Details = dynamic_cast<TMarroElDetails&>(*Doc->FindElementById("d"));
  auto& Summary = dynamic_cast<TMarroHtmlTag&>(*Doc->FindElementById("s"));
  EXPECT_EQ(TextOf(Summary.GetBefore(false)), "\u25B8");

  // The marker's glyph is what the point finds; the click starts there and
  // bubbles up through the marker to the summary.
  TMarroElement* Hit = Doc->GetRootRenderItem()->GetElementByPoint(3, 5, 3, 5, {});
  ASSERT_NE(Hit, nullptr);
  TMarroElement* Marker = Hit->IsText() ? Hit->GetParent() : Hit;
  ASSERT_EQ(Marker, Summary.GetBefore(false));

  Doc->BeginEventDispatch();
  EXPECT_TRUE(Marker->OnClick());
  EXPECT_TRUE(Details.Open);
  // Still inside the dispatch: the old marker and its glyph are alive.
  EXPECT_EQ(TextOf(Marker), "\u25B8");
  EXPECT_EQ(Marker->GetParent(), &Summary);
  Doc->EndEventDispatch();

  EXPECT_EQ(TextOf(Summary.GetBefore(false)), "\u25BE");
  EXPECT_NE(Doc->FindElementById("d")->GetRenderItem(), nullptr);
  // A second click on the new marker closes it again.
  Doc->Render(400);
  Hit = Doc->GetRootRenderItem()->GetElementByPoint(3, 5, 3, 5, {});
  ASSERT_NE(Hit, nullptr);
  Marker = Hit->IsText() ? Hit->GetParent() : Hit;
  Doc->BeginEventDispatch();
  EXPECT_TRUE(Marker->OnClick());
  Doc->EndEventDispatch();
  EXPECT_FALSE(Details.Open);
  EXPECT_EQ(TextOf(Summary.GetBefore(false)), "\u25B8");
}

}  // namespace
}  // namespace marro
