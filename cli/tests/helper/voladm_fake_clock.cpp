// voladm on a virtual clock, for the tests of the exclusive-open wait: each
// pause returns at once and is recorded as one line "sleep <ms>" appended to
// the file named by VOLADM_FAKE_CLOCK_LOG (when set).
#include <cstdio>
#include <cstdlib>

#include "cli/command_line.h"
#include "cli/image_commands.h"

namespace {

void RecordSleep(uint32_t milliseconds) {
  const char* log = std::getenv("VOLADM_FAKE_CLOCK_LOG");
  if (log == nullptr) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "sleep %u\n", milliseconds);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  cli::SetSleepProcedure(RecordSleep);
  return cli::RunVoladm(argc, argv);
}
