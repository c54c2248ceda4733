#include "marro/dom/document.h"

#include <gtest/gtest.h>

#include "marro/dom/el_misc.h"
#include "marro/dom/el_text.h"
#include "marro/dom/tests/document_fixture.h"

namespace marro {
namespace {

TEST_F(DocumentTest, Smoke) {
  Load("<p id=a>Hello <b>world</b></p>");
  ASSERT_NE(Doc->Root, nullptr);
  EXPECT_EQ(Doc->Root->GetTagName(), "html");
  EXPECT_EQ(CssOf("a").Display, mdBlock);
  EXPECT_EQ(CssOf("a").Margins.Top.Value(), 16);
}

}  // namespace
}  // namespace marro
