// Loads SVG text into a recording renderer and computes paint states the way
// the render walk does: from the root state down the element's ancestors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/svg/tests/recording_svg_renderer.h"

namespace marro::testing {

class SvgDocumentTest : public ::testing::Test {
 protected:
  bool Load(const std::string& Text) {
    return Renderer.LoadFromText(Text.data(), static_cast<int32_t>(Text.size()), Width, Height);
  }

  TDOMElement* Element(const std::string& Id) {
    const auto it = Renderer.Elements.find(Id);
    return it == Renderer.Elements.end() ? nullptr : it->second;
  }

  TMarroSvgState StateOf(const std::string& Id) {
    std::vector<TDOMElement*> chain;
    for (TDOMNode* node = Element(Id); node && node != Renderer.Root; node = node->ParentNode)
      chain.insert(chain.begin(), static_cast<TDOMElement*>(node));
    TMarroSvgState state = Renderer.RootState;
    for (TDOMElement* element : chain) {
      TMarroSvgState child;
      Renderer.ComputeState(child, element, state);
      state = child;
    }
    return state;
  }

  TRecordingSvgRenderer Renderer;
  float Width = 0;
  float Height = 0;
};

}  // namespace marro::testing
