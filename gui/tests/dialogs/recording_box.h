// A message box that records what the dialogs show and answers with a button
// index chosen by the test.
#pragma once

#include <string>
#include <vector>

#include "core/message_box.h"

namespace dialogtest {

class RecordingBox : public core::IMessageBox {
 public:
  RecordingBox() : previous_(core::SetMessageBox(this)) {}
  ~RecordingBox() override { core::SetMessageBox(previous_); }
  RecordingBox(const RecordingBox&) = delete;
  RecordingBox& operator=(const RecordingBox&) = delete;

  int32_t MessageBoxSimple(core::TBoxKind, const std::string&, const std::string& message,
                           const std::vector<std::string>&, int32_t, int32_t) override {
    Messages.push_back(message);
    return Answer;
  }

  // The one message shown, or "" when none (or more than one) was.
  std::string Only() const { return Messages.size() == 1 ? Messages[0] : std::string(); }

  std::vector<std::string> Messages;
  int32_t Answer = 0;

 private:
  core::IMessageBox* previous_;
};

}  // namespace dialogtest
