// A second process for the platform tests: a program that restarts itself
// and one whose file is replaced while it runs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_util.h"
#include "system/exceptions.h"
#include "system/folders.h"

using namespace platform;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 64;
  if (args[0] == "/restart") {  // the restarted process reports what it got
    for (const std::string& a : args) std::printf("%s\n", a.c_str());
    return 0;
  }
  if (args[0] == "replace-self") {
    // An update replaces the running program's file.
    std::string self = sys::GetExecutablePath();
    std::string copy = self + ".new";
    if (!std::filesystem::copy_file(self, copy) || std::rename(copy.c_str(), self.c_str()) != 0)
      return 1;
    std::printf("%s\n", sys::GetExecutablePath().c_str());
    return 0;
  }
  if (args[0] == "restart") {
    try {
      OSUtilInstance()->RestartApplication();
    } catch (const sys::EOSError& e) {
      std::printf("failed: %s\n", e.Message.c_str());
      return 2;
    }
    return 3;
  }
  return 64;
}
