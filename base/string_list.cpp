#include "base/string_list.h"

namespace base {

namespace {

bool IsSeparatorSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  auto skipSpaces = [&] {
    while (i < n && IsSeparatorSpace(text[i])) ++i;
  };
  skipSpaces();
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const size_t start = i;
      while (i < n && !IsSeparatorSpace(text[i]) && text[i] != ',') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    skipSpaces();
    if (i < n && text[i] == ',') {
      ++i;
      skipSpaces();
      // A comma at the very end still separates: an empty last item.
      if (i >= n) items.emplace_back();
    }
  }
  return items;
}

std::vector<std::string> PathSteps(std::string_view path, std::string_view separators) {
  std::vector<std::string> steps;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view step = path.substr(start, end - start);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.emplace_back(step);
    }
    start = end + 1;
  }
  return steps;
}

}  // namespace base
