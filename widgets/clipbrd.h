// The clipboard's text. With GTK it is the desktop's clipboard; without a
// display it is a clipboard of this process.
#pragma once

#include <string>

namespace widgets {

class TClipboard {
 public:
  std::string AsText() const;
  void SetAsText(const std::string& Value);
  bool HasText() const;
  void Clear();
};

TClipboard& Clipboard();

}  // namespace widgets
