// A document built from HTML on the fixed-metrics test host, with lookups
// that tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "marro/base/string_id.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"
#include "marro/testing/test_host.h"

namespace marro {

class DocumentTest : public ::testing::Test {
 protected:
  TMarroDocument& Load(std::string Html, std::string_view UserCss = {}) {
    Doc = TMarroDocument::CreateFromString(std::move(Html), &Host, {}, UserCss);
    return *Doc;
  }
  // The element with that id; fails the test when there is none.
  TMarroHtmlTag& ById(std::string_view Id) {
    TMarroElement* Element = Doc->FindElementById(Id);
    EXPECT_NE(Element, nullptr) << "no element with id " << Id;
    auto* Tag = dynamic_cast<TMarroHtmlTag*>(Element);
    if (!Tag) throw std::runtime_error("no tag element with id " + std::string(Id));
    return *Tag;
  }
  const TMarroCssProperties& CssOf(std::string_view Id) { return *ById(Id).GetCss(); }

  TMarroTestHost Host;
  std::unique_ptr<TMarroDocument> Doc;
};

}  // namespace marro
