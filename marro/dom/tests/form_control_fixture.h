// A document of form controls on the native container over a recording
// canvas, laid out 400 px wide with no body margin, and the few lookups the
// form control tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/document.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"
#include "marro/testing/recording_canvas.h"

namespace marro {

class FormControlTest : public ::testing::Test {
 protected:
  FormControlTest() {
    Container.OnElementClickEvent = [this](TMarroNativeContainer&, TMarroElement* El) {
      Clicks.push_back(Name(El));
      return false;
    };
  }

  void Load(const std::string& Body, std::string_view Style = {}) {
    Doc = TMarroDocument::CreateFromString("<!DOCTYPE html><html><head><style>body{margin:0}" +
                                               std::string(Style) + "</style></head><body>" + Body +
                                               "</body></html>",
                                           &Container);
    Doc->Render(400);
  }
  template <typename T = TMarroElement>
  T& Get(std::string_view Id) {
    auto* Element = dynamic_cast<T*>(Doc->FindElementById(Id));
    if (!Element) throw std::runtime_error("no element of that class with id " + std::string(Id));
    return *Element;
  }
  // The content box in document coordinates.
  TMarroPosition Box(std::string_view Id) {
    TMarroPosition Rect;
    Get(Id).GetRenderItem()->GetPlacement(Rect);
    return Rect;
  }
  // Paints the whole page and answers the calls of Ops.
  std::vector<std::string> Paint(std::initializer_list<std::string_view> Ops) {
    Canvas.ClearLog();
    TMarroPosition Clip;
    Clip.Init(0, 0, 400, 300);
    Doc->Draw(nullptr, 0, 0, Clip);
    return Canvas.Log(Ops);
  }
  // A press and release at the centre of the element's box.
  void ClickOn(std::string_view Id) {
    const TMarroPosition B = Box(Id);
    std::vector<TMarroPosition> Changed;
    const float X = B.X + B.Width / 2;
    const float Y = B.Y + B.Height / 2;
    Doc->OnLButtonDown(X, Y, X, Y, Changed);
    Doc->OnLButtonUp(X, Y, X, Y, Changed);
  }
  static std::string Name(const TMarroElement* El) {
    const std::string Id = El->GetAttr("id");
    return Id.empty() ? El->GetTagName() : Id;
  }

  TMarroRecordingCanvas Canvas;
  TMarroNativeContainer Container{&Canvas};
  std::unique_ptr<TMarroDocument> Doc;
  // Who the host heard of, in order (the id, else the tag name).
  std::vector<std::string> Clicks;
};

}  // namespace marro
