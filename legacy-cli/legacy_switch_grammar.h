// Tandrel: the older switch grammar ("/add:R /size:1G /fs:ntfs") translated
// into voladm words, and the hand-over to the voladm beside the program.
#pragma once

#include <string>
#include <vector>

#include "system/exceptions.h"

namespace legacy_cli {

// An argument the translator refuses.
class EArgError : public sys::Exception {
 public:
  using sys::Exception::Exception;
};

// One old switch: its lower-case name, the voladm option it becomes, and
// whether its value follows as the next word.
struct TSwitchEntry {
  const char* Old;
  const char* New;
  bool TakesValue;
};

// Searched in order by the lower-cased switch name.
extern const TSwitchEntry SwitchTable[9];

// Appends the voladm words of the old switches `args` to `words`, in their
// order. Raises EArgError for an argument the grammar no longer supports.
// `commandGiven` tells whether an add or del switch was among them.
void TranslateSwitches(const std::vector<std::string>& args, std::vector<std::string>& words,
                       bool& commandGiven);

// The voladm in the folder of the running program.
std::string VoladmPath();

// Runs the voladm beside the program with `words` as its parameters and
// waits for it: its exit status; 1 (after saying why) when it is missing.
// Raises sys::EOSError when it cannot be started.
int RunVoladm(const std::vector<std::string>& words);

// The whole program; returns the exit status.
int TandrelMain(int argc, char** argv);

}  // namespace legacy_cli
