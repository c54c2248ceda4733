// Helpers of the widget tests: running the message loop until something has
// happened, and a self-painting control that records the messages it gets.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "widgets/controls.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"

namespace widgettest {

using widgets::RunUntil;

struct RecordedMessage {
  uint32_t Msg;
  widgets::WPARAM WParam;
  widgets::LPARAM LParam;
};

// A self-painting control that keeps every message it is given.
class TRecorder : public widgets::TCustomControl {
 public:
  explicit TRecorder(widgets::TComponent* AOwner) : TCustomControl(AOwner) {}

  void WndProc(widgets::TLMessage& M) override {
    Messages.push_back({M.Msg, M.WParam, M.LParam});
    if (OnMessage) OnMessage(M);
    if (M.Result == 0) TCustomControl::WndProc(M);
  }

  // Messages with number Msg, in order.
  std::vector<RecordedMessage> Of(uint32_t Msg) const {
    std::vector<RecordedMessage> out;
    for (const auto& m : Messages)
      if (m.Msg == Msg) out.push_back(m);
    return out;
  }

  std::vector<RecordedMessage> Messages;
  // Runs first; a non-zero Result set here ends the message.
  std::function<void(widgets::TLMessage&)> OnMessage;
  std::function<void(widgets::TCanvas&)> OnPaintCanvas;

 protected:
  void Paint() override {
    if (OnPaintCanvas) OnPaintCanvas(Canvas());
  }
};

}  // namespace widgettest
